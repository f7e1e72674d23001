// IPv4Layer: an IPv4 header with its options.
//
// Valid when at least 20 bytes, version 4, IHL >= 5 and the IHL-given header
// fits the data. When the total-length field is non-zero and shorter than the
// data, the layer is trimmed to it (Ethernet padding is not IP payload); a
// total length shorter than the header is malformed and ends the chain here.
//
// Next layer: a fragment (more-fragments flag or non-zero offset) is followed
// by a PayloadLayer; otherwise by protocol: TCP, UDP, GRE, IPv4-in-IPv4,
// IPv6-in-IPv4, anything else a PayloadLayer.
#pragma once

#include <endian.h>

#include <cstdint>
#include <string>

#include "net/ip_address.h"
#include "net/ip_layer.h"
#include "net/layer.h"
#include "net/wire.h"

namespace quarlin::net {

#pragma pack(push, 1)
struct iphdr {
#if __BYTE_ORDER == __LITTLE_ENDIAN
  uint8_t internetHeaderLength : 4, ipVersion : 4;
#else
  uint8_t ipVersion : 4, internetHeaderLength : 4;
#endif
  uint8_t typeOfService;
  uint16_t totalLength;     // network order
  uint16_t ipId;            // network order
  uint16_t fragmentOffset;  // network order: 3 flag bits, 13-bit offset in 8-byte units
  uint8_t timeToLive;
  uint8_t protocol;
  uint16_t headerChecksum;  // network order
  uint32_t ipSrc;           // network order
  uint32_t ipDst;           // network order
};
#pragma pack(pop)
static_assert(sizeof(iphdr) == 20);

// Flag bits of the fragment field, as getFragmentFlags() returns them.
constexpr uint16_t kIPv4DontFragment = 0x40;
constexpr uint16_t kIPv4MoreFragments = 0x20;

class IPv4Layer : public Layer, public IPLayer {
 public:
  // Every object of the class is of these kinds (see layer_cast).
  static constexpr ProtocolTypeFamily kLayerProtocols = IPv4;
  // Over received bytes. REQUIRES: isDataValid(data, dataLen).
  IPv4Layer(uint8_t* data, size_t dataLen, Layer* prevLayer, Packet* packet);
  // A new standalone 20-byte header (version 4, IHL 5, TTL 64).
  IPv4Layer();
  IPv4Layer(const IPv4Address& srcIP, const IPv4Address& dstIP);
  IPv4Layer(const IPv4Layer& other) = default;
  IPv4Layer& operator=(const IPv4Layer& other) = default;
  ~IPv4Layer() override = default;

  iphdr* getIPv4Header() const { return reinterpret_cast<iphdr*>(m_Data); }
  IPv4Address getSrcIPv4Address() const { return IPv4Address(getIPv4Header()->ipSrc); }
  IPv4Address getDstIPv4Address() const { return IPv4Address(getIPv4Header()->ipDst); }
  IPAddress getSrcIPAddress() const override { return getSrcIPv4Address(); }
  IPAddress getDstIPAddress() const override { return getDstIPv4Address(); }
  void setSrcIPv4Address(const IPv4Address& addr) { getIPv4Header()->ipSrc = addr.toInt(); }
  void setDstIPv4Address(const IPv4Address& addr) { getIPv4Header()->ipDst = addr.toInt(); }

  // More-fragments flag set or fragment offset not 0.
  bool isFragment() const;
  // A fragment with offset 0.
  bool isFirstFragment() const;
  // A fragment without the more-fragments flag.
  bool isLastFragment() const;
  // The 3 flag bits shifted into the high bits of a byte (see kIPv4* above).
  uint8_t getFragmentFlags() const;
  // In bytes (the field times 8).
  uint16_t getFragmentOffset() const;
  // Number of option bytes (header length - 20).
  size_t getOptionsLen() const { return getHeaderLen() - sizeof(iphdr); }
  uint8_t* getOptionsData() const { return m_Data + sizeof(iphdr); }

  static bool isDataValid(const uint8_t* data, size_t dataLen);
  // The internet checksum (one's complement sum) of `len` bytes.
  static uint16_t computeChecksum(const uint8_t* data, size_t len);

  void parseNextLayer() override;
  // IHL * 4.
  size_t getHeaderLen() const override;
  // Sets version, IHL when 0, total length from the data length, the
  // protocol from the next layer when known, and the header checksum.
  void computeCalculateFields() override;
  std::string toString() const override;
  OsiModelLayer getOsiModelLayer() const override { return OsiModelNetworkLayer; }
};

// Inline: every IPv4 packet's parse runs them.
inline bool IPv4Layer::isDataValid(const uint8_t* data, size_t dataLen) {
  wire::Ipv4Fields h;
  if (!wire::decode_ipv4(data, dataLen, h)) return false;
  // 0 is what segmentation offload leaves behind; take the frame as it is.
  return h.totalLen == 0 || h.totalLen >= h.headerLen;
}

inline size_t IPv4Layer::getHeaderLen() const {
  size_t hl = static_cast<size_t>(getIPv4Header()->internetHeaderLength) * 4;
  return hl > m_DataLen ? m_DataLen : hl;
}

inline IPv4Layer::IPv4Layer(uint8_t* data, size_t dataLen, Layer* prevLayer, Packet* packet)
    : Layer(data, dataLen, prevLayer, packet, IPv4) {
  size_t total = be16toh(getIPv4Header()->totalLength);
  if (total != 0 && total < m_DataLen && total >= getHeaderLen()) m_DataLen = total;
}

template <>
struct ReleasesNothingInPacket<IPv4Layer> : std::true_type {};

}  // namespace quarlin::net
