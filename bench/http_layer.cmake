# Speed of HTTP recognition (method test, full parse of a request packet).
add_executable(http_layer_bench ${CMAKE_CURRENT_LIST_DIR}/http_layer_bench.cpp)
target_link_libraries(http_layer_bench PRIVATE quarlin_http_layer benchmark::benchmark)
