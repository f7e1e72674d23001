// The test receiver's schema check: the bodies a collector would refuse are
// refused, so that the exporter tests cannot pass on a misspelt or misplaced
// field.
#include <gtest/gtest.h>

#include <string>

#include "otlp_receiver.h"

namespace quarlin::otel::testing {
namespace {

// One span inside a whole request; `span` is the span object's members.
std::string trace_body(const std::string& span) {
  // Callers pass the span's members without braces; the wrapper adds a resource and a scope, so
  // each case varies only what it tests.
  return R"({"resourceSpans":[{"resource":{"attributes":[{"key":"service.name","value":{"stringValue":"quarlin"}}]},)"
         R"("scopeSpans":[{"scope":{"name":"quarlin"},"spans":[{)" +
         span + "}]}]}]}";
}

// The trace id is 32 hex characters and the span id 16; the wrong-length case below gives the span
// id 20.
const std::string kIds = R"("traceId":"0102030405060708090a0b0c0d0e0f10","spanId":"0102030405060708")";
const std::string kSpanRest =
    R"("name":"Http","kind":1,"startTimeUnixNano":"1","endTimeUnixNano":"2","status":{"code":1})";

// A cumulative monotonic sum around a single data point whose members the caller supplies.
std::string metric_body(const std::string& point) {
  return R"({"resourceMetrics":[{"resource":{"attributes":[]},"scopeMetrics":[{"scope":{"name":"quarlin"},)"
         R"("metrics":[{"name":"frames","unit":"{frame}","sum":{"aggregationTemporality":2,"isMonotonic":true,)"
         R"("dataPoints":[{)" +
         point + "}]}}]}]}]}";
}

TEST(OtlpReceiverSchema, RefusesWhatTheProtobufSchemaRefuses) {
  struct Case {
    const char* path;
    std::string body;
    long status;
    const char* why;
  } cases[] = {
      {"/v1/traces", trace_body(kIds + "," + kSpanRest), 200, "a well-formed span"},
      {"/v1/traces", trace_body(kIds + R"(,"parentSpanId":"",)" + kSpanRest), 200, "an empty parent: a root span"},
      {"/v1/traces", trace_body(kIds + R"(,"parentSpanId":"0a0b0c0d0e0f1011",)" + kSpanRest), 200, "a child span"},
      {"/v1/traces",
       R"({"resourceSpans":[{"scopeSpnas":[{"spans":[]}]}]})", 400, "misspelt field"},
      {"/v1/traces", R"({"resourceSpans":[{"spans":[{)" + kIds + "," + kSpanRest + "}]}]}", 400,
       "spans placed directly under resourceSpans"},
      {"/v1/traces", trace_body(kIds + R"(,"name":5,"kind":1)"), 400, "a name that is not a string"},
      {"/v1/traces", trace_body(R"("traceId":"AQIDBAUGBwgJCgsMDQ4PEA==","spanId":"0102030405060708",)" + kSpanRest), 400,
       "a base64 trace id where OTLP JSON wants hex"},
      {"/v1/traces",
       trace_body(R"("traceId":"zz02030405060708090a0b0c0d0e0f10","spanId":"0102030405060708",)" + kSpanRest), 400,
       "a trace id that is not hex"},
      {"/v1/traces",
       trace_body(R"("traceId":"0102030405060708090a0b0c0d0e0f10","spanId":"0102030405060708090a",)" + kSpanRest),
       400, "a span id of the wrong length"},
      {"/v1/traces", trace_body(kIds + R"(,"status":{"code":1,"mesage":"x"},"name":"Http")"), 400,
       "misspelt status member"},
      {"/v1/metrics", metric_body(R"("asInt":"7","timeUnixNano":"2")"), 200, "a well-formed sum"},
      {"/v1/metrics", metric_body(R"("asInteger":"7")"), 400, "misspelt value field"},
      {"/v1/metrics", metric_body(R"("asInt":"seven")"), 400, "an int64 that is not a number"},
      {"/v1/metrics", "{not json", 400, "not JSON at all"},
  };
  OtlpReceiver receiver;
  ASSERT_TRUE(receiver.Ok()) << "the receiver needs python3 with opentelemetry-proto (scripts/install-deps.sh)";
  // Several cases are refused on purpose; without this the destructor would fail the test for
  // their recorded schema errors.
  receiver.ExpectSchemaErrors();
  size_t n = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(receiver.Post(c.path, c.body), c.status) << c.why << "\n" << c.body;
    // The count grows by exactly one per post, so refused bodies and text that is not JSON are
    // recorded too; ASSERT stops the loop once a post goes missing, since later counts would be
    // off.
    auto recorded = receiver.Requests();
    ASSERT_EQ(recorded.size(), ++n);
    // A schema error must be recorded exactly when the receiver answered 400.
    EXPECT_EQ(recorded.back().contains("schemaError"), c.status == 400) << c.why;
  }
}

}  // namespace
}  // namespace quarlin::otel::testing
