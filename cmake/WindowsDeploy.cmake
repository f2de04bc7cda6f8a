# Windows: what the programs load at run time, beside them in the build tree,
# and the two packages.
#
# - Build tree: Qt's DLLs and plug-ins and, with a shared C++ runtime, the
#   compiler's runtime DLLs are copied into bin/ (target za_windows_runtime,
#   part of "all"), so programs and tests start from there.
# - Packages (`cmake --build <dir> --target package`, CPack):
#   operator  zembrotAuto.exe, the Qt DLLs and plug-ins it loads, the runtime
#             DLLs. Never the stand-ins of dravlet32.dll and VEZOVO32.dll: on
#             a plant the control system's own are found on the path.
#   devkit    the stand-in programs (console and window), the stand-in DLLs,
#             what they load, and a short text on running an auto against
#             them.
#   Both as .zip; the operator package also as an NSIS installer when
#   makensis is there.
if(NOT TARGET zembrotAuto)
  return()
endif()

# The C/C++ runtime DLLs of MinGW, when the programs link them as DLLs (the
# compiler's default; the project's toolchain file does so with Qt).
set(za_runtime_dlls "")
if(MINGW AND NOT ZA_MINGW_RUNTIME STREQUAL "static")
  foreach(name IN ITEMS libstdc++-6.dll libgcc_s_seh-1.dll libgcc_s_dw2-1.dll libgcc_s_sjlj-1.dll
                        libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${path}" AND EXISTS "${path}")
      get_filename_component(path "${path}" REALPATH)
      list(APPEND za_runtime_dlls "${path}")
    endif()
  endforeach()
  if(NOT za_runtime_dlls MATCHES "libstdc\\+\\+-6.dll")
    message(FATAL_ERROR "The compiler's libstdc++-6.dll was not found (${CMAKE_CXX_COMPILER} -print-file-name)")
  endif()
endif()
# The compiler's copies carry their debugging data (libstdc++-6.dll: 24 MB
# instead of 2): stripped copies go beside the programs and into the packages.
if(za_runtime_dlls AND CMAKE_STRIP)
  set(za_stripped "")
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/mingw-runtime)
  foreach(dll IN LISTS za_runtime_dlls)
    get_filename_component(name "${dll}" NAME)
    set(copy ${PROJECT_BINARY_DIR}/mingw-runtime/${name})
    if(NOT EXISTS "${copy}" OR "${dll}" IS_NEWER_THAN "${copy}")
      execute_process(COMMAND ${CMAKE_STRIP} --strip-unneeded -o "${copy}" "${dll}" RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR "${CMAKE_STRIP} could not strip ${dll}")
      endif()
    endif()
    list(APPEND za_stripped "${copy}")
  endforeach()
  set(za_runtime_dlls ${za_stripped})
endif()

# Qt's DLLs and plug-ins: "<subdirectory>|<imported target>". The Windows
# platform plug-in is what every Qt program needs; the Vista style gives the
# system's look; offscreen serves the tests.
if(ZA_BUILD_TESTS)
  find_package(Qt5 5.15 QUIET COMPONENTS Test)
endif()
set(za_qt_dlls Qt5::Core Qt5::Gui Qt5::Widgets)
set(za_qt_plugins "platforms|Qt5::QWindowsIntegrationPlugin" "styles|Qt5::QWindowsVistaStylePlugin")
set(za_qt_test_plugins "platforms|Qt5::QOffscreenIntegrationPlugin")
if(TARGET Qt5::Test)
  list(APPEND za_qt_dlls Qt5::Test)
endif()
foreach(entry IN LISTS za_qt_plugins za_qt_test_plugins)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 1 target)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "Qt lacks ${target}: build Qt with its Windows platform plug-in and styles")
  endif()
endforeach()

# --- the build tree -------------------------------------------------------------
set(za_bin ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
set(za_copy_commands "")
foreach(dll IN LISTS za_qt_dlls)
  list(APPEND za_copy_commands COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${dll}> ${za_bin}/)
endforeach()
foreach(entry IN LISTS za_qt_plugins za_qt_test_plugins)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 subdir)
  list(GET entry 1 target)
  list(APPEND za_copy_commands
       COMMAND ${CMAKE_COMMAND} -E make_directory ${za_bin}/${subdir}
       COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${target}> ${za_bin}/${subdir}/)
endforeach()
foreach(dll IN LISTS za_runtime_dlls)
  list(APPEND za_copy_commands COMMAND ${CMAKE_COMMAND} -E copy_if_different ${dll} ${za_bin}/)
endforeach()
add_custom_target(za_windows_runtime ALL ${za_copy_commands}
                  COMMENT "Qt and runtime DLLs beside the programs in ${za_bin}")
# Both Qt programs exist here (the file returned above without the app).
foreach(program IN ITEMS zembrotAuto infodriver-standin-view)
  add_dependencies(${program} za_windows_runtime)
endforeach()

# --- the packages ---------------------------------------------------------------
# install_qt(component): the Qt DLLs and plug-ins a program of ours loads.
function(za_install_qt component)
  foreach(dll IN ITEMS Qt5::Core Qt5::Gui Qt5::Widgets)
    install(FILES $<TARGET_FILE:${dll}> DESTINATION . COMPONENT ${component})
  endforeach()
  foreach(entry IN LISTS za_qt_plugins)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 subdir)
    list(GET entry 1 target)
    install(FILES $<TARGET_FILE:${target}> DESTINATION ${subdir} COMPONENT ${component})
  endforeach()
  if(za_runtime_dlls)
    install(FILES ${za_runtime_dlls} DESTINATION . COMPONENT ${component})
  endif()
endfunction()

install(TARGETS zembrotAuto RUNTIME DESTINATION . COMPONENT operator)
za_install_qt(operator)

foreach(target IN ITEMS infodriver-standin infodriver-standin-view dravlet32 VEZOVO32)
  install(TARGETS ${target} RUNTIME DESTINATION . COMPONENT devkit LIBRARY DESTINATION . COMPONENT devkit
          ARCHIVE DESTINATION lib COMPONENT devkit-sdk EXCLUDE_FROM_ALL)
endforeach()
za_install_qt(devkit)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/windows/devkit-readme.txt DESTINATION . RENAME README.txt
        COMPONENT devkit)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(za_windows_flavour win64)
else()
  set(za_windows_flavour win32)
endif()
set(CPACK_PACKAGE_NAME "zembrotAuto")
set(CPACK_PACKAGE_VENDOR "zembrot team")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop auto that writes colour words into an infodriver's slots")
set(CPACK_PACKAGE_FILE_NAME "zembrotAuto-${PROJECT_VERSION}-${za_windows_flavour}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "zembrotAuto")
set(CPACK_STRIP_FILES ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
# Each zip unpacks into a folder of its own name.
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENTS_ALL operator devkit)
set(CPACK_COMPONENT_OPERATOR_DISPLAY_NAME "zembrotAuto")
set(CPACK_COMPONENT_DEVKIT_DISPLAY_NAME "Infodriver stand-ins for developers")
set(CPACK_GENERATOR "ZIP")
find_program(ZA_MAKENSIS makensis)
if(ZA_MAKENSIS)
  list(APPEND CPACK_GENERATOR "NSIS")
  set(CPACK_NSIS_EXECUTABLE "${ZA_MAKENSIS}")
  set(CPACK_NSIS_DISPLAY_NAME "zembrotAuto ${PROJECT_VERSION}")
  set(CPACK_NSIS_PACKAGE_NAME "zembrotAuto")
  set(CPACK_NSIS_MUI_ICON "${PROJECT_SOURCE_DIR}/app/icons/zembrotAuto.ico")
  set(CPACK_NSIS_INSTALLED_ICON_NAME "zembrotAuto.exe")
  set(CPACK_NSIS_MENU_LINKS "zembrotAuto.exe" "zembrotAuto")
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  endif()
endif()
# Per generator: the installer holds the operator's part only.
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/windows/cpack-generators.cmake")
include(CPack)
