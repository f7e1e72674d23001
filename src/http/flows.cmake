# The HTTP flow manager: one per worker, over TCP stream reassembly, driving
# the parser and delivering finished exchanges.
add_library(quarlin_http_flows
  ${CMAKE_CURRENT_LIST_DIR}/http_flows_manager.cpp
)
target_link_libraries(quarlin_http_flows PUBLIC
  quarlin_http quarlin_net_reassembly quarlin_http_telemetry
  quarlin_otel quarlin_net quarlin_core)
