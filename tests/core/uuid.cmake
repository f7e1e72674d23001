add_executable(core_uuid_tests ${CMAKE_CURRENT_LIST_DIR}/uuid_test.cpp)
if(NOT TARGET PkgConfig::UUID)
  pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
endif()
# libuuid only as the independent reader of the ids' fields and text.
target_link_libraries(core_uuid_tests PRIVATE quarlin_core PkgConfig::UUID GTest::gtest_main)
gtest_discover_tests(core_uuid_tests DISCOVERY_TIMEOUT 60)
