// quarlin::otel::sdk::PushMetricExporter: the end of the metrics pipeline.
//
// Thread rules: its reader calls Export from one thread at a time (the
// reader's own thread, or the thread that shuts the reader down); Export may
// block for the exporter's time-out.
#pragma once

#include <chrono>

#include "otel/metric_data.h"
#include "otel/span_exporter.h"

namespace quarlin {
namespace otel {
namespace sdk {

class PushMetricExporter {
 public:
  virtual ~PushMetricExporter() = default;
  virtual ExportResult Export(const ResourceMetrics& metrics) noexcept = 0;
  // The same, finished within `timeout` where the exporter can bound its
  // work (readers pass their export time-out). By default the plain Export.
  virtual ExportResult Export(const ResourceMetrics& metrics, std::chrono::milliseconds timeout) noexcept {
    (void)timeout;
    return Export(metrics);
  }
  // As SpanExporter::SetDeadline.
  virtual void SetDeadline(std::chrono::steady_clock::time_point deadline) noexcept { (void)deadline; }
  // After Shutdown, Export fails without doing anything.
  virtual bool Shutdown(std::chrono::microseconds timeout = std::chrono::seconds(10)) noexcept = 0;
};

}  // namespace sdk
}  // namespace otel
}  // namespace quarlin
