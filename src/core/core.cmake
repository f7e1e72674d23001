if(NOT TARGET spdlog::spdlog)
  find_package(spdlog REQUIRED)
endif()
if(NOT TARGET PkgConfig::UUID)
  pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
endif()

add_library(quarlin_core
  ${CMAKE_CURRENT_LIST_DIR}/error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log.cpp
)
target_link_libraries(quarlin_core PUBLIC Threads::Threads spdlog::spdlog PRIVATE PkgConfig::UUID)
