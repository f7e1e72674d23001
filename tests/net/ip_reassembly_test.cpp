// IPReassembly over hand-made IPv4 and IPv6 fragments.
#include "net/ip_reassembly.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/tcp_layer.h"
#include "reassembly_frames.h"

namespace quarlin::net {
namespace {

using test::Bytes;
using test::Frame;
using St = IPReassembly::ReassemblyStatus;

// IP protocol numbers used in the headers: 17 for UDP and 6 for TCP.
constexpr uint8_t kUdp = 17;
constexpr uint8_t kTcp = 6;

// One fragment to build: its byte offset into the IP payload, its bytes, and whether the
// more-fragments flag is set.
struct Piece {
  uint32_t offset;  // bytes
  std::string data;
  bool more;
};

// Ethernet + IPv4 header with fragment fields + the piece's bytes.
Bytes v4_fragment(const Piece& p, uint16_t id = 77, uint8_t protocol = kUdp, bool df = false,
                  const char* src = "192.0.2.1") {
  Bytes f = test::ethernet(false);
  // The IPv4 flags-and-offset field is DF 0x4000, MF 0x2000 and the offset in 8-byte units. The
  // division drops any remainder, so pieces use multiples of 8. The largest offset used, 65528,
  // gives 8191, the top of the 13-bit field.
  const uint16_t field = static_cast<uint16_t>((df ? 0x4000 : 0) | (p.more ? 0x2000 : 0) | (p.offset / 8));
  Bytes ip = test::ipv4_header(src, "192.0.2.2", protocol, p.data.size(), id, field);
  f.insert(f.end(), ip.begin(), ip.end());
  f.insert(f.end(), p.data.begin(), p.data.end());
  return f;
}

// IPv6 next-header numbers for the extension headers and the fragment header.
constexpr uint8_t kHopByHop = 0, kRouting = 43, kFragment = 44, kAuth = 51, kDestOpts = 60;

// One extension header of the given type that names `next`: 8 bytes of
// options (a PadN), or for the authentication header 24 bytes (SPI,
// sequence number and a 96-bit integrity value).
Bytes extension(uint8_t type, uint8_t next) {
  if (type == kAuth) {
    Bytes ah(24, 0xA5);
    ah[0] = next;
    // The AH length field is (total bytes / 4) - 2, so 4 means (4 + 2) * 4 = 24 bytes.
    ah[1] = 4;  // (4 + 2) * 4 = 24 bytes
    ah[2] = ah[3] = 0;
    return ah;
  }
  if (type == kRouting) return {next, 0, 0, 0, 0, 0, 0, 0};  // type 0, no segments left
  // Length byte 0 means an 8-byte header. Option type 1 (PadN) with a length of 4 fills the 6
  // bytes after the two header bytes: 2 + 4 = 6.
  return {next, 0, 1, 4, 0, 0, 0, 0};                          // PadN option of 4 bytes
}

// Ethernet + IPv6 + the extension headers `before` (in order) + fragment
// header + bytes.
Bytes v6_fragment(const Piece& p, uint32_t id = 0x01020304, uint8_t upper = kUdp,
                  const std::vector<uint8_t>& before = {}) {
  Bytes ext;
  // Each extension names the one after it, and the last names the fragment header. So a chain {60}
  // is dest options, then fragment, then data.
  for (size_t i = 0; i < before.size(); ++i) {
    Bytes e = extension(before[i], i + 1 < before.size() ? before[i + 1] : kFragment);
    ext.insert(ext.end(), e.begin(), e.end());
  }
  Bytes frag(8, 0);
  frag[0] = upper;
  // The offset sits in the upper 13 bits as 8-byte units. For a byte offset that is a multiple of
  // 8, the raw 16-bit value already equals those units shifted left by 3, so it is used as is. For
  // example, 16 becomes 0x0010, and the M flag takes bit 0.
  test::put16(frag, 2, static_cast<uint16_t>(p.offset | (p.more ? 1 : 0)));
  test::put32(frag, 4, id);
  Bytes f = test::ethernet(true);
  // The fixed header names the first extension, or the fragment header when there is none. The
  // payload length counts the extensions, the 8-byte fragment header and the data.
  Bytes ip = test::ipv6_header("2001:db8::1", "2001:db8::2", before.empty() ? kFragment : before[0],
                               ext.size() + frag.size() + p.data.size());
  f.insert(f.end(), ip.begin(), ip.end());
  f.insert(f.end(), ext.begin(), ext.end());
  f.insert(f.end(), frag.begin(), frag.end());
  f.insert(f.end(), p.data.begin(), p.data.end());
  return f;
}

// One expected status for each piece, the payload that should come out, and how many incomplete
// packets remain held.
struct Case {
  const char* reason;
  std::vector<Piece> pieces;
  std::vector<St> statuses;
  const char* payload;  // the reassembled IP payload; null when none expected
  size_t pending;       // incomplete packets held afterwards
};

const std::vector<Case>& cases() {
  // Built once and used for both families, since every offset is a multiple of 8. A later piece
  // reports FRAGMENT when it extends the data that runs without a gap from 0, and
  // OUT_OF_ORDER_FRAGMENT otherwise. In the overlap rows, bytes already covered are dropped:
  // "XXXXXXXX" at 8 to 16 loses to the earlier A's and only "CCCC" at 16 to 20 is taken. A known
  // end of 12 makes a second end at 18, or data at 16 to 24, malformed. An end of 10 after bytes
  // up to 24 is malformed too.
  static const std::vector<Case> kCases = {
      {"two fragments in order",
       {{0, "AAAAAAAA", true}, {8, "BBBB", false}},
       {St::FIRST_FRAGMENT, St::REASSEMBLED},
       "AAAAAAAABBBB", 0},
      {"two fragments, last first",
       {{8, "BBBB", false}, {0, "AAAAAAAA", true}},
       {St::OUT_OF_ORDER_FRAGMENT, St::REASSEMBLED},
       "AAAAAAAABBBB", 0},
      {"three fragments in order",
       {{0, "AAAAAAAA", true}, {8, "BBBBBBBB", true}, {16, "CC", false}},
       {St::FIRST_FRAGMENT, St::FRAGMENT, St::REASSEMBLED},
       "AAAAAAAABBBBBBBBCC", 0},
      {"three fragments, last, first, middle",
       {{16, "CC", false}, {0, "AAAAAAAA", true}, {8, "BBBBBBBB", true}},
       {St::OUT_OF_ORDER_FRAGMENT, St::FIRST_FRAGMENT, St::REASSEMBLED},
       "AAAAAAAABBBBBBBBCC", 0},
      {"three fragments, middle, last, first",
       {{8, "BBBBBBBB", true}, {16, "CC", false}, {0, "AAAAAAAA", true}},
       {St::OUT_OF_ORDER_FRAGMENT, St::OUT_OF_ORDER_FRAGMENT, St::REASSEMBLED},
       "AAAAAAAABBBBBBBBCC", 0},
      {"a duplicate fragment changes nothing",
       {{0, "AAAAAAAA", true}, {0, "AAAAAAAA", true}, {8, "BBBB", false}},
       {St::FIRST_FRAGMENT, St::FIRST_FRAGMENT, St::REASSEMBLED},
       "AAAAAAAABBBB", 0},
      {"overlap: the bytes that came first are kept",
       {{0, "AAAAAAAAAAAAAAAA", true}, {8, "XXXXXXXXCCCC", false}},
       {St::FIRST_FRAGMENT, St::REASSEMBLED},
       "AAAAAAAAAAAAAAAACCCC", 0},
      {"overlap from a later first fragment does not overwrite the middle",
       {{8, "BBBBBBBB", true}, {0, "AAAAAAAAXXXXXXXX", true}, {16, "C", false}},
       {St::OUT_OF_ORDER_FRAGMENT, St::FIRST_FRAGMENT, St::REASSEMBLED},
       "AAAAAAAABBBBBBBBC", 0},
      {"incomplete: a hole stays open",
       {{0, "AAAAAAAA", true}, {16, "CC", false}},
       {St::FIRST_FRAGMENT, St::OUT_OF_ORDER_FRAGMENT},
       nullptr, 1},
      {"a non-last fragment must be a multiple of 8 bytes",
       {{0, "AAAAAAA", true}},
       {St::MALFORMED_FRAGMENT},
       nullptr, 0},
      {"an empty fragment is malformed", {{8, "", false}}, {St::MALFORMED_FRAGMENT}, nullptr, 0},
      {"a second, different end is malformed and ignored",
       {{8, "BBBB", false}, {16, "CC", false}, {0, "AAAAAAAA", true}},
       {St::OUT_OF_ORDER_FRAGMENT, St::MALFORMED_FRAGMENT, St::REASSEMBLED},
       "AAAAAAAABBBB", 0},
      {"data past the known end is malformed",
       {{8, "BBBB", false}, {16, "CCCCCCCC", true}, {0, "AAAAAAAA", true}},
       {St::OUT_OF_ORDER_FRAGMENT, St::MALFORMED_FRAGMENT, St::REASSEMBLED},
       "AAAAAAAABBBB", 0},
      {"an end before bytes already received is malformed",
       {{16, "CCCCCCCC", true}, {8, "BB", false}},
       {St::OUT_OF_ORDER_FRAGMENT, St::MALFORMED_FRAGMENT},
       nullptr, 1},
  };
  return kCases;
}

std::string ip_payload_v4(const Packet& p) {
  // Assumes a 14-byte Ethernet header and a 20-byte IPv4 header without options, so the payload
  // starts at byte 34.
  const uint8_t* ip = p.getRawPacketReadOnly()->getRawData() + 14;
  return test::text(ip + 20, p.getRawPacketReadOnly()->getRawDataLen() - 34);
}
std::string ip_payload_v6(const Packet& p) {
  // 14 + 40 = 54. The rebuilt packet has no fragment header, and the table rows have no
  // extensions, so the payload follows the fixed header directly.
  return test::text(p.getRawPacketReadOnly()->getRawData() + 54, p.getRawPacketReadOnly()->getRawDataLen() - 54);
}

TEST(IPReassembly, FragmentSequences) {
  for (bool v6 : {false, true}) {
    for (const Case& c : cases()) {
      SCOPED_TRACE(std::string(v6 ? "IPv6: " : "IPv4: ") + c.reason);
      // A fresh IPReassembly for each family and row, so no state carries over.
      IPReassembly r;
      std::unique_ptr<Packet> whole;
      ASSERT_EQ(c.pieces.size(), c.statuses.size());
      for (size_t i = 0; i < c.pieces.size(); ++i) {
        Frame f(v6 ? v6_fragment(c.pieces[i]) : v4_fragment(c.pieces[i]));
        St status;
        Packet* out = r.processPacket(&f.packet, status);
        EXPECT_EQ(status, c.statuses[i]) << "piece " << i;
        // A packet comes back exactly when the status is REASSEMBLED. The test takes ownership of
        // each packet returned.
        EXPECT_EQ(out != nullptr, status == St::REASSEMBLED) << "piece " << i;
        if (out != nullptr) whole.reset(out);
      }
      // Counts packets still incomplete. A lone malformed piece leaves nothing stored.
      EXPECT_EQ(r.getCurrentCapacity(), c.pending);
      if (c.payload == nullptr) {
        EXPECT_EQ(whole, nullptr);
        continue;
      }
      ASSERT_NE(whole, nullptr);
      EXPECT_EQ(v6 ? ip_payload_v6(*whole) : ip_payload_v4(*whole), c.payload);
    }
  }
}

TEST(IPReassembly, ManyFragmentsInAnyOrder) {
  // 64 fragments of 8 bytes, fed with a stride so that nearly every one
  // arrives after a gap.
  std::string payload;
  // 64 * 8 + 3 = 515 bytes, with a 3-byte tail that is the only piece without the more flag.
  for (int i = 0; i < 64 * 8 + 3; ++i) payload.push_back(static_cast<char>('a' + i % 26));
  for (bool v6 : {false, true}) {
    SCOPED_TRACE(v6 ? "IPv6" : "IPv4");
    IPReassembly r;
    std::unique_ptr<Packet> whole;
    const int n = 65;  // 64 full pieces and a 3-byte tail
    int reassembled = 0;
    for (int k = 0; k < n; ++k) {
      // 65 = 5 * 13 shares no factor with 17, so k * 17 mod 65 visits every index exactly once: 0,
      // 17, 34, 51, 3 and so on.
      const int idx = (k * 17) % n;
      const bool last = idx == n - 1;
      Piece p{static_cast<uint32_t>(idx * 8), payload.substr(idx * 8, last ? 3 : 8), !last};
      Frame f(v6 ? v6_fragment(p) : v4_fragment(p));
      St status;
      Packet* out = r.processPacket(&f.packet, status);
      if (out != nullptr) {
        whole.reset(out);
        ++reassembled;
        // Every index is fed once, so the packet can only complete on the final piece.
        EXPECT_EQ(k, n - 1) << "completed early";
      }
    }
    EXPECT_EQ(reassembled, 1);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(v6 ? ip_payload_v6(*whole) : ip_payload_v4(*whole), payload);
  }
}

TEST(IPReassembly, RebuiltIPv4HeaderIsAWholePacket) {
  // A TCP segment of 20 + 20 bytes split 24 / 16, DF set (it survives), ID 0x4242.
  Bytes seg = test::tcp_header(1234, 80, 99, test::kAck);
  std::string body = "0123456789abcdefghij";
  std::string all(seg.begin(), seg.end());
  all += body;
  IPReassembly r;
  St s1, s2;
  Frame f2(v4_fragment({24, all.substr(24), false}, 0x4242, kTcp, true));
  // Only the completing fragment carries the timestamp {5, 0}. It is fed last, so the check at the
  // end shows which fragment's time the result takes.
  Frame f1(v4_fragment({0, all.substr(0, 24), true}, 0x4242, kTcp, true), timespec{5, 0});
  EXPECT_EQ(r.processPacket(&f2.packet, s2, TCP), nullptr);
  std::unique_ptr<Packet> whole(r.processPacket(&f1.packet, s1, TCP));
  ASSERT_EQ(s1, St::REASSEMBLED);
  ASSERT_NE(whole, nullptr);
  const RawPacket* raw = whole->getRawPacketReadOnly();
  // 14 + 20 + 40 = 74: one rebuilt IPv4 header over all 40 payload bytes.
  ASSERT_EQ(raw->getRawDataLen(), 14 + 20 + 40);
  const uint8_t* ip = raw->getRawData() + 14;
  EXPECT_EQ(std::memcmp(raw->getRawData(), f1.bytes.data(), 14), 0) << "link layer of the first fragment";
  // Total length is 20 for the header plus 40 for the payload, which is 60.
  EXPECT_EQ((ip[2] << 8) | ip[3], 60) << "total length";
  EXPECT_EQ((ip[4] << 8) | ip[5], 0x4242) << "identification kept";
  // Byte 6 holds the flags and the top of the offset. 0x40 is DF alone.
  EXPECT_EQ(ip[6], 0x40) << "DF kept, MF cleared";
  EXPECT_EQ(ip[7], 0) << "offset cleared";
  // Summing a valid header together with its own checksum gives 0.
  EXPECT_EQ(test::checksum(ip, 20), 0) << "header checksum valid";
  EXPECT_EQ(raw->getPacketTimeStamp().tv_sec, 5) << "time of the completing fragment";
  EXPECT_NE(whole->getLayerOfType<TcpLayer>(), nullptr) << "parsed up to TCP";
}

TEST(IPReassembly, RebuiltIPv6PacketLosesItsFragmentHeaderOnly) {
  Bytes seg = test::tcp_header(1234, 80, 99, test::kAck);
  std::string all(seg.begin(), seg.end());
  all += "0123456789";
  IPReassembly r;
  St s;
  // 30 bytes (20 TCP header bytes and a 10-byte body) split 16 / 14 behind one destination-options
  // header.
  Frame a(v6_fragment({0, all.substr(0, 16), true}, 9, kTcp, {kDestOpts}));
  Frame b(v6_fragment({16, all.substr(16), false}, 9, kTcp, {kDestOpts}));
  EXPECT_EQ(r.processPacket(&a.packet, s), nullptr);
  EXPECT_EQ(s, St::FIRST_FRAGMENT);
  std::unique_ptr<Packet> whole(r.processPacket(&b.packet, s));
  ASSERT_EQ(s, St::REASSEMBLED);
  const RawPacket* raw = whole->getRawPacketReadOnly();
  // 14 + 40 + 8 + 30 = 92. Only the 8-byte fragment header is gone.
  ASSERT_EQ(raw->getRawDataLen(), 14 + 40 + 8 + 30);
  const uint8_t* ip = raw->getRawData() + 14;
  EXPECT_EQ((ip[4] << 8) | ip[5], 8 + 30) << "payload length: options + TCP";
  EXPECT_EQ(ip[6], 60) << "destination options still first";
  // The fragment header's next header (TCP) has moved into the next-header byte of the options
  // header, at offset 40.
  EXPECT_EQ(ip[40], kTcp) << "options now name TCP";
  EXPECT_EQ(test::text(ip + 48, 30), all);
  EXPECT_NE(whole->getLayerOfType<TcpLayer>(), nullptr);
}

// Every extension header the IPv6 layer steps over may stand before the
// fragment header; the fragments are found and the headers kept.
TEST(IPReassembly, IPv6FragmentsBehindExtensionHeaders) {
  struct Row {
    const char* reason;
    std::vector<uint8_t> before;
    size_t extBytes;
  };
  // extBytes is the total size of the extensions: AH alone is 24, hop-by-hop 8 plus AH 24 is 32,
  // and routing alone is 8.
  const Row rows[] = {
      {"authentication header", {kAuth}, 24},
      {"hop-by-hop, then authentication header", {kHopByHop, kAuth}, 32},
      {"authentication header, then destination options", {kAuth, kDestOpts}, 32},
      {"routing header", {kRouting}, 8},
  };
  Bytes seg = test::tcp_header(1234, 80, 99, test::kAck);
  std::string all(seg.begin(), seg.end());
  all += "0123456789";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    IPReassembly r;
    St s;
    Frame a(v6_fragment({0, all.substr(0, 16), true}, 9, kTcp, row.before));
    Frame b(v6_fragment({16, all.substr(16), false}, 9, kTcp, row.before));
    EXPECT_EQ(r.processPacket(&a.packet, s), nullptr);
    EXPECT_EQ(s, St::FIRST_FRAGMENT);
    std::unique_ptr<Packet> whole(r.processPacket(&b.packet, s));
    ASSERT_EQ(s, St::REASSEMBLED);
    EXPECT_EQ(r.getCurrentCapacity(), 0u);
    const RawPacket* raw = whole->getRawPacketReadOnly();
    ASSERT_EQ(raw->getRawDataLen(), static_cast<int>(14 + 40 + row.extBytes + 30));
    const uint8_t* ip = raw->getRawData() + 14;
    EXPECT_EQ(static_cast<size_t>((ip[4] << 8) | ip[5]), row.extBytes + 30);
    EXPECT_EQ(ip[6], row.before[0]);
    // The last kept extension now names TCP.
    size_t lastExt = 40;
    // Skips every extension but the last to reach its next-header byte. For {kHopByHop, kAuth}
    // that is 40 + 8 = 48.
    for (size_t i = 0; i + 1 < row.before.size(); ++i) lastExt += extension(row.before[i], 0).size();
    EXPECT_EQ(ip[lastExt], kTcp);
    EXPECT_EQ(test::text(ip + 40 + row.extBytes, 30), all);
    auto* tcp = whole->getLayerOfType<TcpLayer>();
    ASSERT_NE(tcp, nullptr);
    EXPECT_EQ(tcp->getSrcPort(), 1234);
  }
}

TEST(IPReassembly, PacketsThatAreNotFragments) {
  IPReassembly r;
  St s;
  Frame whole(test::tcp_frame({"10.0.0.1", 1}, {"10.0.0.2", 2}, 1, test::kAck, "x"));
  EXPECT_EQ(r.processPacket(&whole.packet, s), nullptr);
  EXPECT_EQ(s, St::NON_FRAGMENT);
  Frame v6(test::tcp_frame({"fd00::1", 1}, {"fd00::2", 2}, 1, test::kAck, "x"));
  EXPECT_EQ(r.processPacket(&v6.packet, s), nullptr);
  EXPECT_EQ(s, St::NON_FRAGMENT);
  Bytes arp = test::ethernet(false);
  // EtherType 0x0806 is ARP. The frame is then zero-filled to 42 bytes.
  arp[12] = 0x08;
  arp[13] = 0x06;
  arp.resize(42, 0);
  Frame arpFrame(arp);
  EXPECT_EQ(r.processPacket(&arpFrame.packet, s), nullptr);
  EXPECT_EQ(s, St::NON_IP_PACKET);
  // Neither the non-fragments nor the ARP frame leave anything stored.
  EXPECT_EQ(r.getCurrentCapacity(), 0u);
}

TEST(IPReassembly, IPv6AtomicFragmentComesBackWithoutItsFragmentHeader) {
  IPReassembly r;
  St s;
  // Offset 0 with M clear is a whole packet in one fragment. It comes back at once, and the
  // payload is read at byte 54, which shows the fragment header removed.
  Frame f(v6_fragment({0, "whole", false}));
  std::unique_ptr<Packet> out(r.processPacket(&f.packet, s));
  EXPECT_EQ(s, St::REASSEMBLED);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(ip_payload_v6(*out), "whole");
}

TEST(IPReassembly, TruncatedFragmentIsMalformed) {
  IPReassembly r;
  St s;
  Bytes f = v4_fragment({0, "AAAAAAAAAAAAAAAA", true});
  // The header still claims 16 data bytes, but only 12 are captured. The piece is rejected and
  // nothing is stored.
  f.resize(f.size() - 4);  // captured shorter than the total length says
  Frame frame(f);
  EXPECT_EQ(r.processPacket(&frame.packet, s), nullptr);
  EXPECT_EQ(s, St::MALFORMED_FRAGMENT);
  EXPECT_EQ(r.getCurrentCapacity(), 0u);
}

TEST(IPReassembly, FragmentPastTheIpSizeLimitIsMalformed) {
  struct Row {
    const char* reason;
    bool v6;
    uint32_t offset;
    size_t length;
    St status;
  };
  // For IPv4 the limit is 20 + offset + length ≤ 65535. For IPv6 it is offset + length ≤ 65535
  // within the payload. The rows that fit report OUT_OF_ORDER_FRAGMENT because their offset is
  // above 0.
  const Row rows[] = {
      {"IPv4: 20 + 65504 + 11 = 65535 fits", false, 65504, 11, St::OUT_OF_ORDER_FRAGMENT},
      {"IPv4: 20 + 65504 + 12 = 65536 does not", false, 65504, 12, St::MALFORMED_FRAGMENT},
      {"IPv4: the largest offset with 8 bytes", false, 65528, 8, St::MALFORMED_FRAGMENT},
      {"IPv6: payload 65520 + 15 = 65535 fits", true, 65520, 15, St::OUT_OF_ORDER_FRAGMENT},
      {"IPv6: payload 65528 + 8 = 65536 does not", true, 65528, 8, St::MALFORMED_FRAGMENT},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    IPReassembly r;
    St s;
    // Each piece has M clear, so its length need not be a multiple of 8.
    Piece p{row.offset, std::string(row.length, 'z'), false};
    Frame f(row.v6 ? v6_fragment(p) : v4_fragment(p));
    EXPECT_EQ(r.processPacket(&f.packet, s), nullptr);
    EXPECT_EQ(s, row.status);
  }
}

TEST(IPReassembly, FullTableDropsTheOldestIncompletePacket) {
  struct Dropped {
    std::vector<uint16_t> ids;
  } dropped;
  // The lambda captures nothing, so the list of dropped IDs goes through the cookie. ASSERT inside
  // it returns only from the lambda.
  auto onClean = [](const IPReassembly::PacketKey* key, void* cookie) {
    ASSERT_EQ(key->getProtocolType(), IPv4);
    static_cast<Dropped*>(cookie)->ids.push_back(static_cast<const IPReassembly::IPv4PacketKey*>(key)->getIpID());
  };
  // Capacity 3. The fourth first fragment (id 4) pushes out the oldest, id 1, and reports its key
  // through onClean.
  IPReassembly r(onClean, &dropped, 3);
  EXPECT_EQ(r.getMaxCapacity(), 3u);
  St s;
  for (uint16_t id = 1; id <= 4; ++id) {
    Frame f(v4_fragment({0, "AAAAAAAA", true}, id));
    r.processPacket(&f.packet, s);
  }
  EXPECT_EQ(r.getCurrentCapacity(), 3u);
  EXPECT_EQ(dropped.ids, std::vector<uint16_t>{1});
  // Packet 1 is gone: its last fragment now starts a new, incomplete packet
  // (and pushes out packet 2).
  Frame tail1(v4_fragment({8, "B", false}, 1));
  EXPECT_EQ(r.processPacket(&tail1.packet, s), nullptr);
  EXPECT_EQ(s, St::OUT_OF_ORDER_FRAGMENT);
  EXPECT_EQ(dropped.ids, (std::vector<uint16_t>{1, 2}));
  // Packet 4 is still there and completes.
  Frame tail4(v4_fragment({8, "B", false}, 4));
  std::unique_ptr<Packet> whole(r.processPacket(&tail4.packet, s));
  EXPECT_EQ(s, St::REASSEMBLED);
  // Packet 4 has completed, leaving packet 3 and the new packet 1.
  EXPECT_EQ(r.getCurrentCapacity(), 2u);
  EXPECT_EQ(r.getPacketsDroppedForCapacity(), 2u) << "a completed packet is no drop";
  EXPECT_EQ(r.getPacketsDroppedForTimeout(), 0u);

  // Lowering the bound drops the oldest at once (packet 3), and counts it.
  r.setMaxPacketsToStore(1);
  EXPECT_EQ(r.getMaxCapacity(), 1u);
  EXPECT_EQ(r.getCurrentCapacity(), 1u);
  EXPECT_EQ(dropped.ids, (std::vector<uint16_t>{1, 2, 3}));
  EXPECT_EQ(r.getPacketsDroppedForCapacity(), 3u);
  r.setMaxPacketsToStore(0);
  EXPECT_EQ(r.getMaxCapacity(), 1u) << "0 means 1";
}

// Fake time in nanoseconds, read through the function given to setClock.
int64_t g_nowNs = 0;
int64_t fake_clock() { return g_nowNs; }

// An incomplete packet older than the timeout goes at the next fragment,
// whatever packet that fragment belongs to; younger ones stay.
TEST(IPReassembly, IncompletePacketsOlderThanTheTimeoutAreDropped) {
  constexpr int64_t kSecond = 1000000000;
  struct Dropped {
    std::vector<uint32_t> ids;
  } dropped;
  auto onClean = [](const IPReassembly::PacketKey* key, void* cookie) {
    ASSERT_EQ(key->getProtocolType(), IPv6);
    static_cast<Dropped*>(cookie)->ids.push_back(static_cast<const IPReassembly::IPv6PacketKey*>(key)->getFragmentID());
  };
  IPReassembly r(onClean, &dropped);
  // Time starts at 5000 s, so ages are measured from a nonzero base.
  g_nowNs = 5000 * kSecond;
  r.setClock(&fake_clock);
  St s;
  Frame first1(v6_fragment({0, "AAAAAAAA", true}, 1));
  r.processPacket(&first1.packet, s);
  g_nowNs += 10 * kSecond;
  Frame first2(v6_fragment({0, "AAAAAAAA", true}, 2));
  r.processPacket(&first2.packet, s);
  // Packet 1 is exactly 30 s old: not older than the timeout yet.
  g_nowNs += 20 * kSecond;
  Frame first3(v6_fragment({0, "AAAAAAAA", true}, 3));
  // Ages are now 30 s for packet 1, 20 s for packet 2 and 0 for packet 3. None is above 30 s, so
  // all three stay.
  r.processPacket(&first3.packet, s);
  EXPECT_EQ(r.getCurrentCapacity(), 3u);
  EXPECT_TRUE(dropped.ids.empty());
  // One nanosecond later packet 1 goes, before its own last fragment is
  // looked at: that fragment starts a new incomplete packet.
  g_nowNs += 1;
  Frame tail1(v6_fragment({8, "B", false}, 1));
  EXPECT_EQ(r.processPacket(&tail1.packet, s), nullptr);
  EXPECT_EQ(s, St::OUT_OF_ORDER_FRAGMENT);
  EXPECT_EQ(dropped.ids, std::vector<uint32_t>{1});
  EXPECT_EQ(r.getPacketsDroppedForTimeout(), 1u);
  // Packet 2 still completes within its 30 s.
  Frame tail2(v6_fragment({8, "B", false}, 2));
  std::unique_ptr<Packet> whole(r.processPacket(&tail2.packet, s));
  EXPECT_EQ(s, St::REASSEMBLED);
  // Much later every remaining incomplete packet has timed out.
  g_nowNs += 60 * kSecond;
  Frame other(v6_fragment({0, "CCCCCCCC", true}, 9));
  r.processPacket(&other.packet, s);
  EXPECT_EQ(dropped.ids, (std::vector<uint32_t>{1, 3, 1}));
  EXPECT_EQ(r.getPacketsDroppedForTimeout(), 3u);
  EXPECT_EQ(r.getPacketsDroppedForCapacity(), 0u);
  EXPECT_EQ(r.getCurrentCapacity(), 1u);
}

// The key is source, destination, ID and protocol. Each of the three tails differs from a in one
// of these, so each starts its own packet, giving 4 held. Only the tail matching all four
// completes a.
TEST(IPReassembly, FragmentsAreMatchedByAddressesIdAndProtocol) {
  IPReassembly r;
  St s;
  Frame a(v4_fragment({0, "AAAAAAAA", true}, 5, kUdp));
  Frame otherProto(v4_fragment({8, "X", false}, 5, kTcp));
  Frame otherSrc(v4_fragment({8, "Y", false}, 5, kUdp, false, "192.0.2.9"));
  Frame otherId(v4_fragment({8, "Z", false}, 6, kUdp));
  r.processPacket(&a.packet, s);
  EXPECT_EQ(r.processPacket(&otherProto.packet, s), nullptr);
  EXPECT_EQ(r.processPacket(&otherSrc.packet, s), nullptr);
  EXPECT_EQ(r.processPacket(&otherId.packet, s), nullptr);
  EXPECT_EQ(r.getCurrentCapacity(), 4u);
  Frame tail(v4_fragment({8, "B", false}, 5, kUdp));
  std::unique_ptr<Packet> whole(r.processPacket(&tail.packet, s));
  ASSERT_EQ(s, St::REASSEMBLED);
  EXPECT_EQ(ip_payload_v4(*whole), "AAAAAAAAB");
}

TEST(IPReassembly, RemovePacketForgetsItsFragments) {
  IPReassembly r;
  St s;
  Frame a(v4_fragment({0, "AAAAAAAA", true}, 5, kUdp));
  r.processPacket(&a.packet, s);
  // The key is built from the same ID, addresses and protocol as a, which is what lets
  // removePacket find it.
  r.removePacket(IPReassembly::IPv4PacketKey(5, IPv4Address("192.0.2.1"), IPv4Address("192.0.2.2"), kUdp));
  EXPECT_EQ(r.getCurrentCapacity(), 0u);
}

}  // namespace
}  // namespace quarlin::net
