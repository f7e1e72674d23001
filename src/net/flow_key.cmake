# The capture thread's flow key read from the frame bytes.
add_library(quarlin_net_flow_key ${CMAKE_CURRENT_LIST_DIR}/flow_key.cpp)
target_link_libraries(quarlin_net_flow_key PUBLIC quarlin_net quarlin_core)
