# The kernel program, run frame by frame in the kernel (needs root).
add_executable(xsk_def_prog_tests ${CMAKE_CURRENT_LIST_DIR}/xsk_def_prog_test.cpp)
if(NOT TARGET PkgConfig::LIBBPF)
  pkg_check_modules(LIBBPF REQUIRED IMPORTED_TARGET libbpf)
endif()
target_link_libraries(xsk_def_prog_tests PRIVATE quarlin_bpf PkgConfig::LIBBPF GTest::gtest_main)
gtest_discover_tests(xsk_def_prog_tests DISCOVERY_TIMEOUT 60)
