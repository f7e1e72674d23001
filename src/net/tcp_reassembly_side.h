// TcpSideStream: the byte stream of one direction of a TCP connection.
//
// Internal to TcpReassembly; kept in its own header so that the sequence
// arithmetic can be tested without packets.
//
// A side learns its next expected sequence number from the first data segment
// it is given (the sensor rarely sees handshakes), unless the owner set it
// before with Begin. Sequence numbers wrap at
// 2^32: "ahead" means less than 2^31 ahead, anything else is behind. Data
// at the expected number is handed to the deliver function where it lies (no
// copy); bytes already delivered are trimmed off; a segment ahead of the
// expected number is copied once and kept until the gap before it closes or
// the owner flushes the side.
//
// The deliver function is called as
//   deliver(const uint8_t* data, size_t length, size_t missingBytes, const timespec& ts)
// with length > 0. The bytes are valid only during the call. It must not call
// back into this side.
//
// Thread rules: none; the owner serialises all calls.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace quarlin::net::tcp_reassembly_internal {

// Signed distance from `from` to `to` in sequence space.
inline int32_t seq_distance(uint32_t from, uint32_t to) { return static_cast<int32_t>(to - from); }

class TcpSideStream {
 public:
  enum class AddResult { kDelivered, kKept, kRetransmission };

  TcpSideStream() = default;
  TcpSideStream(const TcpSideStream&) = delete;
  TcpSideStream& operator=(const TcpSideStream&) = delete;
  TcpSideStream(TcpSideStream&&) noexcept = default;
  TcpSideStream& operator=(TcpSideStream&&) noexcept = default;

  // Hands one segment's payload (seq = number of its first byte) to the
  // stream. REQUIRES: length > 0.
  //   kDelivered: new in-order bytes went to `deliver` (and any kept segments
  //               that became contiguous after them).
  //   kKept: the segment lies ahead of the expected number and was copied.
  //   kRetransmission: every byte was delivered or kept before; nothing done.
  template <typename Deliver>
  AddResult Add(uint32_t seq, const uint8_t* data, uint32_t length, const timespec& ts,
                Deliver&& deliver);

  // Delivers every kept segment in sequence order; a gap before a segment is
  // reported as its missingBytes and skipped. Afterwards nothing is kept.
  template <typename Deliver>
  void Flush(Deliver&& deliver);

  // Frees the kept-segment index once it is empty, so an idle side costs
  // only the object itself (16 bytes).
  void ReleaseStorage() {
    if (kept && kept->empty()) kept.reset();
  }

  // Before the first segment: remembers where the other end said this
  // stream stands (its first acknowledgement number). Ignored once the
  // stream has started. Kept in nextSeq, which is unused until then.
  void SetHint(uint32_t seq) {
    if (seqKnown || hinted) return;
    nextSeq = seq;
    hinted = true;
  }
  bool Hinted() const { return !seqKnown && hinted; }
  uint32_t Hint() const { return nextSeq; }
  // Starts the stream at seq before its first segment, instead of at that
  // segment's number. REQUIRES: !SeqKnown().
  void Begin(uint32_t seq) {
    nextSeq = seq;
    seqKnown = true;
  }

  size_t KeptCount() const { return kept ? kept->size() : 0; }
  bool SeqKnown() const { return seqKnown; }
  uint32_t NextSeq() const { return nextSeq; }

 private:
  struct Kept {
    uint32_t seq;
    uint32_t length;
    std::unique_ptr<uint8_t[]> bytes;
    timespec ts;
  };

  // Returns false when an already kept segment holds all of these bytes.
  bool Keep(uint32_t seq, const uint8_t* data, uint32_t length, const timespec& ts);

  template <typename Deliver>
  void DrainContiguous(Deliver& deliver);

  // Sorted by distance ahead of nextSeq, farthest first, so the next segment
  // to deliver is at the back. Every entry is less than 2^31 ahead of the
  // nextSeq at the time it was kept, and nextSeq never passes an entry without
  // draining it, so the order stays valid as nextSeq advances. Null until a
  // segment is kept. A deque: after a loss every later segment lies farther
  // ahead and goes to the front, which a vector would make quadratic.
  std::unique_ptr<std::deque<Kept>> kept;
  uint32_t nextSeq = 0;
  bool seqKnown = false;
  bool hinted = false;
};

template <typename Deliver>
TcpSideStream::AddResult TcpSideStream::Add(uint32_t seq, const uint8_t* data, uint32_t length,
                                            const timespec& ts, Deliver&& deliver) {
  if (!seqKnown) {
    nextSeq = seq;
    seqKnown = true;
  }
  const int32_t ahead = seq_distance(nextSeq, seq);
  if (ahead > 0) return Keep(seq, data, length, ts) ? AddResult::kKept : AddResult::kRetransmission;
  if (ahead < 0) {
    // -ahead cannot overflow: ahead > INT32_MIN unless the distance is exactly
    // 2^31, which the cast maps to INT32_MIN; take it in 64 bits.
    const uint64_t behind = static_cast<uint64_t>(-static_cast<int64_t>(ahead));
    if (behind >= length) return AddResult::kRetransmission;
    data += behind;
    length -= static_cast<uint32_t>(behind);
  }
  nextSeq += length;
  deliver(data, static_cast<size_t>(length), size_t{0}, ts);
  if (kept && !kept->empty()) DrainContiguous(deliver);
  return AddResult::kDelivered;
}

template <typename Deliver>
void TcpSideStream::DrainContiguous(Deliver& deliver) {
  while (!kept->empty()) {
    const int32_t ahead = seq_distance(nextSeq, kept->back().seq);
    if (ahead > 0) return;
    Kept k = std::move(kept->back());
    kept->pop_back();
    const uint64_t behind = static_cast<uint64_t>(-static_cast<int64_t>(ahead));
    if (behind >= k.length) continue;  // covered by what was delivered
    const uint32_t fresh = k.length - static_cast<uint32_t>(behind);
    nextSeq += fresh;
    deliver(k.bytes.get() + behind, static_cast<size_t>(fresh), size_t{0}, k.ts);
  }
}

template <typename Deliver>
void TcpSideStream::Flush(Deliver&& deliver) {
  while (kept && !kept->empty()) {
    Kept k = std::move(kept->back());
    kept->pop_back();
    const int32_t ahead = seq_distance(nextSeq, k.seq);
    size_t missing = 0;
    uint64_t behind = 0;
    if (ahead > 0) {
      missing = static_cast<size_t>(ahead);
      nextSeq = k.seq;
    } else {
      behind = static_cast<uint64_t>(-static_cast<int64_t>(ahead));
    }
    if (behind >= k.length) continue;
    const uint32_t fresh = k.length - static_cast<uint32_t>(behind);
    nextSeq += fresh;
    deliver(k.bytes.get() + behind, static_cast<size_t>(fresh), missing, k.ts);
  }
}

}  // namespace quarlin::net::tcp_reassembly_internal
