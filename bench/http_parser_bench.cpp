// Speed of the HTTP parser.
//
//   GetExchange*: a GET with 10 request and 10 response fields and a 1 KiB
//     Content-Length body, one block per direction, span not sampled.
//     Target: <= 3 us per exchange on one core.
//   ChunkedBody: a 1 MiB chunked response body in 1460-byte blocks.
//     Target: >= 1 GB/s.
//
// The exchanges run through the test driver that plays the flow manager's
// part (direction change, tmpbuf, parse loop, delivery, reset), so the
// figures include what one exchange costs the parse loop, Reset included.
// RecordReset shows what Reset alone costs (a time-based UUID per exchange).
// LargeHeadInPieces: a 1 MiB head in 1460-byte blocks, searched once.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "http/tcp_next_layer.h"
#include "net/packet.h"
#include "net/raw_packet.h"
#include "otel/telemetry_testing.h"
#include "parser_driver.h"

namespace quarlin {
namespace {

using Http = HttpFlowsManager::Http;

std::string get_request() {
  std::string r = "GET /api/v1/items?id=12345&view=full HTTP/1.1\r\n";
  const char* fields[10] = {"Host: shop.example.test",
                            "User-Agent: Mozilla/5.0 (X11; Linux x86_64) Gecko/20100101 Firefox/120.0",
                            "Accept: application/json, text/plain, */*",
                            "Accept-Language: en-US,en;q=0.5",
                            "Accept-Encoding: gzip, deflate, br",
                            "Referer: https://shop.example.test/items",
                            "Cookie: session=0123456789abcdef0123456789abcdef; theme=dark",
                            "Connection: keep-alive",
                            "X-Request-Id: 6f1c2a9e-3b7d-4e11-9a2b-5c8d7e6f1a2b",
                            "Cache-Control: no-cache"};
  for (const char* f : fields) r.append(f).append("\r\n");
  return r + "\r\n";
}

std::string get_response() {
  std::string r = "HTTP/1.1 200 OK\r\n";
  const char* fields[10] = {"Date: Wed, 16 Dec 2026 05:00:00 GMT",
                            "Server: nginx/1.22.1",
                            "Content-Type: application/json; charset=utf-8",
                            "Content-Length: 1024",
                            "Connection: keep-alive",
                            "Cache-Control: private, max-age=0",
                            "ETag: \"5f3e-1a2b3c4d\"",
                            "Vary: Accept-Encoding",
                            "X-Frame-Options: SAMEORIGIN",
                            "Strict-Transport-Security: max-age=31536000"};
  for (const char* f : fields) r.append(f).append("\r\n");
  return r + "\r\n" + std::string(1024, 'j');
}

// A parsed Ethernet/IPv4/TCP packet carrying `payload`, as the worker hands
// it to the flow manager.
struct Frame {
  Frame(uint16_t sport, uint16_t dport, const std::string& payload) {
    install_http_next_layer();
    bytes.assign(54, 0);
    bytes[12] = 0x08;
    uint8_t* ip = bytes.data() + 14;
    ip[0] = 0x45;
    const uint16_t total = htons(static_cast<uint16_t>(40 + payload.size()));
    std::memcpy(ip + 2, &total, 2);
    ip[8] = 64;
    ip[9] = 6;
    inet_pton(AF_INET, sport == 80 ? "10.0.0.2" : "10.0.0.1", ip + 12);
    inet_pton(AF_INET, sport == 80 ? "10.0.0.1" : "10.0.0.2", ip + 16);
    const uint16_t s = htons(sport), d = htons(dport);
    std::memcpy(ip + 20, &s, 2);
    std::memcpy(ip + 22, &d, 2);
    ip[32] = 5 << 4;
    ip[33] = 0x18;
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    raw = std::make_unique<net::RawPacket>(bytes.data(), static_cast<int>(bytes.size()), timespec{}, false);
    packet = std::make_unique<net::Packet>(raw.get());
  }
  std::string_view payload() const {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()) + 54, bytes.size() - 54);
  }
  std::vector<uint8_t> bytes;
  std::unique_ptr<net::RawPacket> raw;
  std::unique_ptr<net::Packet> packet;
};

void run_exchanges(benchmark::State& state, bool withPackets) {
  ScopedTestTracer tracer(0.0);  // spans not sampled
  Frame request(40000, 80, get_request());
  Frame response(80, 40000, get_response());
  testing::ParserDriver d;
  d.keepDeliveries = false;
  for (auto _ : state) {
    d.Feed(true, request.payload(), withPackets ? request.packet.get() : nullptr);
    d.Feed(false, response.payload(), withPackets ? response.packet.get() : nullptr);
  }
  if (!d.errors.empty() || d.deliveries != static_cast<int>(state.iterations())) {
    state.SkipWithError("exchange not completed");
  }
  state.SetItemsProcessed(state.iterations());
}

// Header blocks read through the layers the packet library made for the fed
// packets (the flow manager's case).
void BM_GetExchangeWithPackets(benchmark::State& state) { run_exchanges(state, true); }
// Header blocks read through layers of the parser's own.
void BM_GetExchangeOwnLayers(benchmark::State& state) { run_exchanges(state, false); }

void BM_RecordReset(benchmark::State& state) {
  ScopedTestTracer tracer(0.0);
  Http r;
  for (auto _ : state) {
    r.Reset();
    benchmark::DoNotOptimize(r.id);
  }
}

void BM_ChunkedBody(benchmark::State& state) {
  ScopedTestTracer tracer(0.0);
  const size_t chunkSize = static_cast<size_t>(state.range(0));
  constexpr size_t kBody = 1 << 20;
  std::string stream = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const size_t headSize = stream.size();
  char line[16];
  for (size_t sent = 0; sent < kBody; sent += chunkSize) {
    std::snprintf(line, sizeof line, "%zx\r\n", chunkSize);
    stream.append(line).append(chunkSize, 'c').append("\r\n");
  }
  stream += "0\r\n\r\n";
  testing::ParserDriver d;
  for (auto _ : state) {
    d.Feed(true, "GET /big HTTP/1.1\r\n\r\n");
    for (size_t at = 0; at < stream.size(); at += 1460) {
      d.Feed(false, std::string_view(stream).substr(at, 1460));
    }
    if (d.delivered.size() != 1 || d.delivered[0].responseBody.size() != kBody) {
      state.SkipWithError("body not complete");
      break;
    }
    d.delivered.clear();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (stream.size() - headSize)));
}

// A 1 MiB request head (one long cookie) arriving in 1460-byte blocks: the
// search for its end must not start over at every block.
void BM_LargeHeadInPieces(benchmark::State& state) {
  ScopedTestTracer tracer(0.0);
  const std::string head = "GET / HTTP/1.1\r\nCookie: " + std::string(1 << 20, 'k') + "\r\n\r\n";
  testing::ParserDriver d;
  d.keepDeliveries = false;
  for (auto _ : state) {
    for (size_t at = 0; at < head.size(); at += 1460) {
      d.Feed(true, std::string_view(head).substr(at, 1460));
    }
    if (d.record.state != Http::REQ_BODY_COMPLETE) {  // a GET ends at its head
      state.SkipWithError("head not parsed");
      break;
    }
    d.record.Reset();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * head.size()));
}

BENCHMARK(BM_GetExchangeWithPackets);
BENCHMARK(BM_GetExchangeOwnLayers);
BENCHMARK(BM_RecordReset);
BENCHMARK(BM_LargeHeadInPieces);
BENCHMARK(BM_ChunkedBody)->Arg(1024)->Arg(8192)->Arg(65536);

}  // namespace
}  // namespace quarlin

BENCHMARK_MAIN();
