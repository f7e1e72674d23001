#include "capture/workers.h"

#include <algorithm>
#include <ctime>
#include <future>
#include <string>

#include "net/flow_key.h"
#include "net/hash.h"
#include "net/tcp_layer.h"

namespace quarlin {
namespace {

// Flows across all workers; keeps a flood of new connections from taking the
// host's memory (about 1.5 KB a flow).
constexpr size_t kMaxFlowsAllWorkers = 1000000;

// Polls of an empty queue before an idle worker sleeps (a few microseconds).
constexpr int kIdleSpins = 64;

// Frames ahead of the one being read whose bytes are prefetched (all of
// them are copied).
constexpr size_t kPrefetchAhead = 2;

// Frames of a batch after which the staged packets are published, so that a
// worker starts on a long batch before the capture thread has finished it.
constexpr size_t kPublishEvery = 64;

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

void count_skipped(PacketStats* stats) {
  if (stats != nullptr) ++stats->SkippedPackets;
}

// One bit per layer kind below 32 present in the packet's chain (bit k for
// kind k); the kinds the worker counts are all below 32.
uint32_t layer_kinds(const Packet& p) {
  uint32_t kinds = 0;
  for (const net::Layer* l = p.getFirstLayer(); l != nullptr; l = l->getNextLayer()) {
    const net::ProtocolType kind = l->getProtocol();
    if (kind < 32) kinds |= 1u << kind;
  }
  return kinds;
}

}  // namespace

Workers::Workers(size_t workerCount, std::vector<Sniffer*> sniffers, size_t queueSize,
                 size_t defragRingSize, PacketStats* stats, HttpFlowsManager::Handler handler)
    : FlowManagers(workerCount), Stats(stats), DefragRingSize(defragRingSize) {
  if (Stats != nullptr) Stats->ForWorkers(FlowManagers.size());
  // The option that sizes the ring also bounds the fragments held incomplete,
  // so a flood of first fragments cannot take the host's memory.
  IpReassembly.setMaxPacketsToStore(defragRingSize);
  Queues.reserve(FlowManagers.size());
  for (size_t i = 0; i < FlowManagers.size(); ++i) {
    Queues.push_back(std::make_unique<PacketQueue>(queueSize));
  }
  // The flow-table bound holds for the whole pool: each manager keeps its share.
  const size_t flowsPerWorker = std::max<size_t>(1, kMaxFlowsAllWorkers / FlowManagers.size());
  for (auto& manager : FlowManagers) {
    manager.SetHandler(handler);
    manager.SetMaxFlows(flowsPerWorker);
  }
  for (Sniffer* sniffer : sniffers) {
    if (sniffer == nullptr) continue;
    sniffer->PacketHandler = [this](net::RawPacket* frames, size_t count) {
      return Receive(frames, count);
    };
  }
}

Workers::~Workers() {
  // Members go in reverse order of declaration, which is the order the pool
  // needs: ring, reassembly, threads (joined), flow managers, queues. The
  // threads are joined before the flow managers deliver their last
  // exchanges on this thread.
  DefragRing.clear();
  Threads.clear();
}

size_t Workers::QueueOf(uint32_t flowKey, size_t workers) {
  // The 32-bit finaliser of MurmurHash3: every input bit reaches every
  // output bit.
  uint32_t h = flowKey;
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h % workers;
}

void Workers::Distribute(const net::RawPacket& raw, const Packet& parsed) {
  const uint32_t hash = net::hash5Tuple(const_cast<Packet*>(&parsed), false);
  Queues[QueueOf(hash, Queues.size())]->Stage(raw, hash);
}

Error Workers::Receive(net::RawPacket* frames, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (i != 0 && i % kPublishEvery == 0) Publish();
    net::RawPacket& frame = frames[i];
    // The kernel wrote the frames on another CPU: start loading a later one
    // while this one is read.
    if (i + kPrefetchAhead < count) PacketQueue::PrefetchFrame(frames[i + kPrefetchAhead]);
    if (frame.getLinkLayerType() == net::LINKTYPE_ETHERNET) {
      // The usual TCP frame's key straight from its bytes; what that cannot
      // decide takes the packet library's parse below.
      const net::FrameFlow flow = net::classify_tcp_frame(frame.getRawData(),
                                                          static_cast<size_t>(std::max(frame.getRawDataLen(), 0)));
      if (flow.kind == net::FrameClass::kTcp) {
        Queues[QueueOf(flow.key, Queues.size())]->Stage(frame, flow.key);
        continue;
      }
    }
    Packet p(&frame, net::TCP);
    if (p.IsIpFragment()) {
      net::IPReassembly::ReassemblyStatus status;
      net::Packet* whole = IpReassembly.processPacket(&p, status, net::TCP, net::OsiModelLayerUnknown);
      if (status != net::IPReassembly::REASSEMBLED || whole == nullptr) continue;
      // A ring of size 0 keeps only the packet just appended.
      while (!DefragRing.empty() && DefragRing.size() >= (DefragRingSize == 0 ? 1 : DefragRingSize)) {
        DefragRing.pop_front();
      }
      DefragRing.emplace_back(whole);
      net::RawPacket* wholeRaw = whole->getRawPacket();
      Packet q(wholeRaw, net::TCP);
      if (q.isPacketOfType(net::TCP)) {
        Distribute(*wholeRaw, q);
      } else {
        count_skipped(Stats);
      }
      continue;
    }
    if (p.isPacketOfType(net::TCP)) {
      Distribute(frame, p);
    } else {
      count_skipped(Stats);
    }
  }
  Publish();
  return Error();
}

void Workers::Publish() {
  for (auto& queue : Queues) queue->Publish();
}

void Workers::Dispatch() {
  StopRequested.exchange(false);
  const size_t n = FlowManagers.size();
  std::vector<std::promise<void>> started(n);
  std::vector<std::future<void>> signalled;
  signalled.reserve(n);
  for (auto& signal : started) signalled.push_back(signal.get_future());
  // Reserved so that a thread, once started, is always kept: dropping it here
  // would join a loop that nobody has told to stop.
  Threads.reserve(Threads.size() + n);
  size_t launched = 0;
  try {
    for (size_t i = 0; i < n; ++i) {
      auto thread = std::make_unique<SafeThread>(
          "worker" + std::to_string(i), [this, i, &started] {
            started[i].set_value();
            WorkerLoop(i);
          });
      thread->Start();
      Threads.push_back(std::move(thread));
      ++launched;
    }
  } catch (...) {
    // The workers already running signal into `started`, which must outlive
    // those signals.
    for (size_t i = 0; i < launched; ++i) signalled[i].wait();
    throw;
  }
  for (auto& signal : signalled) signal.wait();
}

void Workers::WorkerLoop(size_t index) {
  PacketQueue& queue = *Queues[index];
  HttpFlowsManager& manager = FlowManagers[index];
  const timespec idle{0, 5000};
  // Busy turns between clean-up calls. The flow manager cleans up at most
  // once a second whenever it is called; a worker that keeps finding
  // packets need not ask on every one of them, and an idle one asks on
  // every idle turn.
  constexpr unsigned kBusyTurnsPerCleanup = 256;
  unsigned busyTurns = 0;
  while (!StopRequested.load(std::memory_order_relaxed)) {
    RawPacket* raw = queue.Front();
    if (raw == nullptr) {
      (void)manager.Cleanup();
      // A few polls before sleeping: at high rates the queue is often empty
      // for only a moment, and a sleep costs a system call and a wake-up.
      for (int spin = 0; spin < kIdleSpins && raw == nullptr; ++spin) {
        cpu_relax();
        raw = queue.Front();
      }
      if (raw == nullptr) {
        nanosleep(&idle, nullptr);
        continue;
      }
    }
    if (++busyTurns == kBusyTurnsPerCleanup) {
      busyTurns = 0;
      (void)manager.Cleanup();
    }
    queue.PrefetchAhead();
    ProcessPacket(index, raw, queue.FrontKey());
    queue.Advance();
  }
}

void Workers::ProcessPacket(size_t index, RawPacket* raw, uint32_t flowKey) {
  Packet p(raw, net::UnknownProtocol);
  if (Stats != nullptr) {
    using C = WorkerPacketCounts;
    WorkerPacketCounts& counts = Stats->Worker(index);
    C::Add(counts.TotalPackets);
    // One walk of the chain answers the six isPacketOfType tests: a kind is
    // present when some layer has it.
    const uint32_t kinds = layer_kinds(p);
    auto has = [kinds](net::ProtocolType kind) { return (kinds & (1u << kind)) != 0; };
    if (has(net::Ethernet)) C::Add(counts.EthernetPackets);
    if (has(net::IPv4)) C::Add(counts.IPv4Packets);
    if (has(net::IPv6)) C::Add(counts.IPv6Packets);
    C::Add(has(net::TCP) ? counts.TcpPackets : counts.NonTcpPackets);
    if (has(net::HTTPRequest) || has(net::HTTPResponse)) C::Add(counts.HttpPackets);
  }
  // The key the capture thread computed over the same bytes: the flow
  // manager need not hash the packet again (0 would have it do so).
  (void)FlowManagers[index].OnPacket(&p, flowKey);
}

}  // namespace quarlin
