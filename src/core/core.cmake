add_library(quarlin_core
  ${CMAKE_CURRENT_LIST_DIR}/error.cpp
)
target_link_libraries(quarlin_core PUBLIC Threads::Threads)
