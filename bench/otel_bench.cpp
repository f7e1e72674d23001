// Costs of the telemetry hot paths as the flow managers use them: a span
// that the sampler drops, a recorded span handed to the batch processor, and
// counter adds. Targets: dropped span <= 100 ns with no allocation beyond the
// span object, recorded span <= 1 us, counter add <= 50 ns.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "otel/batch_span_processor.h"
#include "otel/noop_meter.h"
#include "otel/sampler.h"
#include "otel/sdk_meter_provider.h"
#include "otel/sdk_tracer_provider.h"

// Counts heap allocations of this process, to show what a span costs.
static std::atomic<uint64_t> gAllocations{0};

// Each call adds one to gAllocations before allocating, whatever the size. A zero-byte request is
// turned into one byte so every call returns a distinct pointer, and a failed malloc throws
// std::bad_alloc rather than returning null.
void* operator new(std::size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Both delete forms call free, which pairs with the malloc in the operator new above.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace quarlin::otel;

// Export reports success without touching the spans, so the timings cover span creation, recording
// and hand-off to the processor, never any export I/O.
class DiscardExporter final : public sdk::SpanExporter {
 public:
  sdk::ExportResult Export(const std::vector<std::unique_ptr<sdk::SpanData>>&) noexcept override {
    return sdk::ExportResult::kSuccess;
  }
  bool Shutdown(std::chrono::microseconds) noexcept override { return true; }
};

// Builds a provider whose batch processor feeds DiscardExporter, with the given ratio on the
// sampler. The provider owns the processor through a unique_ptr, so the raw pointer written to out
// is valid only while the returned provider lives.
std::shared_ptr<sdk::TracerProvider> make_provider(double ratio, sdk::BatchSpanProcessor** out = nullptr) {
  auto* processor = new sdk::BatchSpanProcessor(std::make_unique<DiscardExporter>(), sdk::BatchSpanProcessorOptions());
  if (out) *out = processor;
  return std::make_shared<sdk::TracerProvider>(
      std::unique_ptr<sdk::SpanProcessor>(processor), sdk::Resource::Create({{"service.name", "quarlin"}}),
      std::make_unique<sdk::ParentBasedSampler>(std::make_shared<sdk::TraceIdRatioBasedSampler>(ratio)));
}

void BM_DroppedSpanStartEventEnd(benchmark::State& state) {
  auto provider = make_provider(0.0);
  auto tracer = provider->GetTracer("quarlin");
  uint64_t before = gAllocations.load();
  for (auto _ : state) {
    auto span = tracer->StartSpan("parse");
    span->AddEvent("REQ_BODY_COMPLETE<-REQ_HEADER_COMPLETE: direction changed");
    span->End();
    benchmark::DoNotOptimize(span.get());
  }
  state.counters["allocs/span"] =
      benchmark::Counter(static_cast<double>(gAllocations.load() - before) / state.iterations());
}
BENCHMARK(BM_DroppedSpanStartEventEnd);

// The parent context comes from a span started under ratio 0.0, so this times a child started
// beneath a span the sampler dropped; no allocation count is kept here.
void BM_DroppedChildSpan(benchmark::State& state) {
  auto provider = make_provider(0.0);
  auto tracer = provider->GetTracer("quarlin");
  auto http = tracer->StartSpan("Http");
  StartSpanOptions options;
  options.parent = http->GetContext();
  for (auto _ : state) {
    auto span = tracer->StartSpan("reassembly", options);
    span->AddEvent("CLEAR: direction change");
    span->End();
    benchmark::DoNotOptimize(span.get());
  }
}
BENCHMARK(BM_DroppedChildSpan);

void BM_RecordedSpanStartEventEnd(benchmark::State& state) {
  sdk::BatchSpanProcessor* processor = nullptr;
  auto provider = make_provider(1.0, &processor);
  auto tracer = provider->GetTracer("quarlin");
  StartSpanOptions options;
  auto http = tracer->StartSpan("Http");
  options.parent = http->GetContext();
  // Read before the loop so the queue-drops counter reports only drops made during this run, not
  // any from the parent span.
  uint64_t droppedBefore = processor->DroppedSpans();
  uint64_t allocsBefore = gAllocations.load();
  for (auto _ : state) {
    auto span = tracer->StartSpan("parse", options);
    span->AddEvent("REQ_BODY_COMPLETE<-REQ_HEADER_COMPLETE: direction changed");
    span->SetStatus(StatusCode::kOk, "2");
    span->End();
    benchmark::DoNotOptimize(span.get());
  }
  // Spans the queue refused cost less; show how many there were.
  state.counters["queue-drops"] = benchmark::Counter(static_cast<double>(processor->DroppedSpans() - droppedBefore));
  state.counters["allocs/span"] =
      benchmark::Counter(static_cast<double>(gAllocations.load() - allocsBefore) / state.iterations());
}
BENCHMARK(BM_RecordedSpanStartEventEnd);

// The recording alone: the ended span is exported and freed on this thread,
// so no queue limit or cross-thread free is involved.
void BM_RecordedSpanSameThreadExport(benchmark::State& state) {
  auto provider = std::make_shared<sdk::TracerProvider>(
      std::make_unique<sdk::SimpleSpanProcessor>(std::make_unique<DiscardExporter>()),
      sdk::Resource::Create({{"service.name", "quarlin"}}));
  auto tracer = provider->GetTracer("quarlin");
  auto http = tracer->StartSpan("Http");
  StartSpanOptions options;
  options.parent = http->GetContext();
  for (auto _ : state) {
    auto span = tracer->StartSpan("parse", options);
    span->AddEvent("REQ_BODY_COMPLETE<-REQ_HEADER_COMPLETE: direction changed");
    span->SetStatus(StatusCode::kOk, "2");
    span->End();
    benchmark::DoNotOptimize(span.get());
  }
}
BENCHMARK(BM_RecordedSpanSameThreadExport);

// Each Add passes one attribute pair whose value is a fixed string, so any per-call cost of
// copying or looking up attributes is part of the timing.
void BM_CounterAddOneAttribute(benchmark::State& state) {
  sdk::MeterProvider provider;
  auto meter = provider.GetMeter("quarlin");
  auto counter = meter->CreateUInt64Counter("metric.temberox.quarlin.parser.http_frames", "", "{frame}");
  const std::string name = "0x55d0c0ffee10";
  for (auto _ : state) counter->Add(1, {{"temberox.quarlin.http_manager", name}});
}
BENCHMARK(BM_CounterAddOneAttribute);
// Google Benchmark runs the whole function on four threads at once, and each thread builds its own
// provider and counter.
BENCHMARK(BM_CounterAddOneAttribute)->Threads(4);

// The no-op provider gives a baseline: the attribute list is still built each iteration, so the
// gap to BM_CounterAddOneAttribute is the cost of recording.
void BM_NoopCounterAdd(benchmark::State& state) {
  NoopMeterProvider provider;
  auto counter = provider.GetMeter("quarlin")->CreateUInt64Counter("frames");
  const std::string name = "0x55d0c0ffee10";
  for (auto _ : state) counter->Add(1, {{"temberox.quarlin.http_manager", name}});
}
BENCHMARK(BM_NoopCounterAdd);

}  // namespace

// Supplies main, which parses the benchmark command-line flags and runs every benchmark registered
// above.
BENCHMARK_MAIN();
