// pcap_pipeline: the worker path of the product over a capture file, timed.
//
//   pcap_pipeline PCAP [--workers N] [--repeat R] [--queue-size Q] [--pool]
//                 [--no-export] [--records PATH]
//
// Reads every frame of PCAP into memory, then runs them through what the
// product does after the capture device: the pool's receive function (packet
// wrapper up to TCP, IP reassembly, distribution by the flow hash, the copy
// into a worker queue), the worker's full parse and packet counters, the
// worker's HTTP flow manager, and the exchange handler making the JSON
// record (no Kafka producer). At the end the flow managers are destroyed, so
// the exchanges they still hold are delivered and counted too.
//
// With one worker (the default) everything runs on the calling thread: a
// batch of 64 frames goes through the receive function, then the worker
// steps run over the queued packets; that is the cost of one worker on one
// core. With N > 1 (or --pool) the pool's own N worker threads run while the
// calling thread feeds the batches, as the capture loop does, waiting while a
// queue lacks room for a batch so that no packet is dropped.
//
// Prints one line per run and a last "result:" line of key=value pairs:
// frames/s, exchanges/s (exchanges handed to the handler), records (records
// made), the peak resident memory, the memory of the frames read, the memory
// of the frames the queues still hold at the end (queue_slots_mib; none once
// they are drained), and the rest ("beyond": the queues' buffers among it).
// With --repeat R the result is the fastest run. --no-export replaces the
// exchange handler by a counter, which shows what the export path costs.
// A pool run's line also gives the time until the calling thread had fed the
// last batch: when it is close to the run's time, the feeding (the capture
// thread's share) is the limit, not the workers.
// Besides the wall-clock rates, cpu_seconds is the CPU time the process used
// in the run (idle workers polling included), which a busy machine disturbs
// less than the wall clock. Not a test: it never fails on a figure.
//
// --records PATH turns verbose logging on and sends the log to the file
// PATH, so that the handler's debug line of every record made lands there
// (for comparing the records of two builds over one capture; the ids and
// times differ from run to run). The figures of such a run include the
// logging and do not count.
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/captured_packet.h"
#include "capture/packet_stats.h"
#include "capture/workers.h"
#include "core/log.h"
#include "export/exchange_handler.h"
#include "export/kafka.h"
#include "net/pcap_file.h"
#include "net/protocol_type.h"

namespace quarlin {
namespace {

constexpr size_t kBatch = 64;  // frames per receive call, as the capture loop takes them

struct Options {
  std::string path;
  size_t workers = 1;
  size_t repeat = 1;
  size_t queueSize = 65535;  // the product's default
  bool pool = false;
  bool exportRecords = true;  // --no-export: the handler only counts
  std::string recordsPath;    // --records: the log file that gets the records
};

void usage() {
  std::fprintf(stderr,
               "usage: pcap_pipeline PCAP [--workers N] [--repeat R] [--queue-size Q] [--pool] "
               "[--no-export] [--records PATH]\n");
  std::exit(2);
}

bool parse_count(const char* text, size_t& out) {
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0' || v == 0 || v > 1000000) return false;
  out = static_cast<size_t>(v);
  return true;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](size_t& out) {
      if (i + 1 >= argc || !parse_count(argv[++i], out)) usage();
    };
    if (a == "--workers") {
      value(o.workers);
    } else if (a == "--repeat") {
      value(o.repeat);
    } else if (a == "--queue-size") {
      value(o.queueSize);
      if (o.queueSize < kBatch + 1) usage();
    } else if (a == "--pool") {
      o.pool = true;
    } else if (a == "--no-export") {
      o.exportRecords = false;
    } else if (a == "--records") {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') usage();
      o.recordsPath = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      usage();
    } else if (o.path.empty()) {
      o.path = a;
    } else {
      usage();
    }
  }
  if (o.path.empty()) usage();
  return o;
}

double mib(double bytes) { return bytes / (1024.0 * 1024.0); }

// Resident memory now, from /proc/self/statm.
double rss_bytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

double peak_rss_bytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) * 1024.0;
}

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct RunResult {
  double seconds = 0;
  double feedSeconds = 0;  // pool runs: until the last batch was queued
  double cpuSeconds = 0;
  uint64_t frames = 0;
  uint64_t exchanges = 0;
  uint64_t records = 0;
  uint64_t dropped = 0;
  double slotBytes = 0;  // frames the queues still held at the end
  std::string perQueue;  // packets placed in each queue: how evenly they spread
};

size_t room(const PacketQueue& q) {
  const size_t w = q.WriteIndex.load(std::memory_order_relaxed);
  const size_t r = q.ReadIndex.load(std::memory_order_acquire);
  return (r + q.Capacity - w - 1) % q.Capacity;
}

// Bytes of the frames the queue still holds (published, not yet consumed).
// The buffers of packets already consumed hold no frame of the run: they
// count as what the queue costs beyond the frames.
size_t held_bytes(const PacketQueue& q) {
  size_t bytes = 0;
  const size_t w = q.WriteIndex.load(std::memory_order_acquire);
  for (size_t i = q.ReadIndex.load(std::memory_order_acquire); i != w; i = (i + 1) % q.Capacity) {
    bytes += static_cast<size_t>(std::max(q.Entries[i].Packet->getRawDataLen(), 0));
  }
  return bytes;
}

RunResult run(std::vector<net::RawPacket>& frames, const Options& o) {
  std::unique_ptr<Kafka> kafka;  // no producer: records are made and counted
  std::mutex exchangeMutex;
  std::atomic<uint64_t> resultsCount{0};
  std::atomic<uint64_t> invalidText{0};
  std::atomic<uint64_t> delivered{0};
  const HttpFlowsManager::Handler exporter =
      make_exchange_handler(kafka, exchangeMutex, resultsCount, &invalidText);
  const bool exportRecords = o.exportRecords;
  const HttpFlowsManager::Handler handler = [&exporter, &delivered,
                                             exportRecords](const HttpFlowsManager::Http& h) {
    delivered.fetch_add(1, std::memory_order_relaxed);
    return exportRecords ? exporter(h) : Error();
  };
  PacketStats stats;
  const bool threaded = o.pool || o.workers > 1;
  auto pool = std::make_unique<Workers>(o.workers, std::vector<Sniffer*>{}, o.queueSize, 1000,
                                        &stats, handler);
  RunResult r;
  const double cpuStart = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  if (threaded) {
    pool->Dispatch();
    for (size_t i = 0; i < frames.size(); i += kBatch) {
      for (const auto& q : pool->Queues) {
        while (room(*q) < kBatch) std::this_thread::yield();
      }
      (void)pool->Receive(frames.data() + i, std::min(kBatch, frames.size() - i));
    }
    r.feedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const auto& q : pool->Queues) {
      while (q->ReadIndex.load(std::memory_order_acquire) !=
             q->WriteIndex.load(std::memory_order_relaxed)) {
        std::this_thread::yield();
      }
    }
    pool->StopRequested.store(true);
  } else {
    PacketQueue& queue = *pool->Queues[0];
    HttpFlowsManager& manager = pool->FlowManagers[0];
    for (size_t i = 0; i < frames.size(); i += kBatch) {
      (void)pool->Receive(frames.data() + i, std::min(kBatch, frames.size() - i));
      while (RawPacket* raw = queue.Front()) {
        pool->ProcessPacket(0, raw, queue.FrontKey());
        queue.Advance();
      }
      (void)manager.Cleanup();
    }
  }
  for (const auto& q : pool->Queues) {
    r.dropped += q->Dropped.load();
    r.perQueue += (r.perQueue.empty() ? "" : "/") + std::to_string(q->Passed.load());
    r.slotBytes += static_cast<double>(held_bytes(*q));
  }
  // The end of the run as in the pool's destruction: the threads joined, then
  // the flow managers deliver what they still hold. The queues' slot
  // arrays, freed after the clock stops, are start-up and shutdown work.
  pool->Threads.clear();
  pool->FlowManagers.clear();
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.cpuSeconds = cpu_seconds() - cpuStart;
  pool.reset();
  r.frames = frames.size();
  r.exchanges = delivered.load();
  r.records = resultsCount.load();
  return r;
}

}  // namespace
}  // namespace quarlin

int main(int argc, char** argv) {
  using namespace quarlin;
  const Options o = parse(argc, argv);
  if (!o.recordsPath.empty()) {
    Error logged = Log::Instance()->SetFile(o.recordsPath, 0, 1);
    if (!logged.Empty()) {
      std::fprintf(stderr, "pcap_pipeline: %s: %s\n", o.recordsPath.c_str(), logged.what());
      return 1;
    }
    verbose = true;
  }
  const double before = rss_bytes();
  std::vector<net::RawPacket> frames;
  Error err = net::read_pcap_file(o.path, frames);
  if (!err.Empty()) {
    std::fprintf(stderr, "pcap_pipeline: %s: %s\n", o.path.c_str(), err.what());
    return 1;
  }
  if (frames.empty()) {
    std::fprintf(stderr, "pcap_pipeline: %s holds no frames\n", o.path.c_str());
    return 1;
  }
  const double framesBytes = std::max(0.0, rss_bytes() - before);
  const bool threaded = o.pool || o.workers > 1;
  std::printf("pcap_pipeline: %s: %zu frames (%.1f MiB resident), %zu worker%s (%s)\n",
              o.path.c_str(), frames.size(), mib(framesBytes), o.workers,
              o.workers == 1 ? "" : "s", threaded ? "pool threads" : "inline, one thread");
  RunResult best;
  for (size_t i = 0; i < o.repeat; ++i) {
    const RunResult r = run(frames, o);
    std::printf("run %zu: %.3f s (cpu %.3f s, fed in %.3f s), %.0f frames/s, %.0f exchanges/s, %llu exchanges, "
                "%llu records, %llu dropped, queued %s\n",
                i + 1, r.seconds, r.cpuSeconds, r.feedSeconds, r.frames / r.seconds, r.exchanges / r.seconds,
                static_cast<unsigned long long>(r.exchanges), static_cast<unsigned long long>(r.records),
                static_cast<unsigned long long>(r.dropped), r.perQueue.c_str());
    std::fflush(stdout);
    if (i == 0 || r.seconds < best.seconds) best = r;
  }
  const double peak = peak_rss_bytes();
  const double beyond = std::max(0.0, peak - before - framesBytes - best.slotBytes);
  std::printf("result: workers=%zu frames=%llu seconds=%.3f cpu_seconds=%.3f frames/s=%.0f "
              "exchanges/s=%.0f "
              "exchanges=%llu records=%llu dropped=%llu peak_rss_mib=%.1f frames_mib=%.1f "
              "queue_slots_mib=%.1f beyond_frames_mib=%.1f\n",
              o.workers, static_cast<unsigned long long>(best.frames), best.seconds,
              best.cpuSeconds, best.frames / best.seconds, best.exchanges / best.seconds,
              static_cast<unsigned long long>(best.exchanges), static_cast<unsigned long long>(best.records),
              static_cast<unsigned long long>(best.dropped), mib(peak), mib(framesBytes),
              mib(best.slotBytes), mib(beyond));
  return 0;
}
