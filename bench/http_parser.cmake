# Speed of the HTTP parser: one GET exchange, and a chunked body in MTU-sized
# blocks (not run by the test command).
add_executable(http_parser_bench ${CMAKE_CURRENT_LIST_DIR}/http_parser_bench.cpp)
target_include_directories(http_parser_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/http)
target_link_libraries(http_parser_bench PRIVATE quarlin_http benchmark::benchmark)
