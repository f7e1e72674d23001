/*
 * The periodic reader's thread sleeps on wake under mutex until each tick, then exports with mutex
 * released; every export, whether from that thread, ForceFlush or Shutdown, runs under
 * exportMutex. The base class copies the producer under its lock and calls the copy unlocked, so
 * SetProducer never waits on a collection. Shutdown stops and joins the thread before its final
 * export.
 */
#include "otel/metric_reader.h"

#include <pthread.h>

#include "core/clock.h"
#include "core/log.h"
#include "core/shutdown.h"

namespace quarlin {
namespace otel {
namespace sdk {

void MetricReader::SetProducer(Producer producer) {
  MutexLock lock(producerMutex);
  currentProducer = std::move(producer);
}

bool MetricReader::Collect(ResourceMetrics* out) {
  Producer producer;
  {
    MutexLock lock(producerMutex);
    producer = currentProducer;
  }
  // An unset producer gives false without being called.
  return producer && producer(out);
}

PeriodicExportingMetricReader::PeriodicExportingMetricReader(std::unique_ptr<PushMetricExporter> exporter,
                                                             const PeriodicExportingMetricReaderOptions& options)
    : options(options), exporter(std::move(exporter)) {
  // thread is declared last, so options and exporter are set before Run can read them.
  thread = std::thread([this] {
    pthread_setname_np(pthread_self(), "otel-metrics");
    Run();
  });
}

PeriodicExportingMetricReader::~PeriodicExportingMetricReader() { Shutdown(); }

bool PeriodicExportingMetricReader::CollectAndExport(std::chrono::milliseconds timeout) {
  ResourceMetrics data;
  if (!Collect(&data)) return false;
  MutexLock lock(exportMutex);
  if (!exporter) return false;
  if (data.scopeMetrics.empty()) return true;  // nothing recorded yet
  auto start = std::chrono::steady_clock::now();
  bool ok = exporter->Export(data, timeout) == ExportResult::kSuccess;
  // Timed against the configured timeout, not the one passed in, and reported only once per
  // reader.
  if (std::chrono::steady_clock::now() - start > options.export_timeout_millis && !slowReported) {
    slowReported = true;
    log_at(Log::Level::Error, "metrics export took longer than ", options.export_timeout_millis.count(),
           " ms");
  }
  return ok;
}

void PeriodicExportingMetricReader::Run() {
  MutexLock lock(mutex);
  auto next = std::chrono::steady_clock::now() + options.export_interval_millis;
  while (!stop) {
    while (!stop && lock.WaitUntil(wake, next)) {
    }
    if (stop) break;
    lock.Unlock();
    CollectAndExport(options.export_timeout_millis);
    lock.Lock();
    next += options.export_interval_millis;
    auto now = std::chrono::steady_clock::now();
    // After an overrun the schedule restarts from now rather than firing back to back: with a 60 s
    // interval and an export taking 130 s, next lands 70 s in the past, so it becomes now plus 60
    // s.
    if (next < now) next = now + options.export_interval_millis;
  }
}

bool PeriodicExportingMetricReader::ForceFlush(std::chrono::microseconds) noexcept {
  if (shutDown.load()) return false;
  try {
    return CollectAndExport(options.export_timeout_millis);
  } catch (...) {
    return false;
  }
}

bool PeriodicExportingMetricReader::Shutdown(std::chrono::microseconds timeout) noexcept {
  // Only the first call shuts down; later or concurrent calls return true at once.
  if (shutDown.exchange(true)) return true;
  const auto deadline = steady_deadline_after(timeout);
  // Cuts a periodic export that runs now, so that the join cannot outlast it.
  if (exporter) exporter->SetDeadline(deadline);
  {
    MutexLock lock(mutex);
    stop = true;
  }
  wake.notify_one();
  if (thread.joinable()) thread.join();
  bool ok = true;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // Less than a whole millisecond left truncates to zero and counts as none.
  if (left.count() <= 0 || hurried_shutdown()) {
    log_at(Log::Level::Error, hurried_shutdown() ? "metrics not exported at shutdown: stop hurried"
                                                 : "metrics not exported at shutdown: no time left");
    ok = false;
  } else {
    try {
      ok = CollectAndExport(std::min(left, options.export_timeout_millis));
    } catch (...) {
      ok = false;
    }
  }
  MutexLock lock(exportMutex);
  // Runs even when the last export was skipped, and gets the full timeout rather than what is left
  // of it.
  if (exporter) ok = exporter->Shutdown(timeout) && ok;
  return ok;
}

std::unique_ptr<MetricReader> PeriodicExportingMetricReaderFactory::Create(
    std::unique_ptr<PushMetricExporter> exporter, const PeriodicExportingMetricReaderOptions& options) {
  return std::make_unique<PeriodicExportingMetricReader>(std::move(exporter), options);
}

}  // namespace sdk
}  // namespace otel
}  // namespace quarlin
