add_executable(parser_tests
  ${CMAKE_CURRENT_LIST_DIR}/hex_dump_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/parser_body_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/parser_filters_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/parser_limits_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/parser_packet_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/parser_split_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/parser_state_test.cpp
)
target_include_directories(parser_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(parser_tests PRIVATE quarlin_http quarlin_capture_packet GTest::gtest_main)
gtest_discover_tests(parser_tests DISCOVERY_TIMEOUT 60)
