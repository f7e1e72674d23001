// quarlin::otel::sdk::BatchSpanProcessor: queues ended spans and exports
// them in batches from a thread of its own.
//
// The queue holds at most max_queue_size spans; a span that ends while it is
// full is dropped and counted (DroppedSpans). The thread exports a batch of
// at most max_export_batch_size spans as soon as that many wait, and
// otherwise whatever waits schedule_delay_millis after its previous export.
// Shutdown (also run by the destructor) exports what is still queued within
// its one `timeout` for all batches (the export in progress included) and
// stops early in a hurried shutdown (core/shutdown.h); it then joins the
// thread and logs, once, how many spans were lost and why: queue full,
// export failed, or left unsent at shutdown.
//
// Thread rules: OnEnd is safe from any thread and only takes a short lock: it
// never waits for the exporter. Shutdown blocks the caller.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <thread>

#include "core/mutex.h"
#include "core/thread_annotations.h"
#include "otel/span_processor.h"

namespace quarlin {
namespace otel {
namespace sdk {

struct BatchSpanProcessorOptions {
  size_t max_queue_size = 2048;
  std::chrono::milliseconds schedule_delay_millis{5000};
  size_t max_export_batch_size = 512;
};

class BatchSpanProcessor final : public SpanProcessor {
 public:
  BatchSpanProcessor(std::unique_ptr<SpanExporter> exporter, const BatchSpanProcessorOptions& options);
  ~BatchSpanProcessor() override;

  void OnEnd(std::unique_ptr<SpanData> span) noexcept override EXCLUDES(mutex);
  bool Shutdown(std::chrono::microseconds timeout = std::chrono::seconds(10)) noexcept override
      EXCLUDES(mutex);

  // Spans dropped because the queue was full (or ended after Shutdown).
  uint64_t DroppedSpans() const { return dropped.load(std::memory_order_relaxed); }
  // Spans of exports that failed (the exporter reported it once already).
  uint64_t FailedSpans() const { return failed.load(std::memory_order_relaxed); }
  // Spans still queued when the shutdown's time ran out, never sent.
  uint64_t UnsentSpans() const { return unsent.load(std::memory_order_relaxed); }

 private:
  void Run() EXCLUDES(mutex);
  void ExportQueued(bool all) REQUIRES(mutex);

  const BatchSpanProcessorOptions options;
  // Exports run on the thread only; Shutdown may call SetDeadline, which is
  // safe from any thread.
  std::unique_ptr<SpanExporter> exporter;

  Mutex mutex;
  std::condition_variable wake;  // the thread waits on it
  std::deque<std::unique_ptr<SpanData>> queue GUARDED_BY(mutex);
  bool stop GUARDED_BY(mutex) = false;
  std::chrono::steady_clock::time_point stopDeadline GUARDED_BY(mutex);  // set with stop
  std::atomic<bool> shutDown{false};
  std::atomic<uint64_t> dropped{0};
  std::atomic<uint64_t> failed{0};
  std::atomic<uint64_t> unsent{0};
  std::thread thread;
};

class BatchSpanProcessorFactory {
 public:
  static std::unique_ptr<SpanProcessor> Create(std::unique_ptr<SpanExporter> exporter,
                                               const BatchSpanProcessorOptions& options);
};

}  // namespace sdk
}  // namespace otel
}  // namespace quarlin
