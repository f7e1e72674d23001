// quarlin::otel::sdk::InMemoryMetricExporter: keeps exported metrics in
// memory, for tests. The exporter is owned by its reader; tests read through
// the shared InMemoryMetricData. Safe from any thread.
#pragma once

#include <memory>
#include <vector>

#include "core/mutex.h"
#include "core/thread_annotations.h"
#include "otel/metric_exporter.h"

namespace quarlin {
namespace otel {
namespace sdk {

class InMemoryMetricData {
 public:
  void Add(const ResourceMetrics& metrics);
  // Every export so far, in order.
  std::vector<ResourceMetrics> GetExports() const;
  void Clear();

 private:
  mutable Mutex mutex;
  std::vector<ResourceMetrics> exports GUARDED_BY(mutex);
};

class InMemoryMetricExporter final : public PushMetricExporter {
 public:
  explicit InMemoryMetricExporter(std::shared_ptr<InMemoryMetricData> data = nullptr);
  using PushMetricExporter::Export;
  ExportResult Export(const ResourceMetrics& metrics) noexcept override;
  bool Shutdown(std::chrono::microseconds timeout = std::chrono::seconds(10)) noexcept override;

 private:
  std::shared_ptr<InMemoryMetricData> data;
  bool shutDown = false;
};

}  // namespace sdk
}  // namespace otel
}  // namespace quarlin
