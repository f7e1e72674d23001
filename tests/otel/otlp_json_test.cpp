// The OTLP JSON encoding: field names and number forms of the mapping, and
// valid JSON (and UTF-8) whatever bytes the texts carry.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "otel/in_memory_span_exporter.h"
#include "otel/otlp_json.h"

namespace quarlin::otel::otlp {
namespace {

// Wraps a copy of one span in the owned-pointer vector that encode_spans takes, so the same
// fixture can be encoded many times.
std::vector<std::unique_ptr<sdk::SpanData>> batch(const sdk::SpanData& s) {
  std::vector<std::unique_ptr<sdk::SpanData>> b;
  b.push_back(std::make_unique<sdk::SpanData>(s));
  return b;
}

// A span in which every field the mapping covers has a known expected form; kind is left at its
// default.
sdk::SpanData fixed_span() {
  sdk::SpanData s;
  s.name = "parse";
  std::array<uint8_t, 16> t{0x4b, 0xf9, 0x2f, 0x35, 0x77, 0xb3, 0x4d, 0xa6, 0xa3, 0xce, 0x92, 0x9d, 0x0e, 0x0e, 0x47, 0x36};
  std::array<uint8_t, 8> id{0x00, 0xf0, 0x67, 0xaa, 0x0b, 0xa9, 0x02, 0xb7};
  std::array<uint8_t, 8> parent{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  s.context = SpanContext(TraceId(t), SpanId(id), TraceFlags(TraceFlags::kIsSampled));
  s.parentSpanId = SpanId(parent);
  s.startTimeUnixNano = 1544712660000000000;
  s.endTimeUnixNano = 1544712661000000000;
  // Its magnitude is 2^53 + 1, which a double cannot hold exactly, so an encoder that passed it
  // through a double would emit a different string.
  s.attributes.Set("i", AttributeValue(-9007199254740993LL));
  s.attributes.Set("b", AttributeValue(true));
  s.attributes.Set("d", AttributeValue(0.5));
  s.statusCode = StatusCode::kOk;
  s.statusDescription = "2";
  s.events.push_back(sdk::SpanEvent{"CLEAR: direction change", 1544712660500000000, {}});
  return s;
}

TEST(OtlpJson, SpanFieldsFollowTheMapping) {
  // Attributes come out in the order they were Set, which the index-based checks below depend on.
  auto j = nlohmann::json::parse(encode_spans(batch(fixed_span())));
  const auto& s = j["resourceSpans"][0]["scopeSpans"][0]["spans"][0];
  EXPECT_EQ(s["traceId"], "4bf92f3577b34da6a3ce929d0e0e4736");
  EXPECT_EQ(s["spanId"], "00f067aa0ba902b7");
  EXPECT_EQ(s["parentSpanId"], "0102030405060708");
  EXPECT_EQ(s["name"], "parse");
  // No kind was set in the fixture, so this pins the encoding of the default kind.
  EXPECT_EQ(s["kind"], 1);
  EXPECT_EQ(s["startTimeUnixNano"], "1544712660000000000") << "64-bit integers are strings";
  EXPECT_EQ(s["endTimeUnixNano"], "1544712661000000000");
  EXPECT_EQ(s["attributes"][0], nlohmann::json::parse(R"({"key":"i","value":{"intValue":"-9007199254740993"}})"));
  EXPECT_EQ(s["attributes"][1], nlohmann::json::parse(R"({"key":"b","value":{"boolValue":true}})"));
  EXPECT_EQ(s["attributes"][2], nlohmann::json::parse(R"({"key":"d","value":{"doubleValue":0.5}})"));
  EXPECT_EQ(s["events"][0]["name"], "CLEAR: direction change");
  EXPECT_EQ(s["events"][0]["timeUnixNano"], "1544712660500000000");
  // kOk encodes as OTLP status code 1, and statusDescription becomes "message".
  EXPECT_EQ(s["status"], nlohmann::json::parse(R"({"code":1,"message":"2"})"));
}

TEST(OtlpJson, TextsAreEscapedAndBadUtf8IsReplaced) {
  // Inputs with a NUL byte are built with an explicit length, since a string literal would stop at
  // the NUL and the case would test nothing.
  struct Case {
    std::string in;
    std::string out;
    const char* why;
  } cases[] = {
      {"plain", "plain", "nothing to do"},
      {std::string("q\"b\\s/", 6), "q\"b\\s/", "quote and backslash escaped"},
      {std::string("\x00\x1f\x7f", 3), std::string("\x00\x1f\x7f", 3), "control bytes escaped, DEL kept"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "valid 2, 3 and 4 byte forms kept"},
      {"\xff", "\xef\xbf\xbd", "a byte that starts nothing"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd", "overlong form"},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "surrogate"},
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "past U+10FFFF"},
      {"a\xe2\x82", "a\xef\xbf\xbd\xef\xbf\xbd", "truncated at the end"},
  };
  for (const auto& c : cases) {
    // Only the name changes between cases, so any failure points at the text escaping.
    sdk::SpanData s = fixed_span();
    s.name = c.in;
    // Parsing without exceptions turns bad output into a discarded value, so the failing case's
    // reason is still printed.
    auto j = nlohmann::json::parse(encode_spans(batch(s)), nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << c.why;
    // The comparison is against the parsed string, so it checks what the text decodes to, whatever
    // escape spelling the encoder chose.
    EXPECT_EQ(j["resourceSpans"][0]["scopeSpans"][0]["spans"][0]["name"], c.out) << c.why;
  }
}

TEST(OtlpJson, RandomBytesAlwaysGiveParsableJson) {
  // The fixed seed makes a failing case number reproducible.
  std::mt19937 rng(12345);
  for (int i = 0; i < 2000; ++i) {
    // Lengths run from 0 to 39, and each byte takes any of the 256 values.
    std::string text(rng() % 40, '\0');
    for (auto& ch : text) ch = static_cast<char>(rng());
    sdk::SpanData s = fixed_span();
    s.name = text;
    // The same text is used as span name, attribute key, attribute value and event name, so every
    // text path of the encoder sees it.
    s.attributes.Set(text, AttributeValue(text));
    s.events.push_back(sdk::SpanEvent{text, 1, {}});
    auto j = nlohmann::json::parse(encode_spans(batch(s)), nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << "case " << i;
  }
}

TEST(OtlpJson, MetricsUseSumAndGaugeWithStringIntegers) {
  sdk::ResourceMetrics rm;
  rm.resource = std::make_shared<const sdk::Resource>(sdk::Resource::GetEmpty());
  sdk::ScopeMetrics sm;
  sm.scope = std::make_shared<const sdk::InstrumentationScope>(sdk::InstrumentationScope{"quarlin", "", ""});
  sdk::MetricData counter;
  counter.name = "frames";
  counter.unit = "{frame}";
  // The fields are attributes, value, start time and time, matching asInt "42", "10" and "20" in
  // the expected sum.
  counter.points.push_back(sdk::MetricPoint{{}, 42, 10, 20});
  sdk::MetricData gauge;
  gauge.name = "sessions";
  gauge.type = sdk::InstrumentType::kGauge;
  gauge.isMonotonic = false;
  gauge.temporality = sdk::AggregationTemporality::kUnspecified;
  gauge.points.push_back(sdk::MetricPoint{{}, -3, 0, 30});
  sm.metrics = {counter, gauge};
  rm.scopeMetrics.push_back(sm);
  auto j = nlohmann::json::parse(encode_metrics(rm));
  const auto& ms = j["resourceMetrics"][0]["scopeMetrics"][0]["metrics"];
  // The counter keeps the MetricData defaults, which must encode as a cumulative (2) monotonic
  // sum.
  EXPECT_EQ(ms[0]["sum"], nlohmann::json::parse(R"({"dataPoints":[{"attributes":[],"startTimeUnixNano":"10",
      "timeUnixNano":"20","asInt":"42"}],"aggregationTemporality":2,"isMonotonic":true})"));
  // The gauge's point carries no startTimeUnixNano, and the gauge has no temporality or monotonic
  // members.
  EXPECT_EQ(ms[1]["gauge"], nlohmann::json::parse(R"({"dataPoints":[{"attributes":[],"timeUnixNano":"30","asInt":"-3"}]})"));
}

}  // namespace
}  // namespace quarlin::otel::otlp
