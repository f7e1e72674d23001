// classify_tcp_frame against the packet library: every frame it keys must be
// one whose parse finds that TCP flow with that very hash5Tuple key, since
// the worker trusts the key as the flow manager's and the reassembly's key.
#include <gtest/gtest.h>

#include <cstdint>

#include "net/flow_key.h"
#include "net/hash.h"
#include "net/ipv4_layer.h"
#include "net/ipv6_layer.h"
#include "net/packet.h"
#include "tests/net/net_frames.h"

namespace quarlin::net {
namespace {
using namespace quarlin::net::testing;

FrameFlow classify(const Bytes& frame) { return classify_tcp_frame(frame.data(), frame.size()); }

// What the capture thread's slow path would conclude: a TCP packet that is
// not an IP fragment, and its key, from a parse up to TCP; and the key of
// the worker's full parse.
struct LibraryView {
  bool tcp = false;
  bool fragment = false;
  uint32_t keyToTcp = 0;
  uint32_t keyFull = 0;
};

LibraryView library(const Bytes& frame) {
  LibraryView v;
  RawPacket r = raw(frame);
  Packet toTcp(&r, TCP);
  v.tcp = toTcp.isPacketOfType(TCP);
  if (auto* v4 = toTcp.getLayerOfType<IPv4Layer>()) v.fragment = v4->isFragment();
  else if (auto* v6 = toTcp.getLayerOfType<IPv6Layer>()) v.fragment = v6->isFragment();
  v.keyToTcp = hash5Tuple(&toTcp, false);
  Packet full(&r);
  v.keyFull = hash5Tuple(&full, false);
  return v;
}

// kTcp only where the library agrees on TCP, no fragment and the key.
void expect_agrees(const Bytes& frame, const std::string& why) {
  const FrameFlow f = classify(frame);
  if (f.kind != FrameClass::kTcp) return;
  const LibraryView lib = library(frame);
  EXPECT_TRUE(lib.tcp) << why;
  EXPECT_FALSE(lib.fragment) << why;
  EXPECT_EQ(f.key, lib.keyToTcp) << why;
  EXPECT_EQ(f.key, lib.keyFull) << why;
}

Bytes v4tcp(V4 v, const Bytes& l4, size_t padding = 0) {
  if (v.payloadLen == 0) v.payloadLen = static_cast<uint16_t>(l4.size());
  Bytes out = cat({eth(0x0800), ipv4(v), l4});
  out.resize(out.size() + padding, 0);
  return out;
}

Bytes with_tags(std::initializer_list<uint16_t> tagTypes, uint16_t inner, const Bytes& ipAndUp) {
  // eth(first tag type), then one tag per type, the last naming `inner`.
  std::vector<uint16_t> types(tagTypes);
  Bytes out = eth(types.front());
  for (size_t i = 0; i < types.size(); ++i) {
    out = cat({out, vlan(static_cast<uint16_t>(100 + i), i + 1 < types.size() ? types[i + 1] : inner)});
  }
  return cat({out, ipAndUp});
}

Bytes v4body(V4 v, const Bytes& l4) {
  if (v.payloadLen == 0) v.payloadLen = static_cast<uint16_t>(l4.size());
  return cat({ipv4(v), l4});
}

TEST(ClassifyTcpFrame, KeysTheUsualFramesAndLeavesTheRestToTheLibrary) {
  const Bytes seg = cat({tcp(40000, 80), text("GET / HTTP/1.1\r\n\r\n")});
  V4 plain;
  V4 options;
  options.optionBytes = 12;
  V4 zeroTotal;
  zeroTotal.totalLenOverride = 0;
  V4 totalBelowHeader;
  totalBelowHeader.totalLenOverride = 12;
  V4 totalCutsTcp;
  totalCutsTcp.totalLenOverride = 20 + 12;
  V4 moreFragments;
  moreFragments.fragField = 0x2000;
  V4 laterFragment;
  laterFragment.fragField = 0x0010;
  V4 dontFragment;
  dontFragment.fragField = 0x4000;
  V4 udpProto;
  udpProto.proto = 17;
  V4 greProto;
  greProto.proto = 47;
  V4 sameAddress;
  sameAddress.dst = sameAddress.src;

  Bytes wrongVersion = v4tcp(plain, seg);
  wrongVersion[14] = 0x65;
  Bytes shortIhl = v4tcp(plain, seg);
  shortIhl[14] = 0x44;
  Bytes tcpOffsetLow = v4tcp(plain, seg);
  tcpOffsetLow[14 + 20 + 12] = 0x40;
  Bytes tcpOffsetPastEnd = v4tcp(plain, tcp(40000, 80));
  tcpOffsetPastEnd[14 + 20 + 12] = 0xF0;
  const Bytes v6seg = seg;

  struct Case {
    Bytes frame;
    FrameClass kind;
    const char* why;
  };
  const Case cases[] = {
      {v4tcp(plain, seg), FrameClass::kTcp, "Ethernet, IPv4, TCP"},
      {v4tcp(plain, tcp(40000, 80, 0x02)), FrameClass::kTcp, "a SYN without payload"},
      {v4tcp(options, seg), FrameClass::kTcp, "IPv4 options"},
      {v4tcp(plain, tcp(40000, 80, 0x18, 12)), FrameClass::kTcp, "TCP options"},
      {v4tcp(zeroTotal, seg), FrameClass::kTcp, "total length 0, as segmentation offload leaves it"},
      {v4tcp(plain, seg, 18), FrameClass::kTcp, "Ethernet padding after the IP packet"},
      {v4tcp(dontFragment, seg), FrameClass::kTcp, "don't-fragment flag"},
      {v4tcp(sameAddress, seg), FrameClass::kTcp, "same address on both sides"},
      {with_tags({0x8100}, 0x0800, v4body(plain, seg)), FrameClass::kTcp, "one VLAN tag"},
      {with_tags({0x88A8, 0x8100}, 0x0800, v4body(plain, seg)), FrameClass::kTcp, "802.1ad and 802.1Q tags"},
      {with_tags({0x9100, 0x8100, 0x8100}, 0x0800, v4body(plain, seg)), FrameClass::kParse, "three tags"},
      {cat({eth(0x86DD), ipv6(6, static_cast<uint16_t>(v6seg.size())), v6seg}), FrameClass::kTcp, "IPv6, TCP"},
      {cat({eth(0x86DD), ipv6(6, 0), v6seg}), FrameClass::kTcp, "IPv6 payload length 0"},
      {with_tags({0x8100}, 0x86DD, cat({ipv6(6, static_cast<uint16_t>(v6seg.size())), v6seg})), FrameClass::kTcp,
       "VLAN, IPv6"},
      {cat({eth(0x86DD), ipv6(0, static_cast<uint16_t>(8 + v6seg.size())), ipv6_options(6, 0), v6seg}),
       FrameClass::kParse, "IPv6 hop-by-hop header"},
      {cat({eth(0x86DD), ipv6(44, static_cast<uint16_t>(8 + v6seg.size())), ipv6_frag(6, 0, true), v6seg}),
       FrameClass::kParse, "IPv6 fragment"},
      {cat({eth(0x86DD), ipv6(6, 10), tcp(40000, 80)}), FrameClass::kParse, "IPv6 payload length cuts the TCP header"},
      {v4tcp(totalBelowHeader, seg), FrameClass::kParse, "total length below the header length"},
      {v4tcp(totalCutsTcp, seg), FrameClass::kParse, "total length cuts the TCP header"},
      {v4tcp(moreFragments, seg), FrameClass::kParse, "first fragment"},
      {v4tcp(laterFragment, seg), FrameClass::kParse, "later fragment"},
      {v4tcp(udpProto, udp(5353, 53)), FrameClass::kParse, "UDP"},
      {v4tcp(greProto, cat({gre(0x10, 0, 0x22EB), Bytes(12, 0), v4tcp(plain, seg)})), FrameClass::kParse,
       "GRE (an ERSPAN tunnel)"},
      {wrongVersion, FrameClass::kParse, "version 6 under the IPv4 type"},
      {shortIhl, FrameClass::kParse, "header length below 20"},
      {tcpOffsetLow, FrameClass::kParse, "TCP data offset below 5"},
      {tcpOffsetPastEnd, FrameClass::kParse, "TCP header longer than the packet"},
      {cat({eth(0x0806), Bytes(28, 0)}), FrameClass::kParse, "ARP"},
      {eth(0x0800), FrameClass::kParse, "an Ethernet header alone"},
      {Bytes(10, 0), FrameClass::kParse, "shorter than an Ethernet header"},
  };
  for (const Case& c : cases) {
    const FrameFlow f = classify(c.frame);
    EXPECT_EQ(f.kind, c.kind) << c.why;
    expect_agrees(c.frame, c.why);
  }
  EXPECT_EQ(classify_tcp_frame(nullptr, 100).kind, FrameClass::kParse);
}

TEST(ClassifyTcpFrame, BothDirectionsGetOneKey) {
  V4 out, back;
  back.src = out.dst;
  back.dst = out.src;
  const FrameFlow a = classify(v4tcp(out, tcp(40000, 80)));
  const FrameFlow b = classify(v4tcp(back, tcp(80, 40000)));
  ASSERT_EQ(a.kind, FrameClass::kTcp);
  EXPECT_EQ(a.key, b.key);
  EXPECT_EQ(a.key, 0xab8ba058u) << "the value hash5Tuple gives for this flow";
  const Bytes v6out = cat({eth(0x86DD), ipv6(6, 20, 1, 2), tcp(40000, 80)});
  const Bytes v6back = cat({eth(0x86DD), ipv6(6, 20, 2, 1), tcp(80, 40000)});
  EXPECT_EQ(classify(v6out).key, classify(v6back).key);
  EXPECT_EQ(classify(v6out).key, 0xb57f2c88u);
}

// Hostile bytes: every truncation and byte change of a few frames either is
// left to the library or is keyed exactly as the library keys it.
TEST(ClassifyTcpFrame, DamagedFramesNeverDisagreeWithTheLibrary) {
  V4 plain;
  const Bytes seg = cat({tcp(40000, 80, 0x18, 4), text("HTTP/1.1 200 OK\r\n")});
  const Bytes bases[] = {
      v4tcp(plain, seg),
      with_tags({0x8100}, 0x0800, v4body(plain, seg)),
      cat({eth(0x86DD), ipv6(6, static_cast<uint16_t>(seg.size())), seg}),
  };
  const uint8_t values[] = {0x00, 0x01, 0x06, 0x2C, 0x45, 0x60, 0x81, 0xFF};
  for (const Bytes& base : bases) {
    for (size_t len = 0; len <= base.size(); ++len) {
      expect_agrees(Bytes(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(len)), "truncated");
    }
    for (size_t at = 0; at < base.size(); ++at) {
      for (uint8_t v : values) {
        Bytes changed = base;
        changed[at] = v;
        expect_agrees(changed, "byte " + std::to_string(at) + " = " + std::to_string(v));
      }
    }
  }
}

}  // namespace
}  // namespace quarlin::net
