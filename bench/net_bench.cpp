// Packet library speed over real HTTP traffic (tests/data/net_http_curl.pcap):
// parse up to TCP, full parse, re-parse of one reused Packet, the flow hash,
// and the heap allocations a parse costs. Each iteration handles one frame;
// "frames/s" is the rate, "allocs/frame" counts operator new calls.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "net/hash.h"
#include "net/packet.h"
#include "net/pcap_file.h"

namespace {
std::atomic<long> heapAllocations{0};
}  // namespace

// Counting replacement of the global allocator; malloc/free pair correctly.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  heapAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n > 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace quarlin::net {
namespace {

std::vector<RawPacket>& frames() {
  static std::vector<RawPacket> all = [] {
    std::vector<RawPacket> v;
    Error e = read_pcap_file(std::string(QUARLIN_TEST_DATA_DIR) + "/net_http_curl.pcap", v);
    if (!e.Empty() || v.empty()) {
      std::fprintf(stderr, "cannot load the fixture: %s\n", e.what());
      std::abort();
    }
    return v;
  }();
  return all;
}

void report(benchmark::State& state, long allocationsBefore) {
  state.SetItemsProcessed(state.iterations());
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["allocs/frame"] =
      static_cast<double>(heapAllocations.load() - allocationsBefore) / static_cast<double>(state.iterations());
}

void BM_ParseUpToTcp(benchmark::State& state) {
  std::vector<RawPacket>& f = frames();
  size_t i = 0;
  long before = heapAllocations.load();
  for (auto _ : state) {
    Packet p(&f[i], TCP);
    benchmark::DoNotOptimize(p.getLastLayer());
    if (++i == f.size()) i = 0;
  }
  report(state, before);
}
BENCHMARK(BM_ParseUpToTcp);

void BM_FullParse(benchmark::State& state) {
  std::vector<RawPacket>& f = frames();
  size_t i = 0;
  long before = heapAllocations.load();
  for (auto _ : state) {
    Packet p(&f[i]);
    benchmark::DoNotOptimize(p.getLastLayer());
    if (++i == f.size()) i = 0;
  }
  report(state, before);
}
BENCHMARK(BM_FullParse);

void BM_ReparseReusedPacket(benchmark::State& state) {
  std::vector<RawPacket>& f = frames();
  size_t i = 0;
  Packet p(static_cast<RawPacket*>(nullptr));
  long before = heapAllocations.load();
  for (auto _ : state) {
    p.setRawPacket(&f[i], false);
    benchmark::DoNotOptimize(p.getLastLayer());
    if (++i == f.size()) i = 0;
  }
  report(state, before);
}
BENCHMARK(BM_ReparseReusedPacket);

// range(0): 0 = every frame, 4 = IPv4 frames only, 6 = IPv6 frames only.
void BM_Hash5Tuple(benchmark::State& state) {
  std::vector<RawPacket>& f = frames();
  std::vector<std::unique_ptr<Packet>> parsed;
  for (RawPacket& r : f) {
    auto p = std::make_unique<Packet>(&r, TCP);
    bool v6 = p->isPacketOfType(IPv6);
    if (state.range(0) == 0 || (state.range(0) == 6) == v6) parsed.push_back(std::move(p));
  }
  size_t i = 0;
  long before = heapAllocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(hash5Tuple(parsed[i].get()));
    if (++i == parsed.size()) i = 0;
  }
  report(state, before);
}
BENCHMARK(BM_Hash5Tuple)->Arg(0)->Arg(4)->Arg(6);

}  // namespace
}  // namespace quarlin::net

BENCHMARK_MAIN();
