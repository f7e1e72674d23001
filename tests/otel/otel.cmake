add_executable(otel_tests
  ${CMAKE_CURRENT_LIST_DIR}/trace_sdk_test.cpp
)
target_link_libraries(otel_tests PRIVATE quarlin_otel GTest::gtest_main)
gtest_discover_tests(otel_tests DISCOVERY_TIMEOUT 60)
