#include "capture/packet_queue.h"

#include <sys/mman.h>
#include <unistd.h>

#include <limits>
#include <new>
#include <stdexcept>

namespace quarlin {

namespace {

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// Backs every page of [area, area + bytes) now.
void populate(void* area, size_t bytes) {
  if (madvise(area, bytes, MADV_POPULATE_WRITE) == 0) return;
  // Kernels before 5.14: touch one byte per page.
  const long page = sysconf(_SC_PAGESIZE);
  const size_t step = page > 0 ? static_cast<size_t>(page) : 4096;
  auto* p = static_cast<volatile uint8_t*>(area);
  for (size_t off = 0; off < bytes; off += step) p[off] = 0;
}

bool exceeds_memory(size_t bytes) {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return false;
  return bytes / static_cast<size_t>(pageSize) >= static_cast<size_t>(pages);
}

}  // namespace

PacketQueue::PacketQueue(size_t capacity, size_t slotBytes) : Capacity(capacity), SlotBytes(slotBytes) {
  if (SlotBytes != 0 && Capacity > std::numeric_limits<size_t>::max() / SlotBytes) {
    throw std::length_error("packet queue buffers exceed the address space");
  }
  BufferBytes = Capacity * SlotBytes;
  // Backing more than the machine has would only wake the OOM killer.
  if (exceeds_memory(BufferBytes)) throw std::bad_alloc();
  if (BufferBytes > 0) {
    // Anonymous pages: untouched slots cost no memory.
    void* area = mmap(nullptr, BufferBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) throw std::bad_alloc();
    Buffers = area;
    // Huge pages where the system allows them (fewer TLB misses), then all
    // pages backed here: clearing fresh pages on the capture thread, one
    // per slot on the first round of the ring, costs more than the copies.
    (void)madvise(area, BufferBytes, MADV_HUGEPAGE);
    populate(area, BufferBytes);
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
