/*
 * Implements 32-bit FNV-1a and the flow key built on it. hash5Tuple finds a packet's transport and
 * IP layers and reads the raw address and port bytes from their data. hash_end_points then orders
 * the two end points and hashes protocol, addresses and ports in a fixed sequence.
 * classify_tcp_frame calls hash_end_points directly on unparsed bytes and gets the same value.
 */
#include "net/hash.h"

#include <cstring>

#include "net/ipv4_layer.h"
#include "net/ipv6_layer.h"
#include "net/packet.h"
#include "net/tcp_layer.h"
#include "net/udp_layer.h"
#include "net/wire.h"

namespace quarlin::net {
namespace {
constexpr uint32_t kFnvOffsetBasis = 2166136261u;
constexpr uint32_t kFnvPrime = 16777619u;

inline uint32_t fnv_step(uint32_t h, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= kFnvPrime;
  }
  return h;
}
// fnv_step over 4 bytes, written out.
inline uint32_t fnv_step4(uint32_t h, const uint8_t* p) {
  h = (h ^ p[0]) * kFnvPrime;
  h = (h ^ p[1]) * kFnvPrime;
  h = (h ^ p[2]) * kFnvPrime;
  return (h ^ p[3]) * kFnvPrime;
}
}  // namespace

uint32_t fnv_hash(ScalarBuffer<uint8_t> vec[], size_t vecSize) {
  uint32_t h = kFnvOffsetBasis;
  for (size_t i = 0; i < vecSize; ++i) h = fnv_step(h, vec[i].buffer, vec[i].len);
  return h;
}

uint32_t fnv_hash(const uint8_t* buffer, size_t bufSize) { return fnv_step(kFnvOffsetBasis, buffer, bufSize); }

uint32_t hash5Tuple(Packet* packet, bool const& directionUnique) {
  if (packet == nullptr) return 0;
  Layer* transport = nullptr;
  // Only the first TCP or UDP layer counts; in a tunnel that is the outer one.
  for (Layer* l = packet->getFirstLayer(); l != nullptr; l = l->getNextLayer()) {
    if (l->getProtocol() == TCP || l->getProtocol() == UDP) {
      transport = l;
      break;
    }
  }
  if (transport == nullptr) return 0;
  // The IP header must be the layer directly before the transport layer; if anything else sits
  // there, the result is 0.
  Layer* ip = transport->getPrevLayer();
  if (ip == nullptr) return 0;

  const uint8_t* addrA;
  const uint8_t* addrB;
  size_t addrLen;
  if (ip->getProtocol() == IPv4) {
    wire::Ipv4Fields h;
    if (!wire::decode_ipv4(ip->getData(), ip->getDataLen(), h)) return 0;
    addrA = h.src;
    addrB = h.dst;
    addrLen = 4;
  } else if (ip->getProtocol() == IPv6) {
    if (ip->getDataLen() < wire::kIpv6Header) return 0;
    addrA = wire::ipv6_src(ip->getData());
    addrB = wire::ipv6_dst(ip->getData());
    addrLen = 16;
  } else {
    return 0;
  }
  // Hashed as they lie, network order.
  if (transport->getDataLen() < 4) return 0;
  // TCP and UDP both begin with the two ports, so the 4 bytes checked above hold both.
  const uint8_t* portA = wire::transport_src_port(transport->getData());
  const uint8_t* portB = wire::transport_dst_port(transport->getData());

  const uint8_t proto = transport->getProtocol() == TCP ? kIpProtoTcp : kIpProtoUdp;
  return hash_end_points(proto, addrA, addrB, addrLen, portA, portB, directionUnique);
}

uint32_t hash_end_points(uint8_t protocol, const uint8_t* addrA, const uint8_t* addrB, size_t addrLen,
                         const uint8_t* portA, const uint8_t* portB, bool directionUnique) {
  if (!directionUnique) {
    // Byte order is big-endian order: an IPv4 address and a port compare
    // as their big-endian loads, without a call.
    int c;
    if (addrLen == 4) {
      const uint32_t a = wire::load_be32(addrA);
      const uint32_t b = wire::load_be32(addrB);
      c = a < b ? -1 : (a > b ? 1 : 0);
    } else {
      c = std::memcmp(addrA, addrB, addrLen);
    }
    if (c > 0 || (c == 0 && wire::load_be16(portA) > wire::load_be16(portB))) {
      std::swap(addrA, addrB);
      std::swap(portA, portB);
    }
  }
  uint32_t h = kFnvOffsetBasis;
  h = fnv_step(h, &protocol, 1);
  if (addrLen == 4) {
    // The usual case written out: no loop control around the 12 steps.
    h = fnv_step4(h, addrA);
    h = fnv_step4(h, addrB);
  } else {
    h = fnv_step(h, addrA, addrLen);
    h = fnv_step(h, addrB, addrLen);
  }
  // Each port goes in high byte first, as it lies in the header, making 13 hashed bytes in all for
  // IPv4.
  h = (h ^ portA[0]) * kFnvPrime;
  h = (h ^ portA[1]) * kFnvPrime;
  h = (h ^ portB[0]) * kFnvPrime;
  h = (h ^ portB[1]) * kFnvPrime;
  return h;
}

}  // namespace quarlin::net
