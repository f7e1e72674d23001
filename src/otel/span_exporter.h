// quarlin::otel::sdk::SpanExporter: the end of the span pipeline.
//
// Thread rules: a processor calls Export from one thread at a time (its own
// thread for the batch processor, the ending thread for the simple one);
// Export may block for the exporter's time-out, which is why only processor
// threads call it in production.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "otel/span_data.h"

namespace quarlin {
namespace otel {
namespace sdk {

enum class ExportResult { kSuccess, kFailure };

class SpanExporter {
 public:
  virtual ~SpanExporter() = default;
  virtual ExportResult Export(const std::vector<std::unique_ptr<SpanData>>& spans) noexcept = 0;
  // From now on every export, the one in progress included, gives up at
  // `deadline` (and fails). Shutdown uses it so that one bound holds for a
  // whole flush. By default exports are not bounded this way.
  virtual void SetDeadline(std::chrono::steady_clock::time_point deadline) noexcept { (void)deadline; }
  // After Shutdown, Export fails without doing anything.
  virtual bool Shutdown(std::chrono::microseconds timeout = std::chrono::seconds(10)) noexcept = 0;
};

}  // namespace sdk
}  // namespace otel
}  // namespace quarlin
