// Layer chains of crafted frames: every layer at its minimum and one byte
// short, tags, options, padding, extension headers, GRE flags, fragments and
// parse limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/eth_layer.h"
#include "net/gre_layer.h"
#include "net/ipv4_layer.h"
#include "net/ipv6_layer.h"
#include "net/packet.h"
#include "net/payload_layer.h"
#include "net/tcp_layer.h"
#include "net/udp_layer.h"
#include "net/vlan_layer.h"
#include "tests/net/net_frames.h"

namespace quarlin::net {
namespace {
using namespace quarlin::net::testing;

// An unlisted protocol prints as "?" and its number, so an unexpected layer still shows in the
// failure message.
std::string name(ProtocolType p) {
  switch (p) {
    case Ethernet: return "Eth";
    case VLAN: return "VLAN";
    case IPv4: return "IPv4";
    case IPv6: return "IPv6";
    case TCP: return "TCP";
    case UDP: return "UDP";
    case GREv0: return "GREv0";
    case GREv1: return "GREv1";
    case GenericPayload: return "Payload";
    case SLL: return "SLL";
    default: return "?" + std::to_string(p);
  }
}

// A packet with no layers gives the empty string, which the cases use for frames too short to have
// a first layer.
std::string chain(const Packet& p) {
  std::string s;
  for (Layer* l = p.getFirstLayer(); l != nullptr; l = l->getNextLayer()) {
    if (!s.empty()) s += ",";
    s += name(l->getProtocol());
  }
  return s;
}

// Twenty bytes with no options and the default flags 0x18, which the text test below prints as ACK
// PSH.
const Bytes kTcpHdr = tcp(40000, 80);
const Bytes kGet = text("GET / HTTP/1.1\r\n\r\n");

// The IPv4 total length counts the 20-byte TCP header plus the payload, so the IPv4 layer's data
// covers exactly what follows it.
Bytes v4tcp(const Bytes& payload = {}) {
  V4 v;
  v.payloadLen = static_cast<uint16_t>(20 + payload.size());
  return cat({ipv4(v), kTcpHdr, payload});
}

// The protocol number picks the next layer and the total length is set to the inner bytes' size.
Bytes v4with(uint8_t proto, const Bytes& inner) {
  V4 v;
  v.proto = proto;
  v.payloadLen = static_cast<uint16_t>(inner.size());
  return cat({ipv4(v), inner});
}

Bytes v6with(uint8_t nextHeader, const Bytes& inner) {
  return cat({ipv6(nextHeader, static_cast<uint16_t>(inner.size())), inner});
}

// The vector is taken by value and its last n bytes are dropped, which builds the "one byte short"
// variants; n must not exceed its size.
Bytes cut(Bytes b, size_t n) {
  b.resize(b.size() - n);
  return b;
}

// The what text names the case in failure messages; expected is the comma-joined chain, empty when
// no layer is parsed.
struct ChainCase {
  const char* what;
  Bytes frame;
  std::string expected;
};

TEST(LayerChain, CraftedFramesGiveTheExpectedLayers) {
  Bytes tcp60 = tcp(1, 2);
  tcp60[12] = 0xF0;  // data offset 15 = 60 bytes, but only 20 present
  Bytes tcp16 = tcp(1, 2);
  tcp16[12] = 0x40;  // data offset 4 < 5
  V4 frag;
  frag.payloadLen = 20;
  frag.fragField = 0x2000;  // MF, offset 0
  V4 fragOff;
  fragOff.payloadLen = 20;
  fragOff.fragField = 0x0003;  // offset 24, MF clear
  V4 shortTotal;
  // A total length of 10 lies below the 20-byte header.
  shortTotal.totalLenOverride = 10;
  Bytes badVersion = ipv4(V4{});
  // Version nibble 5 with a valid IHL of 5.
  badVersion[0] = 0x55;
  Bytes ihl4 = ipv4(V4{});
  // IHL 4 means 16 bytes, below the 20-byte minimum.
  ihl4[0] = 0x44;
  // The total length covers only the 20 TCP bytes, so cutting one byte leaves TCP one byte short
  // inside a consistent IPv4 header.
  Bytes tcpOnV4 = cat({ipv4(V4{6, 0x0A000001, 0x0A000002, 20}), kTcpHdr});

  // A header that does not fit ends the chain at its parent rather than becoming a payload, an
  // unknown next protocol becomes Payload, and fragments that are not atomic carry their bytes as
  // Payload instead of TCP.
  std::vector<ChainCase> cases = {
      {"Ethernet at its 14-byte minimum", eth(0x0800), "Eth"},
      {"13 bytes are no Ethernet header", cut(eth(0x0800), 1), ""},
      {"unknown EtherType gives a payload", cat({eth(0x1234), text("abc")}), "Eth,Payload"},
      {"IPv4 + TCP", cat({eth(0x0800), v4tcp()}), "Eth,IPv4,TCP"},
      {"IPv4 + TCP + payload", cat({eth(0x0800), v4tcp(kGet)}), "Eth,IPv4,TCP,Payload"},
      {"IPv4 one byte short ends at Ethernet", cat({eth(0x0800), cut(ipv4(V4{}), 1)}), "Eth"},
      {"IPv4 version 5 is malformed", cat({eth(0x0800), badVersion}), "Eth"},
      {"IPv4 IHL 4 is malformed", cat({eth(0x0800), ihl4}), "Eth"},
      {"IPv4 total length below the header is malformed", cat({eth(0x0800), ipv4(shortTotal)}), "Eth"},
      {"TCP one byte short ends at IPv4", cat({eth(0x0800), cut(tcpOnV4, 1)}), "Eth,IPv4"},
      {"TCP data offset beyond the data", cat({eth(0x0800), v4with(6, tcp60)}), "Eth,IPv4"},
      {"TCP data offset below 5", cat({eth(0x0800), v4with(6, tcp16)}), "Eth,IPv4"},
      {"UDP at its 8-byte minimum", cat({eth(0x0800), v4with(17, udp(1, 2))}), "Eth,IPv4,UDP"},
      {"UDP one byte short", cat({eth(0x0800), v4with(17, cut(udp(1, 2), 1))}), "Eth,IPv4"},
      {"UDP with payload", cat({eth(0x0800), v4with(17, cat({udp(1, 2, 3), text("xyz")}))}), "Eth,IPv4,UDP,Payload"},
      {"unknown IP protocol gives a payload", cat({eth(0x0800), v4with(99, text("zz"))}), "Eth,IPv4,Payload"},
      {"802.1Q tag", cat({eth(0x8100), vlan(5, 0x0800), v4tcp()}), "Eth,VLAN,IPv4,TCP"},
      {"802.1ad + 802.1Q (QinQ)", cat({eth(0x88A8), vlan(5, 0x8100), vlan(6, 0x0800), v4tcp()}),
       "Eth,VLAN,VLAN,IPv4,TCP"},
      {"0x9100 outer tag", cat({eth(0x9100), vlan(5, 0x86DD), v6with(6, kTcpHdr)}), "Eth,VLAN,IPv6,TCP"},
      {"VLAN one byte short", cat({eth(0x8100), cut(vlan(5, 0x0800), 1)}), "Eth"},
      {"VLAN at its minimum", cat({eth(0x8100), vlan(5, 0x0800)}), "Eth,VLAN"},
      {"IPv4 first fragment carries a payload, not TCP", cat({eth(0x0800), ipv4(frag), kTcpHdr}), "Eth,IPv4,Payload"},
      {"IPv4 later fragment", cat({eth(0x0800), ipv4(fragOff), kTcpHdr}), "Eth,IPv4,Payload"},
      {"IPv4 in IPv4", cat({eth(0x0800), v4with(4, v4tcp())}), "Eth,IPv4,IPv4,TCP"},
      {"IPv6 in IPv4", cat({eth(0x0800), v4with(41, v6with(6, kTcpHdr))}), "Eth,IPv4,IPv6,TCP"},
      {"IPv6 + TCP", cat({eth(0x86DD), v6with(6, kTcpHdr)}), "Eth,IPv6,TCP"},
      {"IPv6 at its 40-byte minimum, no next header", cat({eth(0x86DD), ipv6(59, 0)}), "Eth,IPv6"},
      {"IPv6 one byte short", cat({eth(0x86DD), cut(ipv6(59, 0), 1)}), "Eth"},
      {"IPv6 hop-by-hop", cat({eth(0x86DD), v6with(0, cat({ipv6_options(6, 0), kTcpHdr}))}), "Eth,IPv6,TCP"},
      {"IPv6 routing", cat({eth(0x86DD), v6with(43, cat({ipv6_options(6, 1), kTcpHdr}))}), "Eth,IPv6,TCP"},
      {"IPv6 destination options", cat({eth(0x86DD), v6with(60, cat({ipv6_options(17, 0), udp(1, 2)}))}),
       "Eth,IPv6,UDP"},
      {"IPv6 atomic fragment parses on", cat({eth(0x86DD), v6with(44, cat({ipv6_frag(6, 0, false), kTcpHdr}))}),
       "Eth,IPv6,TCP"},
      {"IPv6 first fragment", cat({eth(0x86DD), v6with(44, cat({ipv6_frag(6, 0, true), kTcpHdr}))}),
       "Eth,IPv6,Payload"},
      {"IPv6 later fragment", cat({eth(0x86DD), v6with(44, cat({ipv6_frag(6, 8, false), kTcpHdr}))}),
       "Eth,IPv6,Payload"},
      {"IPv6 authentication header", cat({eth(0x86DD), v6with(51, cat({Bytes{6, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2}, kTcpHdr}))}),
       "Eth,IPv6,TCP"},
      {"IPv6 extension chain", cat({eth(0x86DD), v6with(0, cat({ipv6_options(60, 0), ipv6_options(43, 0), ipv6_options(6, 0), kTcpHdr}))}),
       "Eth,IPv6,TCP"},
      {"IPv6 truncated extension ends at IPv6", cat({eth(0x86DD), v6with(0, cut(ipv6_options(6, 1), 1))}), "Eth,IPv6"},
      {"GREv0 without options", cat({eth(0x0800), v4with(47, cat({gre(0, 0, 0x0800), v4tcp()}))}),
       "Eth,IPv4,GREv0,IPv4,TCP"},
      {"GREv0 checksum", cat({eth(0x0800), v4with(47, cat({gre(0x80, 0, 0x0800), v4tcp()}))}),
       "Eth,IPv4,GREv0,IPv4,TCP"},
      {"GREv0 routing bit", cat({eth(0x0800), v4with(47, cat({gre(0x40, 0, 0x0800), v4tcp()}))}),
       "Eth,IPv4,GREv0,IPv4,TCP"},
      {"GREv0 key", cat({eth(0x0800), v4with(47, cat({gre(0x20, 0, 0x86DD), v6with(6, kTcpHdr)}))}),
       "Eth,IPv4,GREv0,IPv6,TCP"},
      {"GREv0 sequence", cat({eth(0x0800), v4with(47, cat({gre(0x10, 0, 0x0800), v4tcp()}))}),
       "Eth,IPv4,GREv0,IPv4,TCP"},
      {"GREv0 checksum+key+sequence", cat({eth(0x0800), v4with(47, cat({gre(0xB0, 0, 0x0800), v4tcp()}))}),
       "Eth,IPv4,GREv0,IPv4,TCP"},
      {"GREv0 transparent Ethernet", cat({eth(0x0800), v4with(47, cat({gre(0, 0, 0x6558), eth(0x0800), v4tcp()}))}),
       "Eth,IPv4,GREv0,Eth,IPv4,TCP"},
      {"GREv0 ERSPAN II payload", cat({eth(0x0800), v4with(47, cat({gre(0x10, 0, 0x88BE), Bytes(8, 0)}))}),
       "Eth,IPv4,GREv0,Payload"},
      {"GREv0 key flag with the key missing", cat({eth(0x0800), v4with(47, cut(gre(0x20, 0, 0x0800), 1))}),
       "Eth,IPv4"},
      {"GREv0 three bytes", cat({eth(0x0800), v4with(47, Bytes{0, 0, 8})}), "Eth,IPv4"},
      {"GREv1 key (PPTP)", cat({eth(0x0800), v4with(47, cat({gre(0x20, 0x01, 0x880B), text("ppp")}))}),
       "Eth,IPv4,GREv1,Payload"},
      {"GREv1 key+sequence+ack", cat({eth(0x0800), v4with(47, cat({gre(0x30, 0x81, 0x880B), text("ppp")}))}),
       "Eth,IPv4,GREv1,Payload"},
      {"GREv1 ack missing", cat({eth(0x0800), v4with(47, cut(gre(0x30, 0x81, 0x880B), 1))}), "Eth,IPv4"},
      {"GREv1 without the key bit", cat({eth(0x0800), v4with(47, cat({gre(0, 0x01, 0x880B), Bytes(4, 0)}))}),
       "Eth,IPv4"},
      {"GRE version 2", cat({eth(0x0800), v4with(47, cat({gre(0, 0x02, 0x0800), v4tcp()}))}), "Eth,IPv4"},
  };
  // Every kind and some families, each asked of the packet and of its
  // layers one by one: a one-kind family takes a shorter path.
  std::vector<ProtocolTypeFamily> families = {IP, HTTP, GRE, 0x0401, 0x0B00, 0x0C0B0A09, 0x0700, 0x00FF};
  // Every single value from 0 to 0x0D is also tried on its own.
  for (ProtocolTypeFamily kind = 0; kind <= 0x0D; ++kind) families.push_back(kind);
  for (const ChainCase& c : cases) {
    RawPacket r = raw(c.frame);
    Packet p(&r);
    EXPECT_EQ(chain(p), c.expected) << c.what;
    // The packet-level answer must equal OR-ing the answers of its layers, so both paths agree; a
    // packet with no layers must answer false for every family.
    for (ProtocolTypeFamily family : families) {
      bool any = false;
      for (Layer* l = p.getFirstLayer(); l != nullptr; l = l->getNextLayer()) any = any || l->isMemberOfProtocolFamily(family);
      EXPECT_EQ(p.isPacketOfType(family), any) << c.what << " family " << family;
    }
  }
}

// For raw links the first nibble picks IPv4 or IPv6, the cooked header leads by its protocol
// field, and an unsupported link type yields the whole frame as one payload.
TEST(LayerChain, RawIpLinkTypesStartWithTheIpLayer) {
  RawPacket r4 = raw(v4tcp(), LINKTYPE_RAW);
  RawPacket r6 = raw(v6with(6, kTcpHdr), LINKTYPE_RAW);
  RawPacket rIpv4 = raw(v4tcp(), LINKTYPE_IPV4);
  // First nibble 5 is neither IP version 4 nor 6, so no layer is produced at all.
  RawPacket rBad = raw(Bytes{0x50, 0, 0, 0}, LINKTYPE_RAW);
  // Sixteen bytes whose last two, 0x0800, lead to IPv4; fifteen bytes are one short.
  Bytes sll = {0, 0, 0, 1, 0, 6, 2, 0, 0, 0, 0, 1, 0, 0, 0x08, 0x00};
  RawPacket rSll = raw(cat({sll, v4tcp()}), LINKTYPE_LINUX_SLL);
  RawPacket rSllShort = raw(Bytes(15, 0), LINKTYPE_LINUX_SLL);
  RawPacket rOther = raw(Bytes(4, 0), LINKTYPE_NULL);
  EXPECT_EQ(chain(Packet(&rSll)), "SLL,IPv4,TCP") << "Linux cooked capture";
  EXPECT_EQ(chain(Packet(&rSllShort)), "") << "cooked header one byte short";
  EXPECT_EQ(chain(Packet(&rOther)), "Payload") << "unsupported link type: the whole frame as payload";
  EXPECT_EQ(chain(Packet(&r4)), "IPv4,TCP");
  EXPECT_EQ(chain(Packet(&r6)), "IPv6,TCP");
  EXPECT_EQ(chain(Packet(&rIpv4)), "IPv4,TCP");
  EXPECT_EQ(chain(Packet(&rBad)), "");
}

// Eight option bytes make a 28-byte header and the total length 28 + 23 = 51; the frame holds 28 +
// 20 + 3 + 10 = 61 bytes after Ethernet, so the 10 padding bytes must fall outside IPv4 and the
// payload.
TEST(LayerChain, IPv4OptionsAndPaddingSetTheBoundaries) {
  V4 v;
  v.optionBytes = 8;
  // Twenty TCP header bytes plus the three bytes of "abc".
  v.payloadLen = 20 + 3;
  Bytes frame = cat({eth(0x0800), ipv4(v), kTcpHdr, text("abc"), Bytes(10, 0xEE)});  // 10 bytes of padding
  RawPacket r = raw(frame);
  Packet p(&r);
  ASSERT_EQ(chain(p), "Eth,IPv4,TCP,Payload");
  auto* ip = p.getLayerOfType<IPv4Layer>();
  EXPECT_EQ(ip->getHeaderLen(), 28u);
  EXPECT_EQ(ip->getOptionsLen(), 8u);
  EXPECT_EQ(ip->getDataLen(), 51u) << "trimmed to the total length";
  auto* tcpLayer = p.getLayerOfType<TcpLayer>();
  // TCP starts right after the 14 Ethernet bytes and the 28 IPv4 bytes, options included.
  EXPECT_EQ(tcpLayer->getData() - r.getRawData(), 14 + 28);
  auto* payload = p.getLayerOfType<PayloadLayer>();
  EXPECT_EQ(payload->getPayloadLen(), 3u) << "padding is not payload";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(payload->getPayload()), 3), "abc");
}

// Unlike the too-short total length of 10, which drops the IPv4 layer, a total length of 0 keeps
// it and takes the frame to its end, so all four payload bytes remain.
TEST(LayerChain, ZeroTotalLengthTakesTheFrameAsItIs) {
  V4 v;
  v.totalLenOverride = 0;
  Bytes frame = cat({eth(0x0800), ipv4(v), kTcpHdr, text("abcd")});
  RawPacket r = raw(frame);
  Packet p(&r);
  ASSERT_EQ(chain(p), "Eth,IPv4,TCP,Payload");
  EXPECT_EQ(p.getLayerOfType<PayloadLayer>()->getPayloadLen(), 4u);
}

// The field holds the flags and offset / 8: 0x2005 is more-fragments plus 5 * 8 = 40 bytes; 0x4000
// is don't-fragment.
TEST(LayerChain, IPv4FragmentFieldsAreReadFromTheHeader) {
  struct Case {
    uint16_t field;
    bool fragment, first, last;
    uint16_t offset;
    const char* why;
  };
  const Case cases[] = {
      {0x0000, false, false, false, 0, "no flag, offset 0: whole packet"},
      {0x4000, false, false, false, 0, "don't-fragment alone is no fragment"},
      {0x2000, true, true, false, 0, "more-fragments with offset 0: first fragment"},
      {0x2005, true, false, false, 40, "middle fragment"},
      {0x0005, true, false, true, 40, "offset without more-fragments: last fragment"},
  };
  for (const Case& c : cases) {
    V4 v;
    v.fragField = c.field;
    Bytes frame = cat({eth(0x0800), ipv4(v)});
    RawPacket r = raw(frame);
    Packet p(&r);
    auto* ip = p.getLayerOfType<IPv4Layer>();
    ASSERT_NE(ip, nullptr) << c.why;
    EXPECT_EQ(ip->isFragment(), c.fragment) << c.why;
    EXPECT_EQ(ip->isFirstFragment(), c.first) << c.why;
    EXPECT_EQ(ip->isLastFragment(), c.last) << c.why;
    EXPECT_EQ(ip->getFragmentOffset(), c.offset) << c.why;
  }
}

// An 8-byte hop-by-hop and an 8-byte fragment header after the 40 fixed bytes give 56; offset 16
// with more-fragments set is a fragment, but not the first.
TEST(LayerChain, IPv6ExtensionsAreListedAndCounted) {
  // ipv6_frag stores 16 & 0xFFF8 = 16 with the more bit in bit 0.
  Bytes frame = cat({eth(0x86DD), v6with(0, cat({ipv6_options(44, 0), ipv6_frag(6, 16, true, 0xABCD), kTcpHdr}))});
  RawPacket r = raw(frame);
  Packet p(&r);
  auto* ip = p.getLayerOfType<IPv6Layer>();
  ASSERT_NE(ip, nullptr);
  EXPECT_EQ(ip->getExtensionCount(), 2u);
  EXPECT_EQ(ip->getHeaderLen(), 56u);
  EXPECT_TRUE(ip->isFragment());
  auto* fh = ip->getExtensionOfType<IPv6FragmentationHeader>();
  ASSERT_NE(fh, nullptr);
  EXPECT_EQ(fh->getFragmentOffset(), 16);
  EXPECT_TRUE(fh->isMoreFragments());
  EXPECT_FALSE(fh->isFirstFragment());
  EXPECT_EQ(fh->getFragmentId(), 0xABCDu);
  EXPECT_NE(ip->getExtensionOfType<IPv6HopByHopHeader>(), nullptr);
  EXPECT_EQ(ip->getExtensionOfType<IPv6RoutingHeader>(), nullptr);
  // The source address ends in the default srcLast of 1.
  EXPECT_EQ(ip->getSrcIPv6Address().toString(), "fd00::1");
}

// Behind a later fragment's header come fragment bytes, even when the
// header names another extension: they are not read as one.
TEST(LayerChain, IPv6ChainEndsAfterALaterFragmentsHeader) {
  const Bytes data = {0, 5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};  // would be 48 bytes of options
  struct Row {
    const char* why;
    uint16_t offset;
    size_t extensions;
    size_t headerLen;
  };
  // Both rows count only the fragment header: 40 + 8 = 48. In the first fragment the destination
  // options that follow are read but do not fit, so they are not counted.
  const Row rows[] = {
      {"later fragment: the chain ends at its fragment header", 16, 1, 48},
      {"first fragment: the headers after it are walked too", 0, 1, 48},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    Bytes frame = cat({eth(0x86DD), v6with(44, cat({ipv6_frag(60, row.offset, true, 7), data}))});
    RawPacket r = raw(frame);
    Packet p(&r);
    auto* ip = p.getLayerOfType<IPv6Layer>();
    ASSERT_NE(ip, nullptr);
    if (row.offset == 0) {
      // The 48 bytes the options claim run past the data: truncated there.
      EXPECT_TRUE(ip->isTruncated());
    } else {
      EXPECT_FALSE(ip->isTruncated());
      // The upper protocol is the fragment header's next-header value, and all 16 bytes after it
      // become the next layer.
      EXPECT_EQ(ip->getUpperLayerProtocol(), 60);
      ASSERT_NE(ip->getNextLayer(), nullptr);
      EXPECT_EQ(ip->getNextLayer()->getDataLen(), data.size());
    }
    EXPECT_EQ(ip->getExtensionCount(), row.extensions);
    EXPECT_EQ(ip->getHeaderLen(), row.headerLen);
  }
}

// Payload length 20 covers only the TCP header: 40 + 20 = 60, so the six trailing bytes lie
// outside the IPv6 layer and no Payload layer appears.
TEST(LayerChain, IPv6PayloadLengthTrimsTrailingBytes) {
  Bytes frame = cat({eth(0x86DD), ipv6(6, 20), kTcpHdr, Bytes(6, 0)});
  RawPacket r = raw(frame);
  Packet p(&r);
  EXPECT_EQ(chain(p), "Eth,IPv6,TCP");
  EXPECT_EQ(p.getLayerOfType<IPv6Layer>()->getDataLen(), 60u);
}

// Four base bytes plus four for each present field: C and R share one field, so 0xF0 gives 16;
// GREv1's ack counts only with bit 0x80 of the version byte, so 0x30 with 0x81 gives 4 + 3 * 4 =
// 16. Each case carries the single byte "x", so the payload size is 1.
TEST(LayerChain, GreHeaderLengthFollowsTheFlags) {
  struct Case {
    uint8_t flags, version;
    size_t headerLen;
    const char* why;
  };
  const Case cases[] = {
      {0x00, 0x00, 4, "no optional field"},
      {0x80, 0x00, 8, "checksum + offset"},
      {0x40, 0x00, 8, "routing bit also brings checksum + offset"},
      {0x20, 0x00, 8, "key"},
      {0x10, 0x00, 8, "sequence"},
      {0xB0, 0x00, 16, "checksum, key, sequence"},
      {0xF0, 0x00, 16, "checksum and routing share one field"},
      {0x20, 0x01, 8, "v1 key"},
      {0x30, 0x01, 12, "v1 key + sequence"},
      {0x20, 0x81, 12, "v1 key + ack"},
      {0x30, 0x81, 16, "v1 key + sequence + ack"},
  };
  for (const Case& c : cases) {
    Bytes frame = cat({eth(0x0800), v4with(47, cat({gre(c.flags, c.version, 0x880B), text("x")}))});
    RawPacket r = raw(frame);
    Packet p(&r);
    auto* g = p.getLayerOfType<GreLayer>();
    ASSERT_NE(g, nullptr) << c.why;
    EXPECT_EQ(g->getHeaderLen(), c.headerLen) << c.why;
    EXPECT_EQ(g->getProtocol16(), 0x880B) << c.why;
    EXPECT_EQ(g->getLayerPayloadSize(), 1u) << c.why;
  }
}

// gre() fills optional words with 0xA0B0C000 plus their index in the order checksum, key,
// sequence, so each getter must read its own word.
TEST(LayerChain, GreOptionalFieldsAreRead) {
  Bytes frame = cat({eth(0x0800), v4with(47, cat({gre(0xB0, 0, 0x0800), v4tcp()}))});
  RawPacket r = raw(frame);
  Packet p(&r);
  auto* g = p.getLayerOfType<GREv0Layer>();
  ASSERT_NE(g, nullptr);
  uint16_t checksum = 0;
  uint32_t key = 0, seq = 0;
  EXPECT_TRUE(g->getChecksum(checksum));
  // The checksum is the high half of the first optional word; the low half is the offset.
  EXPECT_EQ(checksum, 0xA0B0);
  EXPECT_TRUE(g->getKey(key));
  EXPECT_EQ(key, 0xA0B0C001u);
  EXPECT_TRUE(g->getSequenceNumber(seq));
  EXPECT_EQ(seq, 0xA0B0C002u);
}

// Flags 0x12 set SYN and ACK; data offset 7 means 28 bytes, the 20 fixed bytes plus the 8 option
// bytes.
TEST(LayerChain, TcpFieldsAndOptions) {
  Bytes t = tcp(40000, 8080, 0x12, 0);
  Bytes opts = {2, 4, 0x05, 0xB4, 1, 3, 3, 7};  // MSS 1460, NOP, window scale 7
  t[12] = 0x70;                                 // data offset 7
  Bytes frame = cat({eth(0x0800), v4with(6, cat({t, opts}))});
  RawPacket r = raw(frame);
  Packet p(&r);
  auto* l = p.getLayerOfType<TcpLayer>();
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->getSrcPort(), 40000);
  EXPECT_EQ(l->getDstPort(), 8080);
  EXPECT_EQ(l->getSequenceNumber(), 1000u);
  EXPECT_EQ(l->getAckNumber(), 2000u);
  EXPECT_TRUE(l->getTcpHeader()->synFlag);
  EXPECT_TRUE(l->getTcpHeader()->ackFlag);
  EXPECT_FALSE(l->getTcpHeader()->finFlag);
  EXPECT_EQ(l->getHeaderLen(), 28u);
  size_t len = 0;
  const uint8_t* mss = l->getTcpOption(2, &len);
  ASSERT_NE(mss, nullptr);
  EXPECT_EQ(len, 4u);
  // The returned pointer starts at the kind byte, so the MSS value is bytes 2 and 3, read
  // big-endian.
  EXPECT_EQ(mss[2] << 8 | mss[3], 1460);
  ASSERT_NE(l->getTcpOption(3, &len), nullptr);
  // Kind 8 is absent from the options, so the lookup gives null.
  EXPECT_EQ(l->getTcpOption(8, &len), nullptr);
  // TCP ends exactly where the IPv4 total length ends, so nothing follows it.
  EXPECT_EQ(l->getNextLayer(), nullptr) << "no payload, no next layer";
}

// Parsing stops after the first layer of the given protocol or family, or after the last layer at
// or below the given OSI layer; a protocol absent from the frame sets no limit.
TEST(ParseLimits, StopAfterTheRequestedProtocolOrOsiLayer) {
  Bytes frame = cat({eth(0x8100), vlan(1, 0x0800), v4tcp(kGet)});
  struct Case {
    ProtocolTypeFamily until;
    OsiModelLayer osi;
    std::string expected;
    const char* why;
  };
  const Case cases[] = {
      {UnknownProtocol, OsiModelLayerUnknown, "Eth,VLAN,IPv4,TCP,Payload", "no limit"},
      {TCP, OsiModelLayerUnknown, "Eth,VLAN,IPv4,TCP", "up to TCP"},
      {IPv4, OsiModelLayerUnknown, "Eth,VLAN,IPv4", "up to IPv4"},
      {IP, OsiModelLayerUnknown, "Eth,VLAN,IPv4", "up to the IP family"},
      {Ethernet, OsiModelLayerUnknown, "Eth", "first layer only"},
      {UDP, OsiModelLayerUnknown, "Eth,VLAN,IPv4,TCP,Payload", "absent protocol parses everything"},
      {UnknownProtocol, OsiModelTransportLayer, "Eth,VLAN,IPv4,TCP", "up to the transport layer"},
      {UnknownProtocol, OsiModelNetworkLayer, "Eth,VLAN,IPv4", "up to the network layer"},
      {UnknownProtocol, OsiModelDataLinkLayer, "Eth,VLAN", "data link only"},
  };
  for (const Case& c : cases) {
    RawPacket r = raw(frame);
    Packet p(&r, c.until, c.osi);
    EXPECT_EQ(chain(p), c.expected) << c.why;
  }
  RawPacket r = raw(frame);
  // With no OSI limit this gives the same chain as the TCP row.
  Packet p(&r, TCP);
  EXPECT_EQ(chain(p), "Eth,VLAN,IPv4,TCP") << "the two-argument form";
}

// Two VLAN tags exercise forward, backward and indexed lookups: getLayerOfType(true) searches from
// the last layer, and the index in getLayerOfType(VLAN, 1) counts from 0, so 1 is the second tag
// and 2 is absent.
TEST(PacketApi, LayerLookupAndTypes) {
  Bytes frame = cat({eth(0x8100), vlan(1, 0x8100), vlan(2, 0x0800), v4tcp(kGet)});
  RawPacket r = raw(frame);
  Packet p(&r);
  EXPECT_EQ(p.getFirstLayer()->getProtocol(), Ethernet);
  EXPECT_EQ(p.getLastLayer()->getProtocol(), GenericPayload);
  auto* v1 = p.getLayerOfType<VlanLayer>();
  auto* v2 = p.getNextLayerOfType<VlanLayer>(v1);
  ASSERT_NE(v2, nullptr);
  EXPECT_EQ(v1->getVlanID(), 1);
  EXPECT_EQ(v2->getVlanID(), 2);
  EXPECT_EQ(p.getNextLayerOfType<VlanLayer>(v2), nullptr);
  EXPECT_EQ(p.getLayerOfType<VlanLayer>(true), v2);
  EXPECT_EQ(p.getPrevLayerOfType<EthLayer>(v2), p.getFirstLayer());
  EXPECT_EQ(p.getLayerOfType(VLAN, 1), v2);
  EXPECT_EQ(p.getLayerOfType(VLAN, 2), nullptr);
  EXPECT_NE(p.getLayerOfType<IPLayer>(), nullptr);
  EXPECT_TRUE(p.isPacketOfType(IPv4));
  EXPECT_TRUE(p.isPacketOfType(IP));
  EXPECT_FALSE(p.isPacketOfType(IPv6));
  EXPECT_FALSE(p.isPacketOfType(HTTP));
  EXPECT_FALSE(p.isPacketOfType(UnknownProtocol));
  // The loop stops before the last layer and checks that every forward link has a matching back
  // link.
  for (Layer* l = p.getFirstLayer(); l->getNextLayer() != nullptr; l = l->getNextLayer())
    EXPECT_EQ(l->getNextLayer()->getPrevLayer(), l);
}

TEST(PacketApi, ToStringHasTheFrameLineThenOneLinePerLayer) {
  // Arrival time is printed in local time, so the zone is set to UTC for a fixed string.
  setenv("TZ", "UTC", 1);
  tzset();
  RawPacket r = raw(cat({eth(0x0800), v4tcp(kGet)}));
  Packet p(&r);
  // 72 bytes are 14 Ethernet, 20 IPv4, 20 TCP and the 18 bytes of the request.
  EXPECT_EQ(p.toString(),
            "Packet length: 72 [Bytes], Arrival time: 2023-11-14 22:13:20.500000000\n"
            "Ethernet II Layer, Src: 02:00:00:00:00:01, Dst: 02:00:00:00:00:02\n"
            "IPv4 Layer, Src: 10.0.0.1, Dst: 10.0.0.2\n"
            "TCP Layer, [ACK PSH], Src port: 40000, Dst port: 80\n"
            "Payload Layer, Data length: 18 [Bytes]");
}

// setRawPacket replaces the layers by a parse of the new frame; true gives p ownership of the heap
// RawPacket. A copied Packet holds its own RawPacket, not the original's.
TEST(PacketApi, SetRawPacketReparsesAndHonoursOwnership) {
  RawPacket first = raw(cat({eth(0x0800), v4tcp()}));
  Packet p(&first);
  EXPECT_EQ(chain(p), "Eth,IPv4,TCP");
  auto* second = new RawPacket(raw(cat({eth(0x86DD), v6with(17, udp(1, 2))})));
  p.setRawPacket(second, true);  // p deletes it
  EXPECT_EQ(chain(p), "Eth,IPv6,UDP");
  EXPECT_EQ(p.getRawPacket(), second);
  Packet copy(p);
  EXPECT_EQ(chain(copy), "Eth,IPv6,UDP");
  EXPECT_NE(copy.getRawPacket(), p.getRawPacket()) << "a copied packet owns a copied frame";
}

// Two hundred tags each naming 0x8100 would make 201 layers; the chain is cut at 64, Ethernet
// included.
TEST(PacketApi, ManyLayersStayInsideThePacket) {
  // 200 stacked tags: parsing stops at a sane depth, and nothing leaks.
  Bytes frame = eth(0x8100);
  for (int i = 0; i < 200; ++i) {
    Bytes t = vlan(static_cast<uint16_t>(i), 0x8100);
    frame.insert(frame.end(), t.begin(), t.end());
  }
  RawPacket r = raw(frame);
  Packet p(&r);
  size_t n = 0;
  for (Layer* l = p.getFirstLayer(); l != nullptr; l = l->getNextLayer()) ++n;
  EXPECT_EQ(n, 64u);
}

}  // namespace
}  // namespace quarlin::net

namespace quarlin::net {
namespace {
using namespace quarlin::net::testing;

// computeChecksum returns the value in network byte order, so its bytes are compared in memory
// order, which does not depend on the host's byte order.
TEST(CalculatedFields, InternetChecksumOfAKnownHeader) {
  Bytes h = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
             0x00, 0x00, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7};
  uint16_t c = IPv4Layer::computeChecksum(h.data(), h.size());
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&c);
  EXPECT_EQ(bytes[0], 0xb8) << "network byte order";
  EXPECT_EQ(bytes[1], 0x61);
}

// The total length is rewritten to 20 + 20 + 3 = 43 in the frame's own buffer; the IPv4 header
// checksum covers that field, so the expected checksum holds only once the length is corrected.
TEST(CalculatedFields, PacketRecomputesLengthsAndChecksums) {
  V4 v;
  v.totalLenOverride = 0;  // wrong on purpose
  RawPacket r = raw(cat({eth(0x0800), ipv4(v), tcp(40000, 80), text("abc")}));
  Packet p(&r);
  p.computeCalculateFields();
  // IPv4 starts after the 14 Ethernet bytes: bytes 2 to 3 are the total length and 10 to 11 the
  // checksum; the TCP checksum sits at bytes 16 to 17 of the TCP header.
  const uint8_t* ip = r.getRawData() + 14;
  EXPECT_EQ(ip[2] << 8 | ip[3], 43) << "total length";
  EXPECT_EQ(ip[10] << 8 | ip[11], 0x5497) << "IPv4 header checksum";
  const uint8_t* t = ip + 20;
  EXPECT_EQ(t[16] << 8 | t[17], 0x2d1c) << "TCP checksum with the pseudo-header";
}

}  // namespace
}  // namespace quarlin::net
