// Hostile bytes: every truncation and random corruptions of real and crafted
// frames must parse without throwing and every layer must stay inside its
// frame. Run under AddressSanitizer this also proves no read past the end:
// each frame lives in a heap block of exactly its size.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "net/hash.h"
#include "net/ipv6_layer.h"
#include "net/packet.h"
#include "net/pcap_file.h"
#include "net/tcp_layer.h"
#include "net/text_based_protocol.h"
#include "tests/net/net_frames.h"

namespace quarlin::net {
namespace {
using namespace quarlin::net::testing;

// Parses one frame under the given link type and asserts that every layer starts and ends inside
// the frame's heap block, that its header fits in its data and that its text form is not empty.
// IPv6 extension headers and the TCP options of kinds 2 to 8 are bounds-checked the same way. The
// hash and the packet text are computed only so their reads run under the sanitizer. An ASSERT
// here leaves only this helper, so callers must check HasFatalFailure themselves.
void check_inside(const Bytes& frame, LinkLayerType link) {
  // The copy made by raw() is exactly the frame's size (one byte for an empty frame), so begin and
  // end below mark the whole allocation.
  RawPacket r = raw(frame, link);
  Packet p(&r);
  const uint8_t* begin = r.getRawData();
  const uint8_t* end = begin + r.getRawDataLen();
  for (Layer* l = p.getFirstLayer(); l != nullptr; l = l->getNextLayer()) {
    ASSERT_GE(l->getData(), begin);
    ASSERT_LE(l->getData() + l->getDataLen(), end);
    ASSERT_LE(l->getHeaderLen(), l->getDataLen());
    ASSERT_FALSE(l->toString().empty());
    if (auto* ip6 = dynamic_cast<IPv6Layer*>(l)) {
      for (IPv6Extension* e = ip6->getFirstExtension(); e != nullptr; e = e->getNextHeader())
        ASSERT_LE(e->getDataPtr() + e->getExtensionLen(), end);
    }
    if (auto* t = dynamic_cast<TcpLayer*>(l)) {
      size_t len = 0;
      // Each kind from 2 to 8 is looked up; a found option's reported length must still end inside
      // the frame, which catches a length byte that runs past the header.
      for (uint8_t kind = 2; kind < 9; ++kind) {
        if (const uint8_t* o = t->getTcpOption(kind, &len)) {
          ASSERT_LE(o + len, end);
        }
      }
    }
  }
  (void)hash5Tuple(&p);
  (void)p.toString();
}

// The capture file's frames plus four crafted ones: double-tagged IPv4 with options, IPv6 through
// hop-by-hop, routing, fragment and authentication headers, GREv0 carrying Ethernet, and GREv1
// carrying IPv4 and UDP. EXPECT rather than ASSERT lets a failed file read still return the
// crafted seeds.
std::vector<Bytes> seeds() {
  std::vector<Bytes> out;
  std::vector<RawPacket> frames;
  Error e = read_pcap_file(std::string(QUARLIN_TEST_DATA_DIR) + "/net_http_curl.pcap", frames);
  EXPECT_TRUE(e.Empty()) << e.what();
  for (const RawPacket& f : frames) out.emplace_back(f.getRawData(), f.getRawData() + f.getRawDataLen());
  // Twelve NOP option bytes give a data offset of (20 + 12) / 4 = 8.
  Bytes t = tcp(1, 80, 0x18, 12);
  Bytes tcpPayload = cat({t, text("GET / HTTP/1.1\r\nHost: x\r\n\r\n")});
  V4 v;
  v.optionBytes = 8;
  v.payloadLen = static_cast<uint16_t>(tcpPayload.size());
  out.push_back(cat({eth(0x8100), vlan(1, 0x88A8), vlan(2, 0x0800), ipv4(v), tcpPayload}));
  // Hop-by-hop of 16 bytes naming routing, routing of 8 naming the fragment header, a fragment
  // header naming 51, then a 12-byte authentication header: length byte 1 gives (1 + 2) * 4 = 12,
  // and its next header 6 leads to TCP.
  Bytes v6inner = cat({ipv6_options(43, 1), ipv6_options(44, 0), ipv6_frag(51, 0, false), Bytes{6, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2}, tcpPayload});
  out.push_back(cat({eth(0x86DD), ipv6(0, static_cast<uint16_t>(v6inner.size())), v6inner}));
  // Positional fields of V4: protocol 6, source 1, destination 2, then the payload length.
  Bytes inner = cat({eth(0x0800), ipv4(V4{6, 1, 2, static_cast<uint16_t>(tcpPayload.size())}), tcpPayload});
  Bytes greBody = cat({gre(0xB0, 0, 0x6558), inner});
  V4 outer;
  outer.proto = 47;
  outer.payloadLen = static_cast<uint16_t>(greBody.size());
  out.push_back(cat({eth(0x0800), ipv4(outer), greBody}));
  // Key, sequence and ack make a 16-byte GREv1 header; the inner IPv4 payload length of 8 covers
  // exactly the bare UDP header.
  Bytes g1 = cat({gre(0x30, 0x81, 0x0800), ipv4(V4{17, 1, 2, 8}), udp(1, 2)});
  outer.payloadLen = static_cast<uint16_t>(g1.size());
  out.push_back(cat({eth(0x0800), ipv4(outer), g1}));
  return out;
}

// Each seed is cut at every length from 0 to its full size and parsed as Ethernet and as Linux
// cooked capture; from 14 bytes on, the part after the Ethernet header is also parsed as raw IP.
TEST(HostileInput, EveryTruncationStaysInsideTheFrame) {
  for (const Bytes& s : seeds()) {
    for (size_t n = 0; n <= s.size(); ++n) {
      Bytes cut(s.begin(), s.begin() + static_cast<long>(n));
      check_inside(cut, LINKTYPE_ETHERNET);
      check_inside(cut, LINKTYPE_LINUX_SLL);
      if (n >= 14) check_inside(Bytes(cut.begin() + 14, cut.end()), LINKTYPE_RAW);
      // Stops at the first failing frame instead of repeating the same failure for every longer
      // cut.
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(HostileInput, RandomCorruptionsStayInsideTheFrame) {
  // A fixed seed makes every run corrupt the same bytes, so a failure can be reproduced.
  std::mt19937 rng(20261216);
  std::vector<Bytes> all = seeds();
  for (int round = 0; round < 20000; ++round) {
    // Taken by copy, so corruptions never pile up in the seed list.
    Bytes f = all[rng() % all.size()];
    if (f.empty()) continue;
    int flips = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < flips; ++i) {
      // Corrupt header bytes more often than payload bytes.
      size_t at = (rng() % 4 != 0) ? rng() % std::min<size_t>(f.size(), 80) : rng() % f.size();
      f[at] = static_cast<uint8_t>(rng());
    }
    // Half the rounds also truncate to a random length from 0 to the full size, so corruption and
    // truncation are combined.
    if (rng() % 2 == 0) f.resize(rng() % (f.size() + 1));
    check_inside(f, LINKTYPE_ETHERNET);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace quarlin::net
