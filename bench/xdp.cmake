# AF_XDP capture throughput between two network namespaces (root; not run by
# the test command).
add_executable(xdp_capture_bench
  ${CMAKE_CURRENT_LIST_DIR}/xdp_capture_bench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/af_packet_sender.cpp
  ${CMAKE_SOURCE_DIR}/tests/capture/netns.cpp
)
target_include_directories(xdp_capture_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/capture)
target_link_libraries(xdp_capture_bench PRIVATE quarlin_capture)
