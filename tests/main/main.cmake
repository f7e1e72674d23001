add_executable(main_tests
  ${CMAKE_CURRENT_LIST_DIR}/main_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/start_inputs_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run_capture_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_changes_test.cpp
)
target_link_libraries(main_tests PRIVATE quarlin_main_lib GTest::gtest_main)
target_compile_definitions(main_tests PRIVATE QUARLIN_BINARY="$<TARGET_FILE:quarlin>")
add_dependencies(main_tests quarlin)
gtest_discover_tests(main_tests DISCOVERY_TIMEOUT 60)
