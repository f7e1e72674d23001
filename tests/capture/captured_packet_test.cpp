// The capture path's packet wrapper: ERSPAN III removal, the fragment test,
// the flow text, and the queue's raw-packet copy.
#include <gtest/gtest.h>

#include <string>

#include "capture/captured_packet.h"
#include "net/eth_layer.h"
#include "net/payload_layer.h"
#include "tests/net/net_frames.h"

namespace quarlin {
namespace {
using namespace quarlin::net::testing;
using net::Layer;

// Walks the layer list from the first layer and joins short protocol names with commas. An
// unexpected protocol appears as "?" rather than being skipped, so the case tables still catch it.
std::string chain(const net::Packet& p) {
  std::string s;
  for (Layer* l = p.getFirstLayer(); l != nullptr; l = l->getNextLayer()) {
    if (!s.empty()) s += ",";
    switch (l->getProtocol()) {
      case net::Ethernet: s += "Eth"; break;
      case net::IPv4: s += "IPv4"; break;
      case net::IPv6: s += "IPv6"; break;
      case net::TCP: s += "TCP"; break;
      case net::UDP: s += "UDP"; break;
      case net::GREv0: s += "GREv0"; break;
      case net::GREv1: s += "GREv1"; break;
      case net::GenericPayload: s += "Payload"; break;
      default: s += "?"; break;
    }
  }
  return s;
}

const Bytes kHttp = text("GET / HTTP/1.1\r\nHost: a\r\n\r\n");

// Ethernet / IPv4 / TCP 51000→80 / HTTP request. payloadLen covers exactly the TCP header plus the
// request, so the IPv4 total length ends at the frame's end.
Bytes inner_frame() {
  Bytes t = cat({tcp(51000, 80), kHttp});
  net::testing::V4 v;
  v.src = 0xC0A80001;  // 192.168.0.1
  v.dst = 0xC0A80002;
  v.payloadLen = static_cast<uint16_t>(t.size());
  return cat({eth(0x0800), ipv4(v), t});
}

// Ethernet / IPv4 / GRE (sequence bit) / `afterGre` bytes.
Bytes gre_frame(uint16_t greProtocol, const Bytes& afterGre, uint8_t greFlags = 0x10, uint8_t greVersion = 0) {
  // The default flags set only the sequence bit, giving an 8-byte GRE header. Protocol 47 marks
  // the IPv4 payload as GRE.
  Bytes g = cat({gre(greFlags, greVersion, greProtocol), afterGre});
  net::testing::V4 v;
  v.proto = 47;
  v.payloadLen = static_cast<uint16_t>(g.size());
  return cat({eth(0x0800), ipv4(v), g});
}

// Twelve filler bytes stand in front of the inner frame as the ERSPAN III header.
Bytes erspan(const Bytes& inner) { return cat({Bytes(12, 0xEE), inner}); }

TEST(ErspanRemoval, InnerFrameReplacesTheOuterLayers) {
  Bytes frame = gre_frame(0x22EB, erspan(inner_frame()));
  net::RawPacket r = raw(frame);
  Packet p(&r, net::UnknownProtocol);
  EXPECT_EQ(chain(p), "Eth,IPv4,TCP,Payload");
  EXPECT_EQ(p.FlowToString(), "192.168.0.1:51000->192.168.0.2:80");
  ASSERT_NE(p.getRawPacket(), &r);
  // 14 bytes of Ethernet + 20 of IPv4 + 8 of GRE with a sequence number + 12 of ERSPAN = 54. The
  // inner packet points into the outer buffer at that offset.
  EXPECT_EQ(p.getRawPacket()->getRawData(), r.getRawData() + 14 + 20 + 8 + 12) << "no copy of the inner bytes";
  EXPECT_EQ(p.getRawPacket()->getRawDataLen(), static_cast<int>(inner_frame().size()));
  EXPECT_EQ(p.getRawPacket()->getFrameLength(), p.getRawPacket()->getRawDataLen());
  EXPECT_EQ(p.getRawPacket()->getPacketTimeStamp().tv_sec, r.getPacketTimeStamp().tv_sec);
  EXPECT_EQ(p.getRawPacket()->getPacketTimeStamp().tv_nsec, r.getPacketTimeStamp().tv_nsec);
  EXPECT_EQ(p.getRawPacket()->getLinkLayerType(), net::LINKTYPE_ETHERNET);
  // The inner packet borrows r's bytes, so r must outlive p.
  EXPECT_FALSE(p.getRawPacket()->isOwningData());
}

TEST(ErspanRemoval, OnlyErspanIIIWithMoreThanTwelveBytesIsRemoved) {
  struct Case {
    Bytes frame;
    net::ProtocolType limit;
    std::string expected;
    const char* why;
  };
  // Cases: 13 bytes after GRE leave a one-byte inner frame with no layer. A 12-byte remainder is
  // not removed. Type 0x88BE stays. The limit is ignored for the inner parse. A second ERSPAN
  // inside remains as GRE. Flags 0x20 (key) with version 1 make an 8-byte header. Flags 0xB0 set
  // checksum, key and sequence, giving 4+4+4+4 = 16 bytes. A plain frame stops at TCP, so no
  // Payload layer follows.
  const Case cases[] = {
      {gre_frame(0x22EB, Bytes(13, 0xEE)), net::UnknownProtocol, "",
       "13 bytes: re-parsed from a 1-byte inner frame, which holds no layer"},
      {gre_frame(0x22EB, Bytes(12, 0xEE)), net::UnknownProtocol, "Eth,IPv4,GREv0,Payload", "exactly 12 bytes: kept"},
      {gre_frame(0x88BE, erspan(inner_frame())), net::UnknownProtocol, "Eth,IPv4,GREv0,Payload",
       "ERSPAN type II (0x88BE) is not removed"},
      {gre_frame(0x22EB, erspan(inner_frame())), net::TCP, "Eth,IPv4,TCP,Payload",
       "a TCP limit does not stop the inner frame's full parse"},
      {gre_frame(0x22EB, erspan(gre_frame(0x22EB, erspan(inner_frame())))), net::UnknownProtocol,
       "Eth,IPv4,GREv0,Payload", "nested ERSPAN: only the outer encapsulation goes"},
      {gre_frame(0x22EB, erspan(inner_frame()), 0x20, 0x01), net::UnknownProtocol, "Eth,IPv4,TCP,Payload",
       "GRE version 1 is handled like version 0"},
      {gre_frame(0x22EB, erspan(inner_frame()), 0xB0, 0x00), net::UnknownProtocol, "Eth,IPv4,TCP,Payload",
       "header length from all three optional fields"},
      {inner_frame(), net::TCP, "Eth,IPv4,TCP", "a plain frame is parsed to the limit only"},
  };
  for (const Case& c : cases) {
    net::RawPacket r = raw(c.frame);
    Packet p(&r, c.limit);
    EXPECT_EQ(chain(p), c.expected) << c.why;
  }
  // Repeats the 13-byte case to check that the inner frame is exactly the one byte past the
  // 12-byte header.
  net::RawPacket r = raw(gre_frame(0x22EB, Bytes(13, 0xEE)));
  Packet p(&r, net::UnknownProtocol);
  EXPECT_EQ(p.getRawPacket()->getRawDataLen(), 1);
}

// Bytes after the outer IPv4 datagram (Ethernet padding, a trailer) belong
// to the outer frame, not to the mirrored one.
TEST(ErspanRemoval, InnerFrameEndsWithTheOuterDatagram) {
  struct Case {
    size_t trailer;
    int innerLen;
    const char* why;
  };
  // Every case expects the full inner frame: the outer IPv4 total length, not the captured length,
  // bounds it.
  const int whole = static_cast<int>(inner_frame().size());
  const Case cases[] = {
      {0, whole, "nothing after the datagram"},
      {6, whole, "Ethernet padding after the datagram"},
      {100, whole, "a long trailer after the datagram"},
  };
  for (const Case& c : cases) {
    // The trailer comes after the outer datagram, so the outer IPv4 payloadLen does not count it.
    Bytes frame = cat({gre_frame(0x22EB, erspan(inner_frame())), Bytes(c.trailer, 0xAB)});
    net::RawPacket r = raw(frame);
    Packet p(&r, net::UnknownProtocol);
    EXPECT_EQ(chain(p), "Eth,IPv4,TCP,Payload") << c.why;
    EXPECT_EQ(p.getRawPacket()->getRawDataLen(), c.innerLen) << c.why;
  }
}

TEST(ErspanRemoval, EmptyAndNonGreFramesAreLeftAlone) {
  // A default raw packet has no data. It stays the packet's raw packet, yields no layers, gives
  // the bare ":->:" flow text and is no fragment.
  net::RawPacket empty;
  Packet p(&empty, net::UnknownProtocol);
  EXPECT_EQ(p.getFirstLayer(), nullptr);
  EXPECT_EQ(p.getRawPacket(), &empty);
  EXPECT_EQ(p.FlowToString(), ":->:");
  EXPECT_FALSE(p.IsIpFragment());
}

TEST(PacketWrapper, FlowTextForms) {
  net::testing::V4 udpV4;
  udpV4.proto = 17;
  udpV4.payloadLen = 8;
  Bytes v6inV4 = cat({ipv6(6, 20, 1, 2), tcp(443, 51000)});
  net::testing::V4 tunnel;
  // Protocol 41 carries the IPv6 packet inside IPv4. The expected text shows the inner IPv6
  // addresses and ports winning.
  tunnel.proto = 41;
  tunnel.payloadLen = static_cast<uint16_t>(v6inV4.size());
  struct Case {
    Bytes frame;
    std::string expected;
    const char* why;
  };
  const Case cases[] = {
      {cat({eth(0x1234), text("x")}), ":->:", "no IP, no TCP"},
      {cat({eth(0x0800), ipv4(udpV4), udp(53, 53)}), "10.0.0.1:->10.0.0.2:", "IPv4 without TCP"},
      {inner_frame(), "192.168.0.1:51000->192.168.0.2:80", "IPv4 with TCP"},
      {cat({eth(0x86DD), ipv6(6, 20, 1, 2), tcp(51000, 8080)}), "fd00::1:51000->fd00::2:8080",
       "IPv6 without brackets"},
      {cat({eth(0x0800), ipv4(tunnel), v6inV4}), "fd00::1:443->fd00::2:51000", "IPv6 inside IPv4: IPv6 wins"},
  };
  for (const Case& c : cases) {
    net::RawPacket r = raw(c.frame);
    Packet p(&r, net::UnknownProtocol);
    EXPECT_EQ(p.FlowToString(), c.expected) << c.why;
  }
}

TEST(PacketWrapper, FragmentTest) {
  // fragField is the IPv4 flags-and-offset word: 0x4000 is don't-fragment, 0x2000 is
  // more-fragments, and the low 13 bits are the offset.
  auto v4 = [](uint16_t fragField) {
    net::testing::V4 v;
    v.fragField = fragField;
    v.payloadLen = 20;
    return cat({eth(0x0800), ipv4(v), tcp(1, 2)});
  };
  // A fragment header with offset 0 and no more-fragments flag, carried by an IPv6 header whose
  // next header is 44. It still counts as a fragment.
  Bytes v6frag = cat({ipv6_frag(6, 0, false), tcp(1, 2)});
  Bytes v6inV4 = cat({ipv6(44, static_cast<uint16_t>(v6frag.size())), v6frag});
  net::testing::V4 tunnel;
  tunnel.proto = 41;
  tunnel.payloadLen = static_cast<uint16_t>(v6inV4.size());
  struct Case {
    Bytes frame;
    bool fragment;
    const char* why;
  };
  const Case cases[] = {
      {v4(0x0000), false, "whole IPv4 packet"},
      {v4(0x4000), false, "don't-fragment flag only"},
      {v4(0x2000), true, "more-fragments flag with offset 0"},
      {v4(0x0001), true, "non-zero offset with the flag clear"},
      {cat({eth(0x86DD), v6inV4}), true, "IPv6 with a fragmentation header (even an atomic one)"},
      {cat({eth(0x86DD), ipv6(6, 20), tcp(1, 2)}), false, "IPv6 without one"},
      {cat({eth(0x0800), ipv4(tunnel), v6inV4}), false, "IPv6 in IPv4: only the IPv4 layer counts"},
      {cat({eth(0x1234), text("x")}), false, "no IP at all"},
  };
  for (const Case& c : cases) {
    net::RawPacket r = raw(c.frame);
    // The TCP limit is enough for the fragment test, which only needs the IP layers.
    Packet p(&r, net::TCP);
    EXPECT_EQ(p.IsIpFragment(), c.fragment) << c.why;
  }
}

TEST(QueueRawPacket, DefaultIsEmptyAndCopiesAreDeep) {
  RawPacket empty;
  EXPECT_EQ(empty.getRawData(), nullptr);
  EXPECT_EQ(empty.getRawDataLen(), 0);
  EXPECT_EQ(empty.getLinkLayerType(), net::LINKTYPE_ETHERNET);
  // Memory given after construction is owned by the packet, unlike a lent buffer.
  empty.setRawData(new uint8_t[1]{0}, 1, timespec{0, 0});
  EXPECT_TRUE(empty.isOwningData()) << "owns the data it is given later";

  Bytes frame = inner_frame();
  // Not owning, with a 1500-byte frame length larger than the data, so the copy must keep the
  // frame length apart from the data length.
  net::RawPacket lent(frame.data(), static_cast<int>(frame.size()), timespec{7, 8}, false, net::LINKTYPE_RAW);
  lent.setRawData(frame.data(), static_cast<int>(frame.size()), timespec{7, 8}, net::LINKTYPE_RAW, 1500);
  RawPacket copy(lent);
  // Changes the source after copying; the copy must still hold the original byte, which is
  // frame[0] ^ 0xFF.
  frame[0] ^= 0xFF;  // the lender reuses its buffer
  EXPECT_NE(copy.getRawData(), frame.data());
  EXPECT_EQ(copy.getRawData()[0], static_cast<uint8_t>(frame[0] ^ 0xFF));
  EXPECT_EQ(copy.getRawDataLen(), static_cast<int>(frame.size()));
  EXPECT_EQ(copy.getFrameLength(), 1500);
  EXPECT_EQ(copy.getPacketTimeStamp().tv_sec, 7);
  EXPECT_EQ(copy.getPacketTimeStamp().tv_nsec, 8);
  EXPECT_EQ(copy.getLinkLayerType(), net::LINKTYPE_RAW);
  EXPECT_TRUE(copy.isOwningData());
}

// A queue slot's packet copies into the buffer it was lent, keeps every
// property of the frame, and goes back to that buffer after an edit gave it
// bytes of its own or a frame did not fit.
TEST(QueueRawPacket, SlotCopiesIntoItsLentBuffer) {
  uint8_t buffer[128];
  // A 128-byte lent buffer that stays unused, so data stays null until the first CopyFrom.
  RawPacket slot(buffer, sizeof(buffer));
  EXPECT_EQ(slot.getRawData(), nullptr);

  Bytes frame = inner_frame();
  ASSERT_LE(frame.size(), sizeof(buffer));
  net::RawPacket lent(frame.data(), static_cast<int>(frame.size()), timespec{7, 8}, false);
  lent.setRawData(frame.data(), static_cast<int>(frame.size()), timespec{7, 8}, net::LINKTYPE_RAW, 1500);
  slot.CopyFrom(lent);
  frame[0] ^= 0xFF;
  EXPECT_EQ(slot.getRawData(), buffer);
  EXPECT_EQ(slot.getRawData()[0], static_cast<uint8_t>(frame[0] ^ 0xFF));
  EXPECT_EQ(slot.getRawDataLen(), static_cast<int>(frame.size()));
  EXPECT_EQ(slot.getFrameLength(), 1500);
  EXPECT_EQ(slot.getPacketTimeStamp().tv_sec, 7);
  EXPECT_EQ(slot.getPacketTimeStamp().tv_nsec, 8);
  EXPECT_EQ(slot.getLinkLayerType(), net::LINKTYPE_RAW);
  EXPECT_FALSE(slot.isOwningData());

  // An edit moves the bytes into a buffer of the packet's own.
  ASSERT_TRUE(slot.insertData(0, Bytes(200, 1).data(), 200));
  EXPECT_TRUE(slot.isOwningData());
  slot.CopyFrom(lent);
  EXPECT_EQ(slot.getRawData(), buffer);
  EXPECT_FALSE(slot.isOwningData());

  // 300 bytes do not fit the lent buffer, so this copy gets its own memory. The next copy that
  // fits goes back to the buffer.
  const Bytes big(300, 0x5A);
  net::RawPacket bigLent(big.data(), static_cast<int>(big.size()), timespec{1, 2}, false);
  slot.CopyFrom(bigLent);
  EXPECT_NE(slot.getRawData(), buffer);
  EXPECT_EQ(slot.getRawDataLen(), 300);
  EXPECT_EQ(slot.getRawData()[299], 0x5A);
  slot.CopyFrom(lent);
  EXPECT_EQ(slot.getRawData(), buffer);

  net::RawPacket none;
  // Copying an empty packet clears the slot to null data and zero length.
  slot.CopyFrom(none);
  EXPECT_EQ(slot.getRawData(), nullptr);
  EXPECT_EQ(slot.getRawDataLen(), 0);
}

}  // namespace
}  // namespace quarlin
