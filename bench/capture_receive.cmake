# The capture thread's receive function alone, timed (not run by the test
# command): capture_receive_bench [PCAP] [--workers N] [--frames F] [--batch B].
add_executable(capture_receive_bench ${CMAKE_CURRENT_LIST_DIR}/capture_receive_bench.cpp)
target_compile_definitions(capture_receive_bench PRIVATE
  QUARLIN_REPLAY_PCAP="${CMAKE_SOURCE_DIR}/tests/data/replay_keepalive.pcap")
target_link_libraries(capture_receive_bench PRIVATE quarlin_capture_workers)
