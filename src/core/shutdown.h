// The process-wide hurry flag of the shutdown: a second stop signal sets it so
// that steps with long bounds (the Kafka flush, the telemetry flush) give up
// early. The restoring actions never look at it: they always run.
//
// Thread rules: any thread, including a signal handler, may set it; any thread
// may read it. Once set it stays set.
#pragma once

#include <atomic>

namespace quarlin {

namespace shutdown_detail {
inline std::atomic<bool> hurried{false};
}  // namespace shutdown_detail

// Async-signal-safe (a lock-free atomic store).
inline void request_hurried_shutdown() noexcept {
  shutdown_detail::hurried.store(true, std::memory_order_relaxed);
}

inline bool hurried_shutdown() noexcept { return shutdown_detail::hurried.load(std::memory_order_relaxed); }

}  // namespace quarlin
