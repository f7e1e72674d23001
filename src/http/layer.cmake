# HTTP message layer: methods, versions, status codes, the request and
# response layers, the HTTP port set and the TCP next-layer choice.
add_library(quarlin_http_layer
  ${CMAKE_CURRENT_LIST_DIR}/http_version.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_status_code.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_message.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_request_layer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_response_layer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_ports.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tcp_next_layer.cpp
)
target_link_libraries(quarlin_http_layer PUBLIC quarlin_net quarlin_core)
