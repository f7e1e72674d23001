// The recording meter provider through the in-memory exporter, and the
// parser's process-wide instruments.
#include <gtest/gtest.h>

#include <thread>

#include "http/parser_telemetry.h"
#include "otel/in_memory_metric_exporter.h"
#include "otel/metric_reader.h"
#include "otel/noop_meter.h"
#include "otel/sdk_meter_provider.h"
#include "otel/telemetry.h"

namespace quarlin::otel {
namespace {

// Test and exporter share data, so every export the reader makes can be read back.
struct Pipeline {
  std::shared_ptr<sdk::InMemoryMetricData> data = std::make_shared<sdk::InMemoryMetricData>();
  std::shared_ptr<sdk::MeterProvider> provider = std::make_shared<sdk::MeterProvider>();
  std::shared_ptr<sdk::MetricReader> reader;

  Pipeline() {
    sdk::PeriodicExportingMetricReaderOptions o;
    o.export_interval_millis = std::chrono::hours(1);  // exports only when asked
    reader = std::make_shared<sdk::PeriodicExportingMetricReader>(
        std::make_unique<sdk::InMemoryMetricExporter>(data), o);
    provider->AddMetricReader(reader);
  }
  sdk::ResourceMetrics Export() {
    // ForceFlush drives a collection through the exporter; only the newest export is returned, or
    // an empty one if none was made.
    reader->ForceFlush();
    auto all = data->GetExports();
    return all.empty() ? sdk::ResourceMetrics() : all.back();
  }
};

std::string string_attr(const sdk::MetricPoint& p, const std::string& key) {
  const auto* v = p.attributes.Find(key);
  return v && v->index() == 3 ? std::get<3>(*v) : std::string("<absent>");
}

TEST(SdkCounter, SumsPerAttributeSetWhateverTheKeyOrder) {
  Pipeline p;
  auto counter = p.provider->GetMeter("quarlin")->CreateUInt64Counter("frames", "Frames", "{frame}");
  counter->Add(1, {{"a", "1"}, {"b", "2"}});
  counter->Add(2, {{"b", "2"}, {"a", "1"}});
  counter->Add(5, {{"a", "1"}});
  counter->Add(7);
  auto m = p.Export();
  const auto* frames = m.Find("frames");
  ASSERT_NE(frames, nullptr);
  EXPECT_EQ(frames->unit, "{frame}");
  EXPECT_EQ(frames->temporality, sdk::AggregationTemporality::kCumulative);
  ASSERT_EQ(frames->points.size(), 3u);
  // Sorted by attributes: {}, {a}, {a,b}.
  EXPECT_EQ(frames->points[0].value, 7);
  EXPECT_EQ(frames->points[1].value, 5);
  EXPECT_EQ(frames->points[2].value, 3);
  EXPECT_EQ(string_attr(frames->points[2], "b"), "2");
}

TEST(SdkCounter, ConcurrentAddsAreAllCounted) {
  Pipeline p;
  auto counter = p.provider->GetMeter("quarlin")->CreateUInt64Counter("frames");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100000; ++i)
        counter->Add(1, {{kHttpManagerAttribute, t % 2 ? "0x1" : "0x2"}});
    });
  for (auto& t : threads) t.join();
  auto exported = p.Export();
  const auto* frames = exported.Find("frames");
  ASSERT_NE(frames, nullptr);
  ASSERT_EQ(frames->points.size(), 2u);
  EXPECT_EQ(frames->points[0].value, 200000);
  EXPECT_EQ(frames->points[1].value, 200000);
}

TEST(SdkCounter, AttributeSetsPastTheLimitFoldIntoTheOverflowSet) {
  Pipeline p;
  auto counter = p.provider->GetMeter("quarlin")->CreateUInt64Counter("frames");
  for (int i = 0; i < 2010; ++i) counter->Add(1, {{"flow", i}});
  auto exported = p.Export();
  const auto* frames = exported.Find("frames");
  ASSERT_NE(frames, nullptr);
  // 2010 distinct sets give 2000 points of their own plus one overflow point, so the last 10 adds
  // fold into it.
  EXPECT_EQ(frames->points.size(), 2001u);
  // Starts at -1 so a missing overflow point fails the check below instead of matching.
  int64_t overflow = -1;
  for (const auto& pt : frames->points)
    if (pt.attributes.Find("otel.metric.overflow")) overflow = pt.value;
  EXPECT_EQ(overflow, 10);
}

TEST(SdkGauge, KeepsTheLastValuePerSet) {
  Pipeline p;
  auto gauge = p.provider->GetMeter("quarlin")->CreateInt64Gauge("sessions", "Sessions", "{session}");
  gauge->Record(4, {{kHttpManagerAttribute, "0x1"}});
  gauge->Record(-2, {{kHttpManagerAttribute, "0x1"}});
  auto exported = p.Export();
  const auto* sessions = exported.Find("sessions");
  ASSERT_NE(sessions, nullptr);
  ASSERT_EQ(sessions->points.size(), 1u);
  // The second Record replaces the first, so the point holds -2 rather than 4 or 2.
  EXPECT_EQ(sessions->points[0].value, -2);
  EXPECT_GT(sessions->points[0].timeUnixNano, 0);
}

TEST(SdkMeterProvider, UnusedInstrumentsAreNotExportedAndInstrumentsMayOutliveIt) {
  std::unique_ptr<Counter<uint64_t>> survivor;
  {
    Pipeline p;
    auto meter = p.provider->GetMeter("quarlin");
    auto unused = meter->CreateUInt64Counter("unused");
    survivor = meter->CreateUInt64Counter("used");
    survivor->Add(1);
    auto m = p.Export();
    EXPECT_EQ(m.Find("unused"), nullptr);
    EXPECT_NE(m.Find("used"), nullptr);
  }
  // Must neither crash nor touch freed memory after the provider and reader are destroyed.
  survivor->Add(1);  // provider gone: records into storage nobody reads
}

TEST(ParserTelemetry, ProcessWideObjectsExistBeforeMainAndComeFromANoopProvider) {
  ASSERT_NE(parserMeterProvider, nullptr);
  // The process-wide objects are set before main runs and are backed by the noop provider until
  // start-up replaces them.
  EXPECT_NE(dynamic_cast<NoopMeterProvider*>(parserMeterProvider.get()), nullptr);
  ASSERT_NE(reassembledFramesCounter, nullptr);
  ASSERT_NE(httpFramesCounter, nullptr);
  ASSERT_NE(activeSessionsGauge, nullptr);
  EXPECT_NE(dynamic_cast<NoopCounter<uint64_t>*>(httpFramesCounter.get()), nullptr);
}

TEST(ParserTelemetry, InitParserMetricsRecreatesTheInstrumentsFromTheTelemetryMeter) {
  Pipeline p;
  Telemetry telemetry;  // a stand-alone state: only its meter is used
  telemetry.meter = p.provider->GetMeter("quarlin");
  init_parser_metrics(telemetry);
  reassembledFramesCounter->Add(1, {{kHttpManagerAttribute, "0xabc"}});
  httpFramesCounter->Add(2, {{kHttpManagerAttribute, "0xabc"}});
  activeSessionsGauge->Record(3, {{kHttpManagerAttribute, "0xabc"}});
  auto m = p.Export();

  struct Expected {
    const char* name;
    const char* description;
    const char* unit;
    int64_t value;
  } table[] = {
      {"metric.temberox.quarlin.parser.reassembled_frames", "Count of data blocks processed", "{frame}", 1},
      {"metric.temberox.quarlin.parser.http_frames", "Count of data blocks passed to parser as HTTP frames",
       "{frame}", 2},
      {"metric.temberox.quarlin.parser.active_sessions", "Number of active sessions on parsing", "{session}", 3},
  };
  for (const auto& e : table) {
    const auto* metric = m.Find(e.name);
    ASSERT_NE(metric, nullptr) << e.name;
    EXPECT_EQ(metric->description, e.description);
    EXPECT_EQ(metric->unit, e.unit);
    ASSERT_EQ(metric->points.size(), 1u);
    EXPECT_EQ(metric->points[0].value, e.value);
    // This pins the text of the manager attribute key used by all three instruments.
    EXPECT_EQ(string_attr(metric->points[0], "temberox.quarlin.http_manager"), "0xabc");
  }
  // Leave the process-wide instruments as start-up leaves them.
  Telemetry noop;
  noop.meter = parserMeter;
  // Restores noop-backed instruments while p still exists, so later tests do not record into this
  // test's provider once it is destroyed.
  init_parser_metrics(noop);
}

}  // namespace
}  // namespace quarlin::otel
