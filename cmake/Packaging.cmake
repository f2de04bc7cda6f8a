# Installation layout and the Debian packages.
#
# Programs and the modules they load at run time share one private directory,
# <libdir>/zembrotauto: our Win32 layer finds "dravlet32.dll" and
# "VEZOVO32.dll" beside the executable (the resolved one, so the links in
# <bindir> work too), and every binary finds the layer through $ORIGIN.
#
# Two install components, one package each: "runtime" (the programs, the
# libraries they load, desktop entry and icons: zembrotauto) and
# "development" (the kit for building other autos, cmake/Sdk.cmake:
# zembrotauto-dev).
if(WIN32)
  return()
endif()

set(ZA_INSTALL_PRIVATE_DIR "${CMAKE_INSTALL_LIBDIR}/zembrotauto")

# The Qt programs exist only with ZA_BUILD_APP; every other target named
# here always does, so a missing one stops the configuration.
set(za_programs infodriver-standin w32spy)
if(ZA_BUILD_APP)
  list(APPEND za_programs zembrotAuto infodriver-standin-view w32spy-view)
endif()
set(za_modules dravlet32 VEZOVO32)

foreach(target IN LISTS za_programs za_modules)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  set(export_set)
  if(target STREQUAL "VEZOVO32")
    # The client links it: the kit's client component refers to it here.
    set(export_set EXPORT zembrotAuto-client)
  endif()
  install(TARGETS ${target} ${export_set}
          RUNTIME DESTINATION ${ZA_INSTALL_PRIVATE_DIR} COMPONENT runtime
          LIBRARY DESTINATION ${ZA_INSTALL_PRIVATE_DIR} COMPONENT runtime)
endforeach()
# The layer has its own install rule; it only needs to find nothing else.
set_target_properties(w32layer PROPERTIES INSTALL_RPATH "$ORIGIN")

# <bindir>/<program> -> <libdir>/zembrotauto/<program>
file(RELATIVE_PATH za_bin_to_private
     "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}"
     "${CMAKE_INSTALL_PREFIX}/${ZA_INSTALL_PRIVATE_DIR}")
foreach(program IN LISTS za_programs)
  set(link "${PROJECT_BINARY_DIR}/install-links/${program}")
  file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/install-links")
  file(CREATE_LINK "${za_bin_to_private}/${program}" "${link}" SYMBOLIC)
  install(PROGRAMS "${link}" DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endforeach()

if(ZA_BUILD_APP)
  install(FILES ${PROJECT_SOURCE_DIR}/app/desktop/zembrotAuto.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT runtime)
  foreach(size IN ITEMS 16 32 48 64 128 256)
    install(FILES ${PROJECT_SOURCE_DIR}/app/icons/hicolor/${size}x${size}/apps/zembrotauto.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT runtime)
  endforeach()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/Sdk.cmake)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "zembrotauto")
set(CPACK_PACKAGE_VENDOR "zembrot team")
set(CPACK_PACKAGE_CONTACT "zembrot team <zembrot@localhost>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
# The first line of both packages' descriptions (CPack puts it before each
# component's own text).
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "zembrotAuto: an auto for a control system's infodriver")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_STRIP_FILES ON)
# Library dependencies (Qt, libstdc++) come from the binaries themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}/bin")

# One package per component. Anything installed without a component would
# be in neither package: every install rule names one.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "zembrotauto")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "The desktop auto that writes colour words into an infodriver's slots,
with an infodriver stand-in (console program and window) and the libraries
they load.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME "zembrotauto-dev")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION "libdevel")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "Development kit for writing autos against the auto's libraries:
headers, static libraries, CMake package and pkg-config files of the
infodriver client, the limit checks, the configuration lookup, the field
tokenizer and the message bridge, with a guide to writing an auto.")
# Static libraries and headers only: the shared ones come with the programs.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "zembrotauto (= ${PROJECT_VERSION})")
include(CPack)
