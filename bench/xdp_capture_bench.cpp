// Capture throughput: frames/s that SnifferXDP::Run hands to a handler that
// only counts, from an AF_PACKET sender in the peer namespace of a
// single-queue veth pair, in SKB and driver mode, unpaced and paced at
// 1 M frames/s of 64 bytes. Prints frames/s, loss and the drop counters.
// Needs root; the namespaces are made here and removed at the end.
//
//   xdp_capture_bench [frames per run, default 2000000] [sending threads, default 1 2 4]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "af_packet_sender.h"
#include "bpf/xsk_def_common.h"
#include "capture/sniffer_xdp.h"
#include "capture/xsk_metrics.h"
#include "netns.h"

namespace {

using quarlin::SnifferXDP;
using quarlin::net::RawPacket;
using Config = quarlin::net::XdpDevice::XdpDeviceConfiguration;

struct Outcome {
  uint64_t sent = 0;
  uint64_t received = 0;
  double seconds = 0;
  quarlin::net::XdpDevice::XdpDeviceStats stats{};
  uint64_t metrics[XSK_METRIC_COUNT] = {};
};

Outcome run_once(const quarlin::testing::VethPair& veth, int mode, uint64_t frames, double rate, int senders) {
  Outcome out;
  std::atomic<uint64_t> received{0};
  std::atomic<int64_t> lastNs{0};
  SnifferXDP sniffer(veth.ifA);
  sniffer.AttachMode = mode;
  sniffer.PacketHandler = [&](RawPacket*, size_t count) {
    received.fetch_add(count, std::memory_order_relaxed);
    lastNs.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    return quarlin::Error();
  };
  quarlin::Error runError;
  std::thread capture = quarlin::testing::start_in(veth.nsA, [&] { runError = sniffer.Run(); });
  bool attached = false;
  quarlin::testing::run_in(veth.nsA, [&] { attached = quarlin::testing::wait_for_xdp_program(veth.ifA, 3000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!attached) {
    std::fprintf(stderr, "program did not attach\n");
    sniffer.Stop();
    capture.join();
    return out;
  }

  const auto frame = quarlin::testing::udp_frame("10.91.0.2", "10.91.0.1", 64);
  // One sending thread cannot fill a veth: each xmit also runs the peer's
  // receive path on that thread. Several senders share the frames and the rate.
  const int64_t startNs = std::chrono::steady_clock::now().time_since_epoch().count();
  std::atomic<uint64_t> sent{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < senders; i++) {
    threads.push_back(quarlin::testing::start_in(veth.nsB, [&, i] {
      quarlin::bench::AfPacketSender sender;
      const std::string err = sender.Open(veth.ifB);
      if (!err.empty()) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return;
      }
      const uint64_t share = frames / senders + (static_cast<uint64_t>(i) < frames % senders ? 1 : 0);
      sent.fetch_add(sender.Send(frame, share, rate / senders));
    }));
  }
  for (std::thread& t : threads) t.join();
  out.sent = sent.load();
  // Wait until the receiver has been quiet for 200 ms.
  for (;;) {
    const uint64_t before = received.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (received.load() == before) break;
  }
  sniffer.Stop();
  capture.join();
  out.received = received.load();
  out.seconds = (lastNs.load() - startNs) / 1e9;
  out.stats = sniffer.Device.getStatistics();
  for (uint32_t k = 1; k < XSK_METRIC_COUNT; k++) {
    auto r = sniffer.GetMetric(k);
    if (r.index() == 1) out.metrics[k] = std::get<1>(r);
  }
  if (!runError.Empty()) std::fprintf(stderr, "Run: %s\n", runError.what());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t frames = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2000000;
  quarlin::testing::VethPair veth(std::vector<quarlin::testing::VethPair::Address>{{"10.91.0.1/24", "10.91.0.2/24"}});
  if (!veth.ok()) {
    std::fprintf(stderr, "%s\n", veth.error.c_str());
    return 1;
  }
  std::vector<int> senderCounts = {1, 2, 4};
  if (argc > 2) senderCounts = {std::atoi(argv[2]) > 0 ? std::atoi(argv[2]) : 1};
  std::printf("%-6s %-7s %-10s %10s %10s %8s %12s %10s %10s %10s %10s\n", "mode", "senders", "target/s", "sent", "received",
              "loss%", "received/s", "ringFull", "fillEmpty", "Redirect", "BadRedir");
  for (int mode : {Config::SkbMode, Config::DriverMode}) {
    for (int senders : senderCounts) {
    for (double rate : {0.0, 1e6}) {
      Outcome o = run_once(veth, mode, frames, rate, senders);
      const double loss = o.sent ? 100.0 * (double(o.sent) - double(o.received)) / double(o.sent) : 0;
      std::printf("%-6s %-7d %-10s %10llu %10llu %8.3f %12.0f %10llu %10llu %10llu %10llu\n",
                  mode == Config::SkbMode ? "skb" : "driver", senders, rate > 0 ? "1000000" : "max",
                  static_cast<unsigned long long>(o.sent), static_cast<unsigned long long>(o.received), loss,
                  o.seconds > 0 ? o.received / o.seconds : 0.0,
                  static_cast<unsigned long long>(o.stats.rxDroppedRxRingFullPackets),
                  static_cast<unsigned long long>(o.stats.rxDroppedFillRingPackets),
                  static_cast<unsigned long long>(o.metrics[XSK_METRIC_REDIRECTED]),
                  static_cast<unsigned long long>(o.metrics[XSK_METRIC_BAD_REDIRECT]));
      std::fflush(stdout);
    }
    }
  }
  return 0;
}
