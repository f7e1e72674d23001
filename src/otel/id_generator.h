// Random trace and span ids from a per-thread generator (xoshiro256**,
// seeded once per thread from std::random_device and the clock). Internal to
// src/otel. Never returns an all-zero id. Safe from any thread; no locks, no
// allocation.
#pragma once

#include "otel/span_context.h"

namespace quarlin {
namespace otel {
namespace internal {

TraceId generate_trace_id();
SpanId generate_span_id();

}  // namespace internal
}  // namespace otel
}  // namespace quarlin
