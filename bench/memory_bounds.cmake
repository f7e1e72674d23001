# Heap bytes per flow of the flow manager (half-open flows, connections with
# out-of-order segments held) and growth under hostile input (not run by the
# test command).
add_executable(memory_bounds_bench ${CMAKE_CURRENT_LIST_DIR}/memory_bounds_bench.cpp)
target_link_libraries(memory_bounds_bench PRIVATE
  quarlin_http_flows quarlin_capture_packet quarlin_net_reassembly quarlin_http_layer quarlin_net quarlin_core)
