add_executable(capture_workers_tests
  ${CMAKE_CURRENT_LIST_DIR}/workers_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capture_stats_test.cpp
)
target_link_libraries(capture_workers_tests PRIVATE quarlin_capture_workers GTest::gtest_main)
gtest_discover_tests(capture_workers_tests DISCOVERY_TIMEOUT 60)
