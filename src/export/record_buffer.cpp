#include "export/record_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>

namespace quarlin {

RecordBuffer::~RecordBuffer() { std::free(bytes); }

void RecordBuffer::Grow(size_t end, size_t need) {
  if (need > std::numeric_limits<size_t>::max() / 4 - end) throw std::bad_alloc();
  // Growing by half again at least keeps the copies few; only the bytes
  // written so far move.
  const size_t target = std::max(end + need, room + room / 2);
  char* grown = static_cast<char*>(std::malloc(target));
  if (grown == nullptr) throw std::bad_alloc();
  const size_t keep = std::min(std::max(end, length), room);
  if (keep != 0) std::memcpy(grown, bytes, keep);
  std::free(bytes);
  bytes = grown;
  room = target;
}

void RecordBuffer::Release() {
  std::free(bytes);
  bytes = nullptr;
  length = 0;
  room = 0;
}

}  // namespace quarlin
