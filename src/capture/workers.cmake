add_library(quarlin_capture_workers
  ${CMAKE_CURRENT_LIST_DIR}/packet_queue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/safe_thread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capture_stats.cpp
)
target_link_libraries(quarlin_capture_workers PUBLIC
  quarlin_capture quarlin_capture_packet quarlin_http_flows quarlin_net_flow_key quarlin_net_reassembly quarlin_net quarlin_core)
