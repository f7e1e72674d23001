// Test helper: hand-made Ethernet frames (IPv4/IPv6, TCP/UDP, fragments).
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/packet.h"
#include "net/raw_packet.h"

namespace quarlin::net::test {

using Bytes = std::vector<uint8_t>;

// These are the TCP flag bits as they sit in byte 13 of the header; they are combined with | when
// building frames.
constexpr uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kPsh = 0x08, kAck = 0x10;

struct Endpoint {
  const char* ip;  // IPv4 or IPv6 text
  uint16_t port;
};

// A colon marks IPv6 text, because dotted IPv4 text never contains one.
inline bool is_v6(const char* ip) { return std::strchr(ip, ':') != nullptr; }

// Writes a 16-bit value big-endian (network order); put32 writes the high half first.
inline void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}
inline void put32(Bytes& b, size_t at, uint32_t v) {
  put16(b, at, static_cast<uint16_t>(v >> 16));
  put16(b, at + 2, static_cast<uint16_t>(v));
}

// Builds the 14-byte Ethernet header: destination MAC at 0, source MAC at 6 (differing from the
// destination at byte 11), and the EtherType at 12 chosen by IP family.
inline Bytes ethernet(bool v6) {
  Bytes b(14, 0);
  b[0] = 0x02;
  b[6] = 0x02;
  b[11] = 1;
  put16(b, 12, v6 ? 0x86DD : 0x0800);
  return b;
}

inline void append_addr(Bytes& b, const char* ip) {
  uint8_t a[16];
  const bool v6 = is_v6(ip);
  inet_pton(v6 ? AF_INET6 : AF_INET, ip, a);
  b.insert(b.end(), a, a + (v6 ? 16 : 4));
}

// Computes the Internet ones'-complement sum over big-endian 16-bit words, with an odd final byte
// taken as the high half. Carries are folded back in: 0x12345 becomes 0x2345 + 1 = 0x2346, and its
// complement 0xDCB9 is returned.
inline uint16_t checksum(const uint8_t* p, size_t n) {
  uint32_t s = 0;
  for (size_t i = 0; i + 1 < n; i += 2) s += (p[i] << 8) | p[i + 1];
  if (n & 1) s += p[n - 1] << 8;
  while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
  return static_cast<uint16_t>(~s);
}

// An IPv4 header (20 bytes) for `payloadLen` bytes of `protocol`.
inline Bytes ipv4_header(const char* src, const char* dst, uint8_t protocol, size_t payloadLen, uint16_t id = 1,
                         uint16_t fragField = 0) {
  // The 12 zeroed bytes plus two 4-byte addresses make the 20-byte header.
  Bytes h(12, 0);
  h[0] = 0x45;
  put16(h, 2, static_cast<uint16_t>(20 + payloadLen));
  put16(h, 4, id);
  put16(h, 6, fragField);
  h[8] = 64;
  h[9] = protocol;
  append_addr(h, src);
  append_addr(h, dst);
  // The checksum is computed while bytes 10–11 are still zero, as the IPv4 header checksum
  // requires.
  put16(h, 10, checksum(h.data(), 20));
  return h;
}

// The 8 fixed bytes plus two 16-byte addresses make the 40-byte IPv6 header. Unlike IPv4's total
// length, payloadLength excludes the header itself.
inline Bytes ipv6_header(const char* src, const char* dst, uint8_t nextHeader, size_t payloadLen) {
  Bytes h(8, 0);
  h[0] = 0x60;
  put16(h, 4, static_cast<uint16_t>(payloadLen));
  h[6] = nextHeader;
  h[7] = 64;
  append_addr(h, src);
  append_addr(h, dst);
  return h;
}

// `ack` is read only when flags hold kAck.
inline Bytes tcp_header(uint16_t sport, uint16_t dport, uint32_t seq, uint8_t flags, uint32_t ack = 1) {
  Bytes t(20, 0);
  put16(t, 0, sport);
  put16(t, 2, dport);
  put32(t, 4, seq);
  put32(t, 8, ack);
  // The data offset is 5 32-bit words, a 20-byte header with no options.
  t[12] = 5 << 4;
  t[13] = flags;
  put16(t, 14, 65535);
  return t;  // checksum left 0: nothing here verifies it
}

// Ethernet + IP + TCP + payload, optionally padded to `minFrame` bytes.
inline Bytes tcp_frame(Endpoint src, Endpoint dst, uint32_t seq, uint8_t flags, const std::string& payload,
                       size_t minFrame = 0, uint32_t ack = 1) {
  // The IP family follows the source address only, so src and dst must be the same family.
  const bool v6 = is_v6(src.ip);
  Bytes seg = tcp_header(src.port, dst.port, seq, flags, ack);
  seg.insert(seg.end(), payload.begin(), payload.end());
  Bytes f = ethernet(v6);
  // Protocol and next-header 6 mark TCP; the IP length covers the TCP header plus payload only.
  Bytes ip = v6 ? ipv6_header(src.ip, dst.ip, 6, seg.size()) : ipv4_header(src.ip, dst.ip, 6, seg.size());
  f.insert(f.end(), ip.begin(), ip.end());
  f.insert(f.end(), seg.begin(), seg.end());
  // Padding goes after the IP datagram, so the IP length fields do not count it. A 54-byte IPv4
  // frame padded to 60 carries 6 trailing zero bytes.
  if (f.size() < minFrame) f.resize(minFrame, 0);
  return f;
}

// A frame with its parsed packet; owns its bytes.
struct Frame {
  // Members are built in declaration order: bytes first, then raw borrowing bytes' buffer (false
  // means not owning), then packet over raw.
  explicit Frame(Bytes b, timespec ts = timespec{1700000000, 0}, ProtocolType parseUntil = UnknownProtocol)
      : bytes(std::move(b)),
        raw(bytes.data(), static_cast<int>(bytes.size()), ts, false),
        packet(&raw, false, parseUntil, OsiModelLayerUnknown) {}
  // Copying is deleted because a copy's raw and packet would still point into the original's
  // buffer.
  Frame(const Frame&) = delete;
  Bytes bytes;
  RawPacket raw;
  Packet packet;
};

inline std::string text(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

}  // namespace quarlin::net::test
