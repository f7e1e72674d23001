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
target_include_directories(export_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/export)

# It reads the broker settings through the export tests' peer library.
if(TARGET quarlin_export_test_peer)
  add_executable(export_broker_bench ${CMAKE_CURRENT_LIST_DIR}/export_broker_bench.cpp)
  if(NOT TARGET PkgConfig::RDKAFKAPP)
    pkg_check_modules(RDKAFKAPP REQUIRED IMPORTED_TARGET rdkafka++)
  endif()
  target_link_libraries(export_broker_bench PRIVATE
    quarlin_export quarlin_export_test_peer PkgConfig::RDKAFKAPP PkgConfig::UUID)
endif()
