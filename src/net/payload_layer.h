// PayloadLayer: bytes that no parser claimed (the generic payload kind).
// Always the last layer of its packet.
#pragma once

#include <cstdint>
#include <string>

#include "net/layer.h"

namespace quarlin::net {

class PayloadLayer : public Layer {
 public:
  // Every object of the class is of these kinds (see layer_cast).
  static constexpr ProtocolTypeFamily kLayerProtocols = GenericPayload;
  // Over received bytes.
  PayloadLayer(uint8_t* data, size_t dataLen, Layer* prevLayer, Packet* packet)
      : Layer(data, dataLen, prevLayer, packet, GenericPayload) {}
  // A standalone layer owning a copy of the bytes.
  PayloadLayer(const uint8_t* data, size_t dataLen);
  ~PayloadLayer() override = default;

  uint8_t* getPayload() const { return m_Data; }
  size_t getPayloadLen() const { return m_DataLen; }

  void parseNextLayer() override {}
  size_t getHeaderLen() const override { return m_DataLen; }
  void computeCalculateFields() override {}
  // "Payload Layer, Data length: N [Bytes]"
  std::string toString() const override;
  OsiModelLayer getOsiModelLayer() const override { return OsiModelApplicationLayer; }
};

template <>
struct ReleasesNothingInPacket<PayloadLayer> : std::true_type {};

}  // namespace quarlin::net
