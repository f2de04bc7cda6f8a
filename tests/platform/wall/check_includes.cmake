cmake_minimum_required(VERSION 3.25)

# Preprocesses one-line sources with each side's include path (cmake -P;
# see CMakeLists.txt for the arguments). A private header of the other side
# must fail with "No such file or directory" naming it; the side's own
# headers and the contract must be found, so that the failures are the
# wall's and not a broken command line. The build compiles them for real.
string(REPLACE "|" ";" core_includes "${CORE_INCLUDES}")
string(REPLACE "|" ";" ipc_includes "${IPC_INCLUDES}")
file(GLOB core_headers RELATIVE ${USER_DIR}/core ${USER_DIR}/core/*.h)
file(GLOB ipc_headers RELATIVE ${USER_DIR}/ipc ${USER_DIR}/ipc/*.h)
file(GLOB contract_headers RELATIVE ${USER_DIR}/contract ${USER_DIR}/contract/*.h)
file(MAKE_DIRECTORY ${WORK_DIR})

set(failures 0)

# compile(side header expect): expect is "compiles" or "unreachable".
function(compile side header expect)
  set(flags)
  foreach(dir IN LISTS ${side}_includes)
    list(APPEND flags "-I${dir}")
  endforeach()
  set(source ${WORK_DIR}/${side}_${header}.cpp)
  file(WRITE ${source} "#include \"${header}\"\n")
  execute_process(
    COMMAND ${CXX} -std=c++17 -E -o /dev/null -DW32_LAYER_BUILD ${flags} ${source}
    RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE out TIMEOUT 60)
  if(expect STREQUAL "compiles" AND NOT rc EQUAL 0)
    message(SEND_ERROR "${side} cannot reach its own or the contract's ${header}:\n${err}")
  elseif(expect STREQUAL "unreachable")
    if(rc EQUAL 0)
      message(SEND_ERROR "${side} can include ${header}, a private header of the other side")
    elseif(NOT err MATCHES "${header}: No such file or directory")
      message(SEND_ERROR "${side} including ${header} failed for another reason:\n${err}")
    endif()
  endif()
endfunction()

foreach(header IN LISTS contract_headers)
  compile(core ${header} compiles)
  compile(ipc ${header} compiles)
endforeach()
foreach(header IN LISTS core_headers)
  compile(core ${header} compiles)
  compile(ipc ${header} unreachable)
endforeach()
foreach(header IN LISTS ipc_headers)
  compile(ipc ${header} compiles)
  compile(core ${header} unreachable)
endforeach()
list(LENGTH core_headers n_core)
list(LENGTH ipc_headers n_ipc)
message(STATUS "checked ${n_core} core and ${n_ipc} ipc headers against the other side")
