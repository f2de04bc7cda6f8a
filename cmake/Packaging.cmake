# Installation layout and the Debian package.
#
# Programs and the modules they load at run time share one private directory,
# <libdir>/zembrotauto: our Win32 layer finds "dravlet32.dll" and
# "VEZOVO32.dll" beside the executable (the resolved one, so the links in
# <bindir> work too), and every binary finds the layer through $ORIGIN.
if(WIN32)
  return()
endif()

set(ZA_INSTALL_PRIVATE_DIR "${CMAKE_INSTALL_LIBDIR}/zembrotauto")

set(za_programs zembrotAuto infodriver-standin infodriver-standin-view)
set(za_modules dravlet32 VEZOVO32)

foreach(target IN LISTS za_programs za_modules)
  if(TARGET ${target})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${target}
            RUNTIME DESTINATION ${ZA_INSTALL_PRIVATE_DIR}
            LIBRARY DESTINATION ${ZA_INSTALL_PRIVATE_DIR})
  endif()
endforeach()
if(TARGET platform)
  # The layer has its own install rule; it only needs to find nothing else.
  set_target_properties(platform PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

# <bindir>/<program> -> <libdir>/zembrotauto/<program>
file(RELATIVE_PATH za_bin_to_private
     "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}"
     "${CMAKE_INSTALL_PREFIX}/${ZA_INSTALL_PRIVATE_DIR}")
foreach(program IN LISTS za_programs)
  if(TARGET ${program})
    set(link "${PROJECT_BINARY_DIR}/install-links/${program}")
    file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/install-links")
    file(CREATE_LINK "${za_bin_to_private}/${program}" "${link}" SYMBOLIC)
    install(PROGRAMS "${link}" DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

if(TARGET zembrotAuto)
  install(FILES ${PROJECT_SOURCE_DIR}/app/desktop/zembrotAuto.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  foreach(size IN ITEMS 16 32 48 64 128 256)
    install(FILES ${PROJECT_SOURCE_DIR}/app/icons/hicolor/${size}x${size}/apps/zembrotauto.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
endif()

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "zembrotauto")
set(CPACK_PACKAGE_VENDOR "zembrot team")
set(CPACK_PACKAGE_CONTACT "zembrot team <zembrot@localhost>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Desktop auto that writes colour words into an infodriver's slots, with an infodriver stand-in")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_STRIP_FILES ON)
# Library dependencies (Qt, libstdc++) come from the binaries themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}/bin")
include(CPack)
