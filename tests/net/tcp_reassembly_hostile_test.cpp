// Hostile input: mutated frames must not crash either reassembly (run the
// suite under the sanitizer build to catch bad reads), and the bounds the
// reassemblies promise must hold under floods.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "net/ip_reassembly.h"
#include "net/tcp_reassembly.h"
#include "reassembly_frames.h"

namespace quarlin::net {
namespace {

using test::Bytes;
using test::Frame;

Bytes v4_fragment(uint16_t id, uint32_t offset, size_t len, bool more) {
  Bytes f = test::ethernet(false);
  Bytes ip = test::ipv4_header("192.0.2.1", "192.0.2.2", 6, len, id,
                               static_cast<uint16_t>((more ? 0x2000 : 0) | (offset / 8)));
  f.insert(f.end(), ip.begin(), ip.end());
  f.resize(f.size() + len, 'p');
  return f;
}

Bytes v6_fragment(uint32_t id, uint32_t offset, size_t len, bool more) {
  Bytes ext = {60, 0, 1, 4, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};  // dest options, then fragment
  test::put16(ext, 10, static_cast<uint16_t>(offset | (more ? 1 : 0)));
  ext[0] = 44;
  test::put32(ext, 12, id);
  Bytes f = test::ethernet(true);
  Bytes ip = test::ipv6_header("2001:db8::1", "2001:db8::2", 60, ext.size() + len);
  f.insert(f.end(), ip.begin(), ip.end());
  f.insert(f.end(), ext.begin(), ext.end());
  f.resize(f.size() + len, 'q');
  return f;
}

std::vector<Bytes> seeds() {
  return {
      test::tcp_frame({"10.0.0.1", 1000}, {"10.0.0.2", 80}, 1, test::kAck | test::kPsh, "GET / HTTP/1.1\r\n\r\n"),
      test::tcp_frame({"10.0.0.2", 80}, {"10.0.0.1", 1000}, 7, test::kAck | test::kFin, "HTTP/1.1 200 OK\r\n"),
      test::tcp_frame({"fd00::1", 1000}, {"fd00::2", 80}, 1, test::kAck | test::kPsh, "abcdefgh"),
      test::tcp_frame({"fd00::2", 80}, {"fd00::1", 1000}, 9, test::kRst, ""),
      v4_fragment(5, 0, 24, true),
      v4_fragment(5, 24, 13, false),
      v6_fragment(6, 0, 32, true),
      v6_fragment(6, 32, 5, false),
  };
}

TEST(ReassemblyHostile, MutatedFramesNeverBreakEitherReassembly) {
  std::mt19937 rng(4242);
  const std::vector<Bytes> base = seeds();
  TcpReassembly tcp([](int8_t, const TcpStreamData& d, void*) {
    // Touch every delivered byte so a bad view shows under the sanitizer.
    volatile uint8_t sink = 0;
    for (size_t i = 0; i < d.getDataLength(); ++i) sink ^= d.getData()[i];
  });
  IPReassembly ip(nullptr, nullptr, 64);
  for (int round = 0; round < 30000; ++round) {
    Bytes b = base[rng() % base.size()];
    const int edits = 1 + rng() % 4;
    for (int e = 0; e < edits; ++e) {
      switch (rng() % 4) {
        case 0:  // flip a byte, mostly in the headers
          b[rng() % std::min<size_t>(b.size(), 80)] = static_cast<uint8_t>(rng());
          break;
        case 1:
          b[rng() % b.size()] = static_cast<uint8_t>(rng());
          break;
        case 2:  // truncate
          b.resize(rng() % (b.size() + 1));
          break;
        case 3:  // grow
          b.resize(b.size() + rng() % 64, static_cast<uint8_t>(rng()));
          break;
      }
      if (b.empty()) b.push_back(0);
    }
    Frame f(b);
    tcp.reassemblePacket(f.packet);
    IPReassembly::ReassemblyStatus status;
    std::unique_ptr<Packet> whole(ip.processPacket(&f.packet, status));
    if (whole) {
      ASSERT_EQ(status, IPReassembly::REASSEMBLED);
      ASSERT_LE(whole->getRawPacketReadOnly()->getRawDataLen(), 14 + 40 + 65535);
    }
    ASSERT_LE(ip.getCurrentCapacity(), 64u);
    if (round % 1000 == 0) tcp.closeAllConnections();
  }
}

TEST(ReassemblyHostile, FragmentFloodStaysWithinTheIncompletePacketLimit) {
  size_t dropped = 0;
  IPReassembly ip([](const IPReassembly::PacketKey*, void* c) { ++*static_cast<size_t*>(c); }, &dropped, 500);
  for (uint32_t id = 0; id < 5000; ++id) {
    // Each one ends near the largest offset, so each holds nearly 64 KiB.
    Frame f(v6_fragment(id, 65496, 16, false));
    IPReassembly::ReassemblyStatus status;
    EXPECT_EQ(ip.processPacket(&f.packet, status), nullptr);
    ASSERT_EQ(status, IPReassembly::OUT_OF_ORDER_FRAGMENT);
    ASSERT_LE(ip.getCurrentCapacity(), 500u);
  }
  EXPECT_EQ(dropped, 4500u);
}

TEST(ReassemblyHostile, KeptSegmentLimitReleasesEveryNthSegment) {
  // A sender that leaves a one-byte hole before every segment: with a limit
  // of 8 kept segments per side, at most 8 are ever held back.
  struct Count {
    size_t bytes = 0;
    size_t missing = 0;
  } count;
  TcpReassembly r(
      [](int8_t, const TcpStreamData& d, void* c) {
        static_cast<Count*>(c)->bytes += d.getDataLength();
        static_cast<Count*>(c)->missing += d.getMissingByteCount();
      },
      &count, nullptr, nullptr, TcpReassemblyConfiguration(true, 5, 30, 8));
  const std::string payload(100, 'x');
  Frame first(test::tcp_frame({"10.0.0.1", 1}, {"10.0.0.2", 2}, 0, test::kAck, payload));
  r.reassemblePacket(first.packet);
  for (uint32_t k = 1; k <= 10000; ++k) {
    Frame f(test::tcp_frame({"10.0.0.1", 1}, {"10.0.0.2", 2}, k * 101, test::kAck, payload));
    r.reassemblePacket(f.packet);
    ASSERT_GE(count.bytes + 8 * 100, (k + 1) * 100) << "more than 8 segments held at " << k;
  }
  EXPECT_EQ(count.bytes, 10001u * 100);
  EXPECT_EQ(count.missing, 10000u);
}

}  // namespace
}  // namespace quarlin::net
