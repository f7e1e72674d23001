# The packet library's AF_XDP device, over libxdp's xsk API.
if(NOT TARGET PkgConfig::LIBXDP)
  pkg_check_modules(LIBXDP REQUIRED IMPORTED_TARGET libxdp)
endif()
if(NOT TARGET PkgConfig::LIBBPF)
  pkg_check_modules(LIBBPF REQUIRED IMPORTED_TARGET libbpf)
endif()
add_library(quarlin_net_xdp
  ${CMAKE_CURRENT_LIST_DIR}/xdp_device.cpp
)
target_link_libraries(quarlin_net_xdp PUBLIC quarlin_net quarlin_core PkgConfig::LIBXDP PkgConfig::LIBBPF)
