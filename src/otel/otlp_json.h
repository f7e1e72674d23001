// The OTLP JSON encoding of spans and metrics (the protobuf JSON mapping:
// lowerCamelCase field names, trace and span ids as lower-case hex, 64-bit
// integers as decimal strings, enums as numbers).
//
// Spans are grouped by resource and instrumentation scope, in first-seen
// order. Pure functions; any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "otel/metric_data.h"
#include "otel/span_data.h"

namespace quarlin {
namespace otel {
namespace otlp {

// {"resourceSpans":[...]}
std::string encode_spans(const std::vector<std::unique_ptr<sdk::SpanData>>& spans);
// {"resourceMetrics":[...]}
std::string encode_metrics(const sdk::ResourceMetrics& metrics);

}  // namespace otlp
}  // namespace otel
}  // namespace quarlin
