// wall_clock_ns: the system's wall-clock time in nanoseconds since the
// epoch, the one time base of exchange records and flow ages.
// steady_deadline_after: the steady-clock point `timeout` from now, for
// bounds that must not move when the wall clock is set.
#pragma once

#include <chrono>
#include <cstdint>

namespace quarlin {

inline int64_t wall_clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

inline std::chrono::steady_clock::time_point steady_deadline_after(std::chrono::microseconds timeout) {
  return std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
}

}  // namespace quarlin
