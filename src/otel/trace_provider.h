// quarlin::otel::trace::Provider: the process-wide tracer provider.
//
// Holds one shared TracerProvider, a NoopTracerProvider until something is
// installed. Safe from any thread; Get returns a reference of its own, so a
// provider replaced later stays alive for whoever still holds it.
#pragma once

#include <memory>

#include "otel/tracer.h"

namespace quarlin {
namespace otel {
namespace trace {

class Provider {
 public:
  static std::shared_ptr<TracerProvider> GetTracerProvider() noexcept;
  // A null provider installs a NoopTracerProvider.
  static void SetTracerProvider(std::shared_ptr<TracerProvider> provider) noexcept;
};

}  // namespace trace
}  // namespace otel
}  // namespace quarlin
