/*
 * Exports each ended span on the calling thread, one span per Export call, under the processor's
 * mutex, so concurrent OnEnd calls export one at a time. Shutdown acts once and passes its timeout
 * to the exporter; the destructor calls it.
 */
#include "otel/span_processor.h"

#include <vector>

namespace quarlin {
namespace otel {
namespace sdk {

SimpleSpanProcessor::SimpleSpanProcessor(std::unique_ptr<SpanExporter> exporter)
    : exporter(std::move(exporter)) {}

SimpleSpanProcessor::~SimpleSpanProcessor() { Shutdown(); }

void SimpleSpanProcessor::OnEnd(std::unique_ptr<SpanData> span) noexcept {
  MutexLock lock(mutex);
  if (shutDown || !exporter) return;
  try {
    std::vector<std::unique_ptr<SpanData>> batch;
    batch.push_back(std::move(span));
    // An exception from Export is caught and dropped so that OnEnd stays noexcept; the span is
    // then lost.
    exporter->Export(batch);
  } catch (...) {
  }
}

bool SimpleSpanProcessor::Shutdown(std::chrono::microseconds timeout) noexcept {
  MutexLock lock(mutex);
  if (shutDown) return true;
  shutDown = true;
  return exporter ? exporter->Shutdown(timeout) : true;
}

}  // namespace sdk
}  // namespace otel
}  // namespace quarlin
