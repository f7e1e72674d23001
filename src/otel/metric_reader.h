// Metric readers: pull collected metrics from a MeterProvider.
//
// MetricReader is attached to one provider (MeterProvider::AddMetricReader)
// and collects through it. PeriodicExportingMetricReader collects and exports
// every export_interval_millis on a thread of its own; each export is asked
// to finish within export_timeout_millis (an exporter that cannot bound its
// work and takes longer is reported once). Shutdown (also run by
// the destructor) joins the thread, then does a last collection and export;
// all of it, an export in progress included, ends within Shutdown's
// `timeout`, and the last export is skipped when no time is left or the
// process is in a hurried shutdown (core/shutdown.h).
//
// Thread rules: Collect, ForceFlush and Shutdown are safe from any thread
// and block the caller; only the reader's thread exports on its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "core/mutex.h"
#include "core/thread_annotations.h"
#include "otel/metric_data.h"
#include "otel/metric_exporter.h"

namespace quarlin {
namespace otel {
namespace sdk {

class MetricReader {
 public:
  using Producer = std::function<bool(ResourceMetrics* out)>;

  virtual ~MetricReader() = default;

  // Called by the provider the reader is added to. REQUIRES: called once,
  // before Collect.
  void SetProducer(Producer producer);

  // Collects what the provider holds now. False when not attached, or the
  // provider is gone.
  bool Collect(ResourceMetrics* out);

  virtual bool ForceFlush(std::chrono::microseconds timeout = std::chrono::seconds(10)) noexcept = 0;
  virtual bool Shutdown(std::chrono::microseconds timeout = std::chrono::seconds(10)) noexcept = 0;

 private:
  Mutex producerMutex;
  Producer currentProducer GUARDED_BY(producerMutex);
};

struct PeriodicExportingMetricReaderOptions {
  std::chrono::milliseconds export_interval_millis{60000};
  std::chrono::milliseconds export_timeout_millis{30000};
};

class PeriodicExportingMetricReader final : public MetricReader {
 public:
  PeriodicExportingMetricReader(std::unique_ptr<PushMetricExporter> exporter,
                                const PeriodicExportingMetricReaderOptions& options);
  ~PeriodicExportingMetricReader() override;

  // Collects and exports now, on the caller's thread.
  bool ForceFlush(std::chrono::microseconds timeout = std::chrono::seconds(10)) noexcept override;
  bool Shutdown(std::chrono::microseconds timeout = std::chrono::seconds(10)) noexcept override;

 private:
  void Run() EXCLUDES(mutex);
  bool CollectAndExport(std::chrono::milliseconds timeout) EXCLUDES(exportMutex);

  const PeriodicExportingMetricReaderOptions options;
  Mutex exportMutex;  // one export at a time
  // Used under exportMutex, except SetDeadline (safe from any thread); the
  // pointer itself never changes.
  std::unique_ptr<PushMetricExporter> exporter;
  bool slowReported GUARDED_BY(exportMutex) = false;

  Mutex mutex;
  std::condition_variable wake;
  bool stop GUARDED_BY(mutex) = false;
  std::atomic<bool> shutDown{false};
  std::thread thread;
};

class PeriodicExportingMetricReaderFactory {
 public:
  static std::unique_ptr<MetricReader> Create(std::unique_ptr<PushMetricExporter> exporter,
                                              const PeriodicExportingMetricReaderOptions& options);
};

}  // namespace sdk
}  // namespace otel
}  // namespace quarlin
