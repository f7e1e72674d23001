if(NOT TARGET PkgConfig::TCMALLOC)
  pkg_check_modules(TCMALLOC REQUIRED IMPORTED_TARGET libtcmalloc)
endif()

# Everything of the executable but main() itself, so tests can link it.
add_library(quarlin_main_lib
  ${CMAKE_CURRENT_LIST_DIR}/start_up.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run_capture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/start_inputs.cpp
)
target_link_libraries(quarlin_main_lib PUBLIC quarlin_capture_workers quarlin_capture quarlin_export quarlin_http_flows quarlin_net_events quarlin_core quarlin_net quarlin_otel)

add_executable(quarlin ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(quarlin PRIVATE quarlin_main_lib)
# tcmalloc replaces the allocator; it does not mix with the sanitizers' own.
if(NOT QUARLIN_SANITIZE)
  target_link_libraries(quarlin PRIVATE PkgConfig::TCMALLOC)
endif()
