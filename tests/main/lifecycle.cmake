# Stopping and failing on a real interface: signals, open failures, names,
# several interfaces at once, the hurried flush, an inherited object path.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME lifecycle
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/lifecycle_test.py $<TARGET_FILE:quarlin>)
set_tests_properties(lifecycle PROPERTIES LABELS "netns" RESOURCE_LOCK netns TIMEOUT 300)
