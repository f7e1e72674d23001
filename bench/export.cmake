# Speed of the access-log export (not run by the test command):
#   export_bench         text test, sanitiser, JSON record (Google Benchmark)
#   export_broker_bench  handler + producer throughput against the test broker
#                        started by scripts/kafka-broker.sh
add_executable(export_bench ${CMAKE_CURRENT_LIST_DIR}/export_bench.cpp)
target_link_libraries(export_bench PRIVATE quarlin_export benchmark::benchmark)
if(NOT TARGET PkgConfig::UUID)
  pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
endif()
target_link_libraries(export_bench PRIVATE PkgConfig::UUID)
