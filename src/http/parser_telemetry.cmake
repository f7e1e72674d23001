add_library(quarlin_http_telemetry
  ${CMAKE_CURRENT_LIST_DIR}/parser_telemetry.cpp
)
target_link_libraries(quarlin_http_telemetry PUBLIC quarlin_otel quarlin_core)
