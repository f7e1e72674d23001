// quarlin::otel::sdk::MeterProvider: the meter provider that records.
//
// Views are not supported. Its meters create instruments that keep one cumulative point per
// attribute set (at most 2000 sets per instrument; later sets fold into one
// set {"otel.metric.overflow": true}). The readers added to it collect every
// instrument that has points, grouped by meter. Instruments may outlive the
// provider: they keep recording into storage that nobody collects.
//
// Thread rules: everything is safe from any thread; recording takes one short
// per-instrument lock. Shutdown (also run by the destructor) shuts the
// readers down, which exports a last time.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "otel/meter.h"
#include "otel/metric_reader.h"
#include "otel/resource.h"

namespace quarlin {
namespace otel {
namespace sdk {

struct MeterContext;  // shared by the provider, its meters and readers

class MeterProvider final : public otel::MeterProvider {
 public:
  explicit MeterProvider(Resource resource = Resource::Create({}));
  ~MeterProvider() override;

  std::shared_ptr<otel::Meter> GetMeter(std::string_view name, std::string_view version = "",
                                        std::string_view schemaUrl = "") noexcept override;

  void AddMetricReader(std::shared_ptr<MetricReader> reader);

  // Only the first call acts.
  bool Shutdown(std::chrono::microseconds timeout = std::chrono::seconds(10)) noexcept;

 private:
  std::shared_ptr<MeterContext> context;
};

class MeterProviderFactory {
 public:
  static std::unique_ptr<MeterProvider> Create(Resource resource);
};

}  // namespace sdk
}  // namespace otel
}  // namespace quarlin
