// quarlin::PacketQueue: the lock-free ring between the capture thread and one
// worker.
//
// Single producer (the capture thread) and single consumer (the worker). The
// producer fills a slot and then publishes WriteIndex with release ordering;
// the consumer loads WriteIndex with acquire ordering before it reads the
// slot, and publishes the advanced ReadIndex with release ordering once it no
// longer reads the slot's packet. One slot always stays free, so the producer
// never replaces the packet the consumer is working on. At most Capacity - 1
// packets wait at any time; Capacity 1 drops everything.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "capture/packet.h"

namespace quarlin {

class PacketQueue {
 public:
  // REQUIRES: capacity >= 1. Every slot is filled with an empty packet here,
  // so the packet path never allocates the slot array.
  explicit PacketQueue(size_t capacity);
  PacketQueue(const PacketQueue&) = delete;
  PacketQueue& operator=(const PacketQueue&) = delete;

  // Producer only. Places a deep copy of `raw`, or counts a drop when the
  // ring is full. Returns true when the packet was placed.
  bool Enqueue(const net::RawPacket& raw);

  // Consumer only. The packet at ReadIndex, or null when the ring is empty.
  // The pointer stays valid until Advance.
  const RawPacket* Front() const {
    const size_t read = ReadIndex.load(std::memory_order_relaxed);
    if (WriteIndex.load(std::memory_order_acquire) == read) return nullptr;
    return Slots[read].get();
  }
  // Consumer only. REQUIRES: Front() returned a packet.
  void Advance() {
    const size_t read = ReadIndex.load(std::memory_order_relaxed);
    ReadIndex.store((read + 1) % Capacity, std::memory_order_release);
  }

  const size_t Capacity;
  alignas(64) std::atomic<size_t> ReadIndex{0};
  // A cache line apart from ReadIndex: the two sides write different lines.
  alignas(64) std::atomic<size_t> WriteIndex{0};
  std::atomic<uint64_t> Dropped{0};
  std::atomic<uint64_t> Passed{0};
  std::vector<std::unique_ptr<RawPacket>> Slots;
};

}  // namespace quarlin
