# user32 windows and messages of the Linux layer, in this process and across
# the processes of the user's station.
#
# Two sides, each its own object library, kept apart by their include paths:
# the core (windows, classes, queues, sends within the process) and the
# cross-process side (station, directory, connections, server, client, status
# pages, post channels). Each sees its own folder, common/ (clock, environment,
# diagnostics, handles, trace, fork resets) and contract/, never the other
# side's folder: a file that includes the other side's private header fails
# to compile. contract/ holds the two contracts and nothing else: transport.h
# (with registry.h, the station's directory) is what the core calls and the
# cross-process side implements; delivery.h is what the cross-process side
# calls and the core implements; outcomes.h the words both use. Each side
# includes the contract it implements, so that the compiler holds its
# definitions to the declarations. tests/platform/wall checks both rules on
# the built objects. Both sides end up in the one shared library `w32layer`.
set(w32layer_user_dir ${CMAKE_CURRENT_LIST_DIR}/linux/user)

# What both sides may include of each other: the contract, and what it needs.
add_library(w32layer_contract INTERFACE)
target_include_directories(w32layer_contract INTERFACE ${w32layer_user_dir}/contract ${w32layer_user_dir}/common
                                                       ${CMAKE_CURRENT_LIST_DIR}/include)

# Compiled exactly as the library's own sources: its exports, hidden rest.
function(w32layer_part target)
  target_compile_definitions(${target} PRIVATE W32_LAYER_BUILD)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
  za_warnings(${target})
endfunction()

# Used by both sides; includes nothing of either.
add_library(w32layer_common OBJECT
  ${w32layer_user_dir}/common/diag.cpp
  ${w32layer_user_dir}/common/clock.cpp
  ${w32layer_user_dir}/common/env.cpp
  ${w32layer_user_dir}/common/trace.cpp
  ${w32layer_user_dir}/common/watch_scope.cpp
  ${w32layer_user_dir}/common/fork_reset.cpp
)
target_include_directories(w32layer_common PRIVATE ${w32layer_user_dir}/common ${CMAKE_CURRENT_LIST_DIR}/include)
w32layer_part(w32layer_common)

# The core: reaches other processes only through transport.h and registry.h,
# and implements delivery.h.
add_library(w32layer_core OBJECT
  ${w32layer_user_dir}/core/queue.cpp
  ${w32layer_user_dir}/core/classes.cpp
  ${w32layer_user_dir}/core/window.cpp
  ${w32layer_user_dir}/core/lookup.cpp
  ${w32layer_user_dir}/core/window_handles.cpp
  ${w32layer_user_dir}/core/window_list.cpp
  ${w32layer_user_dir}/core/local_send.cpp
  ${w32layer_user_dir}/core/pump.cpp
  ${w32layer_user_dir}/core/messages.cpp
  ${w32layer_user_dir}/core/message_loop.cpp
  ${w32layer_user_dir}/core/message_box.cpp
)
target_include_directories(w32layer_core PRIVATE ${w32layer_user_dir}/core)
target_link_libraries(w32layer_core PRIVATE w32layer_contract)
w32layer_part(w32layer_core)

# The cross-process side: implements transport.h and registry.h, and calls
# the core only through delivery.h.
add_library(w32layer_ipc OBJECT
  ${w32layer_user_dir}/ipc/station.cpp
  ${w32layer_user_dir}/ipc/self_pid.cpp
  ${w32layer_user_dir}/ipc/membership.cpp
  ${w32layer_user_dir}/ipc/status_page.cpp
  ${w32layer_user_dir}/ipc/peer_status.cpp
  ${w32layer_user_dir}/ipc/process_pages.cpp
  ${w32layer_user_dir}/ipc/thread_slots.cpp
  ${w32layer_user_dir}/ipc/post_channel.cpp
  ${w32layer_user_dir}/ipc/post_pump.cpp
  ${w32layer_user_dir}/ipc/post_sender.cpp
  ${w32layer_user_dir}/ipc/send_channel.cpp
  ${w32layer_user_dir}/ipc/directory_entry.cpp
  ${w32layer_user_dir}/ipc/directory_lock.cpp
  ${w32layer_user_dir}/ipc/liveness.cpp
  ${w32layer_user_dir}/ipc/handle_allocation.cpp
  ${w32layer_user_dir}/ipc/registry.cpp
  ${w32layer_user_dir}/ipc/connection.cpp
  ${w32layer_user_dir}/ipc/fd_passing.cpp
  ${w32layer_user_dir}/ipc/copydata_file.cpp
  ${w32layer_user_dir}/ipc/bytes.cpp
  ${w32layer_user_dir}/ipc/admission.cpp
  ${w32layer_user_dir}/ipc/deadlines.cpp
  ${w32layer_user_dir}/ipc/ipc_server.cpp
  ${w32layer_user_dir}/ipc/ipc_client.cpp
  ${w32layer_user_dir}/ipc/watch_feed.cpp
  ${w32layer_user_dir}/ipc/spy_api.cpp
)
target_include_directories(w32layer_ipc PRIVATE ${w32layer_user_dir}/ipc)
target_link_libraries(w32layer_ipc PRIVATE w32layer_contract)
w32layer_part(w32layer_ipc)

target_sources(w32layer PRIVATE $<TARGET_OBJECTS:w32layer_common> $<TARGET_OBJECTS:w32layer_core>
                                $<TARGET_OBJECTS:w32layer_ipc>)

# For a test or benchmark that reaches inside the layer: each names the side
# it looks at, and sees that side's headers, the contract and common/ only.
# Mind the test toolkit's own station.h and pump.h: same names, other files.
add_library(w32layer_core_internals INTERFACE)
target_include_directories(w32layer_core_internals INTERFACE ${w32layer_user_dir}/core)
target_link_libraries(w32layer_core_internals INTERFACE w32layer_contract)
add_library(w32layer_ipc_internals INTERFACE)
target_include_directories(w32layer_ipc_internals INTERFACE ${w32layer_user_dir}/ipc)
target_link_libraries(w32layer_ipc_internals INTERFACE w32layer_contract)
