// quarlin::PacketQueue: the lock-free ring between the capture thread and one
// worker.
//
// Single producer (the capture thread) and single consumer (the worker). The
// producer fills a slot (or several, see Stage) and then publishes WriteIndex
// with release ordering;
// the consumer loads WriteIndex with acquire ordering before it reads the
// slot, and publishes the advanced ReadIndex with release ordering once it no
// longer reads the slot's packet. One slot always stays free, so the producer
// never replaces the packet the consumer is working on. At most Capacity - 1
// packets wait at any time; Capacity 1 drops everything.
//
// Every slot owns, from construction on, a buffer of SlotBytes (by default
// 2048: an Ethernet frame of MTU 1500, with VLAN tags or an ERSPAN wrapping,
// fits), carved out of one mapping per queue whose pages are all backed at
// construction, so that the packet path never waits for the kernel to clear
// a fresh page. Enqueue copies a frame into its slot's buffer with one
// memcpy: nothing is allocated or freed per packet on either side. A longer
// frame (jumbo frames, reassembled datagrams) goes into a buffer the slot's
// packet allocates once and keeps for later long frames. A queue holds
// Capacity * SlotBytes from the start (128 MiB for 65535 slots).
//
// Each side keeps a private copy of the other side's index and reloads it
// only when the copy says full (producer) or empty (consumer), so the two
// threads touch each other's cache line about once per batch, not per packet.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "capture/captured_packet.h"

namespace quarlin {

class PacketQueue {
 public:
  static constexpr size_t kDefaultSlotBytes = 2048;

  // REQUIRES: capacity >= 1. Every slot gets its packet and its buffer here.
  // Throws std::length_error when capacity * slotBytes cannot be addressed
  // and std::bad_alloc when the buffers exceed the machine's memory or
  // cannot be mapped.
  explicit PacketQueue(size_t capacity, size_t slotBytes = kDefaultSlotBytes);
  PacketQueue(const PacketQueue&) = delete;
  PacketQueue& operator=(const PacketQueue&) = delete;
  ~PacketQueue();

  // Producer only. Copies `raw` into the slot at WriteIndex together with
  // its flow key, or counts a drop when the ring is full. Returns true when
  // the packet was placed. The packet is visible to the consumer at once.
  bool Enqueue(const net::RawPacket& raw, uint32_t flowKey = 0) {
    const bool placed = Stage(raw, flowKey);
    Publish();
    return placed;
  }

  // Producer only. Enqueue without making the packet visible: the consumer
  // sees the packets staged so far at the next Publish. Capacity and drops
  // are those of Enqueue (staged packets hold their slots). One release
  // store per batch instead of one per packet keeps the consumer, which
  // reads WriteIndex while it waits, from pulling the producer's cache line
  // away on every packet.
  bool Stage(const net::RawPacket& raw, uint32_t flowKey = 0) {
    const size_t write = StagedWrite;
    size_t next = write + 1;
    if (next == Capacity) next = 0;
    if (next == CachedRead) {
      CachedRead = ReadIndex.load(std::memory_order_acquire);
      if (next == CachedRead) {
        Dropped.store(Dropped.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return false;
      }
    }
    Passed.store(Passed.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    Slots[write]->CopyFrom(raw);
    Keys[write] = flowKey;
    StagedWrite = next;
    return true;
  }

  // Producer only. Makes every staged packet visible to the consumer.
  void Publish() {
    if (StagedWrite == PublishedWrite) return;
    PublishedWrite = StagedWrite;
    WriteIndex.store(StagedWrite, std::memory_order_release);
  }

  // Consumer only. The packet at ReadIndex, or null when the ring is empty.
  // The pointer stays valid until Advance.
  RawPacket* Front() {
    const size_t read = ReadIndex.load(std::memory_order_relaxed);
    if (read == CachedWrite) {
      CachedWrite = WriteIndex.load(std::memory_order_acquire);
      if (read == CachedWrite) return nullptr;
    }
    return Slots[read].get();
  }
  // Consumer only. The flow key given with the packet at ReadIndex.
  // REQUIRES: Front() returned a packet.
  uint32_t FrontKey() const { return Keys[ReadIndex.load(std::memory_order_relaxed)]; }
  // Consumer only. REQUIRES: Front() returned a packet.
  void Advance() {
    size_t next = ReadIndex.load(std::memory_order_relaxed) + 1;
    if (next == Capacity) next = 0;
    ReadIndex.store(next, std::memory_order_release);
  }

  const size_t Capacity;
  const size_t SlotBytes;
  // The consumer's line: ReadIndex and its copy of WriteIndex.
  alignas(64) std::atomic<size_t> ReadIndex{0};
  size_t CachedWrite = 0;
  // What the consumer reads of the producer, alone on its line: written
  // once per Publish.
  alignas(64) std::atomic<size_t> WriteIndex{0};
  // The producer's own line: the next slot to fill, the last published
  // index, its copy of ReadIndex and the counters only the producer writes
  // (as relaxed load + store, since it is their one writer).
  alignas(64) size_t StagedWrite = 0;
  size_t PublishedWrite = 0;
  size_t CachedRead = 0;
  std::atomic<uint64_t> Dropped{0};
  std::atomic<uint64_t> Passed{0};
  alignas(64) std::vector<std::unique_ptr<RawPacket>> Slots;
  std::vector<uint32_t> Keys;

 private:
  void* Buffers = nullptr;
  size_t BufferBytes = 0;
};

}  // namespace quarlin
