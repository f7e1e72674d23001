find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME end_to_end
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/e2e_test.py $<TARGET_FILE:quarlin>)
set_tests_properties(end_to_end PROPERTIES LABELS "netns;kafka" RESOURCE_LOCK netns TIMEOUT 300)
add_test(NAME end_to_end_exchanges
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/e2e_exchanges_test.py $<TARGET_FILE:quarlin>)
set_tests_properties(end_to_end_exchanges PROPERTIES LABELS "netns;kafka" RESOURCE_LOCK netns TIMEOUT 300)
