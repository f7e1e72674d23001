// quarlin::otel::sdk::SpanProcessor: receives every ended recording span.
//
// SimpleSpanProcessor exports each span on the thread that ends it: for
// tests and tools only, never on a worker thread in production (use
// BatchSpanProcessor, batch_span_processor.h).
//
// Thread rules: OnEnd may be called from any thread at the same time.
#pragma once

#include <chrono>
#include <memory>

#include "core/mutex.h"
#include "core/thread_annotations.h"
#include "otel/span_data.h"
#include "otel/span_exporter.h"

namespace quarlin {
namespace otel {
namespace sdk {

class SpanProcessor {
 public:
  virtual ~SpanProcessor() = default;
  virtual void OnEnd(std::unique_ptr<SpanData> span) noexcept = 0;
  // Flushes, then stops; later spans are dropped. Only the first call acts.
  virtual bool Shutdown(std::chrono::microseconds timeout = std::chrono::seconds(10)) noexcept = 0;
};

class SimpleSpanProcessor final : public SpanProcessor {
 public:
  explicit SimpleSpanProcessor(std::unique_ptr<SpanExporter> exporter);
  ~SimpleSpanProcessor() override;
  void OnEnd(std::unique_ptr<SpanData> span) noexcept override;
  bool Shutdown(std::chrono::microseconds timeout = std::chrono::seconds(10)) noexcept override;

 private:
  Mutex mutex;
  std::unique_ptr<SpanExporter> exporter GUARDED_BY(mutex);
  bool shutDown GUARDED_BY(mutex) = false;
};

}  // namespace sdk
}  // namespace otel
}  // namespace quarlin
