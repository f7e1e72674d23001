#include "net/hash.h"

#include <cstring>

#include "net/ipv4_layer.h"
#include "net/ipv6_layer.h"
#include "net/packet.h"
#include "net/tcp_layer.h"
#include "net/udp_layer.h"

namespace quarlin::net {
namespace {
constexpr uint32_t kFnvOffsetBasis = 2166136261u;
constexpr uint32_t kFnvPrime = 16777619u;

inline uint32_t fnvStep(uint32_t h, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= kFnvPrime;
  }
  return h;
}
}  // namespace

uint32_t fnvHash(ScalarBuffer<uint8_t> vec[], size_t vecSize) {
  uint32_t h = kFnvOffsetBasis;
  for (size_t i = 0; i < vecSize; ++i) h = fnvStep(h, vec[i].buffer, vec[i].len);
  return h;
}

uint32_t fnvHash(const uint8_t* buffer, size_t bufSize) { return fnvStep(kFnvOffsetBasis, buffer, bufSize); }

uint32_t hash5Tuple(Packet* packet, bool const& directionUnique) {
  if (packet == nullptr) return 0;
  Layer* transport = nullptr;
  for (Layer* l = packet->getFirstLayer(); l != nullptr; l = l->getNextLayer()) {
    if (l->getProtocol() == TCP || l->getProtocol() == UDP) {
      transport = l;
      break;
    }
  }
  if (transport == nullptr) return 0;
  Layer* ip = transport->getPrevLayer();
  if (ip == nullptr) return 0;

  const uint8_t* addrA;
  const uint8_t* addrB;
  size_t addrLen;
  if (ip->getProtocol() == IPv4) {
    const iphdr* h = static_cast<IPv4Layer*>(ip)->getIPv4Header();
    addrA = reinterpret_cast<const uint8_t*>(&h->ipSrc);
    addrB = reinterpret_cast<const uint8_t*>(&h->ipDst);
    addrLen = 4;
  } else if (ip->getProtocol() == IPv6) {
    const ip6_hdr* h = static_cast<IPv6Layer*>(ip)->getIPv6Header();
    addrA = h->ipSrc;
    addrB = h->ipDst;
    addrLen = 16;
  } else {
    return 0;
  }
  // Both TCP and UDP start with the two ports, network order.
  const uint8_t* ports = transport->getData();
  const uint8_t* portA = ports;
  const uint8_t* portB = ports + 2;

  if (!directionUnique) {
    int c = std::memcmp(addrA, addrB, addrLen);
    if (c > 0 || (c == 0 && std::memcmp(portA, portB, 2) > 0)) {
      std::swap(addrA, addrB);
      std::swap(portA, portB);
    }
  }
  uint8_t proto = transport->getProtocol() == TCP ? kIpProtoTcp : kIpProtoUdp;
  uint32_t h = kFnvOffsetBasis;
  h = fnvStep(h, &proto, 1);
  h = fnvStep(h, addrA, addrLen);
  h = fnvStep(h, addrB, addrLen);
  h = fnvStep(h, portA, 2);
  h = fnvStep(h, portB, 2);
  return h;
}

}  // namespace quarlin::net
