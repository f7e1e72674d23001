#include "capture/captured_packet.h"

#include "net/flow_text.h"

#include <endian.h>

#include <cstring>

#include "net/eth_layer.h"
#include "net/gre_layer.h"
#include "net/ipv4_layer.h"
#include "net/ipv6_layer.h"
#include "net/tcp_layer.h"

namespace quarlin {
namespace {
constexpr size_t kErspanIIIHeaderLen = 12;
}  // namespace

RawPacket::RawPacket(uint8_t* buffer, size_t bufferBytes) : m_SlotBuffer(buffer), m_SlotBufferLen(bufferBytes) {
  m_DeleteRawDataAtDestructor = false;
}

void RawPacket::CopyFrom(const net::RawPacket& other) {
  // An edit may have given the packet a buffer of the base's own.
  if (m_OwnsData) clear();
  const int len = other.getRawData() != nullptr && other.getRawDataLen() > 0 ? other.getRawDataLen() : 0;
  const size_t bytes = static_cast<size_t>(len);
  uint8_t* target = nullptr;
  if (bytes > 0) {
    if (bytes <= m_SlotBufferLen) {
      target = m_SlotBuffer;
    } else {
      if (bytes > m_LongBufferLen) {
        m_LongBuffer.reset(new uint8_t[bytes]);
        m_LongBufferLen = bytes;
      }
      target = m_LongBuffer.get();
    }
    std::memcpy(target, other.getRawData(), bytes);
  }
  m_RawData = target;
  m_RawDataLen = len;
  m_FrameLength = other.getFrameLength();
  m_Capacity = 0;
  m_TimeStamp = other.getPacketTimeStamp();
  m_LinkLayerType = other.getLinkLayerType();
  m_OwnsData = false;
  m_DeleteRawDataAtDestructor = false;
  m_RawPacketSet = other.isPacketSet();
}

Packet::Packet(net::RawPacket* rawPacket, net::ProtocolType parseUntil) : net::Packet(rawPacket, false, parseUntil) {
  DecapsulateErspan();
}

void Packet::DecapsulateErspan() {
  net::Layer* first = getFirstLayer();
  if (first == nullptr) return;
  // The layer right before the first generic payload, else the last one. A
  // generic payload parses nothing after it, so only the last layer can be
  // one.
  net::Layer* l = getLastLayer();
  if (l->getProtocol() == net::GenericPayload && l->getPrevLayer() != nullptr) l = l->getPrevLayer();
  if (l->getProtocol() != net::GREv0 && l->getProtocol() != net::GREv1) return;
  auto* gre = static_cast<net::GreLayer*>(l);
  if (gre->getProtocol16() != net::kEtherTypeErspanIII) return;
  size_t headerLen = gre->getHeaderLen();
  size_t dataLen = gre->getDataLen();
  if (dataLen <= headerLen || dataLen - headerLen <= kErspanIIIHeaderLen) return;
  const uint8_t* inner = gre->getData() + headerLen + kErspanIIIHeaderLen;
  int innerLen = static_cast<int>(dataLen - headerLen - kErspanIIIHeaderLen);
  auto* innerRaw = new net::RawPacket(inner, innerLen, getRawPacket()->getPacketTimeStamp(), false,
                                      net::LINKTYPE_ETHERNET);
  // The base owns the inner raw packet from here on; the outer one stays the
  // caller's.
  setRawPacket(innerRaw, true, net::UnknownProtocol);
}

bool Packet::IsIpFragment() const {
  if (auto* v4 = static_cast<net::IPv4Layer*>(getLayerOfType(net::IPv4))) return v4->isFragment();
  if (auto* v6 = static_cast<net::IPv6Layer*>(getLayerOfType(net::IPv6))) return v6->isFragment();
  return false;
}

std::string Packet::FlowToString() const { return net::flow_to_string(*this); }

}  // namespace quarlin
