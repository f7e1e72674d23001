# The pipeline benchmark: a real keep-alive capture replayed through one
# flow manager (not run by the test command).
if(NOT TARGET quarlin_flow_harness)
  add_library(quarlin_flow_harness STATIC ${CMAKE_SOURCE_DIR}/tests/http/flow_harness.cpp)
  target_include_directories(quarlin_flow_harness PUBLIC ${CMAKE_SOURCE_DIR}/tests/http)
  target_link_libraries(quarlin_flow_harness PUBLIC quarlin_http_flows quarlin_capture_packet quarlin_net)
endif()
add_executable(flows_bench ${CMAKE_CURRENT_LIST_DIR}/flows_bench.cpp)
target_link_libraries(flows_bench PRIVATE quarlin_flow_harness benchmark::benchmark)
target_compile_definitions(flows_bench PRIVATE QUARLIN_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
