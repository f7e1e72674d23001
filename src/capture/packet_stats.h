// quarlin::PacketStats: the packet counters of the capture thread and the
// workers.
//
// Each worker counts into a block of its own (WorkerPacketCounts), alone on
// its cache line, so workers never write a line another worker writes; the
// statistics sum the blocks (Totals). Every count is 64-bit: at a million
// frames a second it does not wrap in the life of a sensor.
//
// Thread rules: the worker pool sizes the blocks (ForWorkers) before any
// worker runs. Worker i is the only writer of block i and adds with a relaxed
// load and store of its atomics (no locked instruction); main reads them with
// atomic loads at shutdown while workers may still finish a turn.
// SkippedPackets is written and read by the capture thread (the main thread)
// only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace quarlin {

// One worker's counters. The writer is that worker alone.
struct alignas(64) WorkerPacketCounts {
  std::atomic<uint64_t> TotalPackets{0};
  std::atomic<uint64_t> EthernetPackets{0};
  std::atomic<uint64_t> IPv4Packets{0};
  std::atomic<uint64_t> IPv6Packets{0};
  std::atomic<uint64_t> TcpPackets{0};
  std::atomic<uint64_t> NonTcpPackets{0};
  std::atomic<uint64_t> HttpPackets{0};

  // Single-writer increment.
  static void Add(std::atomic<uint64_t>& counter) {
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
};

// The sum of the worker blocks at one moment.
struct PacketTotals {
  uint64_t TotalPackets = 0;
  uint64_t EthernetPackets = 0;
  uint64_t IPv4Packets = 0;
  uint64_t IPv6Packets = 0;
  uint64_t TcpPackets = 0;
  uint64_t NonTcpPackets = 0;
  uint64_t HttpPackets = 0;
};

class PacketStats {
 public:
  PacketStats() = default;
  PacketStats(const PacketStats&) = delete;
  PacketStats& operator=(const PacketStats&) = delete;

  // Makes `workers` zeroed blocks, dropping any earlier ones. REQUIRES: no
  // worker counts into this object meanwhile.
  void ForWorkers(size_t workers) {
    Blocks.reset(workers == 0 ? nullptr : new WorkerPacketCounts[workers]);
    BlockCount = workers;
  }
  size_t WorkerCount() const { return BlockCount; }
  // REQUIRES: i < WorkerCount().
  WorkerPacketCounts& Worker(size_t i) { return Blocks[i]; }
  const WorkerPacketCounts& Worker(size_t i) const { return Blocks[i]; }

  PacketTotals Totals() const {
    PacketTotals t;
    for (size_t i = 0; i < BlockCount; ++i) {
      const WorkerPacketCounts& b = Blocks[i];
      t.TotalPackets += b.TotalPackets.load(std::memory_order_relaxed);
      t.EthernetPackets += b.EthernetPackets.load(std::memory_order_relaxed);
      t.IPv4Packets += b.IPv4Packets.load(std::memory_order_relaxed);
      t.IPv6Packets += b.IPv6Packets.load(std::memory_order_relaxed);
      t.TcpPackets += b.TcpPackets.load(std::memory_order_relaxed);
      t.NonTcpPackets += b.NonTcpPackets.load(std::memory_order_relaxed);
      t.HttpPackets += b.HttpPackets.load(std::memory_order_relaxed);
    }
    return t;
  }

  // Received packets not queued because they are not TCP.
  uint64_t SkippedPackets = 0;

 private:
  std::unique_ptr<WorkerPacketCounts[]> Blocks;
  size_t BlockCount = 0;
};

}  // namespace quarlin
