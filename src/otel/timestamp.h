// Wall-clock and monotonic time stamps of the telemetry layer.
//
// A default-constructed stamp is zero, which span and event calls read as
// "now". Values are plain copies; any thread may use them.
#pragma once

#include <chrono>
#include <cstdint>

namespace quarlin {
namespace otel {

class SystemTimestamp {
 public:
  SystemTimestamp() = default;
  explicit SystemTimestamp(std::chrono::nanoseconds sinceEpoch) : ns(sinceEpoch.count()) {}
  SystemTimestamp(std::chrono::system_clock::time_point tp)
      : ns(std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count()) {}

  static SystemTimestamp Now() { return SystemTimestamp(std::chrono::system_clock::now()); }

  std::chrono::nanoseconds time_since_epoch() const { return std::chrono::nanoseconds(ns); }
  int64_t Nanos() const { return ns; }
  bool IsZero() const { return ns == 0; }

 private:
  int64_t ns = 0;
};

class SteadyTimestamp {
 public:
  SteadyTimestamp() = default;
  SteadyTimestamp(std::chrono::steady_clock::time_point tp)
      : ns(std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count()) {}

  static SteadyTimestamp Now() { return SteadyTimestamp(std::chrono::steady_clock::now()); }

  std::chrono::nanoseconds time_since_epoch() const { return std::chrono::nanoseconds(ns); }
  bool IsZero() const { return ns == 0; }

 private:
  int64_t ns = 0;
};

}  // namespace otel
}  // namespace quarlin
