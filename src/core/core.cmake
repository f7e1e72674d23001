if(NOT TARGET spdlog::spdlog)
  find_package(spdlog REQUIRED)
endif()
if(NOT TARGET docopt)
  find_package(docopt REQUIRED)
endif()
if(NOT TARGET PkgConfig::UUID)
  pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
endif()
if(NOT TARGET PkgConfig::LIBUNWIND)
  pkg_check_modules(LIBUNWIND REQUIRED IMPORTED_TARGET libunwind)
endif()

add_library(quarlin_core
  ${CMAKE_CURRENT_LIST_DIR}/error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kafka_inputs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crash_handler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/json_text.cpp
)
target_link_libraries(quarlin_core
  PUBLIC Threads::Threads spdlog::spdlog
  PRIVATE PkgConfig::UUID docopt PkgConfig::LIBUNWIND)
