# Access-log export: body text test, JSON record, Kafka producer, exchange handler.
if(NOT TARGET PkgConfig::RDKAFKAPP)
  pkg_check_modules(RDKAFKAPP REQUIRED IMPORTED_TARGET rdkafka++)
endif()
if(NOT TARGET PkgConfig::UUID)
  pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
endif()
find_package(nlohmann_json 3.11 REQUIRED)

add_library(quarlin_export
  ${CMAKE_CURRENT_LIST_DIR}/access_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/body_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exchange_handler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kafka.cpp
)
target_link_libraries(quarlin_export
  PUBLIC quarlin_http quarlin_core nlohmann_json::nlohmann_json
  PRIVATE PkgConfig::RDKAFKAPP PkgConfig::UUID)
