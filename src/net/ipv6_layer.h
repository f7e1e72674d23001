// IPv6Layer: the fixed IPv6 header and its chain of extension headers.
//
// Valid when at least 40 bytes and version 6. A non-zero payload length
// shorter than the data trims the layer; a payload length of 0 (jumbogram or
// offloaded) takes the data as it is. Extension headers (hop-by-hop, routing,
// fragmentation, authentication, destination options) are parsed with the
// header (net/wire.h walks the chain); getHeaderLen() covers them. The chain
// ends after a fragmentation header with a non-zero offset: what follows is
// fragment data. A truncated extension ends the chain at this layer (no next
// layer).
//
// Next layer: a fragment (fragmentation header with the M flag or a non-zero
// offset) is followed by a PayloadLayer; otherwise by the last next-header
// value: TCP, UDP, GRE, IPv4, IPv6, no-next-header (nothing), anything else
// a PayloadLayer.
#pragma once

#include <cstdint>
#include <string>

#include "net/ip_address.h"
#include "net/ip_layer.h"
#include "net/ipv6_extension.h"
#include "net/layer.h"

namespace quarlin::net {

#pragma pack(push, 1)
struct ip6_hdr {
#if __BYTE_ORDER == __LITTLE_ENDIAN
  uint8_t trafficClass : 4, ipVersion : 4;
#else
  uint8_t ipVersion : 4, trafficClass : 4;
#endif
  uint8_t flowLabel[3];
  uint16_t payloadLength;  // network order
  uint8_t nextHeader;
  uint8_t hopLimit;
  uint8_t ipSrc[16];
  uint8_t ipDst[16];
};
#pragma pack(pop)
static_assert(sizeof(ip6_hdr) == 40);

class IPv6Layer : public Layer, public IPLayer {
 public:
  // Every object of the class is of these kinds (see layer_cast).
  static constexpr ProtocolTypeFamily kLayerProtocols = IPv6;
  // Over received bytes. REQUIRES: isDataValid(data, dataLen).
  IPv6Layer(uint8_t* data, size_t dataLen, Layer* prevLayer, Packet* packet);
  // A new standalone 40-byte header (version 6, hop limit 64), no extensions.
  IPv6Layer();
  IPv6Layer(const IPv6Address& srcIP, const IPv6Address& dstIP);
  // Copies header and extension bytes; the copy re-parses its extensions.
  IPv6Layer(const IPv6Layer& other);
  IPv6Layer& operator=(const IPv6Layer& other);
  ~IPv6Layer() override;

  ip6_hdr* getIPv6Header() const { return reinterpret_cast<ip6_hdr*>(m_Data); }
  IPv6Address getSrcIPv6Address() const { return IPv6Address(getIPv6Header()->ipSrc); }
  IPv6Address getDstIPv6Address() const { return IPv6Address(getIPv6Header()->ipDst); }
  IPAddress getSrcIPAddress() const override { return getSrcIPv6Address(); }
  IPAddress getDstIPAddress() const override { return getDstIPv6Address(); }
  void setSrcIPv6Address(const IPv6Address& addr) { addr.copyTo(getIPv6Header()->ipSrc); }
  void setDstIPv6Address(const IPv6Address& addr) { addr.copyTo(getIPv6Header()->ipDst); }

  size_t getExtensionCount() const { return m_ExtensionCount; }
  IPv6Extension* getFirstExtension() const { return m_FirstExtension; }
  // The first extension of type T, or null.
  template <class T>
  T* getExtensionOfType() const {
    for (IPv6Extension* e = m_FirstExtension; e != nullptr; e = e->getNextHeader()) {
      if (T* t = dynamic_cast<T*>(e)) return t;
    }
    return nullptr;
  }
  // True when a fragmentation header is present.
  bool isFragment() const;
  // True when the extension chain ran past the data (the layer is then the
  // last one of the packet).
  bool isTruncated() const { return m_Truncated; }
  // The protocol of the data after the last extension (host value).
  uint8_t getUpperLayerProtocol() const { return m_UpperProtocol; }

  static bool isDataValid(const uint8_t* data, size_t dataLen);
  // Rebuilds the extension views after the layer's bytes moved or changed
  // (the packet calls it after extending or shortening a layer).
  void reparseExtensions() {
    releaseExtensions();
    parseExtensions();
  }

  void parseNextLayer() override;
  // 40 + extension bytes.
  size_t getHeaderLen() const override { return m_HeaderLen; }
  // Sets version and the payload length from the data length.
  void computeCalculateFields() override;
  std::string toString() const override;
  OsiModelLayer getOsiModelLayer() const override { return OsiModelNetworkLayer; }

 private:
  void parseExtensions();
  void releaseExtensions();

  IPv6Extension* m_FirstExtension = nullptr;
  size_t m_ExtensionCount = 0;
  size_t m_HeaderLen = sizeof(ip6_hdr);
  uint8_t m_UpperProtocol = 0;
  bool m_Truncated = false;
};

}  // namespace quarlin::net
