cmake_minimum_required(VERSION 3.25)

# Which functions each side's objects take from the other side's, as the
# linker sees them (cmake -P; see CMakeLists.txt for the arguments). Every
# such function must be declared in the contract that direction may use:
# core to cross-process side through transport.h and registry.h, the other
# way through delivery.h. A side that declares a function of the other on
# its own, or a header that slips past the include paths, shows up here.
string(REPLACE "|" ";" core_objects "${CORE_OBJECTS}")
string(REPLACE "|" ";" ipc_objects "${IPC_OBJECTS}")

# names(out objects mode): the demangled names the objects define
# (global text and data) or leave undefined.
function(names out objects mode)
  if(mode STREQUAL "defined")
    set(args --defined-only)
  else()
    set(args --undefined-only)
  endif()
  execute_process(COMMAND ${NM} -C ${args} ${${objects}}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err TIMEOUT 30)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed: ${err}")
  endif()
  string(REPLACE "\n" ";" lines "${text}")
  set(found)
  foreach(line IN LISTS lines)
    if(mode STREQUAL "defined" AND line MATCHES "^[0-9a-f]+ [TDBR] (.+)$")
      list(APPEND found "${CMAKE_MATCH_1}")
    elseif(mode STREQUAL "undefined" AND line MATCHES "^ +U (.+)$")
      list(APPEND found "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# The function's own name: "w32u::deliverSent(unsigned int, ...)" gives
# "deliverSent"; "w32u::lowerCase[abi:cxx11](char const*)" gives "lowerCase".
function(bare_name out symbol)
  string(REGEX REPLACE "\\(.*$" "" name "${symbol}")
  string(REGEX REPLACE "\\[abi:[^]]*\\]" "" name "${name}")
  string(REGEX REPLACE "^.*::" "" name "${name}")
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

set(bad 0)
# check(from to headers...): what `from` takes from `to` is declared there.
function(check from to)
  names(defined ${to}_objects defined)
  names(undefined ${from}_objects undefined)
  set(text)
  foreach(header IN LISTS ARGN)
    file(READ ${USER_DIR}/contract/${header} part)
    string(APPEND text "${part}")
  endforeach()
  set(crossing)
  foreach(symbol IN LISTS undefined)
    list(FIND defined "${symbol}" at)
    if(at LESS 0)
      continue()
    endif()
    bare_name(name "${symbol}")
    list(APPEND crossing ${name})
    if(NOT text MATCHES "[^A-Za-z0-9_]${name}\\(")
      message(SEND_ERROR "${from} calls ${symbol} of ${to}, which ${ARGN} do not declare")
    endif()
  endforeach()
  list(SORT crossing)
  string(REPLACE ";" ", " shown "${crossing}")
  message(STATUS "${from} -> ${to}: ${shown}")
endfunction()

check(core ipc transport.h registry.h)
check(ipc core delivery.h)
