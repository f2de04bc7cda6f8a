# kernel32 services of the Linux layer: debugger output, last error, process
# basics, formatting, Windows paths, profile files and module loading.
target_sources(w32layer PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/linux/kernel/debug_output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/kernel/process.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/kernel/format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/kernel/path_map.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/kernel/profile_parse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/kernel/profile_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/kernel/profile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/kernel/module.cpp
)
# The kernel side registers what a forked child forgets in the same place as
# the user side (fork_reset.h), so that one handler orders them all.
target_include_directories(w32layer PRIVATE ${CMAKE_CURRENT_LIST_DIR}/linux/user/common)
