// The 5-tuple flow key: FNV-1a values, symmetry of both directions, and the
// packets that have no key.
#include <gtest/gtest.h>

#include <cstring>

#include "net/hash.h"
#include "net/ip_layer.h"
#include "net/packet.h"
#include "tests/net/net_frames.h"

namespace quarlin::net {
namespace {
using namespace quarlin::net::testing;

// Builds an Ethernet, IPv4 and transport frame. A proto of 6 picks a TCP header and any other
// value a UDP header. payloadLen is set to the transport header's size, so the IPv4 length field
// covers exactly those bytes.
Bytes v4frame(uint8_t proto, uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport) {
  Bytes l4 = proto == 6 ? tcp(sport, dport) : udp(sport, dport);
  V4 v;
  v.proto = proto;
  v.src = src;
  v.dst = dst;
  v.payloadLen = static_cast<uint16_t>(l4.size());
  return cat({eth(0x0800), ipv4(v), l4});
}

// The IPv6 variant always carries TCP. srcLast and dstLast are handed to the ipv6 helper together
// with next header 6, and the payload length is the TCP header's size.
Bytes v6frame(uint8_t srcLast, uint8_t dstLast, uint16_t sport, uint16_t dport) {
  Bytes l4 = tcp(sport, dport);
  return cat({eth(0x86DD), ipv6(6, static_cast<uint16_t>(l4.size()), srcLast, dstLast), l4});
}

// The RawPacket and the Packet parsed over it are both locals, and the key is computed before
// either goes out of scope. directionUnique defaults to false, which gives the symmetric key.
uint32_t key_of(const Bytes& frame, bool directionUnique = false) {
  RawPacket r = raw(frame);
  Packet p(&r);
  return hash5Tuple(&p, directionUnique);
}

TEST(Hash5Tuple, KnownValuesAndSymmetry) {
  struct Case {
    Bytes forward, backward;
    uint32_t expected;
    const char* why;
  };
  // Every row pairs a tuple with its mirror image. Only one expected value is given, so both
  // directions must hash alike. In the last row the addresses are equal, so the ports 40000 and 80
  // alone decide which end point comes first.
  const Case cases[] = {
      {v4frame(6, 0x0A000001, 0x0A000002, 40000, 80), v4frame(6, 0x0A000002, 0x0A000001, 80, 40000), 0xab8ba058u,
       "IPv4 TCP"},
      {v4frame(17, 0x0A000001, 0x0A000002, 40000, 80), v4frame(17, 0x0A000002, 0x0A000001, 80, 40000), 0x3a074605u,
       "IPv4 UDP differs from TCP by the protocol byte"},
      {v6frame(1, 2, 40000, 80), v6frame(2, 1, 80, 40000), 0xb57f2c88u, "IPv6 TCP"},
      {v4frame(6, 0x0A000001, 0x0A000001, 40000, 80), v4frame(6, 0x0A000001, 0x0A000001, 80, 40000), 0x43fe2421u,
       "same address on both sides: ordered by port"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(key_of(c.forward), c.expected) << c.why;
    EXPECT_EQ(key_of(c.backward), c.expected) << c.why;
  }
}

// With directionUnique set, the tuple is hashed in the order it arrived. The forward frame already
// has its lower end point first, so it keeps the symmetric value; the reversed frame must then
// differ.
TEST(Hash5Tuple, DirectionUniqueKeepsTheDirections) {
  Bytes fwd = v4frame(6, 0x0A000001, 0x0A000002, 40000, 80);
  Bytes back = v4frame(6, 0x0A000002, 0x0A000001, 80, 40000);
  EXPECT_EQ(key_of(fwd, true), 0xab8ba058u) << "already in order: same as the symmetric key";
  EXPECT_NE(key_of(back, true), key_of(fwd, true));
}

// Changing one source port, or one destination address, by a single step must change the key.
TEST(Hash5Tuple, DifferentFlowsDiffer) {
  EXPECT_NE(key_of(v4frame(6, 0x0A000001, 0x0A000002, 40000, 80)), key_of(v4frame(6, 0x0A000001, 0x0A000002, 40001, 80)));
  EXPECT_NE(key_of(v4frame(6, 0x0A000001, 0x0A000002, 40000, 80)), key_of(v4frame(6, 0x0A000001, 0x0A000003, 40000, 80)));
}

// Protocol 99 is neither TCP nor UDP, and EtherType 0x1234 carries no IP. Both give key 0, as does
// a null packet.
TEST(Hash5Tuple, PacketsWithoutTransportHaveKeyZero) {
  V4 v;
  v.proto = 99;
  EXPECT_EQ(key_of(cat({eth(0x0800), ipv4(v)})), 0u) << "IP without TCP/UDP";
  EXPECT_EQ(key_of(eth(0x1234)), 0u) << "no IP";
  EXPECT_EQ(hash5Tuple(nullptr), 0u);
}

// Hashing a list of buffers equals hashing their concatenation, so end points can be fed piece by
// piece without being copied into one buffer. An empty input returns the offset basis untouched.
TEST(FnvHash, ConcatenatedBuffersHashLikeOneBuffer) {
  uint8_t a[] = {1, 2, 3};
  uint8_t b[] = {4, 5};
  uint8_t all[] = {1, 2, 3, 4, 5};
  ScalarBuffer<uint8_t> parts[] = {{a, 3}, {b, 2}};
  EXPECT_EQ(fnv_hash(parts, 2), fnv_hash(all, 5));
  EXPECT_EQ(fnv_hash(all, 0), 2166136261u) << "the FNV offset basis";
}

TEST(Hash5Tuple, EndPointsOrderedAsTheirBytesCompare) {
  // Pairs whose byte order and host-integer order disagree, and equal
  // addresses with ports of each order: the key is FNV-1a over the end
  // point whose bytes compare lower first.
  const uint8_t addrs[][4] = {{10, 0, 1, 2}, {11, 0, 0, 1}, {10, 0, 0, 255}, {10, 0, 1, 0}, {255, 0, 0, 0}, {0, 0, 0, 255}};
  // The first two ports disagree between the two orders: bytes 01 FF compare below 02 00, yet as
  // little-endian integers 0xFF01 is above 0x0002. The repeated entry yields pairs of equal ports.
  const uint8_t ports[][2] = {{0x01, 0xFF}, {0x02, 0x00}, {0x01, 0xFF}};
  for (const auto& a : addrs) {
    for (const auto& b : addrs) {
      for (const auto& pa : ports) {
        for (const auto& pb : ports) {
          const int c = std::memcmp(a, b, 4);
          // A swap happens when a's bytes compare higher, or when the addresses are equal and pa's
          // bytes compare higher. Fully equal end points are never swapped.
          const bool swap = c > 0 || (c == 0 && std::memcmp(pa, pb, 2) > 0);
          uint8_t proto = kIpProtoTcp;
          // The expected symmetric key is the protocol byte, the lower address, the higher
          // address, and then the ports. The ports travel with their addresses rather than being
          // sorted on their own, so a swap of addresses also swaps the ports.
          ScalarBuffer<uint8_t> parts[5] = {{&proto, 1},
                                            {const_cast<uint8_t*>(swap ? b : a), 4},
                                            {const_cast<uint8_t*>(swap ? a : b), 4},
                                            {const_cast<uint8_t*>(swap ? pb : pa), 2},
                                            {const_cast<uint8_t*>(swap ? pa : pb), 2}};
          EXPECT_EQ(hash_end_points(kIpProtoTcp, a, b, 4, pa, pb, false), fnv_hash(parts, 5));
          // With directionUnique set, the expected input is the five pieces in the order given,
          // with no reordering at all.
          ScalarBuffer<uint8_t> kept[5] = {{&proto, 1},
                                           {const_cast<uint8_t*>(a), 4},
                                           {const_cast<uint8_t*>(b), 4},
                                           {const_cast<uint8_t*>(pa), 2},
                                           {const_cast<uint8_t*>(pb), 2}};
          EXPECT_EQ(hash_end_points(kIpProtoTcp, a, b, 4, pa, pb, true), fnv_hash(kept, 5));
        }
      }
    }
  }
}

}  // namespace
}  // namespace quarlin::net
