// Cache prefetch hints for frames that cross threads: bytes one core wrote
// that another core reads next.
//
// prefetch_read_lines asks for every cache line of [p, p + min(bytes,
// maxBytes)), from the one holding p. A frame read soon after another CPU
// wrote it misses on each of its lines; the hardware prefetcher follows a
// stream within a frame only after a few misses and never jumps between
// frames. Hints only: never a fault, any address may be given.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarlin {

constexpr size_t kCacheLineBytes = 64;

inline void prefetch_read_lines(const void* p, size_t bytes, size_t maxBytes) {
  if (p == nullptr || bytes == 0) return;
  const uintptr_t first = reinterpret_cast<uintptr_t>(p) & ~(uintptr_t{kCacheLineBytes} - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(p) + (bytes < maxBytes ? bytes : maxBytes);
  for (uintptr_t line = first; line < end; line += kCacheLineBytes) {
    __builtin_prefetch(reinterpret_cast<const void*>(line));
  }
}

}  // namespace quarlin
