// capture_receive_bench: the capture thread's own cost per frame, timed.
//
//   capture_receive_bench [PCAP] [--workers N] [--frames F] [--batch B] [--read]
//
// Lays the frames of PCAP (default tests/data/replay_keepalive.pcap) out one
// per 4 KiB frame, as the AF_XDP UMEM holds them, and hands them, B at a time
// (default 1024, the sniffer's batch), to the worker pool's receive function
// until F frames (default 4,000,000) went through: the flow key, IP
// reassembly, the choice of queue and the copy into a queue's packet. N threads
// (default 1) empty the N queues and drop every packet, so the capture
// thread never waits for a worker. With --read they first read one byte of
// every cache line of each frame, as a worker does: the buffers the capture
// thread reuses then lie in the caches of the drains' CPUs, as they do in
// the product, and each line it copies into must be taken from there.
// Prints frames/s of the receive function
// alone (its thread's CPU time and the wall clock), the packets dropped at
// full queues (0 unless the drains fall behind) and the split over the
// queues. What the device's ring handling and the kernel cost comes on top;
// bench/replay/replay_bench.sh measures the whole path.
// Not a test: it never fails on a figure.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/packet_stats.h"
#include "capture/workers.h"
#include "net/pcap_file.h"

namespace quarlin {
namespace {

constexpr size_t kUmemFrame = 4096;

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

[[noreturn]] void usage() {
  std::fprintf(stderr, "usage: capture_receive_bench [PCAP] [--workers N] [--frames F] [--batch B] [--read]\n");
  std::exit(2);
}

int run(int argc, char** argv) {
  std::string path = QUARLIN_REPLAY_PCAP;
  size_t workers = 1, batch = 1024;
  bool read = false;
  uint64_t total = 4000000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> uint64_t {
      if (i + 1 >= argc) usage();
      return std::strtoull(argv[++i], nullptr, 10);
    };
    if (a == "--workers") workers = value();
    else if (a == "--frames") total = value();
    else if (a == "--batch") batch = value();
    else if (a == "--read") read = true;
    else if (!a.empty() && a[0] == '-') usage();
    else path = a;
  }
  if (workers == 0 || batch == 0 || total == 0) usage();

  std::vector<net::RawPacket> file;
  Error err = net::read_pcap_file(path, file);
  if (!err.Empty() || file.empty()) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), err.Empty() ? "no frames" : err.Text().c_str());
    return 1;
  }
  // One UMEM-like area; the batch lends RawPackets over it as the device does.
  std::vector<uint8_t> umem(file.size() * kUmemFrame);
  std::vector<int> lens(file.size());
  for (size_t i = 0; i < file.size(); ++i) {
    const size_t len = std::min<size_t>(static_cast<size_t>(file[i].getRawDataLen()), kUmemFrame);
    std::memcpy(umem.data() + i * kUmemFrame, file[i].getRawData(), len);
    lens[i] = static_cast<int>(len);
  }

  PacketStats stats;
  Workers pool(workers, {}, 65535, 1000, &stats, HttpFlowsManager::Handler());
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> readSum{0};  // what the drains read, so the reads stay
  std::vector<std::thread> drains;
  for (size_t w = 0; w < workers; ++w) {
    drains.emplace_back([&, w] {
      PacketQueue& q = *pool.Queues[w];
      uint64_t sum = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        RawPacket* p = q.Front();
        if (p == nullptr) continue;
        if (read) {
          const uint8_t* bytes = p->getRawData();
          for (int off = 0; off < p->getRawDataLen(); off += 64) sum += bytes[off];
        }
        q.Advance();
      }
      readSum.fetch_add(sum, std::memory_order_relaxed);
    });
  }

  std::vector<net::RawPacket> chunk(batch);
  for (net::RawPacket& p : chunk) p = net::RawPacket(nullptr, 0, timespec{}, false);
  uint64_t done = 0;
  size_t next = 0;
  const auto t0 = std::chrono::steady_clock::now();
  const double c0 = thread_cpu_seconds();
  while (done < total) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(batch, total - done));
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    for (size_t k = 0; k < n; ++k) {
      chunk[k].initWithRawData(umem.data() + next * kUmemFrame, lens[next], now, net::LINKTYPE_ETHERNET);
      if (++next == lens.size()) next = 0;
    }
    (void)pool.Receive(chunk.data(), n);
    done += n;
  }
  const double cpu = thread_cpu_seconds() - c0;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  stop.store(true);
  for (std::thread& t : drains) t.join();

  uint64_t dropped = 0;
  std::string split;
  for (const auto& q : pool.Queues) {
    dropped += q->Dropped.load();
    split += (split.empty() ? "" : "/") + std::to_string(q->Passed.load());
  }
  std::printf("result: frames=%llu workers=%zu batch=%zu frames_per_s_cpu=%.0f frames_per_s_wall=%.0f "
              "ns_per_frame=%.1f dropped=%llu skipped=%llu split=%s read=%s\n",
              static_cast<unsigned long long>(done), workers, batch, cpu > 0 ? done / cpu : 0.0,
              wall > 0 ? done / wall : 0.0, cpu * 1e9 / static_cast<double>(done),
              static_cast<unsigned long long>(dropped), static_cast<unsigned long long>(stats.SkippedPackets),
              split.c_str(), read ? "yes" : "no");
  return 0;
}

}  // namespace
}  // namespace quarlin

int main(int argc, char** argv) { return quarlin::run(argc, argv); }
