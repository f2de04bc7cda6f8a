# The MinGW runtimes are linked as ZA_MINGW_RUNTIME says at every configure.
# The toolchain file's *_LINKER_FLAGS_INIT only seed a new tree: a tree first
# configured static and later shared (or the other way round) would keep the
# old "-static" in its cache and mix two C++ runtimes with Qt's DLLs. So the
# one flag this project owns is taken out of the cached flags and put back
# only when static is asked for; any other flag there is left as it stands.
if(NOT MINGW OR NOT ZA_MINGW_RUNTIME)
  return()
endif()
foreach(kind IN ITEMS EXE SHARED MODULE)
  separate_arguments(za_flags UNIX_COMMAND "${CMAKE_${kind}_LINKER_FLAGS}")
  list(REMOVE_ITEM za_flags -static)
  if(ZA_MINGW_RUNTIME STREQUAL "static")
    list(APPEND za_flags -static)
  endif()
  list(JOIN za_flags " " za_flags)
  if(NOT za_flags STREQUAL CMAKE_${kind}_LINKER_FLAGS)
    get_property(za_help CACHE CMAKE_${kind}_LINKER_FLAGS PROPERTY HELPSTRING)
    set(CMAKE_${kind}_LINKER_FLAGS "${za_flags}" CACHE STRING "${za_help}" FORCE)
  endif()
endforeach()
unset(za_flags)
unset(za_help)
