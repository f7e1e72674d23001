// IPLayer: what IPv4Layer and IPv6Layer have in common (their addresses).
// A mixin, not a Layer: use dynamic_cast from a Layer*, or
// Packet::getLayerOfType<IPLayer>().
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/ip_address.h"
#include "net/protocol_type.h"

namespace quarlin::net {

// IP protocol numbers (the IPv4 protocol field / IPv6 next-header values).
enum IPProtocolTypes : uint8_t {
  kIpProtoIp = 0,
  kIpProtoHopByHop = 0,
  kIpProtoIcmp = 1,
  kIpProtoIpIp = 4,
  kIpProtoTcp = 6,
  kIpProtoUdp = 17,
  kIpProtoIPv6 = 41,
  kIpProtoRouting = 43,
  kIpProtoFragment = 44,
  kIpProtoGre = 47,
  kIpProtoEsp = 50,
  kIpProtoAuthentication = 51,
  kIpProtoIcmpV6 = 58,
  kIpProtoNoNextHeader = 59,
  kIpProtoDestination = 60,
};

class Layer;
class Packet;

// Creates the layer for the data after an IP header (TCP, UDP, GRE, IPv4,
// IPv6, a PayloadLayer for other protocols, nothing for "no next header" or
// a malformed header there), with `prev` as its previous layer.
Layer* create_ip_next_layer(uint8_t protocol, uint8_t* data, size_t len, Layer* prev, Packet* packet);

class IPLayer {
 public:
  // Every object of the class is of these kinds (see layer_cast).
  static constexpr ProtocolTypeFamily kLayerProtocols = IP;
  virtual IPAddress getSrcIPAddress() const = 0;
  virtual IPAddress getDstIPAddress() const = 0;
  virtual ~IPLayer() = default;

 protected:
  IPLayer() = default;
};

}  // namespace quarlin::net
