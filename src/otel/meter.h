// quarlin::otel metrics API: MeterProvider, Meter and the instruments.
//
// A MeterProvider hands out Meters by instrumentation scope name; a Meter
// creates instruments, owned by the caller through std::unique_ptr. An
// instrument records values per attribute set:
//
//   auto counter = meter->CreateUInt64Counter("frames", "Count of frames", "{frame}");
//   counter->Add(1, {{"temberox.quarlin.http_manager", name}});
//   auto gauge = meter->CreateInt64Gauge("sessions", "Active sessions", "{session}");
//   gauge->Record(flows.size(), {{"temberox.quarlin.http_manager", name}});
//
// A Counter sums what is added (exported as a cumulative monotonic sum); a
// Gauge keeps the last recorded value. An instrument may outlive its meter
// and provider; it then records into storage nobody reads.
//
// Thread rules: every operation is safe from any thread and never blocks on
// I/O. Instruments of a no-op provider do nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "otel/attributes.h"

namespace quarlin {
namespace otel {

template <typename T>
class Counter {
 public:
  virtual ~Counter() = default;
  virtual void Add(T value, KeyValueSpan attributes) noexcept = 0;
  void Add(T value) noexcept { Add(value, KeyValueSpan()); }
};

template <typename T>
class Gauge {
 public:
  virtual ~Gauge() = default;
  virtual void Record(T value, KeyValueSpan attributes) noexcept = 0;
  void Record(T value) noexcept { Record(value, KeyValueSpan()); }
};

class Meter {
 public:
  virtual ~Meter() = default;
  // Never null.
  virtual std::unique_ptr<Counter<uint64_t>> CreateUInt64Counter(std::string_view name,
                                                                 std::string_view description = "",
                                                                 std::string_view unit = "") noexcept = 0;
  virtual std::unique_ptr<Gauge<int64_t>> CreateInt64Gauge(std::string_view name,
                                                           std::string_view description = "",
                                                           std::string_view unit = "") noexcept = 0;
};

class MeterProvider {
 public:
  virtual ~MeterProvider() = default;
  // The meter of the instrumentation scope `name` (same arguments, same
  // meter). Never null.
  virtual std::shared_ptr<Meter> GetMeter(std::string_view name, std::string_view version = "",
                                          std::string_view schemaUrl = "") noexcept = 0;
};

}  // namespace otel
}  // namespace quarlin
