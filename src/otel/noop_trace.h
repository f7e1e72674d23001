// No-op tracing: spans that record nothing, for telemetry that is off.
//
// A no-op span carries the context it was started under (the parent's, or
// the invalid context), so code that links spans works unchanged. Starting
// one costs one small allocation and no I/O; callers that only serve
// telemetry skip it when Enabled() is false. Safe from any thread.
#pragma once

#include <memory>
#include <string_view>

#include "otel/span.h"
#include "otel/tracer.h"

namespace quarlin {
namespace otel {

class NoopSpan final : public Span {
 public:
  explicit NoopSpan(const SpanContext& context = SpanContext()) : context(context) {}

  void SetAttribute(std::string_view, const AttributeValue&) noexcept override {}
  void AddEvent(std::string_view) noexcept override {}
  void AddEvent(std::string_view, SystemTimestamp) noexcept override {}
  void AddEvent(std::string_view, SystemTimestamp, KeyValueSpan) noexcept override {}
  void SetStatus(StatusCode, std::string_view) noexcept override {}
  void End(const EndSpanOptions&) noexcept override {}
  bool IsRecording() const noexcept override { return false; }
  SpanContext GetContext() const noexcept override { return context; }

 private:
  SpanContext context;
};

class NoopTracer final : public Tracer {
 public:
  using Tracer::StartSpan;
  std::shared_ptr<Span> StartSpan(std::string_view name, KeyValueSpan attributes,
                                  const StartSpanOptions& options) noexcept override;
  bool Enabled() const noexcept override { return false; }
};

class NoopTracerProvider final : public TracerProvider {
 public:
  NoopTracerProvider();
  std::shared_ptr<Tracer> GetTracer(std::string_view name, std::string_view version = "",
                                    std::string_view schemaUrl = "") noexcept override;

 private:
  std::shared_ptr<Tracer> tracer;
};

}  // namespace otel
}  // namespace quarlin
