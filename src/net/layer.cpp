/*
 * Implements the byte-editing and copying parts of Layer. A layer in a packet views the packet's
 * raw bytes and hands every edit to the Packet so all layers move together. A layer without a
 * packet owns a heap buffer that it grows, shrinks and frees itself, and every copy becomes such
 * an owning layer.
 */
#include "net/layer.h"

#include <cstring>

#include "net/packet.h"
#include "net/payload_layer.h"

namespace quarlin::net {

// Out-of-line form of allocate_in_packet_inline; a null packet yields null, which newLayer treats
// as the signal to use plain new.
void* allocate_in_packet(Packet* packet, size_t size, size_t align) {
  return packet != nullptr ? packet->allocate(size, align) : nullptr;
}

Layer::~Layer() {
  if (m_Packet == nullptr) delete[] m_Data;
}

// Copies min(getHeaderLen(), other's length) bytes, so a header that claims more than the data
// holds cannot over-read; at least one byte is allocated so m_Data is never null.
Layer::Layer(const Layer& other) : IDataContainer(other), m_Protocol(other.m_Protocol) {
  m_DataLen = other.getHeaderLen();
  if (m_DataLen > other.m_DataLen) m_DataLen = other.m_DataLen;
  m_Data = new uint8_t[m_DataLen > 0 ? m_DataLen : 1];
  if (m_DataLen > 0) std::memcpy(m_Data, other.m_Data, m_DataLen);
}

// The new buffer is built before the old one is freed, and the packet and neighbour links are
// dropped, so the target becomes a standalone owner.
Layer& Layer::operator=(const Layer& other) {
  if (this == &other) return *this;
  size_t len = other.getHeaderLen();
  if (len > other.m_DataLen) len = other.m_DataLen;
  uint8_t* data = new uint8_t[len > 0 ? len : 1];
  if (len > 0) std::memcpy(data, other.m_Data, len);
  if (m_Packet == nullptr) delete[] m_Data;
  m_Data = data;
  m_DataLen = len;
  m_Packet = nullptr;
  m_Protocol = other.m_Protocol;
  m_NextLayer = nullptr;
  m_PrevLayer = nullptr;
  m_IsAllocatedInPacket = false;
  return *this;
}

void Layer::copyData(uint8_t* toArr) const {
  if (m_DataLen > 0) std::memcpy(toArr, m_Data, m_DataLen);
}

// The range check runs before delegating, and an offset equal to the length appends. Example:
// length 10, extend 3 at 4 gives old bytes 0–3, three zeros, old bytes 4–9, length 13.
bool Layer::extendLayer(int offsetInLayer, size_t numOfBytesToExtend) {
  if (offsetInLayer < 0 || static_cast<size_t>(offsetInLayer) > m_DataLen) return false;
  if (m_Packet != nullptr) return m_Packet->extendLayer(this, offsetInLayer, numOfBytesToExtend);
  size_t at = static_cast<size_t>(offsetInLayer);
  size_t newLen = m_DataLen + numOfBytesToExtend;
  uint8_t* data = new uint8_t[newLen > 0 ? newLen : 1];
  if (m_Data != nullptr) {
    std::memcpy(data, m_Data, at);
    std::memcpy(data + at + numOfBytesToExtend, m_Data + at, m_DataLen - at);
  }
  std::memset(data + at, 0, numOfBytesToExtend);
  delete[] m_Data;
  m_Data = data;
  m_DataLen = newLen;
  return true;
}

bool Layer::shortenLayer(int offsetInLayer, size_t numOfBytesToShorten) {
  if (offsetInLayer < 0 || static_cast<size_t>(offsetInLayer) > m_DataLen) return false;
  size_t at = static_cast<size_t>(offsetInLayer);
  // Checked here as well as in Packet, so a standalone layer never moves bytes from past its end.
  if (numOfBytesToShorten > m_DataLen - at) return false;
  if (m_Packet != nullptr) return m_Packet->shortenLayer(this, offsetInLayer, numOfBytesToShorten);
  std::memmove(m_Data + at, m_Data + at + numOfBytesToShorten, m_DataLen - at - numOfBytesToShorten);
  m_DataLen -= numOfBytesToShorten;
  return true;
}

void Layer::setPayloadAsNextLayer(uint8_t* data, size_t len) {
  // Without a packet nothing is created, since the payload layer is placed in the packet's arena.
  if (len == 0 || m_Packet == nullptr) return;
  m_NextLayer = newLayer<PayloadLayer>(m_Packet, data, len, this, m_Packet);
}

}  // namespace quarlin::net
