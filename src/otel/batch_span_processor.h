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

  void OnEnd(std::unique_ptr<SpanData> span) noexcept override EXCLUDES(mutex_);
  bool Shutdown(std::chrono::microseconds timeout = std::chrono::seconds(10)) noexcept override
      EXCLUDES(mutex_);

  // Spans dropped because the queue was full (or ended after Shutdown).
  uint64_t DroppedSpans() const { return dropped_.load(std::memory_order_relaxed); }
  // Spans of exports that failed (the exporter reported it once already).
  uint64_t FailedSpans() const { return failed_.load(std::memory_order_relaxed); }
  // Spans still queued when the shutdown's time ran out, never sent.
  uint64_t UnsentSpans() const { return unsent_.load(std::memory_order_relaxed); }

 private:
  void Run() EXCLUDES(mutex_);
  void ExportQueued(bool all) REQUIRES(mutex_);

  const BatchSpanProcessorOptions options_;
  // Exports run on the thread only; Shutdown may call SetDeadline, which is
  // safe from any thread.
  std::unique_ptr<SpanExporter> exporter_;

  Mutex mutex_;
  std::condition_variable wake_;  // the thread waits on it
  std::deque<std::unique_ptr<SpanData>> queue_ GUARDED_BY(mutex_);
  bool stop_ GUARDED_BY(mutex_) = false;
  std::chrono::steady_clock::time_point stopDeadline_ GUARDED_BY(mutex_);  // set with stop_
  std::atomic<bool> shutDown_{false};
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> failed_{0};
  std::atomic<uint64_t> unsent_{0};
  std::thread thread_;
};

class BatchSpanProcessorFactory {
 public:
  static std::unique_ptr<SpanProcessor> Create(std::unique_ptr<SpanExporter> exporter,
                                               const BatchSpanProcessorOptions& options);
};

}  // namespace sdk
}  // namespace otel
}  // namespace quarlin
