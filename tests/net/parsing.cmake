add_executable(net_parsing_tests
  ${CMAKE_CURRENT_LIST_DIR}/layer_parsing_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ip_address_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_based_protocol_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hash_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hostile_input_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/real_traffic_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/raw_packet_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wire_test.cpp
)
target_include_directories(net_parsing_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(net_parsing_tests PRIVATE QUARLIN_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
target_link_libraries(net_parsing_tests PRIVATE quarlin_net GTest::gtest_main)
gtest_discover_tests(net_parsing_tests DISCOVERY_TIMEOUT 60)
