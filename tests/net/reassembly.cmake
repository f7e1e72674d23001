# IP and TCP reassembly: crafted packets, and replays of the pcap fixtures in
# tests/data (made by tests/data/gen_reasm_fixtures.sh).
add_executable(net_reassembly_tests
  ${CMAKE_CURRENT_LIST_DIR}/reassembly_tcp_side_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reassembly_ip_coverage_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reassembly_flow_table_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reassembly_tcp_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reassembly_ip_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reassembly_pcap_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reassembly_hostile_test.cpp
)
target_link_libraries(net_reassembly_tests PRIVATE quarlin_net_reassembly GTest::gtest_main)
target_compile_definitions(net_reassembly_tests PRIVATE QUARLIN_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
gtest_discover_tests(net_reassembly_tests DISCOVERY_TIMEOUT 60)

# A download captured at test time between two network namespaces (root).
add_executable(net_reassembly_live_tests ${CMAKE_CURRENT_LIST_DIR}/reassembly_live_test.cpp)
target_link_libraries(net_reassembly_live_tests PRIVATE quarlin_net_reassembly GTest::gtest_main)
target_compile_definitions(net_reassembly_live_tests PRIVATE QUARLIN_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
gtest_discover_tests(net_reassembly_live_tests DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS netns RESOURCE_LOCK netns)
