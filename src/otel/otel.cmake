if(NOT TARGET PkgConfig::CURL)
  pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
endif()

add_library(quarlin_otel
  ${CMAKE_CURRENT_LIST_DIR}/attributes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/batch_span_processor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/id_generator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/in_memory_exporters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/metric_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/noop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/otlp_http_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/otlp_http_exporter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/otlp_json.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sampler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sdk_meter_provider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sdk_tracer_provider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/span_processor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/telemetry.cpp
)
target_link_libraries(quarlin_otel PUBLIC quarlin_core Threads::Threads PRIVATE PkgConfig::CURL)
