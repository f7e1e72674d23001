// Throughput of the whole export path against the test broker: the exchange
// handler (text test, JSON record, produce) with a real producer, records of
// about 1 KiB. Target: >= 100000 records/s sustained.
//
//   scripts/kafka-broker.sh start
//   build/bench/export_broker_bench [records] [offered records/s, 0 = flat out]
//
// The broker address comes from QUARLIN_KAFKA_PLAINTEXT, or from the env
// file the broker script wrote (QUARLIN_KAFKA_ENV, QUARLIN_KAFKA_DIR/env or
// <source>/.kafka/env). Prints calls/s through the handler, records stored by
// the broker (its end offset) and the end-to-end rate including the flush.
// Flat out, the handler outruns the producer and the library's queue (100000
// records by default) overflows; an offered rate shows what is sustained
// without loss.
#include <librdkafka/rdkafkacpp.h>
#include <uuid/uuid.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "export/access_log.h"
#include "export/exchange_handler.h"
#include "export/kafka.h"
#include "exchange_fixture.h"
#include "kafka_peer.h"

namespace {

std::string broker_address() {
  const auto settings = quarlin::testing::broker_settings();
  const auto it = settings.find("QUARLIN_KAFKA_PLAINTEXT");
  return it == settings.end() ? "" : it->second;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  const long records = argc > 1 ? std::atol(argv[1]) : 500000;
  const double offered = argc > 2 ? std::atof(argv[2]) : 120000;
  const std::string broker = broker_address();
  if (broker.empty()) {
    std::fprintf(stderr, "no broker: run scripts/kafka-broker.sh start first\n");
    return 2;
  }
  const std::string topic = "bench-" + std::to_string(std::chrono::system_clock::now().time_since_epoch().count());

  quarlin::Kafka::ConfigType config;
  config.BrockerServers = broker;
  config.Topic = topic;
  auto made = quarlin::Kafka::New(config);
  if (auto* err = std::get_if<quarlin::Error>(&made)) {
    std::fprintf(stderr, "kafka: %s\n", err->what());
    return 1;
  }
  std::unique_ptr<quarlin::Kafka> kafka = std::move(std::get<1>(made));
  // Warm up: topic created, connection up, before the clock starts.
  if (!kafka->ProduceAndDrain("warm-up", "warm-up").Empty()) return 1;

  std::mutex exchangeMutex;
  std::atomic<uint64_t> resultsCount{0};
  auto handler = quarlin::make_exchange_handler(kafka, exchangeMutex, resultsCount);

  quarlin::HttpFlowsManager::Http h = quarlin::testing::bench_exchange("/api/v1/orders?customer=12345");
  h.requestHeaders = {{"Host", "orders.internal"}, {"Content-Type", "application/json"}};
  h.responseHeaders = {{"Content-Type", "application/json"}, {"Server", "nginx"}};
  h.requestBody = quarlin::testing::json_lines_body(320);
  h.responseBody = quarlin::testing::json_lines_body(320);
  const size_t recordBytes = std::get<std::string>(quarlin::to_access_log_json(h, -1)).size();

  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < records; ++i) {
    if (offered > 0 && i % 1000 == 0) {
      const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(i / offered));
      while (std::chrono::steady_clock::now() < due) {
      }
    }
    std::memcpy(h.id + 8, &i, sizeof i);  // a distinct key per record
    quarlin::Error e = handler(h);
    if (!e.Empty()) {
      std::fprintf(stderr, "handler: %s\n", e.what());
      return 1;
    }
  }
  const double callSeconds = seconds_since(start);
  const RdKafka::ErrorCode flushed = kafka->producer->flush(120000);
  const double totalSeconds = seconds_since(start);

  int64_t low = 0, high = 0;
  kafka->producer->query_watermark_offsets(topic, 0, &low, &high, 10000);
  const long stored = static_cast<long>(high) - 1;  // minus the warm-up record

  const double callRate = records / callSeconds;
  const double endToEnd = stored / totalSeconds;
  std::printf("record size            %zu bytes\n", recordBytes);
  if (offered > 0) std::printf("offered                %.0f records/s\n", offered);
  std::printf("handler calls          %ld in %.3f s = %.0f records/s\n", records, callSeconds, callRate);
  std::printf("flush                  %s\n", RdKafka::err2str(flushed).c_str());
  std::printf("stored by the broker   %ld of %ld (%ld lost to a full queue)\n", stored, records,
              records - stored);
  std::printf("end to end             %.0f records/s (%.1f MB/s)\n", endToEnd,
              endToEnd * double(recordBytes) / 1e6);
  std::printf("target >= 100000/s     %s\n", endToEnd >= 100000 && stored == records ? "met" : "NOT met");
  return 0;
}
