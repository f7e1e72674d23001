// OTLP/HTTP exporters: POST the OTLP JSON encoding of spans or metrics to
// one URL with libcurl (Content-Type: application/json).
//
// An export that gets 429, 502, 503 or 504 is retried with exponential
// backoff (honouring a Retry-After of whole seconds) while the whole export
// stays within `timeout`; any other failure ends the export at once. An
// export also gives up, within about 50 ms, once a deadline set by
// SetDeadline has passed or the process is in a hurried shutdown
// (core/shutdown.h). Each
// kind of failure (a curl error code, an HTTP status) is logged once per
// exporter, never per span or per export.
//
// Thread rules: Export blocks for up to `timeout`; only processor and reader
// threads call it. Shutdown is safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "otel/metric_exporter.h"
#include "otel/span_exporter.h"

namespace quarlin {
namespace otel {
namespace otlp {

struct OtlpHttpRetryOptions {
  uint32_t maxAttempts = 5;
  std::chrono::milliseconds initialBackoff{1000};
  std::chrono::milliseconds maxBackoff{5000};
  double backoffMultiplier = 1.5;
};

// Extra request headers from the environment: the signal's own variable
// (OTEL_EXPORTER_OTLP_TRACES_HEADERS or OTEL_EXPORTER_OTLP_METRICS_HEADERS)
// or else OTEL_EXPORTER_OTLP_HEADERS, as comma-separated key=value pairs with
// percent-decoded values. A malformed text gives no headers. Header values
// may be credentials: they are never logged.
std::map<std::string, std::string> headers_from_environment(const char* signalVariable);

struct OtlpHttpExporterOptions {
  std::string url = "http://localhost:4318/v1/traces";
  std::chrono::nanoseconds timeout = std::chrono::seconds(10);
  std::map<std::string, std::string> httpHeaders = headers_from_environment("OTEL_EXPORTER_OTLP_TRACES_HEADERS");
  OtlpHttpRetryOptions retry;
};

struct OtlpHttpMetricExporterOptions {
  std::string url = "http://localhost:4318/v1/metrics";
  std::chrono::nanoseconds timeout = std::chrono::seconds(10);
  std::map<std::string, std::string> httpHeaders = headers_from_environment("OTEL_EXPORTER_OTLP_METRICS_HEADERS");
  OtlpHttpRetryOptions retry;
};

// Counts of one exporter, for tests and statistics.
struct OtlpHttpStats {
  uint64_t exports = 0;   // Export calls that sent something
  uint64_t failures = 0;  // Export calls that failed
  uint64_t attempts = 0;  // HTTP requests made, retries included
};

class OtlpHttpClient;  // the libcurl side, shared by both exporters

class OtlpHttpExporter final : public sdk::SpanExporter {
 public:
  explicit OtlpHttpExporter(const OtlpHttpExporterOptions& options);
  ~OtlpHttpExporter() override;
  sdk::ExportResult Export(const std::vector<std::unique_ptr<sdk::SpanData>>& spans) noexcept override;
  void SetDeadline(std::chrono::steady_clock::time_point deadline) noexcept override;
  bool Shutdown(std::chrono::microseconds timeout = std::chrono::seconds(10)) noexcept override;
  OtlpHttpStats Stats() const;

 private:
  std::unique_ptr<OtlpHttpClient> client;
};

class OtlpHttpMetricExporter final : public sdk::PushMetricExporter {
 public:
  explicit OtlpHttpMetricExporter(const OtlpHttpMetricExporterOptions& options);
  ~OtlpHttpMetricExporter() override;
  sdk::ExportResult Export(const sdk::ResourceMetrics& metrics) noexcept override;
  // Bounded by the shorter of `timeout` and the options' time-out.
  sdk::ExportResult Export(const sdk::ResourceMetrics& metrics, std::chrono::milliseconds timeout) noexcept override;
  void SetDeadline(std::chrono::steady_clock::time_point deadline) noexcept override;
  bool Shutdown(std::chrono::microseconds timeout = std::chrono::seconds(10)) noexcept override;
  OtlpHttpStats Stats() const;

 private:
  std::unique_ptr<OtlpHttpClient> client;
};

class OtlpHttpExporterFactory {
 public:
  static std::unique_ptr<sdk::SpanExporter> Create(const OtlpHttpExporterOptions& options);
};

class OtlpHttpMetricExporterFactory {
 public:
  static std::unique_ptr<sdk::PushMetricExporter> Create(const OtlpHttpMetricExporterOptions& options);
};

}  // namespace otlp
}  // namespace otel
}  // namespace quarlin
