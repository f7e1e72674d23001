# Tests of the HTTP message layer.
if(TARGET quarlin_net)
  add_executable(http_layer_test
    ${CMAKE_CURRENT_LIST_DIR}/http_status_code_test.cpp
  )
  target_link_libraries(http_layer_test PRIVATE quarlin_http_layer GTest::gtest_main)
  gtest_discover_tests(http_layer_test DISCOVERY_TIMEOUT 60)
endif()
