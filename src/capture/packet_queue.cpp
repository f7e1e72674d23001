#include "capture/packet_queue.h"

#include <sys/mman.h>
#include <unistd.h>

#include <limits>
#include <new>
#include <stdexcept>

namespace quarlin {

size_t PacketQueue::DefaultSlotBytes() {
  const int page = getpagesize();
  return page > 0 ? static_cast<size_t>(page) : 4096;
}

PacketQueue::PacketQueue(size_t capacity, size_t slotBytes) : Capacity(capacity), SlotBytes(slotBytes) {
  if (SlotBytes != 0 && Capacity > std::numeric_limits<size_t>::max() / SlotBytes) {
    throw std::length_error("packet queue buffers exceed the address space");
  }
  BufferBytes = Capacity * SlotBytes;
  if (BufferBytes > 0) {
    // Anonymous pages: untouched slots cost no memory.
    void* area = mmap(nullptr, BufferBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) throw std::bad_alloc();
    Buffers = area;
  }
  try {
    Slots.reserve(Capacity);
    Keys.assign(Capacity, 0);
    auto* base = static_cast<uint8_t*>(Buffers);
    for (size_t i = 0; i < Capacity; ++i) {
      Slots.push_back(std::make_unique<RawPacket>(base == nullptr ? nullptr : base + i * SlotBytes, SlotBytes));
    }
  } catch (...) {
    Slots.clear();
    if (Buffers != nullptr) munmap(Buffers, BufferBytes);
    throw;
  }
}

PacketQueue::~PacketQueue() {
  Slots.clear();
  if (Buffers != nullptr) munmap(Buffers, BufferBytes);
}

}  // namespace quarlin
