// SllLayer: the 16-byte Linux cooked-capture header (link type
// LINKTYPE_LINUX_SLL, what "tcpdump -i any" writes). Valid when at least 16
// bytes; the next layer follows its protocol field like an EtherType.
#pragma once

#include <endian.h>

#include <cstdint>
#include <string>

#include "net/layer.h"

namespace quarlin::net {

#pragma pack(push, 1)
struct sll_header {
  uint16_t packet_type;        // network order: 0 to us, 4 sent by us, ...
  uint16_t ARPHRD_type;        // network order
  uint16_t link_layer_addr_len;  // network order
  uint8_t link_layer_addr[8];
  uint16_t protocol_type;      // network order (an EtherType)
};
#pragma pack(pop)
static_assert(sizeof(sll_header) == 16);

class SllLayer : public Layer {
 public:
  // Every object of the class is of these kinds (see layer_cast).
  static constexpr ProtocolTypeFamily kLayerProtocols = SLL;
  // REQUIRES: isDataValid(data, dataLen).
  SllLayer(uint8_t* data, size_t dataLen, Layer* prevLayer, Packet* packet)
      : Layer(data, dataLen, prevLayer, packet, SLL) {}
  ~SllLayer() override = default;

  sll_header* getSllHeader() const { return reinterpret_cast<sll_header*>(m_Data); }
  // Host order.
  uint16_t getProtocolType() const { return be16toh(getSllHeader()->protocol_type); }
  uint16_t getPacketType() const { return be16toh(getSllHeader()->packet_type); }

  static bool isDataValid(const uint8_t* data, size_t dataLen) { return data != nullptr && dataLen >= sizeof(sll_header); }

  void parseNextLayer() override;
  size_t getHeaderLen() const override { return sizeof(sll_header); }
  void computeCalculateFields() override {}
  std::string toString() const override;
  OsiModelLayer getOsiModelLayer() const override { return OsiModelDataLinkLayer; }
};

}  // namespace quarlin::net
