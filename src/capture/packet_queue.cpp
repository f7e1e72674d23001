#include "capture/packet_queue.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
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
  // One entry stays free, so one packet fewer than entries is always enough.
  const size_t packets = Capacity > 0 ? Capacity - 1 : 0;
  if (SlotBytes != 0 && packets > std::numeric_limits<size_t>::max() / SlotBytes) {
    throw std::length_error("packet queue buffers exceed the address space");
  }
  BufferBytes = packets * SlotBytes;
  // A backlog may back every buffer: more than the machine has would only
  // wake the OOM killer then.
  if (exceeds_memory(BufferBytes)) throw std::bad_alloc();
  if (BufferBytes > 0) {
    // Anonymous pages: buffers never reached cost no memory.
    void* area = mmap(nullptr, BufferBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) throw std::bad_alloc();
    Buffers = area;
    // Huge pages where the system allows them (fewer faults when a backlog
    // reaches fresh buffers), and the buffers taken first backed here, so
    // that the first packets do not wait for the kernel to clear pages.
    (void)madvise(area, BufferBytes, MADV_HUGEPAGE);
    populate(area, std::min(BufferBytes, kPopulatedBuffers * SlotBytes));
  }
  try {
    Entries.reset(new Entry[Capacity > 0 ? Capacity : 1]);
    Free.reset(new RawPacket*[packets > 0 ? packets : 1]);
    Packets.reserve(packets);
    auto* base = static_cast<uint8_t*>(Buffers);
    for (size_t i = 0; i < packets; ++i) {
      Packets.push_back(std::make_unique<RawPacket>(base == nullptr ? nullptr : base + i * SlotBytes, SlotBytes));
    }
    // The first buffer on top: the backed prefix is used first.
    for (size_t i = packets; i > 0; --i) Free[FreeCount++] = Packets[i - 1].get();
  } catch (...) {
    Packets.clear();
    if (Buffers != nullptr) munmap(Buffers, BufferBytes);
    throw;
  }
}

PacketQueue::~PacketQueue() {
  Packets.clear();
  if (Buffers != nullptr) munmap(Buffers, BufferBytes);
}

}  // namespace quarlin
