// Sequence arithmetic of one stream direction, without packets.
#include "net/tcp_reassembly_side.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarlin::net::tcp_reassembly_internal {
namespace {

using R = TcpSideStream::AddResult;

// A segment is a sequence number and its payload bytes; the length passed to Add is bytes.size().
struct Segment {
  uint32_t seq;
  std::string bytes;
};

// Records one delivery call: the bytes and the count of missing bytes reported just before them.
struct Delivery {
  std::string bytes;
  size_t missing;
  bool operator==(const Delivery& o) const { return bytes == o.bytes && missing == o.missing; }
};

std::ostream& operator<<(std::ostream& os, const Delivery& d) {
  return os << "{\"" << d.bytes << "\", missing " << d.missing << "}";
}

// A table row holds the segments to add, the AddResult expected for each, whether to Flush at the
// end, and every delivery in order.
struct Case {
  const char* reason;
  std::vector<Segment> segments;
  std::vector<R> results;
  bool flushAtEnd;
  std::vector<Delivery> expected;
};

// A 4-byte segment at this sequence ends exactly at 2^32, which is 0 modulo 2^32.
constexpr uint32_t kNearWrap = 0xFFFFFFFCu;  // 4 bytes before the wrap

// Tracing the overlap row: after "a" at 0 and "b" at 1, the next expected byte is 2. Kept "cXYZw"
// at 2 covers 2–6 and is delivered whole, and kept "DEF" at 3–5 now lies wholly behind and is
// dropped. In the first flush row, the gaps 2–4 and 7–9 are each reported as 3 missing bytes.
const Case kCases[] = {
    {"in order: each segment delivered as it comes",
     {{100, "abc"}, {103, "def"}, {106, "g"}},
     {R::kDelivered, R::kDelivered, R::kDelivered},
     false,
     {{"abc", 0}, {"def", 0}, {"g", 0}}},
    {"first data fixes the expected number even far into the stream",
     {{3000000000u, "xy"}, {3000000002u, "z"}},
     {R::kDelivered, R::kDelivered},
     false,
     {{"xy", 0}, {"z", 0}}},
    {"reordered: a later segment waits for the gap to close",
     {{100, "abc"}, {106, "ghi"}, {103, "def"}},
     {R::kDelivered, R::kKept, R::kDelivered},
     false,
     {{"abc", 0}, {"def", 0}, {"ghi", 0}}},
    {"three kept segments come out in sequence order, not arrival order",
     {{0, "a"}, {7, "hi"}, {3, "de"}, {5, "fg"}, {1, "bc"}},
     {R::kDelivered, R::kKept, R::kKept, R::kKept, R::kDelivered},
     false,
     {{"a", 0}, {"bc", 0}, {"de", 0}, {"fg", 0}, {"hi", 0}}},
    {"full retransmission of delivered bytes is ignored",
     {{100, "abc"}, {100, "abc"}, {101, "b"}, {103, "d"}},
     {R::kDelivered, R::kRetransmission, R::kRetransmission, R::kDelivered},
     false,
     {{"abc", 0}, {"d", 0}}},
    {"overlap with delivered bytes: only the new tail is delivered",
     {{100, "abc"}, {101, "bcdef"}},
     {R::kDelivered, R::kDelivered},
     false,
     {{"abc", 0}, {"def", 0}}},
    {"duplicate kept segment is kept once",
     {{100, "a"}, {105, "fg"}, {105, "fg"}, {105, "f"}, {101, "bcde"}},
     {R::kDelivered, R::kKept, R::kRetransmission, R::kRetransmission, R::kDelivered},
     false,
     {{"a", 0}, {"bcde", 0}, {"fg", 0}}},
    {"overlapping kept segments: the first kept bytes win, the rest is trimmed",
     {{0, "a"}, {3, "DEF"}, {2, "cXYZw"}, {1, "b"}},
     {R::kDelivered, R::kKept, R::kKept, R::kDelivered},
     false,
     {{"a", 0}, {"b", 0}, {"cXYZw", 0}}},
    {"kept segment wholly covered by later in-order data is dropped",
     {{0, "a"}, {2, "c"}, {1, "bcd"}},
     {R::kDelivered, R::kKept, R::kDelivered},
     false,
     {{"a", 0}, {"bcd", 0}}},
    {"sequence numbers wrap at 2^32 in order",
     {{kNearWrap, "abcd"}, {0, "efgh"}, {4, "i"}},
     {R::kDelivered, R::kDelivered, R::kDelivered},
     false,
     {{"abcd", 0}, {"efgh", 0}, {"i", 0}}},
    {"segment past the wrap is kept until the bytes before the wrap arrive",
     {{kNearWrap - 2, "ab"}, {0, "ghi"}, {kNearWrap, "cdef"}},
     {R::kDelivered, R::kKept, R::kDelivered},
     false,
     {{"ab", 0}, {"cdef", 0}, {"ghi", 0}}},
    {"retransmission straddling the wrap delivers only its new tail",
     {{kNearWrap, "abcd"}, {kNearWrap + 2, "cdEF"}},
     {R::kDelivered, R::kDelivered},
     false,
     {{"abcd", 0}, {"EF", 0}}},
    {"a segment 2^31 or more ahead counts as old and is ignored",
     {{10, "ab"}, {10 + 0x80000002u, "zz"}},
     {R::kDelivered, R::kRetransmission},
     false,
     {{"ab", 0}}},
    {"flush reports each gap as missing bytes",
     {{0, "ab"}, {5, "fg"}, {10, "k"}},
     {R::kDelivered, R::kKept, R::kKept},
     true,
     {{"ab", 0}, {"fg", 3}, {"k", 3}}},
    {"flush of contiguous kept segments reports only the first gap",
     {{0, "a"}, {4, "ef"}, {6, "g"}},
     {R::kDelivered, R::kKept, R::kKept},
     true,
     {{"a", 0}, {"ef", 3}, {"g", 0}}},
    {"flush trims overlapping kept segments",
     {{0, "a"}, {4, "efg"}, {5, "FGh"}},
     {R::kDelivered, R::kKept, R::kKept},
     true,
     {{"a", 0}, {"efg", 3}, {"h", 0}}},
    {"flush across the wrap",
     {{kNearWrap, "ab"}, {1, "xy"}},
     {R::kDelivered, R::kKept},
     true,
     {{"ab", 0}, {"xy", 3}}},
};

// Each row runs on a fresh TcpSideStream, so no state carries between cases; SCOPED_TRACE names
// the failing row.
TEST(TcpSideStream, DeliversBytesInSequenceOrder) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.reason);
    TcpSideStream side;
    std::vector<Delivery> got;
    auto deliver = [&got](const uint8_t* data, size_t len, size_t missing, const timespec&) {
      got.push_back({std::string(reinterpret_cast<const char*>(data), len), missing});
    };
    ASSERT_EQ(c.segments.size(), c.results.size());
    for (size_t i = 0; i < c.segments.size(); ++i) {
      const Segment& s = c.segments[i];
      R r = side.Add(s.seq, reinterpret_cast<const uint8_t*>(s.bytes.data()),
                     static_cast<uint32_t>(s.bytes.size()), timespec{}, deliver);
      EXPECT_EQ(r, c.results[i]) << "segment " << i;
    }
    // After Flush no kept segment may remain, whatever the gaps were.
    if (c.flushAtEnd) {
      side.Flush(deliver);
      EXPECT_EQ(side.KeptCount(), 0u);
    }
    EXPECT_EQ(got, c.expected);
  }
}

// In-order data is passed to the callback at its original address, without a copy.
TEST(TcpSideStream, InOrderBytesAreDeliveredWhereTheyLie) {
  TcpSideStream side;
  const uint8_t payload[4] = {1, 2, 3, 4};
  const uint8_t* seen = nullptr;
  side.Add(7, payload, 4, timespec{}, [&](const uint8_t* d, size_t, size_t, const timespec&) { seen = d; });
  EXPECT_EQ(seen, payload);
}

TEST(TcpSideStream, KeptSegmentIsACopyCarryingItsOwnTimestamp) {
  TcpSideStream side;
  uint8_t later[2] = {'c', 'd'};
  const uint8_t first[2] = {'a', 'b'};
  std::vector<std::pair<std::string, long>> got;
  auto deliver = [&](const uint8_t* d, size_t n, size_t, const timespec& ts) {
    got.emplace_back(std::string(reinterpret_cast<const char*>(d), n), ts.tv_sec);
  };
  side.Add(0, first, 2, timespec{1, 0}, deliver);
  // The next expected byte is 2, so this segment at 4 is ahead and has to be copied to be kept.
  side.Add(2 + 2, later, 2, timespec{3, 0}, deliver);  // ahead: kept
  later[0] = later[1] = 'X';                          // the sender's buffer is gone
  const uint8_t gap[2] = {'x', 'y'};
  side.Add(2, gap, 2, timespec{2, 0}, deliver);
  // Each delivery carries the timestamp of the Add that supplied its bytes, so the kept "cd"
  // reports 3 even though the gap was closed at time 2.
  std::vector<std::pair<std::string, long>> want = {{"ab", 1}, {"xy", 2}, {"cd", 3}};
  EXPECT_EQ(got, want);
}

TEST(TcpSideStream, ReleaseStorageFreesTheEmptyIndex) {
  TcpSideStream side;
  const uint8_t b[1] = {'x'};
  auto ignore = [](const uint8_t*, size_t, size_t, const timespec&) {};
  side.Add(0, b, 1, timespec{}, ignore);
  side.Add(5, b, 1, timespec{}, ignore);
  EXPECT_EQ(side.KeptCount(), 1u);
  side.Flush(ignore);
  side.ReleaseStorage();
  EXPECT_EQ(side.KeptCount(), 0u);
  // Flush delivered the kept byte at 5, so the next expected sequence number is 5 + 1 = 6.
  EXPECT_EQ(side.NextSeq(), 6u);
}

}  // namespace
}  // namespace quarlin::net::tcp_reassembly_internal
