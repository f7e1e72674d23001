add_library(quarlin_net_events
  ${CMAKE_CURRENT_LIST_DIR}/application_event_handler.cpp
)
target_link_libraries(quarlin_net_events PUBLIC Threads::Threads)
