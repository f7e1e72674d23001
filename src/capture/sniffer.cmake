# AF_XDP capture source, interface preparation and the kernel program's
# user-space half.
if(NOT TARGET PkgConfig::LIBBPF)
  pkg_check_modules(LIBBPF REQUIRED IMPORTED_TARGET libbpf)
endif()
add_library(quarlin_capture
  ${CMAKE_CURRENT_LIST_DIR}/interface.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sniffer_xdp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xdp_objects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xsk_metrics.cpp
)
target_link_libraries(quarlin_capture PUBLIC quarlin_net_xdp quarlin_net quarlin_core quarlin_bpf PkgConfig::LIBBPF)
