// Speed of the export path's local work: the body text test, the UTF-8
// sanitiser and the JSON record. Targets: looks_like_text and sanitize_utf8
// >= 1 GB/s on ASCII and >= 300 MB/s on mixed UTF-8; to_access_log_json
// <= 5 us for 10+10 headers and 1 KiB bodies.
#include <benchmark/benchmark.h>
#include <cmath>
#include <string>
#include <vector>

#include "export/access_log.h"
#include "export/body_text.h"
#include "exchange_fixture.h"

namespace {

constexpr size_t kBodyBytes = 1 << 20;

std::vector<uint8_t> ascii_body(size_t n) { return quarlin::testing::json_lines_body(n); }

// About half the bytes in two-, three- and four-byte characters.
std::vector<uint8_t> mixed_body(size_t n) {
  const std::string piece = "caf\xC3\xA9 \xE2\x82\xAC 12 \xF0\x9F\x98\x80 \xD0\x9F\xD1\x80\xD0\xB8 ok\n";
  std::vector<uint8_t> b;
  b.reserve(n);
  while (b.size() < n) b.push_back(static_cast<uint8_t>(piece[b.size() % piece.size()]));
  return b;
}

void BM_LooksLikeTextAscii(benchmark::State& state) {
  const auto body = ascii_body(kBodyBytes);
  for (auto _ : state) benchmark::DoNotOptimize(quarlin::looks_like_text(body, 0.9));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
}
BENCHMARK(BM_LooksLikeTextAscii);

void BM_LooksLikeTextMixedUtf8(benchmark::State& state) {
  const auto body = mixed_body(kBodyBytes);
  for (auto _ : state) benchmark::DoNotOptimize(quarlin::looks_like_text(body, 0.9));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
}
BENCHMARK(BM_LooksLikeTextMixedUtf8);

void BM_SanitizeUtf8Ascii(benchmark::State& state) {
  const auto body = ascii_body(kBodyBytes);
  for (auto _ : state) benchmark::DoNotOptimize(quarlin::sanitize_utf8(body));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
}
BENCHMARK(BM_SanitizeUtf8Ascii);

void BM_SanitizeUtf8MixedUtf8(benchmark::State& state) {
  const auto body = mixed_body(kBodyBytes);
  for (auto _ : state) benchmark::DoNotOptimize(quarlin::sanitize_utf8(body));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
}
BENCHMARK(BM_SanitizeUtf8MixedUtf8);

quarlin::HttpFlowsManager::Http typical_exchange() {
  quarlin::HttpFlowsManager::Http h =
      quarlin::testing::bench_exchange("/api/v1/orders?customer=12345&expand=items");
  for (int i = 0; i < 10; ++i) {
    h.requestHeaders.push_back({"X-Request-Header-" + std::to_string(i), "value-" + std::to_string(i * 7919)});
    h.responseHeaders.push_back({"X-Response-Header-" + std::to_string(i), "value-" + std::to_string(i * 104729)});
  }
  h.requestBody = ascii_body(1024);
  h.responseBody = ascii_body(1024);
  return h;
}

void BM_ToAccessLogJson(benchmark::State& state) {
  const auto h = typical_exchange();
  size_t bytes = 0;
  for (auto _ : state) {
    auto r = quarlin::to_access_log_json(h, -1);
    bytes = std::get<std::string>(r).size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["record_bytes"] = double(bytes);
}
BENCHMARK(BM_ToAccessLogJson)->Unit(benchmark::kMicrosecond);

// Bodies written the way the record writer meets them on a mirror port:
// JSON, plain text and HTML lines (as bench/make_capture.sh serves them),
// 200 B to 20 KiB, into one reused record buffer as the exchange handler
// does. Reports the body bytes written per second.
void BM_RecordBodiesOfTheMix(benchmark::State& state) {
  const std::string lines[] = {
      "{\"id\": 1234, \"name\": \"caf\xC3\xA9 order\", \"items\": [1, 2, 3], \"note\": \"plain text\"}\n",
      "The quick brown fox jumps over the lazy dog. 0123456789\n",
      "<p>Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln \xE2\x80\x93 <b>bold</b> &amp; plain</p>\n"};
  std::vector<quarlin::HttpFlowsManager::Http> exchanges;
  size_t bodyBytes = 0;
  for (size_t i = 0; i < 24; ++i) {
    quarlin::HttpFlowsManager::Http h = quarlin::testing::bench_exchange("/f.json");
    const size_t size = static_cast<size_t>(200 * std::pow(20480.0 / 200, i / 23.0));
    std::string body;
    while (body.size() < size) body += lines[i % 3];
    body.resize(size);
    while ((static_cast<unsigned char>(body.back()) & 0x80) != 0) body.pop_back();
    h.responseBody.assign(body.begin(), body.end());
    bodyBytes += body.size();
    exchanges.push_back(std::move(h));
  }
  quarlin::RecordBuffer record;
  for (auto _ : state) {
    for (const auto& h : exchanges) {
      record.clear();
      quarlin::BodyTextCounts request;
      quarlin::BodyTextCounts response;
      bool textsValid = true;
      benchmark::DoNotOptimize(
          quarlin::append_access_log_json(record, h, 0.9, request, response, textsValid));
      benchmark::DoNotOptimize(record.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bodyBytes));
}
BENCHMARK(BM_RecordBodiesOfTheMix)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
