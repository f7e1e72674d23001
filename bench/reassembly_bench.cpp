// Speed and memory of TCP stream reassembly.
//
//   BM_InOrderSegment/N: one in-order 1448-byte segment per iteration, round
//     robin over N open connections; the packet is parsed beforehand, as the
//     flow manager hands it over. Target: <= 100 ns per segment.
//   BM_SwappedSegments/N: each connection's segments arrive in swapped pairs,
//     so every other segment is kept (one copy) and released by the next.
//   BM_MemoryPerConnection: heap bytes per open connection without kept
//     segments (malloc's block header counted). Target: <= 512 bytes.
//   BM_IPv4FragmentPair: a 1480 + 120 byte datagram in two fragments, last
//     first, rebuilt and parsed up to TCP (no target; for reference).
#include <malloc.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "net/ip_reassembly.h"
#include "net/tcp_reassembly.h"
#include "reassembly_frames.h"

namespace {

std::atomic<int64_t> g_liveBytes{0};
constexpr int64_t kMallocHeader = 8;  // glibc's per-block size word

void* counted_alloc(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  g_liveBytes.fetch_add(static_cast<int64_t>(malloc_usable_size(p)) + kMallocHeader, std::memory_order_relaxed);
  return p;
}
void counted_free(void* p) {
  if (p == nullptr) return;
  g_liveBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)) + kMallocHeader, std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

void* operator new(size_t n) { return counted_alloc(n); }
void* operator new[](size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, size_t) noexcept { counted_free(p); }
void operator delete[](void* p, size_t) noexcept { counted_free(p); }

namespace {

using quarlin::net::TcpReassembly;
using quarlin::net::TcpStreamData;
namespace test = quarlin::net::test;

constexpr size_t kPayload = 1448;
constexpr size_t kSeqOffset = 14 + 20 + 4;  // Ethernet + IPv4, then the TCP sequence field

struct Sink {
  uint64_t bytes = 0;
};
void on_message(int8_t, const TcpStreamData& d, void* cookie) { static_cast<Sink*>(cookie)->bytes += d.getDataLength(); }

uint32_t seq_of(const test::Frame& f) {
  const uint8_t* p = f.bytes.data() + kSeqOffset;
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
void set_seq(test::Frame& f, uint32_t seq) {
  // The packet's layers point into these bytes, so the next call sees it.
  uint8_t* p = f.bytes.data() + kSeqOffset;
  p[0] = uint8_t(seq >> 24);
  p[1] = uint8_t(seq >> 16);
  p[2] = uint8_t(seq >> 8);
  p[3] = uint8_t(seq);
}

// One client frame per connection: 10.x.y.z:port -> 10.255.0.1:80.
std::vector<std::unique_ptr<test::Frame>> make_frames(size_t connections, size_t perConnection) {
  static std::vector<std::string> addrs;  // Endpoint keeps a pointer to the text
  addrs.clear();
  addrs.reserve(connections);
  std::vector<std::unique_ptr<test::Frame>> frames;
  const std::string payload(kPayload, 'x');
  for (size_t c = 0; c < connections; ++c) {
    addrs.push_back("10." + std::to_string((c >> 16) & 0xFF) + "." + std::to_string((c >> 8) & 0xFF) + "." +
                    std::to_string(c & 0xFF));
    for (size_t k = 0; k < perConnection; ++k) {
      frames.push_back(std::make_unique<test::Frame>(test::tcp_frame(
          {addrs.back().c_str(), static_cast<uint16_t>(1024 + c % 60000)}, {"10.255.0.1", 80},
          static_cast<uint32_t>(1000 + k * kPayload), test::kAck | test::kPsh, payload)));
    }
  }
  return frames;
}

// Points a frame at connection c (source 10.x.y.z:port) with sequence seq.
void aim(test::Frame& f, size_t c, uint32_t seq) {
  uint8_t* ip = f.bytes.data() + 14;
  ip[12] = 10;
  ip[13] = uint8_t(c >> 16);
  ip[14] = uint8_t(c >> 8);
  ip[15] = uint8_t(c);
  uint8_t* tcp = ip + 20;
  const uint16_t port = static_cast<uint16_t>(1024 + c % 60000);
  tcp[0] = uint8_t(port >> 8);
  tcp[1] = uint8_t(port);
  set_seq(f, seq);
}

// The packet is hot (just parsed, as in the flow manager); the connection is
// one of n, visited round robin, so with many connections its state is cold.
void BM_InOrderSegment(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  Sink sink;
  TcpReassembly r(&on_message, &sink);
  auto frames = make_frames(1, 1);
  test::Frame& f = *frames[0];
  std::vector<uint32_t> nextSeq(n, 1000);
  for (size_t c = 0; c < n; ++c) {
    aim(f, c, nextSeq[c]);
    r.reassemblePacket(f.packet);  // opens the connection
    nextSeq[c] += kPayload;
  }
  size_t c = 0;
  for (auto _ : state) {
    aim(f, c, nextSeq[c]);
    benchmark::DoNotOptimize(r.reassemblePacket(f.packet));
    nextSeq[c] += kPayload;
    if (++c == n) c = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["segments/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  if (sink.bytes != kPayload * (n + state.iterations())) state.SkipWithError("bytes lost");
}
BENCHMARK(BM_InOrderSegment)->Arg(1)->Arg(1000)->Arg(100000);

void BM_SwappedSegments(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  auto frames = make_frames(n, 3);  // 0: opens the side; 1, 2: swapped pair
  Sink sink;
  TcpReassembly r(&on_message, &sink);
  for (size_t c = 0; c < n; ++c) r.reassemblePacket(frames[3 * c]->packet);
  size_t c = 0;
  for (auto _ : state) {
    test::Frame& first = *frames[3 * c + 1];
    test::Frame& second = *frames[3 * c + 2];
    benchmark::DoNotOptimize(r.reassemblePacket(second.packet));  // ahead: kept
    benchmark::DoNotOptimize(r.reassemblePacket(first.packet));   // fills the gap, releases it
    set_seq(first, seq_of(first) + 2 * kPayload);
    set_seq(second, seq_of(second) + 2 * kPayload);
    if (++c == n) c = 0;
  }
  state.SetItemsProcessed(2 * state.iterations());
  state.counters["segments/s"] =
      benchmark::Counter(static_cast<double>(2 * state.iterations()), benchmark::Counter::kIsRate);
  if (sink.bytes == 0) state.SkipWithError("nothing delivered");
}
BENCHMARK(BM_SwappedSegments)->Arg(1)->Arg(1000);

void BM_MemoryPerConnection(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  auto frames = make_frames(n, 1);
  double perConnection = 0;
  for (auto _ : state) {
    Sink sink;
    const int64_t before = g_liveBytes.load();
    {
      TcpReassembly r(&on_message, &sink);
      for (auto& f : frames) r.reassemblePacket(f->packet);
      perConnection = static_cast<double>(g_liveBytes.load() - before) / static_cast<double>(n);
      if (r.getConnectionInformation().size() != n) state.SkipWithError("connections merged");
    }
  }
  state.counters["bytes/connection"] = perConnection;
}
BENCHMARK(BM_MemoryPerConnection)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

// A fragment of a TCP segment: the first carries the TCP header.
test::Bytes v4_fragment(uint16_t id, uint32_t offset, size_t len, bool more) {
  test::Bytes f = test::ethernet(false);
  test::Bytes ip = test::ipv4_header("192.0.2.1", "192.0.2.2", 6, len, id,
                                     static_cast<uint16_t>((more ? 0x2000 : 0) | (offset / 8)));
  f.insert(f.end(), ip.begin(), ip.end());
  if (offset == 0) {
    test::Bytes tcp = test::tcp_header(1000, 80, 1, test::kAck);
    f.insert(f.end(), tcp.begin(), tcp.end());
  }
  f.resize(14 + 20 + len, 'x');
  return f;
}

void BM_IPv4FragmentPair(benchmark::State& state) {
  quarlin::net::IPReassembly r;
  test::Frame first(v4_fragment(1, 0, 1480, true));
  test::Frame last(v4_fragment(1, 1480, 120, false));
  uint64_t whole = 0;
  for (auto _ : state) {
    quarlin::net::IPReassembly::ReassemblyStatus status;
    r.processPacket(&last.packet, status, quarlin::net::TCP);
    std::unique_ptr<quarlin::net::Packet> p(r.processPacket(&first.packet, status, quarlin::net::TCP));
    whole += p != nullptr;
  }
  state.SetItemsProcessed(2 * state.iterations());
  state.counters["fragments/s"] =
      benchmark::Counter(static_cast<double>(2 * state.iterations()), benchmark::Counter::kIsRate);
  if (whole != static_cast<uint64_t>(state.iterations())) state.SkipWithError("not reassembled");
}
BENCHMARK(BM_IPv4FragmentPair);

}  // namespace

BENCHMARK_MAIN();
