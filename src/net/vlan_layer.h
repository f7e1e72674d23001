// VlanLayer: one 802.1Q / 802.1ad tag (TCI and the inner EtherType).
// Any number of stacked tags parse as a chain of VlanLayers.
#pragma once

#include <cstdint>
#include <string>

#include "net/layer.h"

namespace quarlin::net {

#pragma pack(push, 1)
struct vlan_header {
  uint16_t vlan;       // TCI: priority (3 bits), CFI (1), VLAN id (12); network order
  uint16_t etherType;  // network byte order
};
#pragma pack(pop)
static_assert(sizeof(vlan_header) == 4);

class VlanLayer : public Layer {
 public:
  // Every object of the class is of these kinds (see layer_cast).
  static constexpr ProtocolTypeFamily kLayerProtocols = VLAN;
  // REQUIRES: isDataValid(data, dataLen).
  VlanLayer(uint8_t* data, size_t dataLen, Layer* prevLayer, Packet* packet)
      : Layer(data, dataLen, prevLayer, packet, VLAN) {}
  // A new standalone tag.
  VlanLayer(uint16_t vlanID, bool cfi, uint8_t priority, uint16_t etherType = 0);
  ~VlanLayer() override = default;

  vlan_header* getVlanHeader() const { return reinterpret_cast<vlan_header*>(m_Data); }
  uint16_t getVlanID() const;
  uint8_t getCFI() const;
  uint8_t getPriority() const;
  // Host byte order.
  uint16_t getEtherType() const;

  static bool isDataValid(const uint8_t* data, size_t dataLen) { return data != nullptr && dataLen >= sizeof(vlan_header); }

  void parseNextLayer() override;
  size_t getHeaderLen() const override { return sizeof(vlan_header); }
  void computeCalculateFields() override {}
  std::string toString() const override;
  OsiModelLayer getOsiModelLayer() const override { return OsiModelDataLinkLayer; }
};

}  // namespace quarlin::net
