add_executable(otel_bench ${CMAKE_CURRENT_LIST_DIR}/otel_bench.cpp)
target_link_libraries(otel_bench PRIVATE quarlin_otel benchmark::benchmark)
# Measured with the allocator the executable uses (its operator new below
# still counts allocations and calls malloc, which tcmalloc provides).
if(NOT QUARLIN_SANITIZE)
  if(NOT TARGET PkgConfig::TCMALLOC)
    pkg_check_modules(TCMALLOC REQUIRED IMPORTED_TARGET libtcmalloc)
  endif()
  target_link_libraries(otel_bench PRIVATE PkgConfig::TCMALLOC)
endif()
# The benchmark replaces operator new/delete to count allocations; GCC takes
# the replaced pair for a mismatch.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(otel_bench PRIVATE -Wno-mismatched-new-delete)
endif()
