// quarlin::otel::sdk::SpanData: everything a recording span collected, as
// handed to processors and exporters when the span ends.
//
// A SpanData is owned by whoever holds its unique_ptr; it points at the
// provider's Resource and instrumentation scope, which the processors and
// exporters keep alive for as long as they hold spans.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "otel/attributes.h"
#include "otel/resource.h"
#include "otel/span.h"
#include "otel/span_context.h"

namespace quarlin {
namespace otel {
namespace sdk {

struct InstrumentationScope {
  std::string name;
  std::string version;
  std::string schemaUrl;
};

struct SpanEvent {
  std::string name;
  int64_t timeUnixNano = 0;
  OwnedAttributes attributes;
};

struct SpanData {
  std::string name;
  SpanContext context;       // this span's trace id, span id and flags
  SpanId parentSpanId;       // invalid for a root span
  SpanKind kind = SpanKind::kInternal;
  int64_t startTimeUnixNano = 0;
  int64_t endTimeUnixNano = 0;
  OwnedAttributes attributes;
  std::vector<SpanEvent> events;
  uint32_t droppedEvents = 0;
  uint32_t droppedAttributes = 0;
  StatusCode statusCode = StatusCode::kUnset;
  std::string statusDescription;
  std::shared_ptr<const Resource> resource;
  std::shared_ptr<const InstrumentationScope> scope;

  // Event names in order, for checks in tests and logs.
  std::vector<std::string> EventNames() const;
};

}  // namespace sdk
}  // namespace otel
}  // namespace quarlin
