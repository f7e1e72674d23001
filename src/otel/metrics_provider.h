// quarlin::otel::metrics::Provider: the process-wide meter provider.
//
// Holds one shared MeterProvider, a NoopMeterProvider until something is
// installed. Safe from any thread; Get returns a reference of its own.
#pragma once

#include <memory>

#include "otel/meter.h"

namespace quarlin {
namespace otel {
namespace metrics {

class Provider {
 public:
  static std::shared_ptr<MeterProvider> GetMeterProvider() noexcept;
  // A null provider installs a NoopMeterProvider.
  static void SetMeterProvider(std::shared_ptr<MeterProvider> provider) noexcept;
};

}  // namespace metrics
}  // namespace otel
}  // namespace quarlin
