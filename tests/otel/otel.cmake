if(NOT TARGET PkgConfig::CURL)
  pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
endif()

add_executable(telemetry_probe ${CMAKE_CURRENT_LIST_DIR}/telemetry_probe.cpp)
target_link_libraries(telemetry_probe PRIVATE quarlin_otel quarlin_http_telemetry quarlin_core)

# Starts up as main does and replays a capture (the flow harness of tests/http).
add_executable(parser_metrics_probe ${CMAKE_CURRENT_LIST_DIR}/parser_metrics_probe.cpp)
target_link_libraries(parser_metrics_probe PRIVATE quarlin_main_lib quarlin_flow_harness)

add_executable(otel_tests
  ${CMAKE_CURRENT_LIST_DIR}/metrics_sdk_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/otlp_exporter_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/otlp_json_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/otlp_receiver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/otlp_schema_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resource_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/telemetry_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trace_sdk_test.cpp
)
target_compile_definitions(otel_tests PRIVATE
  QUARLIN_OTLP_RECEIVER="${CMAKE_CURRENT_LIST_DIR}/otlp_receiver.py"
  QUARLIN_TELEMETRY_PROBE="$<TARGET_FILE:telemetry_probe>"
  QUARLIN_PARSER_METRICS_PROBE="$<TARGET_FILE:parser_metrics_probe>"
  QUARLIN_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
target_link_libraries(otel_tests PRIVATE quarlin_otel quarlin_http_telemetry PkgConfig::CURL GTest::gtest_main)
add_dependencies(otel_tests telemetry_probe parser_metrics_probe)
gtest_discover_tests(otel_tests DISCOVERY_TIMEOUT 60)
