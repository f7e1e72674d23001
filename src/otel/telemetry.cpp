#include "otel/telemetry.h"

#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "core/log.h"
#include "core/version.h"
#include "otel/batch_span_processor.h"
#include "otel/metric_reader.h"
#include "otel/metrics_provider.h"
#include "otel/noop_meter.h"
#include "otel/noop_trace.h"
#include "otel/otlp_http_exporter.h"
#include "otel/sampler.h"
#include "otel/sdk_meter_provider.h"
#include "otel/sdk_tracer_provider.h"
#include "otel/trace_provider.h"

namespace quarlin {
namespace {

// Constant-initialised, so usable from any static initialiser.
std::unique_ptr<Telemetry> instance;
// `instance` once set up, published for the lock-free path of Instance().
std::atomic<Telemetry*> ready{nullptr};
std::once_flag instanceOnce;
std::once_flag shutdownOnce;
pid_t setUpPid = 0;

constexpr std::chrono::nanoseconds kExportTimeout{10000000000};
std::atomic<int64_t> metricIntervalMs{10000};
constexpr std::chrono::seconds kShutdownFlush{10};

}  // namespace

std::string otlp_signal_url(const std::string& endpoint, const char* path) {
  // A collector answers "//v1/traces" with a redirect that no exporter
  // follows, so the one slash a user is likely to add is forgiven.
  const size_t keep = !endpoint.empty() && endpoint.back() == '/' ? endpoint.size() - 1 : endpoint.size();
  return endpoint.substr(0, keep) + path;
}

Telemetry& Telemetry::Instance(const std::string& endpoint, double ratio) {
  std::call_once(instanceOnce, [&] {
    auto t = std::make_unique<Telemetry>();
    t->endpoint = endpoint;
    t->ActivateTracing(endpoint, ratio);
    t->ActivateMetrics(endpoint);
    instance = std::move(t);
    ready.store(instance.get(), std::memory_order_release);
    setUpPid = getpid();
    // Registered after every static object was built, so it runs before any
    // of them (the log facade included) is destroyed: queued spans and
    // metrics go out while logging still works. A forked child that calls
    // exit has none of the exporter threads, so it must not join them.
    std::atexit([] {
      if (instance && getpid() == setUpPid) instance->Shutdown();
    });
  });
  return *instance;
}

Telemetry& Telemetry::Instance() {
  Telemetry* t = ready.load(std::memory_order_acquire);
  if (t != nullptr) return *t;
  return Instance(std::string(), 0.01);
}

void Telemetry::ActivateTracing(const std::string& endpoint, double ratio) {
  if (endpoint.empty()) {
    log_at(Log::Level::Info, "deactivating tracing");
    tracerProvider = std::make_shared<otel::NoopTracerProvider>();
  } else {
    otel::otlp::OtlpHttpExporterOptions options;
    options.url = otlp_signal_url(endpoint, "/v1/traces");
    log_at(Log::Level::Info, "activating tracing: ", options.url);
    options.timeout = kExportTimeout;
    auto exporter = otel::otlp::OtlpHttpExporterFactory::Create(options);
    otel::sdk::BatchSpanProcessorOptions batch;
    batch.max_queue_size = 2048;
    batch.schedule_delay_millis = std::chrono::milliseconds(5000);
    batch.max_export_batch_size = 512;
    auto processor = otel::sdk::BatchSpanProcessorFactory::Create(std::move(exporter), batch);
    auto sampler = std::make_unique<otel::sdk::ParentBasedSampler>(
        std::make_shared<otel::sdk::TraceIdRatioBasedSampler>(ratio));
    tracerProvider = otel::sdk::TracerProviderFactory::Create(std::move(processor), MakeResource(),
                                                               std::move(sampler));
  }
  otel::trace::Provider::SetTracerProvider(tracerProvider);
  tracer = tracerProvider->GetTracer("quarlin", "", "");
}

void Telemetry::ActivateMetrics(const std::string& endpoint) {
  if (endpoint.empty()) {
    log_at(Log::Level::Info, "deactivating metrics");
    meterProvider = std::make_shared<otel::NoopMeterProvider>();
  } else {
    otel::otlp::OtlpHttpMetricExporterOptions options;
    options.url = otlp_signal_url(endpoint, "/v1/metrics");
    log_at(Log::Level::Info, "activating metrics: ", options.url);
    options.timeout = kExportTimeout;
    auto exporter = otel::otlp::OtlpHttpMetricExporterFactory::Create(options);
    otel::sdk::PeriodicExportingMetricReaderOptions readerOptions;
    readerOptions.export_interval_millis = std::chrono::milliseconds(metricIntervalMs.load());
    readerOptions.export_timeout_millis = std::chrono::milliseconds(5000);
    std::shared_ptr<otel::sdk::MetricReader> reader =
        otel::sdk::PeriodicExportingMetricReaderFactory::Create(std::move(exporter), readerOptions);
    std::shared_ptr<otel::sdk::MeterProvider> provider = otel::sdk::MeterProviderFactory::Create(MakeResource());
    provider->AddMetricReader(reader);
    meterProvider = provider;
  }
  otel::metrics::Provider::SetMeterProvider(meterProvider);
  meter = meterProvider->GetMeter("quarlin", "", "");
}

void Telemetry::SetMetricExportIntervalForTesting(std::chrono::milliseconds interval) {
  metricIntervalMs.store(interval.count());
}

otel::sdk::Resource Telemetry::MakeResource() {
  return otel::sdk::Resource::Create({{"service.name", "quarlin"}, {"service.version", kVersion}}, "");
}

void Telemetry::Shutdown() {
  std::call_once(shutdownOnce, [this] {
    // One bound for the whole flush, whatever the number of batches, so that
    // an endpoint that accepts but never answers cannot hold the exit.
    const auto deadline = std::chrono::steady_clock::now() + kShutdownFlush;
    auto left = [&] {
      auto d = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
      return std::max(d, std::chrono::microseconds(0));
    };
    // Spans first: their export is what a short run most wants to keep.
    if (auto* p = dynamic_cast<otel::sdk::TracerProvider*>(tracerProvider.get())) p->Shutdown(left());
    if (auto* p = dynamic_cast<otel::sdk::MeterProvider*>(meterProvider.get())) p->Shutdown(left());
  });
}

}  // namespace quarlin
