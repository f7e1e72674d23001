// Wire decoding shared by the layers, both reassemblies and the flow hash:
// byte loads, the Internet checksum, the IPv4 and TCP header fields and the
// walk along an IPv6 extension-header chain. Keeping one decoder means the
// layers and the reassemblies agree on where a header ends and which
// extensions are stepped over.
//
// Every function takes the bytes it may read and never reads past them.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarlin::net::wire {

inline uint16_t load_be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t load_be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline void store_be16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// The Internet checksum (RFC 1071) of len bytes, as a host-order value to be
// stored big-endian; an odd last byte is padded with a zero byte.
uint16_t internet_checksum(const uint8_t* data, size_t len);
// The same in pieces (a pseudo-header, then the segment): add every piece
// (only the last may have an odd length), then fold.
uint32_t checksum_add(uint32_t sum, const uint8_t* data, size_t len);
uint16_t checksum_fold(uint32_t sum);

constexpr size_t kIpv4MinHeader = 20;
constexpr size_t kIpv6Header = 40;
constexpr size_t kTcpMinHeader = 20;

// The fields of an IPv4 header.
struct Ipv4Fields {
  size_t headerLen;    // IHL * 4
  size_t totalLen;     // total length field; 0 is kept as 0
  uint16_t id;
  bool dontFragment;
  bool moreFragments;
  uint32_t fragOffset;  // in bytes
  uint8_t protocol;
  const uint8_t* src;  // 4 bytes
  const uint8_t* dst;  // 4 bytes
};

// False when fewer than 20 bytes, the version is not 4, IHL < 5 or the
// header runs past avail. The total length is not checked here.
inline bool decode_ipv4(const uint8_t* p, size_t avail, Ipv4Fields& out) {
  if (p == nullptr || avail < kIpv4MinHeader || (p[0] >> 4) != 4) return false;
  const size_t ihl = static_cast<size_t>(p[0] & 0x0F) * 4;
  if (ihl < kIpv4MinHeader || ihl > avail) return false;
  const uint16_t frag = load_be16(p + 6);
  out.headerLen = ihl;
  out.totalLen = load_be16(p + 2);
  out.id = load_be16(p + 4);
  out.dontFragment = (frag & 0x4000) != 0;
  out.moreFragments = (frag & 0x2000) != 0;
  out.fragOffset = static_cast<uint32_t>(frag & 0x1FFF) * 8;
  out.protocol = p[9];
  out.src = p + 12;
  out.dst = p + 16;
  return true;
}

// Bytes of the IP packet that starts at p with avail bytes captured: the
// length its header gives, or all of avail when the field is 0 (left so by
// segmentation offload; an IPv6 jumbogram), never more than avail.
inline size_t ipv4_packet_len(const Ipv4Fields& h, size_t avail) {
  if (h.totalLen == 0) return avail;
  return h.totalLen < avail ? h.totalLen : avail;
}
inline size_t ipv6_packet_len(const uint8_t* p, size_t avail) {
  const size_t payload = load_be16(p + 4);
  if (payload == 0) return avail;
  const size_t len = kIpv6Header + payload;
  return len < avail ? len : avail;
}

// The 16-byte addresses of the IPv6 header at p. REQUIRES: 40 bytes at p.
inline const uint8_t* ipv6_src(const uint8_t* p) { return p + 8; }
inline const uint8_t* ipv6_dst(const uint8_t* p) { return p + 24; }

// TCP and UDP both start with the source and the destination port.
inline const uint8_t* transport_src_port(const uint8_t* p) { return p; }
inline const uint8_t* transport_dst_port(const uint8_t* p) { return p + 2; }

// The fields of a TCP header.
struct TcpFields {
  uint16_t srcPort;
  uint16_t dstPort;
  uint32_t seq;
  uint32_t ack;
  size_t headerLen;  // data offset * 4
  uint8_t flags;
};

// False when fewer than 20 bytes, data offset < 5, or the header runs past
// avail.
inline bool decode_tcp(const uint8_t* p, size_t avail, TcpFields& out) {
  if (p == nullptr || avail < kTcpMinHeader) return false;
  const size_t hdrLen = static_cast<size_t>(p[12] >> 4) * 4;
  if (hdrLen < kTcpMinHeader || hdrLen > avail) return false;
  out.srcPort = load_be16(p);
  out.dstPort = load_be16(p + 2);
  out.seq = load_be32(p + 4);
  out.ack = load_be32(p + 8);
  out.headerLen = hdrLen;
  out.flags = p[13];
  return true;
}

// IPv6 extension-header types the walk steps over.
enum Ipv6NextHeader : uint8_t {
  kIpv6HopByHop = 0,
  kIpv6Routing = 43,
  kIpv6Fragment = 44,
  kIpv6Auth = 51,
  kIpv6DestOptions = 60,
};

// More extension headers than any real packet carries means a hostile one.
constexpr size_t kMaxIpv6Extensions = 16;

// One extension header found by walk_ipv6_extensions.
struct Ipv6Extension {
  uint8_t type;             // an Ipv6NextHeader value
  size_t offset;            // from the start of the IPv6 header
  size_t length;            // bytes it takes
  size_t nextHeaderField;   // offset of the byte that named this extension
};

// Where the walk ended.
struct Ipv6Chain {
  size_t headerLen;       // 40 + the extensions walked
  uint8_t upperProtocol;  // the next-header value after the last extension
  size_t extensionCount;
  bool truncated;         // an extension ran past len
};

// Walks the extension headers of the IPv6 packet p[0, len) (REQUIRES: len
// >= 40): hop-by-hop, routing and destination options ((hdr ext len + 1) *
// 8 bytes), authentication ((payload len + 2) * 4 bytes) and fragment (8
// bytes). Stops at any other next-header value, after kMaxIpv6Extensions,
// at a truncated extension, and after a fragment header with a non-zero
// offset (what follows it is fragment data, not headers). Calls
// visit(const Ipv6Extension&) for each extension, in order.
template <typename Visit>
Ipv6Chain walk_ipv6_extensions(const uint8_t* p, size_t len, Visit&& visit) {
  Ipv6Chain chain{kIpv6Header, p[6], 0, false};
  size_t nextField = 6;
  while (chain.extensionCount < kMaxIpv6Extensions) {
    const uint8_t type = chain.upperProtocol;
    const size_t at = chain.headerLen;
    const size_t avail = len - at;
    size_t extLen;
    switch (type) {
      case kIpv6HopByHop:
      case kIpv6Routing:
      case kIpv6DestOptions:
        extLen = avail >= 2 ? (static_cast<size_t>(p[at + 1]) + 1) * 8 : SIZE_MAX;
        break;
      case kIpv6Auth:
        extLen = avail >= 2 ? (static_cast<size_t>(p[at + 1]) + 2) * 4 : SIZE_MAX;
        break;
      case kIpv6Fragment:
        extLen = 8;
        break;
      default:
        return chain;
    }
    if (extLen > avail) {
      chain.truncated = true;
      return chain;
    }
    visit(Ipv6Extension{type, at, extLen, nextField});
    ++chain.extensionCount;
    chain.upperProtocol = p[at];
    chain.headerLen = at + extLen;
    nextField = at;
    if (type == kIpv6Fragment && (load_be16(p + at + 2) & 0xFFF8) != 0) return chain;
  }
  return chain;
}

}  // namespace quarlin::net::wire
