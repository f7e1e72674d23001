add_executable(capture_packet_tests
  ${CMAKE_CURRENT_LIST_DIR}/packet_test.cpp
)
target_include_directories(capture_packet_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(capture_packet_tests PRIVATE quarlin_capture_packet GTest::gtest_main)
gtest_discover_tests(capture_packet_tests DISCOVERY_TIMEOUT 60)
