// UdpLayer: the 8-byte UDP header. Valid when at least 8 bytes. Its payload
// becomes a PayloadLayer.
#pragma once

#include <endian.h>

#include <cstdint>
#include <string>

#include "net/layer.h"

namespace quarlin::net {

#pragma pack(push, 1)
struct udphdr {
  uint16_t portSrc;         // network order
  uint16_t portDst;         // network order
  uint16_t length;          // network order
  uint16_t headerChecksum;  // network order
};
#pragma pack(pop)
static_assert(sizeof(udphdr) == 8);

class UdpLayer : public Layer {
 public:
  // Every object of the class is of these kinds (see layer_cast).
  static constexpr ProtocolTypeFamily kLayerProtocols = UDP;
  // REQUIRES: isDataValid(data, dataLen).
  UdpLayer(uint8_t* data, size_t dataLen, Layer* prevLayer, Packet* packet)
      : Layer(data, dataLen, prevLayer, packet, UDP) {}
  // A new standalone header with the ports (host order).
  UdpLayer(uint16_t portSrc, uint16_t portDst);
  ~UdpLayer() override = default;

  udphdr* getUdpHeader() const { return reinterpret_cast<udphdr*>(m_Data); }
  uint16_t getSrcPort() const { return be16toh(getUdpHeader()->portSrc); }
  uint16_t getDstPort() const { return be16toh(getUdpHeader()->portDst); }

  static bool isDataValid(const uint8_t* data, size_t dataLen) { return data != nullptr && dataLen >= sizeof(udphdr); }

  void parseNextLayer() override;
  size_t getHeaderLen() const override { return sizeof(udphdr); }
  // Sets the length field from the data length.
  void computeCalculateFields() override;
  std::string toString() const override;
  OsiModelLayer getOsiModelLayer() const override { return OsiModelTransportLayer; }
};

}  // namespace quarlin::net
