#include <atomic>

#include "core/mutex.h"
#include "core/thread_annotations.h"
#include "otel/metrics_provider.h"
#include "otel/noop_meter.h"
#include "otel/noop_trace.h"
#include "otel/trace_provider.h"

namespace quarlin {
namespace otel {

std::shared_ptr<Span> NoopTracer::StartSpan(std::string_view, KeyValueSpan,
                                            const StartSpanOptions& options) noexcept {
  // Keep the parent's context so that a child of a dropped span stays in
  // its trace; a root gets the invalid context.
  return std::make_shared<NoopSpan>(options.parent);
}

NoopTracerProvider::NoopTracerProvider() : tracer(std::make_shared<NoopTracer>()) {}

std::shared_ptr<Tracer> NoopTracerProvider::GetTracer(std::string_view, std::string_view,
                                                      std::string_view) noexcept {
  return tracer;
}

std::unique_ptr<Counter<uint64_t>> NoopMeter::CreateUInt64Counter(std::string_view, std::string_view,
                                                                  std::string_view) noexcept {
  return std::make_unique<NoopCounter<uint64_t>>();
}

std::unique_ptr<Gauge<int64_t>> NoopMeter::CreateInt64Gauge(std::string_view, std::string_view,
                                                             std::string_view) noexcept {
  return std::make_unique<NoopGauge<int64_t>>();
}

NoopMeterProvider::NoopMeterProvider() : meter(std::make_shared<NoopMeter>()) {}

std::shared_ptr<Meter> NoopMeterProvider::GetMeter(std::string_view, std::string_view,
                                                   std::string_view) noexcept {
  return meter;
}

namespace {

// Function-local holders, so that the globals work from any static
// initialiser and survive every user that is destroyed before them.
struct GlobalTracerProvider {
  Mutex mutex;
  std::shared_ptr<TracerProvider> provider GUARDED_BY(mutex) = std::make_shared<NoopTracerProvider>();
};
struct GlobalMeterProvider {
  Mutex mutex;
  std::shared_ptr<MeterProvider> provider GUARDED_BY(mutex) = std::make_shared<NoopMeterProvider>();
};

GlobalTracerProvider& tracer_global() {
  static auto* g = new GlobalTracerProvider();  // never destroyed: see above
  return *g;
}
GlobalMeterProvider& meter_global() {
  static auto* g = new GlobalMeterProvider();
  return *g;
}

}  // namespace

namespace trace {

std::shared_ptr<TracerProvider> Provider::GetTracerProvider() noexcept {
  auto& g = tracer_global();
  MutexLock lock(g.mutex);
  return g.provider;
}

void Provider::SetTracerProvider(std::shared_ptr<TracerProvider> provider) noexcept {
  if (!provider) provider = std::make_shared<NoopTracerProvider>();
  auto& g = tracer_global();
  std::shared_ptr<TracerProvider> old;
  {
    MutexLock lock(g.mutex);
    old.swap(g.provider);
    g.provider = std::move(provider);
  }
  // `old` is released outside the lock: its destruction may flush.
}

}  // namespace trace

namespace metrics {

std::shared_ptr<MeterProvider> Provider::GetMeterProvider() noexcept {
  auto& g = meter_global();
  MutexLock lock(g.mutex);
  return g.provider;
}

void Provider::SetMeterProvider(std::shared_ptr<MeterProvider> provider) noexcept {
  if (!provider) provider = std::make_shared<NoopMeterProvider>();
  auto& g = meter_global();
  std::shared_ptr<MeterProvider> old;
  {
    MutexLock lock(g.mutex);
    old.swap(g.provider);
    g.provider = std::move(provider);
  }
}

}  // namespace metrics
}  // namespace otel
}  // namespace quarlin
