// The shared wire decoder: checksum, header fields, the IPv6 chain walk.
#include "net/wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarlin::net::wire {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(Wire, InternetChecksum) {
  // The worked example of RFC 1071: the sum is 0xddf2.
  const Bytes rfc = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  // The one's-complement of the sum 0xddf2 is 0x220d.
  EXPECT_EQ(internet_checksum(rfc.data(), rfc.size()), 0x220d);
  // An odd last byte counts as its high half.
  const Bytes odd = {0x12, 0x34, 0x56};
  // The odd last byte 0x56 is added as 0x5600, then the total is complemented.
  EXPECT_EQ(internet_checksum(odd.data(), odd.size()), static_cast<uint16_t>(~(0x1234 + 0x5600)));
  // In pieces (even lengths first) as in one go, and long inputs do not
  // overflow the running sum.
  Bytes big(1 << 20, 0xFF);
  // The first call covers an even-length half, so the second half starts on a word boundary.
  // Folding the combined running sum must equal one pass over all the bytes.
  const uint32_t half = checksum_add(0, big.data(), big.size() / 2);
  EXPECT_EQ(checksum_fold(checksum_add(half, big.data() + big.size() / 2, big.size() / 2)),
            internet_checksum(big.data(), big.size()));
  // Every 16-bit word is 0xFFFF, so the folded sum stays 0xFFFF and its complement is 0 even after
  // 2^19 additions.
  EXPECT_EQ(internet_checksum(big.data(), big.size()), 0);
}

TEST(Wire, Ipv4AndTcpFields) {
  // 0x46 gives IHL 6, a 24-byte header with 4 option bytes. 0x21 0x02 sets the more-fragments flag
  // with a fragment offset of 0x102 eight-byte units.
  Bytes ip = {0x46, 0, 0, 0, 0x12, 0x34, 0x20 | 0x01, 0x02, 64, 6, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2, 1, 1, 1, 1};
  ip[2] = 0;
  ip[3] = 24;
  Ipv4Fields h;
  ASSERT_TRUE(decode_ipv4(ip.data(), ip.size(), h));
  EXPECT_EQ(h.headerLen, 24u);
  EXPECT_EQ(h.id, 0x1234);
  EXPECT_TRUE(h.moreFragments);
  EXPECT_EQ(h.fragOffset, 0x102u * 8);
  EXPECT_EQ(h.protocol, 6);
  EXPECT_EQ(h.src, ip.data() + 12);
  // With a total length of 24, that value wins over the 100 bytes captured.
  EXPECT_EQ(ipv4_packet_len(h, 100), 24u);
  h.totalLen = 0;
  EXPECT_EQ(ipv4_packet_len(h, 100), 100u) << "0 from segmentation offload: as captured";
  EXPECT_FALSE(decode_ipv4(ip.data(), 23, h)) << "options past the bytes";
  ip[0] = 0x44;
  // 0x44 gives IHL 4, shorter than the 20-byte minimum header.
  EXPECT_FALSE(decode_ipv4(ip.data(), ip.size(), h)) << "IHL below 5";

  Bytes tcp(24, 0);
  tcp[1] = 80;
  tcp[3] = 81;
  tcp[7] = 9;
  tcp[11] = 7;
  // A data offset of 6 words makes a 24-byte TCP header; 0x12 sets the SYN and ACK bits.
  tcp[12] = 6 << 4;
  tcp[13] = 0x12;
  TcpFields t;
  ASSERT_TRUE(decode_tcp(tcp.data(), tcp.size(), t));
  EXPECT_EQ(t.srcPort, 80);
  EXPECT_EQ(t.dstPort, 81);
  EXPECT_EQ(t.seq, 9u);
  EXPECT_EQ(t.ack, 7u);
  EXPECT_EQ(t.headerLen, 24u);
  EXPECT_EQ(t.flags, 0x12);
  // 23 bytes cannot hold the 24-byte header the data offset asks for.
  EXPECT_FALSE(decode_tcp(tcp.data(), 23, t));
}

// An IPv6 header naming `first`, then `rest` as its bytes.
Bytes v6(uint8_t first, const Bytes& rest) {
  Bytes b(40, 0);
  // Version 6 in the high nibble; byte 6 is the next-header field the walk starts from.
  b[0] = 0x60;
  b[6] = first;
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

std::string walk(const Bytes& b) {
  std::string out;
  const Ipv6Chain c = walk_ipv6_extensions(b.data(), b.size(), [&](const Ipv6Extension& x) {
    out += std::to_string(x.type) + "@" + std::to_string(x.offset) + "+" + std::to_string(x.length) + " ";
  });
  // Records the upper protocol, where it starts, and whether the chain ran past the data.
  out += "-> " + std::to_string(c.upperProtocol) + " at " + std::to_string(c.headerLen);
  if (c.truncated) out += " truncated";
  return out;
}

TEST(Wire, Ipv6ChainWalk) {
  const Bytes ah = {44, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // 24 bytes
  const Bytes firstFrag = {60, 0, 0, 1, 0, 0, 0, 9};
  const Bytes laterFrag = {60, 0, 0, 17, 0, 0, 0, 9};  // offset 16, M
  const Bytes opts = {6, 0, 1, 4, 0, 0, 0, 0};
  struct Row {
    const char* why;
    Bytes packet;
    const char* chain;
  };
  // Each chain lists type@offset+length per extension, then the upper protocol and its start. The
  // authentication header's length byte 4 gives (4 + 2) * 4 = 24, so the next header starts at 40
  // + 24 = 64.
  const std::vector<Row> rows = {
      {"no extensions", v6(6, {}), "-> 6 at 40"},
      {"authentication header: (len + 2) * 4 bytes", v6(51, [&] {
         Bytes b = ah;
         b.insert(b.end(), firstFrag.begin(), firstFrag.end());
         b.insert(b.end(), opts.begin(), opts.end());
         return b;
       }()),
       "51@40+24 44@64+8 60@72+8 -> 6 at 80"},
      {"a later fragment ends the chain", v6(44, [&] {
         Bytes b = laterFrag;
         b.insert(b.end(), opts.begin(), opts.end());
         return b;
       }()),
       "44@40+8 -> 60 at 48"},
      {"truncated extension", v6(60, {6, 1, 0, 0, 0, 0, 0, 0}), "-> 60 at 40 truncated"},
      {"one byte of an extension", v6(0, {6}), "-> 0 at 40 truncated"},
  };
  for (const Row& row : rows) EXPECT_EQ(walk(row.packet), row.chain) << row.why;

  // A chain longer than any real packet stops at the limit.
  Bytes many;
  // Each 8-byte option header names another one, so only the walk's limit ends the chain.
  for (size_t i = 0; i < kMaxIpv6Extensions + 4; ++i) {
    Bytes o = opts;
    o[0] = 60;
    many.insert(many.end(), o.begin(), o.end());
  }
  const Bytes p = v6(60, many);
  size_t seen = 0;
  const Ipv6Chain c = walk_ipv6_extensions(p.data(), p.size(), [&](const Ipv6Extension&) { ++seen; });
  EXPECT_EQ(seen, kMaxIpv6Extensions);
  EXPECT_EQ(c.extensionCount, kMaxIpv6Extensions);
  // The walk stops after kMaxIpv6Extensions headers of 8 bytes, and the header length counts only
  // those.
  EXPECT_EQ(c.headerLen, 40 + 8 * kMaxIpv6Extensions);
}

}  // namespace
}  // namespace quarlin::net::wire
