#include "net/wire.h"

namespace quarlin::net::wire {

uint32_t checksum_add(uint32_t sum, const uint8_t* data, size_t len) {
  // Fold as we go so that no length can overflow the 32-bit sum.
  size_t i = 0;
  for (; i + 1 < len; i += 2) {
    sum += load_be16(data + i);
    if (sum & 0x80000000u) sum = (sum & 0xFFFF) + (sum >> 16);
  }
  if (i < len) sum += static_cast<uint32_t>(data[i]) << 8;
  return sum;
}

uint16_t checksum_fold(uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum & 0xFFFF);
}

uint16_t internet_checksum(const uint8_t* data, size_t len) { return checksum_fold(checksum_add(0, data, len)); }

bool decode_ipv4(const uint8_t* p, size_t avail, Ipv4Fields& out) {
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

size_t ipv4_packet_len(const Ipv4Fields& h, size_t avail) {
  if (h.totalLen == 0) return avail;
  return h.totalLen < avail ? h.totalLen : avail;
}

size_t ipv6_packet_len(const uint8_t* p, size_t avail) {
  const size_t payload = load_be16(p + 4);
  if (payload == 0) return avail;
  const size_t len = kIpv6Header + payload;
  return len < avail ? len : avail;
}

bool decode_tcp(const uint8_t* p, size_t avail, TcpFields& out) {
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

}  // namespace quarlin::net::wire
