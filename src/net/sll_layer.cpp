/*
 * Links the Linux cooked header to the layer after it and describes the header by its packet type.
 */
#include "net/sll_layer.h"

#include "net/eth_layer.h"

namespace quarlin::net {

void SllLayer::parseNextLayer() {
  // A header of exactly 16 bytes gets no next layer.
  if (m_DataLen <= sizeof(sll_header)) return;
  m_NextLayer = create_ether_type_layer(getProtocolType(), m_Data + sizeof(sll_header), m_DataLen - sizeof(sll_header),
                                     this, m_Packet);
}

std::string SllLayer::toString() const { return "Linux cooked header, packet type: " + std::to_string(getPacketType()); }

}  // namespace quarlin::net
