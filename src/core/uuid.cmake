# The in-process generator of time-based exchange ids, part of quarlin_core.
target_sources(quarlin_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/uuid.cpp)
