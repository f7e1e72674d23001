/*
 * Builds and parses the 8-byte UDP header: a new header starts zeroed with big-endian ports, and
 * any bytes past the header become the payload layer.
 */
#include "net/udp_layer.h"

namespace quarlin::net {

UdpLayer::UdpLayer(uint16_t portSrc, uint16_t portDst) {
  m_DataLen = sizeof(udphdr);
  m_Data = new uint8_t[m_DataLen]();
  m_Protocol = UDP;
  getUdpHeader()->portSrc = htobe16(portSrc);
  getUdpHeader()->portDst = htobe16(portDst);
}

void UdpLayer::parseNextLayer() {
  if (m_DataLen <= sizeof(udphdr)) return;
  setPayloadAsNextLayer(m_Data + sizeof(udphdr), m_DataLen - sizeof(udphdr));
}

void UdpLayer::computeCalculateFields() {
  // Lengths above 65535 are stored as 65535, the largest value the field holds.
  getUdpHeader()->length = htobe16(static_cast<uint16_t>(m_DataLen > 0xFFFF ? 0xFFFF : m_DataLen));
}

std::string UdpLayer::toString() const {
  return "UDP Layer, Src port: " + std::to_string(getSrcPort()) + ", Dst port: " + std::to_string(getDstPort());
}

}  // namespace quarlin::net
