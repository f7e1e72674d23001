# IP fragment reassembly and TCP stream reassembly of the packet library.
add_library(quarlin_net_reassembly
  ${CMAKE_CURRENT_LIST_DIR}/ip_reassembly.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tcp_reassembly.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tcp_reassembly_side.cpp
)
target_link_libraries(quarlin_net_reassembly PUBLIC quarlin_net)
