if(NOT TARGET PkgConfig::LIBBPF)
  pkg_check_modules(LIBBPF REQUIRED IMPORTED_TARGET libbpf)
endif()

# Kernel program, interface preparation through the ioctl seam, sniffer and
# device pieces without an interface (root for the BPF calls).
add_executable(capture_xdp_tests
  ${CMAKE_CURRENT_LIST_DIR}/xsk_def_prog_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interface_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sniffer_xdp_test.cpp
)
target_link_libraries(capture_xdp_tests PRIVATE quarlin_capture quarlin_bpf PkgConfig::LIBBPF GTest::gtest_main)
gtest_discover_tests(capture_xdp_tests DISCOVERY_TIMEOUT 60)

# Capture through AF_XDP between network namespaces made by the tests.
add_executable(capture_netns_tests
  ${CMAKE_CURRENT_LIST_DIR}/sniffer_netns_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/netns.cpp
)
target_link_libraries(capture_netns_tests PRIVATE quarlin_capture PkgConfig::LIBBPF GTest::gtest_main)
gtest_discover_tests(capture_netns_tests DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS netns RESOURCE_LOCK netns)
