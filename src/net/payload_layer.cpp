/*
 * Builds a standalone payload layer from a private copy of the given bytes, and describes a layer
 * by its length.
 */
#include "net/payload_layer.h"

#include <cstring>

namespace quarlin::net {

PayloadLayer::PayloadLayer(const uint8_t* data, size_t dataLen) {
  m_DataLen = dataLen;
  // At least one byte is allocated so m_Data is non-null even for an empty payload.
  m_Data = new uint8_t[dataLen > 0 ? dataLen : 1];
  if (dataLen > 0) std::memcpy(m_Data, data, dataLen);
  m_Protocol = GenericPayload;
}

std::string PayloadLayer::toString() const {
  return "Payload Layer, Data length: " + std::to_string(m_DataLen) + " [Bytes]";
}

}  // namespace quarlin::net
