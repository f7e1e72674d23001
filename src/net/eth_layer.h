// EthLayer: an Ethernet II header (destination, source, EtherType).
//
// Next layer by EtherType: 802.1Q / 802.1ad / 0x9100 tags -> VlanLayer,
// 0x0800 -> IPv4Layer, 0x86DD -> IPv6Layer, anything else -> PayloadLayer.
// A frame shorter than 14 bytes has no Ethernet layer.
#pragma once

#include <cstdint>
#include <string>

#include "net/layer.h"
#include "net/mac_address.h"

namespace quarlin::net {

#pragma pack(push, 1)
struct ether_header {
  uint8_t dstMac[6];
  uint8_t srcMac[6];
  uint16_t etherType;  // network byte order
};
#pragma pack(pop)
static_assert(sizeof(ether_header) == 14);

// EtherType / GRE protocol numbers (host byte order).
constexpr uint16_t kEtherTypeIPv4 = 0x0800;
constexpr uint16_t kEtherTypeArp = 0x0806;
constexpr uint16_t kEtherTypeTransparentBridging = 0x6558;  // Ethernet inside GRE
constexpr uint16_t kEtherTypeVlan = 0x8100;                 // 802.1Q
constexpr uint16_t kEtherTypeIPv6 = 0x86DD;
constexpr uint16_t kEtherTypePpp = 0x880B;
constexpr uint16_t kEtherTypeQinQ = 0x88A8;  // 802.1ad
constexpr uint16_t kEtherTypeErspanII = 0x88BE;
constexpr uint16_t kEtherTypeQinQ9100 = 0x9100;
constexpr uint16_t kEtherTypeErspanIII = 0x22EB;

class EthLayer : public Layer {
 public:
  // Every object of the class is of these kinds (see layer_cast).
  static constexpr ProtocolTypeFamily kLayerProtocols = Ethernet;
  // Over received bytes. REQUIRES: isDataValid(data, dataLen).
  EthLayer(uint8_t* data, size_t dataLen, Layer* prevLayer, Packet* packet)
      : Layer(data, dataLen, prevLayer, packet, Ethernet) {}
  EthLayer(uint8_t* data, size_t dataLen, Packet* packet) : EthLayer(data, dataLen, nullptr, packet) {}
  // A new standalone header (owns 14 bytes).
  EthLayer(const MacAddress& sourceMac, const MacAddress& destMac, uint16_t etherType = 0);
  EthLayer(const EthLayer& other) = default;
  EthLayer& operator=(const EthLayer& other) = default;
  ~EthLayer() override = default;

  ether_header* getEthHeader() const { return reinterpret_cast<ether_header*>(m_Data); }
  MacAddress getSourceMac() const { return MacAddress(getEthHeader()->srcMac); }
  MacAddress getDestMac() const { return MacAddress(getEthHeader()->dstMac); }
  // Host byte order.
  uint16_t getEtherType() const;
  void setSourceMac(const MacAddress& mac) { mac.copyTo(getEthHeader()->srcMac); }
  void setDestMac(const MacAddress& mac) { mac.copyTo(getEthHeader()->dstMac); }

  static bool isDataValid(const uint8_t* data, size_t dataLen) { return data != nullptr && dataLen >= sizeof(ether_header); }

  void parseNextLayer() override;
  size_t getHeaderLen() const override { return sizeof(ether_header); }
  void computeCalculateFields() override {}
  std::string toString() const override;
  OsiModelLayer getOsiModelLayer() const override { return OsiModelDataLinkLayer; }
};

// Creates the layer for an EtherType (VLAN tags, IPv4, IPv6, payload) over
// [data, data+len), with `prev` as its previous layer (the caller links it). Shared by Ethernet, VLAN, SLL
// and GRE. Creates nothing when len is 0 or the header there is malformed.
// Returns the new layer or null.
Layer* create_ether_type_layer(uint16_t etherType, uint8_t* data, size_t len, Layer* prev, Packet* packet);

template <>
struct ReleasesNothingInPacket<EthLayer> : std::true_type {};

}  // namespace quarlin::net
