# Tests of the access-log export. Unit tests use librdkafka's in-process mock
# cluster; tests labelled kafka need the broker of scripts/kafka-broker.sh.
if(NOT TARGET PkgConfig::RDKAFKA)
  pkg_check_modules(RDKAFKA REQUIRED IMPORTED_TARGET rdkafka)
endif()
if(NOT TARGET PkgConfig::RDKAFKAPP)
  pkg_check_modules(RDKAFKAPP REQUIRED IMPORTED_TARGET rdkafka++)
endif()

add_library(quarlin_export_test_peer STATIC ${CMAKE_CURRENT_LIST_DIR}/kafka_peer.cpp)
target_include_directories(quarlin_export_test_peer PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(quarlin_export_test_peer PRIVATE QUARLIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(quarlin_export_test_peer PUBLIC Threads::Threads)
target_link_libraries(quarlin_export_test_peer PUBLIC PkgConfig::RDKAFKAPP PkgConfig::RDKAFKA)

add_executable(quarlin_export_kafka_test ${CMAKE_CURRENT_LIST_DIR}/kafka_test.cpp)
target_link_libraries(quarlin_export_kafka_test PRIVATE
  quarlin_export quarlin_export_test_peer PkgConfig::RDKAFKAPP GTest::gtest_main)
gtest_discover_tests(quarlin_export_kafka_test DISCOVERY_TIMEOUT 60)

add_executable(quarlin_export_kafka_broker_test ${CMAKE_CURRENT_LIST_DIR}/kafka_broker_test.cpp)
target_link_libraries(quarlin_export_kafka_broker_test PRIVATE
  quarlin_export quarlin_export_test_peer quarlin_core PkgConfig::RDKAFKAPP GTest::gtest_main)
gtest_discover_tests(quarlin_export_kafka_broker_test DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS kafka)

add_executable(quarlin_export_body_text_test ${CMAKE_CURRENT_LIST_DIR}/body_text_test.cpp)
target_link_libraries(quarlin_export_body_text_test PRIVATE quarlin_export GTest::gtest_main)
gtest_discover_tests(quarlin_export_body_text_test DISCOVERY_TIMEOUT 60)

add_executable(quarlin_export_access_log_test ${CMAKE_CURRENT_LIST_DIR}/access_log_test.cpp)
target_link_libraries(quarlin_export_access_log_test PRIVATE quarlin_export GTest::gtest_main)
gtest_discover_tests(quarlin_export_access_log_test DISCOVERY_TIMEOUT 60)

add_executable(quarlin_export_exchange_handler_test ${CMAKE_CURRENT_LIST_DIR}/exchange_handler_test.cpp)
target_link_libraries(quarlin_export_exchange_handler_test PRIVATE
  quarlin_export quarlin_export_test_peer GTest::gtest_main)
gtest_discover_tests(quarlin_export_exchange_handler_test DISCOVERY_TIMEOUT 60)
