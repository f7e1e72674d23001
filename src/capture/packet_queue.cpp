#include "capture/packet_queue.h"

namespace quarlin {

PacketQueue::PacketQueue(size_t capacity) : Capacity(capacity) {
  Slots.reserve(Capacity);
  for (size_t i = 0; i < Capacity; ++i) Slots.push_back(std::make_unique<RawPacket>());
}

bool PacketQueue::Enqueue(const net::RawPacket& raw) {
  const size_t write = WriteIndex.load(std::memory_order_relaxed);
  const size_t next = (write + 1) % Capacity;
  if (next == ReadIndex.load(std::memory_order_acquire)) {
    Dropped.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  Passed.fetch_add(1, std::memory_order_relaxed);
  Slots[write] = std::make_unique<RawPacket>(raw);
  WriteIndex.store(next, std::memory_order_release);
  return true;
}

}  // namespace quarlin
