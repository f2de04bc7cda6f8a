# The development kit ("development" install component, package
# zembrotauto-dev): what someone needs to build an auto of their own against
# our libraries. Headers in <includedir>/zembrotauto, the static in-house
# libraries beside the shared ones in <libdir>/zembrotauto, a CMake package
# with one component per library, and one pkg-config file per component.
#
#   find_package(zembrotAuto REQUIRED COMPONENTS client)
#   target_link_libraries(myAuto PRIVATE zembrotAuto::kxInfodriver)
#
#   c++ myAuto.cpp $(pkg-config --cflags --libs zembrotauto-client)
#
# The layer (libw32layer.so) and VEZOVO32.so stay shared and in the run-time
# package: the layer must be one copy per process, and VEZOVO32 stands for
# the control system's own DLL. The kit refers to them where that package
# puts them.
include(CMakePackageConfigHelpers)

set(ZA_SDK_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/zembrotauto)
set(ZA_SDK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zembrotAuto)
set(ZA_SDK_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# za_sdk_component(NAME [TARGETS static...] HEADERS files... [NEEDS components...]
#                  [LIBS pkg-config link flags...] [DESCRIPTION text])
# Installs the component's headers and static libraries, its CMake export
# set "zembrotAuto-NAME" (targets installed elsewhere may join that set) and
# zembrotauto-NAME.pc.
function(za_sdk_component name)
  cmake_parse_arguments(ARG "" "DESCRIPTION" "TARGETS;HEADERS;NEEDS;LIBS" ${ARGN})
  if(ARG_TARGETS)
    install(TARGETS ${ARG_TARGETS} EXPORT zembrotAuto-${name}
            ARCHIVE DESTINATION ${ZA_INSTALL_PRIVATE_DIR} COMPONENT development
            INCLUDES DESTINATION ${ZA_SDK_INCLUDE_DIR})
  endif()
  install(FILES ${ARG_HEADERS} DESTINATION ${ZA_SDK_INCLUDE_DIR} COMPONENT development)
  install(EXPORT zembrotAuto-${name} NAMESPACE zembrotAuto::
          FILE zembrotAuto-${name}-targets.cmake
          DESTINATION ${ZA_SDK_CMAKE_DIR} COMPONENT development)

  # pkg-config: relocatable (the prefix is found from the file's own place),
  # static libraries first and what they need after them.
  file(RELATIVE_PATH to_prefix "/p/${ZA_SDK_PKGCONFIG_DIR}" "/p")
  string(REGEX REPLACE "/$" "" to_prefix "${to_prefix}")
  list(TRANSFORM ARG_NEEDS PREPEND "zembrotauto-" OUTPUT_VARIABLE requires)
  list(JOIN requires " " requires)
  list(JOIN ARG_LIBS " " libs)
  set(pc "${PROJECT_BINARY_DIR}/pkgconfig/zembrotauto-${name}.pc")
  file(WRITE "${pc}" "\
prefix=\${pcfiledir}/${to_prefix}
includedir=\${prefix}/${ZA_SDK_INCLUDE_DIR}
libdir=\${prefix}/${ZA_INSTALL_PRIVATE_DIR}
# dravlet32.so, which the client loads at connect: beside the program, or
# in a directory named by W32_DLL_PATH
moduledir=\${libdir}

Name: zembrotauto-${name}
Description: ${ARG_DESCRIPTION}
Version: ${PROJECT_VERSION}
Requires: ${requires}
Cflags: -I\${includedir}
Libs: -L\${libdir} ${libs}
")
  install(FILES "${pc}" DESTINATION ${ZA_SDK_PKGCONFIG_DIR} COMPONENT development)
endfunction()

set(src ${PROJECT_SOURCE_DIR})
za_sdk_component(layer
  HEADERS ${src}/platform/include/windows.h ${src}/platform/include/w32layer.h
          ${src}/platform/include/w32spy.h
  LIBS "-Wl,-rpath,\${libdir}" -lw32layer
  DESCRIPTION "Win32 subset for Linux: windows and messages across processes, profile files, debugger output")
za_sdk_component(checks TARGETS kxCheck NEEDS layer
  HEADERS ${src}/support/include/kxCheck.h ${src}/support/include/vorn_signature.h
  LIBS -lkxCheck DESCRIPTION "kxCheck: limit checks and their diagnostics")
za_sdk_component(config TARGETS kxConfig NEEDS layer
  HEADERS ${src}/support/include/kxConfig.h
  LIBS -lkxConfig DESCRIPTION "kxConfig: configuration directory and workstation number")
za_sdk_component(tokenizer TARGETS decodeVORNString NEEDS layer
  HEADERS ${src}/support/include/decodeVORNString.h
  LIBS -ldecodeVORNString DESCRIPTION "decodeVORNString: field tokenizer")
za_sdk_component(bridge TARGETS vornwm32 NEEDS layer
  HEADERS ${src}/support/include/vornwm32.h
  LIBS -lvornwm32 DESCRIPTION "vornwm32: WM_COPYDATA message bridge")
# VEZOVO32 joins this export set where it is installed (Packaging.cmake).
file(GLOB za_client_headers ${src}/infodriver/include/*.h ${src}/standins/include/*.h)
za_sdk_component(client TARGETS kxInfodriver kxInfodriverProtocol standinHeaders
  NEEDS checks config tokenizer bridge layer
  HEADERS ${za_client_headers}
  LIBS -lkxInfodriver -l:VEZOVO32.so
  DESCRIPTION "kxInfodriver: the infodriver client and its callback interface")

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zembrotAutoConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/zembrotAutoConfig.cmake
  INSTALL_DESTINATION ${ZA_SDK_CMAKE_DIR}
  PATH_VARS ZA_SDK_INCLUDE_DIR ZA_INSTALL_PRIVATE_DIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/zembrotAutoConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/zembrotAutoConfig.cmake
              ${PROJECT_BINARY_DIR}/cmake/zembrotAutoConfigVersion.cmake
        DESTINATION ${ZA_SDK_CMAKE_DIR} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/docs/writing-an-auto.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zembrotauto-dev COMPONENT development)
