/*
 * Builds and decodes Ethernet II headers and hands the bytes after the 14-byte header to the layer
 * its EtherType names. create_ether_type_layer is that dispatch; EthLayer::parseNextLayer calls
 * it, and the VLAN, SLL and GRE layers reuse it.
 */
#include "net/eth_layer.h"

#include <endian.h>

#include <cstring>

#include "net/ipv4_layer.h"
#include "net/ipv6_layer.h"
#include "net/packet.h"
#include "net/payload_layer.h"
#include "net/vlan_layer.h"

namespace quarlin::net {

Layer* create_ether_type_layer(uint16_t etherType, uint8_t* data, size_t len, Layer* prev, Packet* packet) {
  if (len == 0 || packet == nullptr) return nullptr;
  switch (etherType) {
    case kEtherTypeIPv4:
      return IPv4Layer::isDataValid(data, len) ? newLayer<IPv4Layer>(packet, data, len, prev, packet) : nullptr;
    case kEtherTypeIPv6:
      return IPv6Layer::isDataValid(data, len) ? newLayer<IPv6Layer>(packet, data, len, prev, packet) : nullptr;
    case kEtherTypeVlan:
    case kEtherTypeQinQ:
    case kEtherTypeQinQ9100:
      return VlanLayer::isDataValid(data, len) ? newLayer<VlanLayer>(packet, data, len, prev, packet) : nullptr;
    // Unknown EtherTypes such as ARP still get a layer, so their bytes become an opaque payload
    // instead of being dropped.
    default:
      return newLayer<PayloadLayer>(packet, data, len, prev, packet);
  }
}

EthLayer::EthLayer(const MacAddress& sourceMac, const MacAddress& destMac, uint16_t etherType) {
  m_DataLen = sizeof(ether_header);
  // The value-initialised buffer starts all zero; the MAC and EtherType writes below then fill all
  // 14 bytes.
  m_Data = new uint8_t[m_DataLen]();
  m_Protocol = Ethernet;
  setSourceMac(sourceMac);
  setDestMac(destMac);
  getEthHeader()->etherType = htobe16(etherType);
}

uint16_t EthLayer::getEtherType() const { return be16toh(getEthHeader()->etherType); }

void EthLayer::parseNextLayer() {
  // A frame of exactly 14 bytes has nothing after its header, so it gets no next layer.
  if (m_DataLen <= sizeof(ether_header)) return;
  m_NextLayer = create_ether_type_layer(getEtherType(), m_Data + sizeof(ether_header), m_DataLen - sizeof(ether_header),
                                     this, m_Packet);
}

std::string EthLayer::toString() const {
  return "Ethernet II Layer, Src: " + getSourceMac().toString() + ", Dst: " + getDestMac().toString();
}

}  // namespace quarlin::net
