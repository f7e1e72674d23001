// quarlin::otel::sdk::InMemorySpanExporter: keeps exported spans in memory,
// for tests.
//
// The exporter is owned by its processor; tests read the spans through the
// shared InMemorySpanData, which outlives both:
//
//   auto tracing = quarlin::otel::sdk::InMemoryTracing::Create();
//   auto span = tracing.tracer->StartSpan("Http");
//   span->AddEvent("x");
//   span.reset();                                     // ends and exports
//   auto spans = tracing.data->GetSpans();            // copies, in end order
//   EXPECT_EQ(spans[0]->name, "Http");
//   EXPECT_EQ(spans[0]->EventNames(), std::vector<std::string>{"x"});
//
// InMemoryTracing wires a provider with a SimpleSpanProcessor, so a span is
// in the data as soon as it ends, on the ending thread. Its tracer can stand
// in for the process-wide one in tests (see otel/telemetry_testing.h).
//
// Thread rules: all operations are safe from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "core/mutex.h"
#include "core/thread_annotations.h"
#include "otel/sdk_tracer_provider.h"
#include "otel/span_data.h"
#include "otel/span_exporter.h"

namespace quarlin {
namespace otel {
namespace sdk {

class InMemorySpanData {
 public:
  explicit InMemorySpanData(size_t maxSpans = 100000) : maxSpans(maxSpans) {}
  void Add(const SpanData& span);
  // Copies of the spans kept so far, in export order.
  std::vector<std::shared_ptr<SpanData>> GetSpans() const;
  // The kept spans named `name`, in export order.
  std::vector<std::shared_ptr<SpanData>> GetSpans(std::string_view name) const;
  void Clear();
  size_t size() const;
  // Export calls seen and the size of each batch, in order.
  std::vector<size_t> BatchSizes() const;

 private:
  friend class InMemorySpanExporter;
  mutable Mutex mutex;
  const size_t maxSpans;
  std::vector<std::shared_ptr<SpanData>> spans GUARDED_BY(mutex);
  std::vector<size_t> batches GUARDED_BY(mutex);
};

class InMemorySpanExporter final : public SpanExporter {
 public:
  explicit InMemorySpanExporter(std::shared_ptr<InMemorySpanData> data = nullptr);
  ExportResult Export(const std::vector<std::unique_ptr<SpanData>>& spans) noexcept override;
  bool Shutdown(std::chrono::microseconds timeout = std::chrono::seconds(10)) noexcept override;

 private:
  std::shared_ptr<InMemorySpanData> data;
  bool shutDown = false;
};

struct InMemoryTracing {
  std::shared_ptr<InMemorySpanData> data;
  std::shared_ptr<TracerProvider> provider;
  std::shared_ptr<otel::Tracer> tracer;  // scope "quarlin"

  // A provider that records through a SimpleSpanProcessor into `data`, with
  // a ParentBasedSampler over a ratio sampler (1: keep every root span).
  static InMemoryTracing Create(double ratio = 1.0);
};

}  // namespace sdk
}  // namespace otel
}  // namespace quarlin
