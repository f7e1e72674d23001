/*
 * Builds and reads one VLAN tag: the constructor packs priority, CFI and ID into the big-endian
 * TCI, the getters unpack it, and bytes after the tag are parsed as the layer its EtherType names.
 */
#include "net/vlan_layer.h"

#include <endian.h>

#include "net/eth_layer.h"

namespace quarlin::net {

VlanLayer::VlanLayer(uint16_t vlanID, bool cfi, uint8_t priority, uint16_t etherType) {
  m_DataLen = sizeof(vlan_header);
  m_Data = new uint8_t[m_DataLen]();
  m_Protocol = VLAN;
  // Each input is masked to its own bits, e.g. priority 5, CFI set and ID 100 give 0xB064.
  uint16_t tci = static_cast<uint16_t>(((priority & 0x7) << 13) | ((cfi ? 1 : 0) << 12) | (vlanID & 0xFFF));
  getVlanHeader()->vlan = htobe16(tci);
  getVlanHeader()->etherType = htobe16(etherType);
}

uint16_t VlanLayer::getVlanID() const { return be16toh(getVlanHeader()->vlan) & 0xFFF; }
uint8_t VlanLayer::getCFI() const { return (be16toh(getVlanHeader()->vlan) >> 12) & 1; }
uint8_t VlanLayer::getPriority() const { return (be16toh(getVlanHeader()->vlan) >> 13) & 7; }
uint16_t VlanLayer::getEtherType() const { return be16toh(getVlanHeader()->etherType); }

void VlanLayer::parseNextLayer() {
  // A bare tag with no bytes after it gets no next layer.
  if (m_DataLen <= sizeof(vlan_header)) return;
  m_NextLayer = create_ether_type_layer(getEtherType(), m_Data + sizeof(vlan_header), m_DataLen - sizeof(vlan_header),
                                     this, m_Packet);
}

std::string VlanLayer::toString() const {
  return "VLAN Layer, Priority: " + std::to_string(getPriority()) + ", Vlan ID: " + std::to_string(getVlanID()) +
         ", CFI: " + std::to_string(getCFI());
}

}  // namespace quarlin::net
