// Protocol kinds, protocol families, OSI layers and link-layer types of the
// packet library.
//
// A ProtocolType is one byte naming one layer kind. A ProtocolTypeFamily packs
// up to four ProtocolType bytes (lowest byte first) and matches a layer whose
// kind is any of its non-zero bytes: HTTP (0x0607) matches both the request (6)
// and the response (7) layer. Every ProtocolType is also the family of itself.
#pragma once

#include <cstdint>

namespace quarlin::net {

using ProtocolType = uint8_t;
using ProtocolTypeFamily = uint32_t;

// As a parse limit: no limit, every layer is parsed.
constexpr ProtocolType UnknownProtocol = 0x00;
constexpr ProtocolType Ethernet = 0x01;
constexpr ProtocolType IPv4 = 0x02;
constexpr ProtocolType IPv6 = 0x03;
constexpr ProtocolType TCP = 0x04;
constexpr ProtocolType UDP = 0x05;
constexpr ProtocolType HTTPRequest = 0x06;
constexpr ProtocolType HTTPResponse = 0x07;
constexpr ProtocolType VLAN = 0x08;
constexpr ProtocolType GREv0 = 0x09;
constexpr ProtocolType GREv1 = 0x0A;
// The generic payload kind: bytes no parser claimed (PayloadLayer).
constexpr ProtocolType GenericPayload = 0x0B;
// Linux cooked capture header (link type LINKTYPE_LINUX_SLL).
constexpr ProtocolType SLL = 0x0C;

constexpr ProtocolTypeFamily IP = 0x0203;    // IPv4 or IPv6
constexpr ProtocolTypeFamily HTTP = 0x0607;  // HTTP request or response
constexpr ProtocolTypeFamily GRE = 0x0A09;   // GRE version 0 or 1

// True when `protocol` is one of the non-zero bytes of `family`.
constexpr bool is_protocol_in_family(ProtocolType protocol, ProtocolTypeFamily family) {
  if (protocol == UnknownProtocol) return family == UnknownProtocol;
  for (int i = 0; i < 4; ++i) {
    if (((family >> (8 * i)) & 0xFF) == protocol) return true;
  }
  return false;
}

enum OsiModelLayer {
  OsiModelPhysicalLayer = 1,
  OsiModelDataLinkLayer = 2,
  OsiModelNetworkLayer = 3,
  OsiModelTransportLayer = 4,
  OsiModelSesionLayer = 5,
  OsiModelPresentationLayer = 6,
  OsiModelApplicationLayer = 7,
  // As a parse limit: no limit.
  OsiModelLayerUnknown = 8,
};

// Link-layer types as libpcap numbers them (the LINKTYPE_ values of pcap files).
enum LinkLayerType {
  LINKTYPE_NULL = 0,
  LINKTYPE_ETHERNET = 1,
  LINKTYPE_DLT_RAW1 = 12,
  LINKTYPE_DLT_RAW2 = 14,
  LINKTYPE_RAW = 101,
  LINKTYPE_LINUX_SLL = 113,
  LINKTYPE_IPV4 = 228,
  LINKTYPE_IPV6 = 229,
};

}  // namespace quarlin::net
