# The worker path over a capture file, timed (not run by the test command):
#   pcap_pipeline PCAP [--workers N] [--repeat R]; bench/compare.sh runs it
#   beside httpry and tcpflow.
add_executable(pcap_pipeline ${CMAKE_CURRENT_LIST_DIR}/pcap_pipeline.cpp)
target_link_libraries(pcap_pipeline PRIVATE quarlin_capture_workers quarlin_export)
# The product's allocator, so that allocation costs are the product's.
if(NOT QUARLIN_SANITIZE)
  if(NOT TARGET PkgConfig::TCMALLOC)
    pkg_check_modules(TCMALLOC REQUIRED IMPORTED_TARGET libtcmalloc)
  endif()
  target_link_libraries(pcap_pipeline PRIVATE PkgConfig::TCMALLOC)
endif()
