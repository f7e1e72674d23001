# Tests of the HTTP flow manager, and the pcap harness they share with the
# pipeline benchmark.
if(NOT TARGET quarlin_flow_harness)
  add_library(quarlin_flow_harness STATIC ${CMAKE_SOURCE_DIR}/tests/http/flow_harness.cpp)
  target_include_directories(quarlin_flow_harness PUBLIC ${CMAKE_SOURCE_DIR}/tests/http)
  target_link_libraries(quarlin_flow_harness PUBLIC quarlin_http_flows quarlin_capture_packet quarlin_net)
endif()
add_executable(flows_tests
  ${CMAKE_CURRENT_LIST_DIR}/flows_exchanges_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flows_manager_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flows_pcap_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flows_telemetry_test.cpp
)
target_link_libraries(flows_tests PRIVATE quarlin_flow_harness quarlin_http_flows quarlin_otel GTest::gtest_main)
target_compile_definitions(flows_tests PRIVATE QUARLIN_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
gtest_discover_tests(flows_tests DISCOVERY_TIMEOUT 60)
