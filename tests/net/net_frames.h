// Small builders for crafted frames in the packet library's tests. Every
// builder returns the bytes of one header; tests concatenate them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "net/raw_packet.h"

namespace quarlin::net::testing {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
inline void put32(Bytes& b, uint32_t v) {
  put16(b, static_cast<uint16_t>(v >> 16));
  put16(b, static_cast<uint16_t>(v));
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes eth(uint16_t etherType) {
  Bytes b = {0x02, 0, 0, 0, 0, 0x02, 0x02, 0, 0, 0, 0, 0x01};
  put16(b, etherType);
  return b;
}

inline Bytes vlan(uint16_t tci, uint16_t etherType) {
  Bytes b;
  put16(b, tci);
  put16(b, etherType);
  return b;
}

struct V4 {
  uint8_t proto = 6;
  uint32_t src = 0x0A000001;  // 10.0.0.1
  uint32_t dst = 0x0A000002;  // 10.0.0.2
  uint16_t payloadLen = 0;    // bytes after the header, for the total length
  uint16_t fragField = 0;     // flags + offset/8 as on the wire
  size_t optionBytes = 0;     // multiple of 4
  int totalLenOverride = -1;
};

inline Bytes ipv4(const V4& v) {
  Bytes b;
  size_t hl = 20 + v.optionBytes;
  b.push_back(static_cast<uint8_t>(0x40 | (hl / 4)));
  b.push_back(0);
  put16(b, static_cast<uint16_t>(v.totalLenOverride >= 0 ? v.totalLenOverride : hl + v.payloadLen));
  put16(b, 0x1234);
  put16(b, v.fragField);
  b.push_back(64);
  b.push_back(v.proto);
  put16(b, 0);
  put32(b, v.src);
  put32(b, v.dst);
  for (size_t i = 0; i < v.optionBytes; ++i) b.push_back(i + 1 == v.optionBytes ? 0 : 1);  // NOPs then EOL
  return b;
}

inline Bytes ipv6(uint8_t nextHeader, uint16_t payloadLen, uint8_t srcLast = 1, uint8_t dstLast = 2) {
  Bytes b = {0x60, 0, 0, 0};
  put16(b, payloadLen);
  b.push_back(nextHeader);
  b.push_back(64);
  Bytes src = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, srcLast};
  Bytes dst = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, dstLast};
  b.insert(b.end(), src.begin(), src.end());
  b.insert(b.end(), dst.begin(), dst.end());
  return b;
}

// Hop-by-hop / routing / destination options: (lenUnits + 1) * 8 bytes.
inline Bytes ipv6_options(uint8_t nextHeader, uint8_t lenUnits) {
  Bytes b(static_cast<size_t>(lenUnits + 1) * 8, 0);
  b[0] = nextHeader;
  b[1] = lenUnits;
  return b;
}

inline Bytes ipv6_frag(uint8_t nextHeader, uint16_t offsetBytes, bool more, uint32_t id = 7) {
  Bytes b = {nextHeader, 0};
  put16(b, static_cast<uint16_t>((offsetBytes & 0xFFF8) | (more ? 1 : 0)));
  put32(b, id);
  return b;
}

inline Bytes tcp(uint16_t sport, uint16_t dport, uint8_t flags = 0x18, size_t optionBytes = 0) {
  Bytes b;
  put16(b, sport);
  put16(b, dport);
  put32(b, 1000);
  put32(b, 2000);
  b.push_back(static_cast<uint8_t>(((20 + optionBytes) / 4) << 4));
  b.push_back(flags);
  put16(b, 512);
  put16(b, 0);
  put16(b, 0);
  for (size_t i = 0; i < optionBytes; ++i) b.push_back(1);
  return b;
}

inline Bytes udp(uint16_t sport, uint16_t dport, uint16_t payloadLen = 0) {
  Bytes b;
  put16(b, sport);
  put16(b, dport);
  put16(b, static_cast<uint16_t>(8 + payloadLen));
  put16(b, 0);
  return b;
}

// GRE: flag bits C(0x80) R(0x40) K(0x20) S(0x10) in the first byte, A(0x80)
// and the version in the second; optional fields filled with a pattern.
inline Bytes gre(uint8_t flagByte, uint8_t versionByte, uint16_t protocol) {
  Bytes b = {flagByte, versionByte};
  put16(b, protocol);
  int fields = ((flagByte & 0xC0) ? 1 : 0) + ((flagByte & 0x20) ? 1 : 0) + ((flagByte & 0x10) ? 1 : 0) +
               (((versionByte & 7) == 1 && (versionByte & 0x80)) ? 1 : 0);
  for (int i = 0; i < fields; ++i) put32(b, 0xA0B0C000u + static_cast<uint32_t>(i));
  return b;
}

// A raw packet owning a copy of `bytes`, time 1700000000.5.
inline RawPacket raw(const Bytes& bytes, LinkLayerType link = LINKTYPE_ETHERNET) {
  uint8_t* copy = new uint8_t[bytes.size() > 0 ? bytes.size() : 1];
  if (!bytes.empty()) std::copy(bytes.begin(), bytes.end(), copy);
  timespec ts{1700000000, 500000000};
  return RawPacket(copy, static_cast<int>(bytes.size()), ts, true, link);
}

}  // namespace quarlin::net::testing
