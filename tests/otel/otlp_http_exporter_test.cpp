// The OTLP/HTTP exporters against the real receiver: encoding, retries,
// time-outs, failure reports and the batch processor's queue limit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include "otel/batch_span_processor.h"
#include "otel/in_memory_span_exporter.h"
#include "otel/metric_reader.h"
#include "otel/otlp_http_exporter.h"
#include "otel/sdk_meter_provider.h"
#include "otel/sdk_tracer_provider.h"
#include "otlp_receiver.h"

namespace quarlin::otel::testing {
namespace {

// Short backoffs keep the retrying tests to tens of milliseconds. The URL points at the receiver's
// trace path.
otlp::OtlpHttpExporterOptions fast_options(const OtlpReceiver& r) {
  otlp::OtlpHttpExporterOptions o;
  o.url = r.Endpoint() + "/v1/traces";
  o.retry.initialBackoff = std::chrono::milliseconds(10);
  o.retry.maxBackoff = std::chrono::milliseconds(40);
  return o;
}

// Ends one span in in-memory tracing and copies its data. The batch outlives the tracing objects
// made here.
std::vector<std::unique_ptr<sdk::SpanData>> one_span(const std::string& name = "Http") {
  auto t = sdk::InMemoryTracing::Create();
  t.tracer->StartSpan(name).reset();
  std::vector<std::unique_ptr<sdk::SpanData>> batch;
  batch.push_back(std::make_unique<sdk::SpanData>(*t.data->GetSpans().at(0)));
  return batch;
}

TEST(OtlpHttpExporter, RetriesTheRetryableStatusesUntilAccepted) {
  struct Case {
    int status;
    const char* why;
  } cases[] = {{429, "too many requests"}, {502, "bad gateway"}, {503, "unavailable"}, {504, "gateway time-out"}};
  OtlpReceiver receiver;
  ASSERT_TRUE(receiver.Ok());
  size_t seen = 0;
  for (const auto& c : cases) {
    // Two scripted failures, then acceptance, so each export takes three requests.
    receiver.Script({{"statuses", {c.status, c.status}}});
    otlp::OtlpHttpExporter exporter(fast_options(receiver));
    EXPECT_EQ(exporter.Export(one_span()), sdk::ExportResult::kSuccess) << c.why;
    size_t now = receiver.Requests("/v1/traces").size();
    // The receiver's request list grows over the loop, so only the growth since the last case is
    // counted.
    EXPECT_EQ(now - seen, 3u) << c.why;
    seen = now;
    EXPECT_EQ(exporter.Stats().attempts, 3u) << c.why;
  }
}

TEST(OtlpHttpExporter, OtherStatusesFailAtOnceAndEachKindIsLoggedOnce) {
  OtlpReceiver receiver;
  ASSERT_TRUE(receiver.Ok());
  // Four failures without retry. The report is expected once per kind, not once per export.
  receiver.Script({{"statuses", {400, 400, 500, 400}}});
  otlp::OtlpHttpExporter exporter(fast_options(receiver));
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(exporter.Export(one_span()), sdk::ExportResult::kFailure);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(receiver.Requests().size(), 4u) << "no retry for 400 or 500";
  const std::string prefix = "OTLP trace export to " + receiver.Endpoint() + "/v1/traces failed: ";
  size_t lines = 0;
  for (size_t p = err.find(prefix); p != std::string::npos; p = err.find(prefix, p + 1)) ++lines;
  // Four failed exports give two lines, one for status 400 and one for 500.
  EXPECT_EQ(lines, 2u) << err;
  EXPECT_NE(err.find(prefix + "HTTP status 400"), std::string::npos) << err;
  EXPECT_NE(err.find(prefix + "HTTP status 500"), std::string::npos) << err;
  // Once the script runs out, the receiver accepts, and the same exporter succeeds.
  EXPECT_EQ(exporter.Export(one_span()), sdk::ExportResult::kSuccess);
}

TEST(OtlpHttpExporter, WaitsAsRetryAfterAsks) {
  OtlpReceiver receiver;
  ASSERT_TRUE(receiver.Ok());
  receiver.Script({{"statuses", {503}}, {"retryAfter", 1}});
  otlp::OtlpHttpExporter exporter(fast_options(receiver));  // its own backoff is 10 ms
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(exporter.Export(one_span()), sdk::ExportResult::kSuccess);
  // The 1 s Retry-After outweighs the 10 ms backoff; 900 ms leaves room for timer slack.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ(receiver.Requests("/v1/traces").size(), 2u);
}

TEST(OtlpHttpExporter, TakesExtraHeadersFromTheEnvironment) {
  OtlpReceiver receiver;
  ASSERT_TRUE(receiver.Ok());
  // Values are percent-decoded and trimmed: "Bearer%20abc" becomes "Bearer abc" and " x-tenant =
  // t1" becomes x-tenant=t1.
  setenv("OTEL_EXPORTER_OTLP_HEADERS", "authorization=Bearer%20abc, x-tenant = t1", 1);
  setenv("OTEL_EXPORTER_OTLP_METRICS_HEADERS", "x-tenant=metrics-only", 1);
  auto traceOptions = fast_options(receiver);
  otlp::OtlpHttpMetricExporterOptions metricOptions;
  // The variables are gone before any exporter is built, so the options must have read them when
  // they were constructed.
  unsetenv("OTEL_EXPORTER_OTLP_HEADERS");
  unsetenv("OTEL_EXPORTER_OTLP_METRICS_HEADERS");
  EXPECT_EQ(traceOptions.httpHeaders,
            (std::map<std::string, std::string>{{"authorization", "Bearer abc"}, {"x-tenant", "t1"}}));
  EXPECT_EQ(metricOptions.httpHeaders, (std::map<std::string, std::string>{{"x-tenant", "metrics-only"}}))
      << "the signal's own variable wins";

  otlp::OtlpHttpExporter exporter(traceOptions);
  ASSERT_EQ(exporter.Export(one_span()), sdk::ExportResult::kSuccess);
  auto r = receiver.Requests("/v1/traces").at(0);
  EXPECT_EQ(r["headers"]["authorization"], "Bearer abc");
  EXPECT_EQ(r["headers"]["x-tenant"], "t1");
  // The JSON content type stays alongside the extra headers.
  EXPECT_EQ(r["headers"]["content-type"], "application/json");
}

TEST(OtlpHttpExporter, RetriesStopAtTheTimeout) {
  OtlpReceiver receiver;
  ASSERT_TRUE(receiver.Ok());
  receiver.Script({{"statuses", std::vector<int>(50, 503)}});
  auto o = fast_options(receiver);
  // Backoffs of up to 40 ms against 50 scripted 503s. The 300 ms timeout, not maxAttempts, must
  // end the export.
  o.timeout = std::chrono::milliseconds(300);
  o.retry.maxAttempts = 50;
  otlp::OtlpHttpExporter exporter(o);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(exporter.Export(one_span()), sdk::ExportResult::kFailure);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_LT(exporter.Stats().attempts, 50u);
}

TEST(OtlpHttpExporter, AServerThatDoesNotAnswerCostsOneTimeout) {
  OtlpReceiver receiver;
  ASSERT_TRUE(receiver.Ok());
  // The receiver holds requests unanswered until Release(), which lets it finish before the test
  // ends.
  receiver.Script({{"hold", true}});
  auto o = fast_options(receiver);
  o.timeout = std::chrono::milliseconds(300);
  otlp::OtlpHttpExporter exporter(o);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(exporter.Export(one_span()), sdk::ExportResult::kFailure);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  receiver.Release();
}

TEST(OtlpHttpExporter, HostileTextStaysValidJson) {
  OtlpReceiver receiver;
  ASSERT_TRUE(receiver.Ok());
  auto t = sdk::InMemoryTracing::Create();
  auto span = t.tracer->StartSpan("Http");
  // Quote, backslash, newline and a control byte must survive JSON escaping. The bytes \xff and a
  // \xc3 followed by '(' are not valid UTF-8.
  span->SetAttribute("session", std::string("a\"b\\c\n\x01\xff\xc3(", 10));
  span->AddEvent(std::string("ev\xe2\x82", 4));
  span->SetAttribute("ok", "\xc3\xa9");
  span.reset();
  std::vector<std::unique_ptr<sdk::SpanData>> batch;
  batch.push_back(std::make_unique<sdk::SpanData>(*t.data->GetSpans().at(0)));
  otlp::OtlpHttpExporter exporter(fast_options(receiver));
  ASSERT_EQ(exporter.Export(batch), sdk::ExportResult::kSuccess);
  auto spans = all_spans(receiver.Requests("/v1/traces"));
  ASSERT_EQ(spans.size(), 1u) << "the receiver could not parse the body";
  auto attrs = attribute_map(spans[0]["attributes"]);
  // Each invalid byte arrives as one U+FFFD, encoded \xef\xbf\xbd; the valid bytes are unchanged.
  EXPECT_EQ(attrs["session"], "a\"b\\c\n\x01\xef\xbf\xbd\xef\xbf\xbd(");
  EXPECT_EQ(attrs["ok"], "\xc3\xa9");
  // The cut-off three-byte sequence in the event name gives two replacement characters.
  EXPECT_EQ(spans[0]["events"][0]["name"], "ev\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(BatchSpanProcessor, QueueLimitHoldsWhileTheReceiverIsSlow) {
  OtlpReceiver receiver;
  ASSERT_TRUE(receiver.Ok());
  receiver.Script({{"hold", true}});
  sdk::BatchSpanProcessorOptions options;  // 2048, 5000 ms, 512
  auto* processor =
      new sdk::BatchSpanProcessor(std::make_unique<otlp::OtlpHttpExporter>(fast_options(receiver)), options);
  sdk::TracerProvider provider{std::unique_ptr<sdk::SpanProcessor>(processor)};
  auto tracer = provider.GetTracer("quarlin");
  // 512 ended spans fill a batch, which goes out at once; the held receiver keeps that export
  // waiting.
  for (int i = 0; i < 512; ++i) tracer->StartSpan("s").reset();
  ASSERT_EQ(receiver.WaitForRequests(1, 5000).size(), 1u) << "a full batch goes out without the delay";
  auto start = std::chrono::steady_clock::now();
  // While the export waits, the queue of 2048 fills, so 3000 - 2048 = 952 spans are dropped rather
  // than blocking the callers.
  for (int i = 0; i < 3000; ++i) tracer->StartSpan("s").reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1))
      << "ending spans must not wait for the exporter";
  EXPECT_EQ(processor->DroppedSpans(), 952u);
  receiver.Release();
  provider.Shutdown();
  auto requests = receiver.Requests("/v1/traces");
  // The held batch plus 2048 / 512 = 4 queued batches gives 5 requests of 512 spans each.
  ASSERT_EQ(requests.size(), 5u);
  for (const auto& r : requests) EXPECT_EQ(all_spans(nlohmann::json::array({r})).size(), 512u);
}

TEST(OtlpHttpMetricExporter, SendsCumulativeSumsAndLastGaugeValues) {
  OtlpReceiver receiver;
  ASSERT_TRUE(receiver.Ok());
  otlp::OtlpHttpMetricExporterOptions o;
  o.url = receiver.Endpoint() + "/v1/metrics";
  sdk::PeriodicExportingMetricReaderOptions ro;
  // A 50 ms interval lets the reader's thread export soon after the first recordings.
  ro.export_interval_millis = std::chrono::milliseconds(50);
  ro.export_timeout_millis = std::chrono::milliseconds(5000);
  std::shared_ptr<sdk::MetricReader> reader =
      sdk::PeriodicExportingMetricReaderFactory::Create(otlp::OtlpHttpMetricExporterFactory::Create(o), ro);
  sdk::MeterProvider provider(sdk::Resource::Create({{"service.name", "quarlin"}}));
  provider.AddMetricReader(reader);
  auto meter = provider.GetMeter("quarlin");
  auto frames = meter->CreateUInt64Counter("frames", "Count of frames", "{frame}");
  auto sessions = meter->CreateInt64Gauge("sessions", "Open sessions", "{session}");
  frames->Add(2, {{"temberox.quarlin.http_manager", "0x1"}});
  sessions->Record(9, {{"temberox.quarlin.http_manager", "0x1"}});
  ASSERT_GE(receiver.WaitForRequests(1, 5000).size(), 1u) << "the reader exports on its own thread";
  frames->Add(3, {{"temberox.quarlin.http_manager", "0x1"}});
  frames->Add(1, {{"temberox.quarlin.http_manager", "0x2"}});
  sessions->Record(4, {{"temberox.quarlin.http_manager", "0x1"}});
  // Shutdown collects and exports once more, so the last request holds the later additions.
  provider.Shutdown();  // a last collection and export

  auto last = receiver.Requests("/v1/metrics").back();
  EXPECT_EQ(last["contentType"], "application/json");
  const auto& sm = last["body"]["resourceMetrics"][0]["scopeMetrics"][0];
  EXPECT_EQ(sm["scope"]["name"], "quarlin");
  ASSERT_EQ(sm["metrics"].size(), 2u);
  const auto& f = sm["metrics"][0];
  EXPECT_EQ(f["name"], "frames");
  EXPECT_EQ(f["unit"], "{frame}");
  EXPECT_EQ(f["description"], "Count of frames");
  ASSERT_EQ(f["sum"]["dataPoints"].size(), 2u);
  EXPECT_EQ(attribute_map(f["sum"]["dataPoints"][0]["attributes"])["temberox.quarlin.http_manager"], "0x1");
  // Sums are cumulative across exports: 2 before the first export plus 3 after it.
  EXPECT_EQ(f["sum"]["dataPoints"][0]["asInt"], "5") << "cumulative: 2 + 3";
  EXPECT_EQ(f["sum"]["dataPoints"][1]["asInt"], "1");
  // 2 is the cumulative aggregation temporality.
  EXPECT_EQ(f["sum"]["aggregationTemporality"], 2);
  const auto& s = sm["metrics"][1];
  EXPECT_EQ(s["name"], "sessions");
  EXPECT_EQ(s["gauge"]["dataPoints"][0]["asInt"], "4") << "a gauge keeps the last value";
}

TEST(PeriodicExportingMetricReader, AnExportEndsAtTheReadersTimeout) {
  OtlpReceiver receiver;
  ASSERT_TRUE(receiver.Ok());
  receiver.Script({{"hold", true}});
  otlp::OtlpHttpMetricExporterOptions o;  // 10 s of its own
  o.url = receiver.Endpoint() + "/v1/metrics";
  sdk::PeriodicExportingMetricReaderOptions ro;
  // A one-hour interval leaves ForceFlush as the only export during the test.
  ro.export_interval_millis = std::chrono::hours(1);
  ro.export_timeout_millis = std::chrono::milliseconds(200);
  auto reader = std::make_shared<sdk::PeriodicExportingMetricReader>(
      otlp::OtlpHttpMetricExporterFactory::Create(o), ro);
  sdk::MeterProvider provider;
  provider.AddMetricReader(reader);
  provider.GetMeter("quarlin")->CreateUInt64Counter("frames")->Add(1);
  auto start = std::chrono::steady_clock::now();
  // The held receiver never answers, so the flush fails at the reader's 200 ms, well before the
  // exporter's own time-out.
  EXPECT_FALSE(reader->ForceFlush());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // Releases the held request so the receiver can finish.
  receiver.Release();
}

}  // namespace
}  // namespace quarlin::otel::testing
