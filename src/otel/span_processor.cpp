#include "otel/span_processor.h"

#include <vector>

namespace quarlin {
namespace otel {
namespace sdk {

SimpleSpanProcessor::SimpleSpanProcessor(std::unique_ptr<SpanExporter> exporter)
    : exporter_(std::move(exporter)) {}

SimpleSpanProcessor::~SimpleSpanProcessor() { Shutdown(); }

void SimpleSpanProcessor::OnEnd(std::unique_ptr<SpanData> span) noexcept {
  MutexLock lock(mutex_);
  if (shutDown_ || !exporter_) return;
  try {
    std::vector<std::unique_ptr<SpanData>> batch;
    batch.push_back(std::move(span));
    exporter_->Export(batch);
  } catch (...) {
  }
}

bool SimpleSpanProcessor::Shutdown(std::chrono::microseconds timeout) noexcept {
  MutexLock lock(mutex_);
  if (shutDown_) return true;
  shutDown_ = true;
  return exporter_ ? exporter_->Shutdown(timeout) : true;
}

}  // namespace sdk
}  // namespace otel
}  // namespace quarlin
