// wall_clock_ns: the system's wall-clock time in nanoseconds since the
// epoch, the one time base of exchange records and flow ages.
#pragma once

#include <chrono>
#include <cstdint>

namespace quarlin {

inline int64_t wall_clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace quarlin
