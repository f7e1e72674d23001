// Collected metrics, as produced by a MeterProvider for its readers and
// handed to metric exporters. Plain values; the resource is shared.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "otel/attributes.h"
#include "otel/resource.h"
#include "otel/span_data.h"

namespace quarlin {
namespace otel {
namespace sdk {

enum class InstrumentType { kCounter, kGauge };

// Numbered as on the wire.
enum class AggregationTemporality { kUnspecified = 0, kDelta = 1, kCumulative = 2 };

struct MetricPoint {
  OwnedAttributes attributes;  // sorted by key
  int64_t value = 0;           // a counter's sum wraps past INT64_MAX
  int64_t startTimeUnixNano = 0;
  int64_t timeUnixNano = 0;
};

struct MetricData {
  std::string name;
  std::string description;
  std::string unit;
  InstrumentType type = InstrumentType::kCounter;
  AggregationTemporality temporality = AggregationTemporality::kCumulative;
  bool isMonotonic = true;
  std::vector<MetricPoint> points;
};

struct ScopeMetrics {
  std::shared_ptr<const InstrumentationScope> scope;
  std::vector<MetricData> metrics;
};

struct ResourceMetrics {
  std::shared_ptr<const Resource> resource;
  std::vector<ScopeMetrics> scopeMetrics;

  // Null when no metric of that name was collected.
  const MetricData* Find(const std::string& name) const;
};

}  // namespace sdk
}  // namespace otel
}  // namespace quarlin
