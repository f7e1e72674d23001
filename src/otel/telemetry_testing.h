// quarlin::ScopedTestTracer: points the process-wide telemetry's tracer at
// an in-memory tracer for the life of the object, for tests.
//
//   quarlin::ScopedTestTracer spans;         // every span lands in spans.data
//   ... code that starts spans on Telemetry::Instance().tracer ...
//   auto http = spans.data->GetSpans("Http");
//
// REQUIRES: nothing else starts spans on the process-wide tracer while the
// object is made or destroyed (the member is swapped without a lock).
#pragma once

#include "otel/in_memory_span_exporter.h"
#include "otel/telemetry.h"

namespace quarlin {

class ScopedTestTracer {
 public:
  explicit ScopedTestTracer(double ratio = 1.0)
      : tracing(otel::sdk::InMemoryTracing::Create(ratio)), data(tracing.data) {
    auto& t = Telemetry::Instance();
    saved = t.tracer;
    t.tracer = tracing.tracer;
  }
  ~ScopedTestTracer() { Telemetry::Instance().tracer = saved; }
  ScopedTestTracer(const ScopedTestTracer&) = delete;
  ScopedTestTracer& operator=(const ScopedTestTracer&) = delete;

  otel::sdk::InMemoryTracing tracing;
  std::shared_ptr<otel::sdk::InMemorySpanData> data;

 private:
  std::shared_ptr<otel::Tracer> saved;
};

}  // namespace quarlin
