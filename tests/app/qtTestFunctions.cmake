# The CTest tests of one Qt Test program, one per test function, taken from
# what the program itself lists with -functions. Included by ctest (through
# the TEST_INCLUDE_FILES that za_qtest sets), so a function added to a test
# class runs without anyone listing it, also in a cross build whose programs
# only run under the emulator at test time.
#
# Set by the including file:
#   za_name        the program's name (tests are app.<za_name>.<function>)
#   za_program     the program's path
#   za_emulator    what runs it (empty: it runs directly)
#   za_environment the tests' environment, also used for the listing
#   za_timeout     each test's time-out in seconds
#   za_skip        functions not run in this build
#   za_lock        a resource lock for every test (empty: none)
#   za_cmake       cmake, for the stand-in test that reports a failure
#   za_work        a directory for the listing
#
# Run with -P it is one of two tests instead:
#  -DZA_FAILURE_LOG=<file>: prints that file and fails; it stands in for the
#   functions of a program that could not list them;
#  -DZA_CHECK_NAMES=a,b -DZA_PROGRAMS=p,q -DZA_WORK=<dir>: fails unless every
#   name is a test function of one of the programs as they listed them when
#   ctest started, so a name in a list of functions left out is not stale.
cmake_policy(VERSION 3.25)

if(DEFINED ZA_FAILURE_LOG)
  file(READ "${ZA_FAILURE_LOG}" failure)
  message(FATAL_ERROR "${failure}")
endif()
if(DEFINED ZA_CHECK_NAMES)
  string(REPLACE "," ";" names "${ZA_CHECK_NAMES}")
  string(REPLACE "," ";" programs "${ZA_PROGRAMS}")
  set(all "")
  foreach(program IN LISTS programs)
    set(list "${ZA_WORK}/${program}_functions/functions.cmake")
    if(NOT EXISTS "${list}")
      message(FATAL_ERROR "${program} did not list its test functions (see the test app.${program}.functions)")
    endif()
    include("${list}")
    list(APPEND all ${za_functions})
  endforeach()
  set(stale "")
  foreach(name IN LISTS names)
    if(NOT name IN_LIST all)
      list(APPEND stale ${name})
    endif()
  endforeach()
  if(stale)
    message(FATAL_ERROR "no Qt test program has a test function named ${stale}: correct the list")
  endif()
  return()
endif()

set(za_list "${za_work}/functions.cmake")
set(za_log "${za_work}/functions.log")

# A failing test in place of the program's tests, saying why.
macro(za_fail_listing text)
  file(WRITE "${za_log}" "${text}\n")
  message(WARNING "${za_name}: ${text}")
  add_test(app.${za_name}.functions "${za_cmake}" "-DZA_FAILURE_LOG=${za_log}" -P "${CMAKE_CURRENT_LIST_FILE}")
endmacro()

function(za_list_functions)
  file(REMOVE "${za_list}")
  # The time-out bounds a program that hangs instead of listing.
  execute_process(
    COMMAND "${za_cmake}" -E env ${za_environment} ${za_emulator} "${za_program}" -functions
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 120)
  if(NOT rc STREQUAL "0")
    za_fail_listing("`${za_program} -functions` failed (${rc}):\n${out}\n${err}")
    return()
  endif()
  # One "name()" per line; Windows programs end their lines with CR LF.
  # Anything else (a warning of the platform plug-in) is not a function.
  string(REPLACE "\r" "" lines "${out}")
  string(REPLACE ";" "," lines "${lines}")
  string(REPLACE "\n" ";" lines "${lines}")
  set(functions "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)\\(\\)$")
      list(APPEND functions ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(NOT functions)
    za_fail_listing("`${za_program} -functions` listed no test function:\n${out}\n${err}")
    return()
  endif()
  file(WRITE "${za_list}" "set(za_functions ${functions})\n")
endfunction()

file(MAKE_DIRECTORY "${za_work}")
if(NOT EXISTS "${za_program}")
  za_fail_listing("${za_program} is not built: its test functions are unknown")
  return()
endif()
# Listed again only when the program changed.
if(NOT EXISTS "${za_list}" OR "${za_program}" IS_NEWER_THAN "${za_list}")
  za_list_functions()
  if(NOT EXISTS "${za_list}")
    return()
  endif()
endif()
include("${za_list}")

foreach(function IN LISTS za_functions)
  if(function IN_LIST za_skip)
    continue()
  endif()
  set(test app.${za_name}.${function})
  add_test(${test} ${za_emulator} "${za_program}" ${function})
  set_tests_properties(${test} PROPERTIES TIMEOUT ${za_timeout} ENVIRONMENT "${za_environment}")
  if(za_lock)
    set_tests_properties(${test} PROPERTIES RESOURCE_LOCK ${za_lock})
  endif()
endforeach()
