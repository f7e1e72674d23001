# The capture path's packet wrapper (ERSPAN removal) and raw-packet copy.
add_library(quarlin_capture_packet
  ${CMAKE_CURRENT_LIST_DIR}/packet.cpp
)
target_link_libraries(quarlin_capture_packet PUBLIC quarlin_net)
