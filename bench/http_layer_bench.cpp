// Speed of HTTP recognition: the method test that runs on every TCP payload
// sent to an HTTP port, and the full parse of a packet carrying a request
// head. Reports ns per operation and heap allocations per operation.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "http/http_request_layer.h"
#include "http/tcp_next_layer.h"
#include "net/packet.h"
#include "net/raw_packet.h"

// Counting replacements of the global operator new and delete. GCC sees the
// malloc/free pairing inlined into callers and warns of a mismatch that the
// replacement makes correct.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<long> gAllocations{0};
}  // namespace

void* operator new(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using quarlin::net::HttpRequestFirstLine;
using quarlin::net::HttpRequestLayer;

// A TLS ClientHello start: the first 0x20 byte is the session-id length at
// offset 43, so the method test reads a 43-byte token and answers
// HttpMethodUnknown without looking it up.
std::string tls_client_hello() {
  std::string p(517, '\x11');
  const unsigned char head[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xfc, 0x03, 0x03};
  std::memcpy(p.data(), head, sizeof(head));
  p[43] = 0x20;
  return p;
}

// 1460 bytes without any space: the whole payload is scanned.
std::string binary_without_space() { return std::string(1460, '\x7f'); }

// 1460 pseudo-random bytes (fixed seed): the usual non-HTTP payload, where
// a 0x20 byte turns up after a few hundred bytes at most.
std::string random_bytes() {
  std::string p(1460, '\0');
  uint32_t x = 2463534242u;
  for (auto& c : p) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return p;
}

void run_parse_method(benchmark::State& state, const std::string& payload) {
  const long before = gAllocations.load();
  for (auto _ : state) {
    auto method = HttpRequestFirstLine::parseMethod(payload.data(), payload.size(), nullptr);
    benchmark::DoNotOptimize(method);
  }
  state.counters["allocs/op"] =
      benchmark::Counter(static_cast<double>(gAllocations.load() - before) / static_cast<double>(state.iterations()));
}

void BM_ParseMethodTlsRecord(benchmark::State& state) { run_parse_method(state, tls_client_hello()); }
void BM_ParseMethodBinaryNoSpace(benchmark::State& state) { run_parse_method(state, binary_without_space()); }
void BM_ParseMethodRandomBytes(benchmark::State& state) { run_parse_method(state, random_bytes()); }
void BM_ParseMethodGet(benchmark::State& state) { run_parse_method(state, "GET / HTTP/1.1\r\n"); }

std::vector<uint8_t> request_frame() {
  const std::string head =
      "GET /api/v1/items?id=42 HTTP/1.1\r\n"
      "Host: shop.example.internal\r\n"
      "User-Agent: curl/7.88.1\r\n"
      "Accept: application/json\r\n"
      "Accept-Encoding: gzip, deflate\r\n"
      "Accept-Language: en-GB,en;q=0.9\r\n"
      "Connection: keep-alive\r\n"
      "Cookie: session=0123456789abcdef\r\n"
      "X-Request-Id: 7f4a2c1e-9b3d-4e5f-8a6b-1c2d3e4f5a6b\r\n"
      "Cache-Control: no-cache\r\n"
      "Referer: http://shop.example.internal/\r\n"
      "\r\n";
  std::vector<uint8_t> f(54 + head.size(), 0);
  const uint8_t eth[14] = {2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1, 0x08, 0x00};
  std::memcpy(f.data(), eth, 14);
  uint8_t* ip = f.data() + 14;
  const size_t total = 40 + head.size();
  ip[0] = 0x45;
  ip[2] = static_cast<uint8_t>(total >> 8);
  ip[3] = static_cast<uint8_t>(total);
  ip[8] = 64;
  ip[9] = 6;
  const uint8_t addrs[8] = {10, 0, 0, 1, 10, 0, 0, 2};
  std::memcpy(ip + 12, addrs, 8);
  uint8_t* tcp = ip + 20;
  tcp[0] = 0x9c;  // 40000
  tcp[1] = 0x40;
  tcp[3] = 80;
  tcp[12] = 5 << 4;
  tcp[13] = 0x18;
  std::memcpy(tcp + 20, head.data(), head.size());
  return f;
}

void BM_FullParseTenFieldRequest(benchmark::State& state) {
  quarlin::install_http_next_layer();
  const std::vector<uint8_t> frame = request_frame();
  timespec ts{1700000000, 0};
  quarlin::net::RawPacket raw(frame.data(), static_cast<int>(frame.size()), ts, false);
  quarlin::net::Packet packet(&raw);
  if (packet.getLayerOfType<HttpRequestLayer>() == nullptr ||
      packet.getLayerOfType<HttpRequestLayer>()->getFieldCount() != 11) {
    state.SkipWithError("the frame did not parse into a 10-field request");
    return;
  }
  const long before = gAllocations.load();
  for (auto _ : state) {
    packet.setRawPacket(&raw, false);
    benchmark::DoNotOptimize(packet.getLastLayer());
  }
  state.counters["allocs/op"] =
      benchmark::Counter(static_cast<double>(gAllocations.load() - before) / static_cast<double>(state.iterations()));
}

BENCHMARK(BM_ParseMethodTlsRecord);
BENCHMARK(BM_ParseMethodBinaryNoSpace);
BENCHMARK(BM_ParseMethodRandomBytes);
BENCHMARK(BM_ParseMethodGet);
BENCHMARK(BM_FullParseTenFieldRequest);

}  // namespace

BENCHMARK_MAIN();
