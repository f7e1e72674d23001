# Speed of in-order and out-of-order TCP reassembly and the memory of an open
# connection (not run by the test command).
add_executable(reassembly_bench ${CMAKE_CURRENT_LIST_DIR}/reassembly_bench.cpp)
target_include_directories(reassembly_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/net)
target_link_libraries(reassembly_bench PRIVATE quarlin_net_reassembly benchmark::benchmark)
