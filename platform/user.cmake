# user32 windows and messages of the Linux layer, in this process and across
# the processes of the user's station.
target_sources(platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/linux/user/queue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/user/classes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/user/window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/user/lookup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/user/local_send.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/user/pump.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/user/messages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/user/message_loop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/user/message_box.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/user/diag.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/user/clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/user/env.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/user/trace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/user/station.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/user/self_pid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/user/fork_reset.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/user/identity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/user/status_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/user/peer_status.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/user/post_ring.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/user/registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/user/conn.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/user/fd_passing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/user/copydata_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/user/bytes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/user/admission.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/user/deadlines.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/user/ipc_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/user/ipc_client.cpp
)
