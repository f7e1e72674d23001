# Tests of the HTTP message layer.
add_executable(http_layer_test
  ${CMAKE_CURRENT_LIST_DIR}/http_status_code_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_request_layer_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_response_layer_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_tcp_next_layer_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_layer_hostile_bytes_test.cpp
)
target_link_libraries(http_layer_test PRIVATE quarlin_http_layer GTest::gtest_main)
target_compile_definitions(http_layer_test PRIVATE QUARLIN_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
gtest_discover_tests(http_layer_test DISCOVERY_TIMEOUT 60)
