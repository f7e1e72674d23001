// No-op metrics: a MeterProvider whose instruments record nothing.
// Safe from any thread; every call costs a virtual call and nothing else.
#pragma once

#include <memory>
#include <string_view>

#include "otel/meter.h"

namespace quarlin {
namespace otel {

template <typename T>
class NoopCounter final : public Counter<T> {
 public:
  using Counter<T>::Add;
  void Add(T, KeyValueSpan) noexcept override {}
};

template <typename T>
class NoopGauge final : public Gauge<T> {
 public:
  using Gauge<T>::Record;
  void Record(T, KeyValueSpan) noexcept override {}
};

class NoopMeter final : public Meter {
 public:
  std::unique_ptr<Counter<uint64_t>> CreateUInt64Counter(std::string_view, std::string_view,
                                                         std::string_view) noexcept override;
  std::unique_ptr<Gauge<int64_t>> CreateInt64Gauge(std::string_view, std::string_view,
                                                   std::string_view) noexcept override;
};

class NoopMeterProvider final : public MeterProvider {
 public:
  NoopMeterProvider();
  std::shared_ptr<Meter> GetMeter(std::string_view name, std::string_view version = "",
                                  std::string_view schemaUrl = "") noexcept override;

 private:
  std::shared_ptr<Meter> meter;
};

}  // namespace otel
}  // namespace quarlin
