#include "otel/batch_span_processor.h"

#include <pthread.h>

#include <string>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "core/shutdown.h"

namespace quarlin {
namespace otel {
namespace sdk {

BatchSpanProcessor::BatchSpanProcessor(std::unique_ptr<SpanExporter> exporter,
                                       const BatchSpanProcessorOptions& options)
    : options{options.max_queue_size == 0 ? 1 : options.max_queue_size, options.schedule_delay_millis,
               options.max_export_batch_size == 0 ? 1 : options.max_export_batch_size},
      exporter(std::move(exporter)) {
  thread = std::thread([this] {
    pthread_setname_np(pthread_self(), "otel-spans");
    Run();
  });
}

BatchSpanProcessor::~BatchSpanProcessor() { Shutdown(); }

void BatchSpanProcessor::OnEnd(std::unique_ptr<SpanData> span) noexcept {
  bool wakeRun = false;
  {
    MutexLock lock(mutex);
    if (stop || queue.size() >= options.max_queue_size) {
      dropped.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    try {
      queue.push_back(std::move(span));
    } catch (...) {
      dropped.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    wakeRun = queue.size() == options.max_export_batch_size;
  }
  if (wakeRun) wake.notify_one();
}

// Exports queued spans in batches, with the lock released during each
// export so that OnEnd never waits for the network. With `all` false, stops
// once fewer than a full batch remain (the timer takes those).
void BatchSpanProcessor::ExportQueued(bool all) {
  while (!queue.empty() && (all || queue.size() >= options.max_export_batch_size)) {
    if (stop && (std::chrono::steady_clock::now() >= stopDeadline || hurried_shutdown())) {
      // Out of time at shutdown: what is left is counted, not sent.
      unsent.fetch_add(queue.size(), std::memory_order_relaxed);
      queue.clear();
      break;
    }
    std::vector<std::unique_ptr<SpanData>> batch;
    size_t n = std::min(queue.size(), options.max_export_batch_size);
    batch.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      batch.push_back(std::move(queue.front()));
      queue.pop_front();
    }
    mutex.Unlock();
    if (exporter && exporter->Export(batch) != ExportResult::kSuccess)
      failed.fetch_add(batch.size(), std::memory_order_relaxed);
    batch.clear();  // span data freed outside the lock too
    mutex.Lock();
  }
}

void BatchSpanProcessor::Run() {
  MutexLock lock(mutex);
  auto nextDeadline = std::chrono::steady_clock::now() + options.schedule_delay_millis;
  while (true) {
    while (!stop && queue.size() < options.max_export_batch_size) {
      if (!lock.WaitUntil(wake, nextDeadline)) break;
    }
    bool timerDue = std::chrono::steady_clock::now() >= nextDeadline;
    bool stopping = stop;
    bool all = timerDue || stopping;
    ExportQueued(all);
    if (all) nextDeadline = std::chrono::steady_clock::now() + options.schedule_delay_millis;
    if (stopping && queue.empty()) break;
  }
}

bool BatchSpanProcessor::Shutdown(std::chrono::microseconds timeout) noexcept {
  if (shutDown.exchange(true)) return true;
  const auto deadline = steady_deadline_after(timeout);
  // Also cuts the export that may be running now: one bound for the flush.
  if (exporter) exporter->SetDeadline(deadline);
  {
    MutexLock lock(mutex);
    stop = true;
    stopDeadline = deadline;
  }
  wake.notify_one();
  if (thread.joinable()) thread.join();
  bool ok = exporter ? exporter->Shutdown(timeout) : true;
  // Losses are counted all along; say once how many there were, and why.
  const uint64_t full = DroppedSpans(), failed = FailedSpans(), unsent = UnsentSpans();
  if (full + failed + unsent > 0)
    log_at(Log::Level::Error, "span export dropped ", full + failed + unsent, " spans: ", full, " queue full, ",
           failed, " export failed, ", unsent, " unsent at shutdown");
  return ok;
}

std::unique_ptr<SpanProcessor> BatchSpanProcessorFactory::Create(std::unique_ptr<SpanExporter> exporter,
                                                                 const BatchSpanProcessorOptions& options) {
  return std::make_unique<BatchSpanProcessor>(std::move(exporter), options);
}

}  // namespace sdk
}  // namespace otel
}  // namespace quarlin
