// quarlin::otel::Tracer and quarlin::otel::TracerProvider: where spans start.
//
// A TracerProvider hands out Tracers by instrumentation scope name; a Tracer
// starts spans. Providers are shared through std::shared_ptr and outlive the
// tracers and spans they made only by reference counting: a tracer keeps its
// provider's machinery alive.
//
// Thread rules: every operation is safe from any thread. StartSpan never
// blocks on I/O; the cost of a span the sampler drops is one small allocation.
// Enabled is constant for the tracer's life.
#pragma once

#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "otel/attributes.h"
#include "otel/span.h"

namespace quarlin {
namespace otel {

class Tracer {
 public:
  virtual ~Tracer() = default;

  // Starts a span named `name` with `attributes`, as `options` say (root by
  // default, child of options.parent when that is valid). Never null.
  virtual std::shared_ptr<Span> StartSpan(std::string_view name, KeyValueSpan attributes,
                                          const StartSpanOptions& options) noexcept = 0;

  // False only for a tracer whose spans never record or export anything (the
  // no-op one): a caller may then skip spans that serve telemetry alone.
  virtual bool Enabled() const noexcept { return true; }

  std::shared_ptr<Span> StartSpan(std::string_view name) noexcept {
    return StartSpan(name, KeyValueSpan(), StartSpanOptions());
  }
  std::shared_ptr<Span> StartSpan(std::string_view name, const StartSpanOptions& options) noexcept {
    return StartSpan(name, KeyValueSpan(), options);
  }
  std::shared_ptr<Span> StartSpan(std::string_view name,
                                  std::initializer_list<KeyValue> attributes) noexcept {
    return StartSpan(name, KeyValueSpan(attributes), StartSpanOptions());
  }
};

class TracerProvider {
 public:
  virtual ~TracerProvider() = default;

  // The tracer of the instrumentation scope `name` (same arguments, same
  // tracer). Never null.
  virtual std::shared_ptr<Tracer> GetTracer(std::string_view name, std::string_view version = "",
                                            std::string_view schemaUrl = "") noexcept = 0;
};

}  // namespace otel
}  // namespace quarlin
