// Speed of the packet-to-exchange pipeline of one worker: a capture of 1000
// small keep-alive exchanges (curl against nginx, one connection) replayed
// through the harness with one flow manager, handler doing nothing, spans
// not sampled. Each frame is parsed in full as the worker does, hashed to
// its manager and fed.
//
// Targets, one core: >= 1.5 M frames/s and >= 200 k exchanges/s.
//
//   Pipeline: parse + hash + flow manager (what a worker does per packet).
//   FlowManagerOnly: frames parsed beforehand; the manager's share alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "capture/captured_packet.h"
#include "flow_harness.h"
#include "net/hash.h"

namespace quarlin {
namespace {

using testing::FlowHarness;

const std::vector<net::RawPacket>& frames() {
  static const std::vector<net::RawPacket> all = [] {
    std::vector<net::RawPacket> v;
    const std::string path = std::string(QUARLIN_TEST_DATA_DIR) + "/flows_bench_keepalive.pcap";
    Error err = FlowHarness::ReadPcap(path, v);
    if (!err.Empty()) std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), err.what());
    return v;
  }();
  return all;
}

void report(benchmark::State& state, uint64_t frameCount, uint64_t exchanges) {
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frameCount), benchmark::Counter::kIsRate);
  state.counters["exchanges/s"] = benchmark::Counter(static_cast<double>(exchanges), benchmark::Counter::kIsRate);
}

void BM_Pipeline(benchmark::State& state) {
  std::vector<net::RawPacket> all = frames();
  uint64_t frameCount = 0, exchanges = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto h = std::make_unique<FlowHarness>(1, false);
    state.ResumeTiming();
    h->Feed(all);
    frameCount += h->frames;
    exchanges += h->delivered;
    state.PauseTiming();
    h.reset();
    state.ResumeTiming();
  }
  report(state, frameCount, exchanges);
}
BENCHMARK(BM_Pipeline)->Unit(benchmark::kMillisecond);

void BM_FlowManagerOnly(benchmark::State& state) {
  std::vector<net::RawPacket> all = frames();
  std::vector<std::unique_ptr<Packet>> parsed;
  for (auto& f : all) parsed.push_back(std::make_unique<Packet>(&f, net::UnknownProtocol));
  uint64_t frameCount = 0, exchanges = 0;
  for (auto _ : state) {
    state.PauseTiming();
    uint64_t delivered = 0;
    auto manager = std::make_unique<HttpFlowsManager>();
    manager->SetHandler([&delivered](const HttpFlowsManager::Http&) {
      ++delivered;
      return Error();
    });
    state.ResumeTiming();
    for (auto& p : parsed) (void)manager->OnPacket(p.get(), 0);
    state.PauseTiming();
    manager.reset();
    state.ResumeTiming();
    frameCount += parsed.size();
    exchanges += delivered;
  }
  report(state, frameCount, exchanges);
}
BENCHMARK(BM_FlowManagerOnly)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarlin

BENCHMARK_MAIN();
