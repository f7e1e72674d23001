/*
 * Adapts spans and metrics to OtlpHttpClient: each exporter owns one client, encodes its input
 * with the OTLP JSON encoder and turns the client's true or false into an export result.
 * SetDeadline, Shutdown and Stats pass straight to that client, so the retry, deadline and
 * failure-logging rules live there. headers_from_environment builds the default header maps that
 * the options structs fill in.
 */
#include "otel/otlp_http_exporter.h"

#include <cstdlib>

#include "otel/otlp_http_client.h"
#include "otel/otlp_json.h"
#include "otel/resource.h"

namespace quarlin {
namespace otel {
namespace otlp {

std::map<std::string, std::string> headers_from_environment(const char* signalVariable) {
  const char* text = std::getenv(signalVariable);
  // An unset or empty signal variable falls back to the shared one, so a signal-specific value,
  // when set, replaces the shared list wholly; the two are never merged.
  if (!text || !*text) text = std::getenv("OTEL_EXPORTER_OTLP_HEADERS");
  std::map<std::string, std::string> headers;
  OwnedAttributes parsed;
  // Same key=value list form as the resource variable.
  if (!text || !sdk::parse_resource_attributes(text, &parsed)) return headers;
  for (const auto& e : parsed.entries()) {
    // Alternative 3 is the string form, which the parser uses for every value it stores.
    const auto& v = std::get<3>(e.second);
    // A line break in a header would split the request.
    if (e.first.find_first_of("\r\n:") != std::string::npos || v.find_first_of("\r\n") != std::string::npos)
      continue;
    // The checks run on already percent-decoded values, so an escaped line break in the variable
    // is caught too; a rejected pair is skipped alone and the other pairs are kept.
    headers[e.first] = v;
  }
  return headers;
}

OtlpHttpExporter::OtlpHttpExporter(const OtlpHttpExporterOptions& options)
    : client(std::make_unique<OtlpHttpClient>("trace", options.url, options.timeout, options.httpHeaders,
                                               options.retry)) {}

OtlpHttpExporter::~OtlpHttpExporter() = default;

sdk::ExportResult OtlpHttpExporter::Export(const std::vector<std::unique_ptr<sdk::SpanData>>& spans) noexcept {
  // An empty batch succeeds without calling Post, so no request is made.
  if (spans.empty()) return sdk::ExportResult::kSuccess;
  // Encoding allocates and may throw; catching here keeps this noexcept method from terminating
  // the process and reports the throw as kFailure.
  try {
    return client->Post(encode_spans(spans)) ? sdk::ExportResult::kSuccess : sdk::ExportResult::kFailure;
  } catch (...) {
    return sdk::ExportResult::kFailure;
  }
}

void OtlpHttpExporter::SetDeadline(std::chrono::steady_clock::time_point deadline) noexcept {
  client->SetDeadline(deadline);
}

// The time-out argument is ignored: Shutdown only flags the client, so a Post already running ends
// by its own limit or deadline while later Posts fail at once.
bool OtlpHttpExporter::Shutdown(std::chrono::microseconds) noexcept {
  client->Shutdown();
  return true;
}

OtlpHttpStats OtlpHttpExporter::Stats() const { return client->Stats(); }

OtlpHttpMetricExporter::OtlpHttpMetricExporter(const OtlpHttpMetricExporterOptions& options)
    : client(std::make_unique<OtlpHttpClient>("metrics", options.url, options.timeout, options.httpHeaders,
                                               options.retry)) {}

OtlpHttpMetricExporter::~OtlpHttpMetricExporter() = default;

sdk::ExportResult OtlpHttpMetricExporter::Export(const sdk::ResourceMetrics& metrics) noexcept {
  // Unlike the span exporter there is no empty check: metrics with no scopes still post a body
  // with an empty scopeMetrics list.
  try {
    return client->Post(encode_metrics(metrics)) ? sdk::ExportResult::kSuccess : sdk::ExportResult::kFailure;
  } catch (...) {
    return sdk::ExportResult::kFailure;
  }
}

sdk::ExportResult OtlpHttpMetricExporter::Export(const sdk::ResourceMetrics& metrics,
                                                 std::chrono::milliseconds timeout) noexcept {
  try {
    // `timeout` becomes Post's limit; only a positive limit shortens, so a zero timeout leaves the
    // options' full time-out, while 2000 ms against a 10 s option bounds the call at 2 s.
    return client->Post(encode_metrics(metrics), timeout) ? sdk::ExportResult::kSuccess
                                                          : sdk::ExportResult::kFailure;
  } catch (...) {
    return sdk::ExportResult::kFailure;
  }
}

void OtlpHttpMetricExporter::SetDeadline(std::chrono::steady_clock::time_point deadline) noexcept {
  client->SetDeadline(deadline);
}

bool OtlpHttpMetricExporter::Shutdown(std::chrono::microseconds) noexcept {
  client->Shutdown();
  return true;
}

OtlpHttpStats OtlpHttpMetricExporter::Stats() const { return client->Stats(); }

std::unique_ptr<sdk::SpanExporter> OtlpHttpExporterFactory::Create(const OtlpHttpExporterOptions& options) {
  return std::make_unique<OtlpHttpExporter>(options);
}

std::unique_ptr<sdk::PushMetricExporter> OtlpHttpMetricExporterFactory::Create(
    const OtlpHttpMetricExporterOptions& options) {
  return std::make_unique<OtlpHttpMetricExporter>(options);
}

}  // namespace otlp
}  // namespace otel
}  // namespace quarlin
