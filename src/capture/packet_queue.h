// quarlin::PacketQueue: the lock-free ring between the capture thread and one
// worker.
//
// Single producer (the capture thread) and single consumer (the worker). The
// producer fills an entry (or several, see Stage) and then publishes
// WriteIndex with release ordering; the consumer loads WriteIndex with
// acquire ordering before it reads the entry, and publishes the advanced
// ReadIndex with release ordering once it no longer reads the entry's packet.
// One entry always stays free. At most Capacity - 1 packets wait at any time;
// Capacity 1 drops everything.
//
// Packets and memory. The queue owns Capacity - 1 packets, each built once
// over a buffer of SlotBytes (by default 2048: an Ethernet frame of MTU 1500,
// with VLAN tags or an ERSPAN wrapping, fits) carved out of one mapping per
// queue. A ring entry holds a pointer to a packet and the frame's flow key.
// The packets not in the ring wait on a free stack private to the producer;
// Stage takes the top one, copies the frame into its buffer (one memcpy,
// nothing allocated or freed per packet on either side) and puts it into the
// entry. Whenever the producer loads ReadIndex (at Publish, when its copy of
// it says full, when the stack is empty) it takes back the packets of the
// entries the consumer has passed, the most recently consumed ending on top.
// So the buffers in use are as many as the queue is deep plus about one
// batch, and the ones reused were touched last: they are still in the caches.
// A ring that has room always finds a free packet.
//
// Of the mapping only the first kPopulatedBuffers buffers are backed at
// construction (the start of a capture does not clear pages on the capture
// thread); the kernel backs the rest when a backlog first reaches them, and
// keeps them until the queue goes. A queue is resident for about
// kPopulatedBuffers * SlotBytes plus the deepest backlog it has held, times
// SlotBytes; at most (Capacity - 1) * SlotBytes (128 MiB for 65535 entries).
// A longer frame (jumbo frames, reassembled datagrams) goes into a buffer
// the packet allocates once and keeps for later long frames.
//
// Each side keeps a private copy of the other side's index and reloads it
// only when the copy says full (producer, and at Publish) or empty
// (consumer), so the two threads touch each other's cache line about once
// per batch, not per packet.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "capture/captured_packet.h"
#include "core/prefetch.h"

namespace quarlin {

class PacketQueue {
 public:
  static constexpr size_t kDefaultSlotBytes = 2048;
  // Buffers backed at construction (4 MiB of the default SlotBytes).
  static constexpr size_t kPopulatedBuffers = 2048;
  // How far ahead of ReadIndex PrefetchAhead asks for a packet's object and
  // for its frame's bytes.
  static constexpr size_t kPrefetchObjectAhead = 4;
  static constexpr size_t kPrefetchBytesAhead = 2;
  // The most of a frame PrefetchFrame asks for.
  static constexpr size_t kPrefetchFrameBytes = 2048;

  // Asks for every cache line of `frame`'s bytes (at most
  // kPrefetchFrameBytes): the capture thread for a frame it will copy, the
  // worker for one it will read. Another CPU wrote them last either way.
  static void PrefetchFrame(const net::RawPacket& frame) {
    prefetch_read_lines(frame.getRawData(), static_cast<size_t>(std::max(frame.getRawDataLen(), 0)),
                        kPrefetchFrameBytes);
  }

  struct Entry {
    RawPacket* Packet = nullptr;
    uint32_t Key = 0;
  };

  // REQUIRES: capacity >= 1. Every packet and its buffer is made here.
  // Throws std::length_error when capacity * slotBytes cannot be addressed
  // and std::bad_alloc when the buffers exceed the machine's memory or
  // cannot be mapped.
  explicit PacketQueue(size_t capacity, size_t slotBytes = kDefaultSlotBytes);
  PacketQueue(const PacketQueue&) = delete;
  PacketQueue& operator=(const PacketQueue&) = delete;
  ~PacketQueue();

  // Producer only. Copies `raw` into a free packet placed at WriteIndex
  // together with its flow key, or counts a drop when the ring is full.
  // Returns true when the packet was placed. The packet is visible to the
  // consumer at once.
  bool Enqueue(const net::RawPacket& raw, uint32_t flowKey = 0) {
    const bool placed = Stage(raw, flowKey);
    Publish();
    return placed;
  }

  // Producer only. Enqueue without making the packet visible: the consumer
  // sees the packets staged so far at the next Publish. Capacity and drops
  // are those of Enqueue (staged packets hold their entries). One release
  // store per batch instead of one per packet keeps the consumer, which
  // reads WriteIndex while it waits, from pulling the producer's cache line
  // away on every packet.
  bool Stage(const net::RawPacket& raw, uint32_t flowKey = 0) {
    const size_t write = StagedWrite;
    size_t next = write + 1;
    if (next == Capacity) next = 0;
    if (next == CachedRead || FreeCount == 0) {
      Reclaim();
      // With room in the ring a packet is free (see the class comment); the
      // second test only keeps a broken count from reading past the stack.
      if (next == CachedRead || FreeCount == 0) {
        Dropped.store(Dropped.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return false;
      }
    }
    Passed.store(Passed.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    RawPacket* packet = Free[--FreeCount];
    // The next packet of the stack was last touched on the worker's CPU:
    // its line is asked for now, so that the next Stage need not wait for it.
    if (FreeCount != 0) __builtin_prefetch(Free[FreeCount - 1], 1);
    packet->CopyFrom(raw);
    Entries[write] = Entry{packet, flowKey};
    StagedWrite = next;
    return true;
  }

  // Producer only. Makes every staged packet visible to the consumer and
  // takes back the packets the consumer is done with.
  void Publish() {
    if (StagedWrite == PublishedWrite) return;
    PublishedWrite = StagedWrite;
    WriteIndex.store(StagedWrite, std::memory_order_release);
    Reclaim();
  }

  // Consumer only. The packet at ReadIndex, or null when the ring is empty.
  // The pointer stays valid until Advance.
  RawPacket* Front() {
    const size_t read = ReadIndex.load(std::memory_order_relaxed);
    if (read == CachedWrite) {
      CachedWrite = WriteIndex.load(std::memory_order_acquire);
      if (read == CachedWrite) return nullptr;
    }
    return Entries[read].Packet;
  }
  // Consumer only. Starts loading what the worker reads of the packets a few
  // entries after ReadIndex, when they are published: the packet object
  // further ahead, all of the frame's bytes nearer (their address lies in
  // the object, asked for at an earlier call). The producer wrote
  // both on its own CPU, so without this every packet begins with misses.
  void PrefetchAhead() const {
    const size_t read = ReadIndex.load(std::memory_order_relaxed);
    const size_t published = (CachedWrite + Capacity - read) % Capacity;
    if (published > kPrefetchObjectAhead) {
      __builtin_prefetch(Entries[(read + kPrefetchObjectAhead) % Capacity].Packet);
    }
    if (published > kPrefetchBytesAhead) {
      PrefetchFrame(*Entries[(read + kPrefetchBytesAhead) % Capacity].Packet);
    }
  }
  // Consumer only. The flow key given with the packet at ReadIndex.
  // REQUIRES: Front() returned a packet.
  uint32_t FrontKey() const { return Entries[ReadIndex.load(std::memory_order_relaxed)].Key; }
  // Consumer only. REQUIRES: Front() returned a packet.
  void Advance() {
    size_t next = ReadIndex.load(std::memory_order_relaxed) + 1;
    if (next == Capacity) next = 0;
    ReadIndex.store(next, std::memory_order_release);
  }

  // Producer only. Packets on the free stack; with the packets in the
  // entries from ReclaimIndex up to StagedWrite they are all Packets.
  size_t FreePackets() const { return FreeCount; }
  // The first byte of the buffers' mapping and its length; every packet's
  // buffer lies inside.
  const uint8_t* BufferArea() const { return static_cast<const uint8_t*>(Buffers); }
  size_t BufferAreaBytes() const { return BufferBytes; }

  const size_t Capacity;
  const size_t SlotBytes;
  // The consumer's line: ReadIndex and its copy of WriteIndex.
  alignas(64) std::atomic<size_t> ReadIndex{0};
  size_t CachedWrite = 0;
  // What the consumer reads of the producer, alone on its line: written
  // once per Publish.
  alignas(64) std::atomic<size_t> WriteIndex{0};
  // The producer's own line: the next entry to fill, the last published
  // index, its copy of ReadIndex, the first entry whose packet it has not
  // taken back, the free stack and the counters only the producer writes
  // (as relaxed load + store, since it is their one writer).
  alignas(64) size_t StagedWrite = 0;
  size_t PublishedWrite = 0;
  size_t CachedRead = 0;
  size_t ReclaimIndex = 0;
  size_t FreeCount = 0;
  std::atomic<uint64_t> Dropped{0};
  std::atomic<uint64_t> Passed{0};
  alignas(64) std::unique_ptr<RawPacket*[]> Free;
  std::unique_ptr<Entry[]> Entries;
  // Every packet of the queue, Capacity - 1 of them, in buffer order.
  std::vector<std::unique_ptr<RawPacket>> Packets;

 private:
  // Producer only. Loads ReadIndex and pushes the packets of the entries the
  // consumer has passed since the last call onto the free stack.
  void Reclaim() {
    CachedRead = ReadIndex.load(std::memory_order_acquire);
    size_t i = ReclaimIndex;
    while (i != CachedRead) {
      Free[FreeCount++] = Entries[i].Packet;
      if (++i == Capacity) i = 0;
    }
    ReclaimIndex = i;
  }

  void* Buffers = nullptr;
  size_t BufferBytes = 0;
};

}  // namespace quarlin
