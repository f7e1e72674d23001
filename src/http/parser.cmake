# The HTTP exchange record and parser: states, header blocks, bodies, chunked
# coding, skip list, content-type filter, hex dump.
if(NOT TARGET PkgConfig::UUID)
  pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
endif()
add_library(quarlin_http
  ${CMAKE_CURRENT_LIST_DIR}/bounded_buffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/endpoints.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hex_dump.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_body.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_exchange.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_filters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_parser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_stream.cpp
)
target_link_libraries(quarlin_http PUBLIC
  quarlin_http_layer quarlin_http_telemetry
  quarlin_net quarlin_otel quarlin_core PkgConfig::UUID)
