// quarlin::otel::Span: one timed operation of a trace.
//
// A span is started by a Tracer (tracer.h) and shared through
// std::shared_ptr. It ends at the first End call, or when the last holder
// releases it; calls after the end change nothing. A span that the sampler
// dropped still carries a valid SpanContext (so children join its trace and
// follow its decision) but records nothing, and every call on it is cheap.
//
// Thread rules: all operations are safe from any thread. They never block on
// I/O: an ended span is handed to its processor, which exports elsewhere.
//
//   auto span = tracer->StartSpan("Http");
//   span->SetAttribute("manager", name);
//   span->AddEvent("REQ_BODY_COMPLETE<-REQ_HEADER_COMPLETE: direction changed");
//   span->SetStatus(quarlin::otel::StatusCode::kOk);
//   span->SetAttribute("state", "REQ_BODY_COMPLETE");
//   otel::StartSpanOptions child;
//   child.parent = span->GetContext();
//   auto reassembly = tracer->StartSpan("reassembly", child);
#pragma once

#include <cstdint>
#include <string_view>

#include "otel/attributes.h"
#include "otel/span_context.h"
#include "otel/timestamp.h"

namespace quarlin {
namespace otel {

// Numbered as on the wire.
enum class StatusCode : uint8_t { kUnset = 0, kOk = 1, kError = 2 };

// Numbered as on the wire (0 is "unspecified" there and never used here).
enum class SpanKind : uint8_t { kInternal = 1, kServer = 2, kClient = 3, kProducer = 4, kConsumer = 5 };

// Times of a span: the start is wall-clock time (startSystemTime, or the
// clock at StartSpan); the end and the events without a time of their own are
// the start plus the monotonic time elapsed since (startSteadyTime, or the
// monotonic clock at StartSpan), so durations survive wall-clock steps.
struct StartSpanOptions {
  // Zero means the time of the StartSpan call.
  SystemTimestamp startSystemTime;
  SteadyTimestamp startSteadyTime;
  // An invalid context (the default) starts a root span: a new trace that
  // the root sampler decides on. A valid one makes the span its child: same
  // trace id, and its sampling decision.
  SpanContext parent;
  SpanKind kind = SpanKind::kInternal;
};

struct EndSpanOptions {
  // Zero means the time of the End call.
  SteadyTimestamp endSteadyTime;
};

class Span {
 public:
  virtual ~Span() = default;

  // Sets or replaces one attribute.
  virtual void SetAttribute(std::string_view key, const AttributeValue& value) noexcept = 0;

  // Adds an event stamped now, or at `timestamp`, with optional attributes.
  // A recording span keeps at most a fixed number of events (128); later ones
  // are counted as dropped.
  virtual void AddEvent(std::string_view name) noexcept = 0;
  virtual void AddEvent(std::string_view name, SystemTimestamp timestamp) noexcept = 0;
  virtual void AddEvent(std::string_view name, SystemTimestamp timestamp,
                        KeyValueSpan attributes) noexcept = 0;
  void AddEvent(std::string_view name, KeyValueSpan attributes) noexcept {
    AddEvent(name, SystemTimestamp(), attributes);
  }

  // Sets the status; the last call wins. The description is kept with kError
  // only: with kOk or kUnset it is dropped, as OpenTelemetry requires.
  virtual void SetStatus(StatusCode code, std::string_view description = {}) noexcept = 0;

  // Ends the span; only the first call counts.
  virtual void End(const EndSpanOptions& options = {}) noexcept = 0;

  // True until End for a span the sampler kept; false for a dropped one.
  virtual bool IsRecording() const noexcept = 0;

  virtual SpanContext GetContext() const noexcept = 0;
};

}  // namespace otel
}  // namespace quarlin
