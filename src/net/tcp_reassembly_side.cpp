#include "net/tcp_reassembly_side.h"

#include <algorithm>

namespace quarlin::net::tcp_reassembly_internal {

bool TcpSideStream::Keep(uint32_t seq, const uint8_t* data, uint32_t length, const timespec& ts) {
  if (!kept) kept = std::make_unique<std::deque<Kept>>();
  const uint32_t base = nextSeq;
  const uint32_t key = seq - base;
  // First entry not farther ahead than the new one; equal starts go behind
  // the new entry in the vector, so the earlier arrival is delivered first.
  auto pos = std::lower_bound(kept->begin(), kept->end(), key, [base](const Kept& k, uint32_t newKey) {
    return k.seq - base > newKey;
  });
  if (pos != kept->end()) {
    const uint64_t prevStart = pos->seq - base;
    if (prevStart + pos->length >= static_cast<uint64_t>(key) + length) return false;
  }
  Kept k{seq, length, std::unique_ptr<uint8_t[]>(new uint8_t[length]), ts};
  std::memcpy(k.bytes.get(), data, length);
  kept->insert(pos, std::move(k));
  return true;
}

}  // namespace quarlin::net::tcp_reassembly_internal
