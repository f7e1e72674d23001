add_executable(core_tests
  ${CMAKE_CURRENT_LIST_DIR}/error_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config_file_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_line_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kafka_inputs_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crash_handler_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/json_text_test.cpp
)
target_link_libraries(core_tests PRIVATE quarlin_core GTest::gtest_main)
gtest_discover_tests(core_tests DISCOVERY_TIMEOUT 60)
