#include "net/flow_key.h"

#include "net/eth_layer.h"
#include "net/hash.h"
#include "net/ip_layer.h"
#include "net/wire.h"

namespace quarlin::net {
namespace {

constexpr size_t kEthHeader = 14;
constexpr size_t kVlanHeader = 4;
// More tags than this are left to the packet library.
constexpr int kMaxVlanTags = 2;

bool is_vlan(uint16_t etherType) {
  return etherType == kEtherTypeVlan || etherType == kEtherTypeQinQ || etherType == kEtherTypeQinQ9100;
}

// hash5Tuple's key over the fields as they lie in the frame.
uint32_t tuple_key(const uint8_t* addrA, const uint8_t* addrB, size_t addrLen, const uint8_t* tcp) {
  return hash_end_points(kIpProtoTcp, addrA, addrB, addrLen, wire::transport_src_port(tcp),
                         wire::transport_dst_port(tcp));
}

}  // namespace

FrameFlow classify_tcp_frame(const uint8_t* data, size_t len) {
  FrameFlow out;
  // The Ethernet layer takes the next one only when bytes follow its header.
  if (data == nullptr || len <= kEthHeader) return out;
  size_t at = kEthHeader;
  uint16_t etherType = wire::load_be16(data + 12);
  for (int tags = 0; is_vlan(etherType); ++tags) {
    if (tags == kMaxVlanTags || len - at <= kVlanHeader) return out;
    etherType = wire::load_be16(data + at + 2);
    at += kVlanHeader;
  }
  const uint8_t* ip = data + at;
  const size_t avail = len - at;

  if (etherType == kEtherTypeIPv4) {
    wire::Ipv4Fields h;
    if (!wire::decode_ipv4(ip, avail, h)) return out;
    if (h.totalLen != 0 && h.totalLen < h.headerLen) return out;
    if (h.moreFragments || h.fragOffset != 0 || h.protocol != kIpProtoTcp) return out;
    const size_t ipLen = wire::ipv4_packet_len(h, avail);
    if (ipLen <= h.headerLen) return out;
    wire::TcpFields t;
    if (!wire::decode_tcp(ip + h.headerLen, ipLen - h.headerLen, t)) return out;
    out.kind = FrameClass::kTcp;
    out.key = tuple_key(h.src, h.dst, 4, ip + h.headerLen);
    return out;
  }
  if (etherType == kEtherTypeIPv6) {
    if (avail < wire::kIpv6Header || (ip[0] >> 4) != 6) return out;
    // Extension headers (and with them fragments) are the library's.
    if (ip[6] != kIpProtoTcp) return out;
    const size_t ipLen = wire::ipv6_packet_len(ip, avail);
    if (ipLen <= wire::kIpv6Header) return out;
    wire::TcpFields t;
    if (!wire::decode_tcp(ip + wire::kIpv6Header, ipLen - wire::kIpv6Header, t)) return out;
    out.kind = FrameClass::kTcp;
    out.key = tuple_key(wire::ipv6_src(ip), wire::ipv6_dst(ip), 16, ip + wire::kIpv6Header);
    return out;
  }
  return out;
}

}  // namespace quarlin::net
