/*
 * Keeps exported spans and metrics in memory so they can be inspected. The exporters push into
 * shared data objects whose methods lock a mutex, and InMemoryTracing wires a tracer provider to
 * such a span store through a simple processor.
 */
#include "otel/in_memory_metric_exporter.h"
#include "otel/in_memory_span_exporter.h"

namespace quarlin {
namespace otel {
namespace sdk {

std::vector<std::string> SpanData::EventNames() const {
  std::vector<std::string> names;
  names.reserve(events.size());
  for (const auto& e : events) names.push_back(e.name);
  return names;
}

// Returns the first metric with that name across all scopes, pointing into this object, or null
// when none matches.
const MetricData* ResourceMetrics::Find(const std::string& name) const {
  for (const auto& s : scopeMetrics)
    for (const auto& m : s.metrics)
      if (m.name == name) return &m;
  return nullptr;
}

void InMemorySpanData::Add(const SpanData& span) {
  MutexLock lock(mutex);
  // Once maxSpans spans are stored, further spans are silently discarded and the caller is not
  // told.
  if (spans.size() >= maxSpans) return;
  // Stores a copy, so the store does not depend on the exporter's batch after Export returns.
  spans.push_back(std::make_shared<SpanData>(span));
}

std::vector<std::shared_ptr<SpanData>> InMemorySpanData::GetSpans() const {
  MutexLock lock(mutex);
  // Copies the pointer list under the lock; the SpanData objects themselves stay shared with the
  // store.
  return spans;
}

std::vector<std::shared_ptr<SpanData>> InMemorySpanData::GetSpans(std::string_view name) const {
  MutexLock lock(mutex);
  std::vector<std::shared_ptr<SpanData>> out;
  for (const auto& s : spans)
    if (s->name == name) out.push_back(s);
  return out;
}

void InMemorySpanData::Clear() {
  MutexLock lock(mutex);
  spans.clear();
  batches.clear();
}

size_t InMemorySpanData::size() const {
  MutexLock lock(mutex);
  return spans.size();
}

std::vector<size_t> InMemorySpanData::BatchSizes() const {
  MutexLock lock(mutex);
  return batches;
}

InMemorySpanExporter::InMemorySpanExporter(std::shared_ptr<InMemorySpanData> data)
    : data(data ? std::move(data) : std::make_shared<InMemorySpanData>()) {}

ExportResult InMemorySpanExporter::Export(const std::vector<std::unique_ptr<SpanData>>& spans) noexcept {
  // After Shutdown every export fails without recording anything.
  if (shutDown) return ExportResult::kFailure;
  try {
    {
      MutexLock lock(data->mutex);
      // The batch size is recorded before any span is added, so it also counts null entries and
      // spans later discarded by the maxSpans cap.
      data->batches.push_back(spans.size());
    }
    for (const auto& s : spans)
      if (s) data->Add(*s);
  } catch (...) {
    return ExportResult::kFailure;
  }
  return ExportResult::kSuccess;
}

bool InMemorySpanExporter::Shutdown(std::chrono::microseconds) noexcept {
  shutDown = true;
  return true;
}

InMemoryTracing InMemoryTracing::Create(double ratio) {
  InMemoryTracing t;
  t.data = std::make_shared<InMemorySpanData>();
  auto processor = std::make_unique<SimpleSpanProcessor>(std::make_unique<InMemorySpanExporter>(t.data));
  // Root spans are sampled at the given ratio, and child spans follow their parent's decision.
  auto sampler = std::make_unique<ParentBasedSampler>(std::make_shared<TraceIdRatioBasedSampler>(ratio));
  t.provider = std::make_shared<TracerProvider>(std::move(processor), Resource::Create({}), std::move(sampler));
  t.tracer = t.provider->GetTracer("quarlin");
  return t;
}

void InMemoryMetricData::Add(const ResourceMetrics& metrics) {
  MutexLock lock(mutex);
  exports.push_back(metrics);
}

std::vector<ResourceMetrics> InMemoryMetricData::GetExports() const {
  MutexLock lock(mutex);
  return exports;
}

void InMemoryMetricData::Clear() {
  MutexLock lock(mutex);
  exports.clear();
}

InMemoryMetricExporter::InMemoryMetricExporter(std::shared_ptr<InMemoryMetricData> data)
    : data(data ? std::move(data) : std::make_shared<InMemoryMetricData>()) {}

ExportResult InMemoryMetricExporter::Export(const ResourceMetrics& metrics) noexcept {
  if (shutDown) return ExportResult::kFailure;
  try {
    data->Add(metrics);
  } catch (...) {
    return ExportResult::kFailure;
  }
  return ExportResult::kSuccess;
}

bool InMemoryMetricExporter::Shutdown(std::chrono::microseconds) noexcept {
  shutDown = true;
  return true;
}

}  // namespace sdk
}  // namespace otel
}  // namespace quarlin
