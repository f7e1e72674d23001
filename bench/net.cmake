# Speed of the packet library's parsing and flow hash over real traffic.
add_executable(net_bench ${CMAKE_CURRENT_LIST_DIR}/net_bench.cpp)
target_compile_definitions(net_bench PRIVATE QUARLIN_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
target_link_libraries(net_bench PRIVATE quarlin_net benchmark::benchmark)
