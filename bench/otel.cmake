add_executable(otel_bench ${CMAKE_CURRENT_LIST_DIR}/otel_bench.cpp)
target_link_libraries(otel_bench PRIVATE quarlin_otel benchmark::benchmark)
