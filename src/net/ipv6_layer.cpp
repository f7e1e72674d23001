#include "net/ipv6_layer.h"

#include <cstring>

#include "net/packet.h"
#include "net/payload_layer.h"

namespace quarlin::net {
namespace {
// More extension headers than any real packet carries means a hostile one.
constexpr size_t kMaxExtensions = 16;

// Extensions share the arena only with a layer that lives there itself.
void* extensionStorage(Packet* packet, const void* layer, size_t size, size_t align) {
  if (packet == nullptr || !packet->isInArena(layer)) return nullptr;
  return packet->allocate(size, align);
}

template <class T>
IPv6Extension* makeExtension(Packet* packet, const void* layer, uint8_t* data, size_t len) {
  void* mem = extensionStorage(packet, layer, sizeof(T), alignof(T));
  if (mem != nullptr) return new (mem) T(data, len);
  return new T(data, len);
}
}  // namespace

bool IPv6Layer::isDataValid(const uint8_t* data, size_t dataLen) {
  return data != nullptr && dataLen >= sizeof(ip6_hdr) && (data[0] >> 4) == 6;
}

IPv6Layer::IPv6Layer(uint8_t* data, size_t dataLen, Layer* prevLayer, Packet* packet)
    : Layer(data, dataLen, prevLayer, packet, IPv6) {
  size_t payloadLen = be16toh(getIPv6Header()->payloadLength);
  if (payloadLen != 0 && sizeof(ip6_hdr) + payloadLen < m_DataLen) m_DataLen = sizeof(ip6_hdr) + payloadLen;
  parseExtensions();
}

IPv6Layer::IPv6Layer() {
  m_DataLen = sizeof(ip6_hdr);
  m_Data = new uint8_t[m_DataLen]();
  m_Protocol = IPv6;
  getIPv6Header()->ipVersion = 6;
  getIPv6Header()->hopLimit = 64;
  getIPv6Header()->nextHeader = kIpProtoNoNextHeader;
  m_UpperProtocol = kIpProtoNoNextHeader;
}

IPv6Layer::IPv6Layer(const IPv6Address& srcIP, const IPv6Address& dstIP) : IPv6Layer() {
  setSrcIPv6Address(srcIP);
  setDstIPv6Address(dstIP);
}

IPv6Layer::IPv6Layer(const IPv6Layer& other) : Layer(other), IPLayer() { parseExtensions(); }

IPv6Layer& IPv6Layer::operator=(const IPv6Layer& other) {
  if (this != &other) {
    releaseExtensions();
    Layer::operator=(other);
    parseExtensions();
  }
  return *this;
}

IPv6Layer::~IPv6Layer() { releaseExtensions(); }

void IPv6Layer::releaseExtensions() {
  IPv6Extension* e = m_FirstExtension;
  while (e != nullptr) {
    IPv6Extension* next = e->m_NextHeader;
    if (e->m_InArena)
      e->~IPv6Extension();
    else
      delete e;
    e = next;
  }
  m_FirstExtension = nullptr;
  m_ExtensionCount = 0;
}

void IPv6Layer::parseExtensions() {
  m_Truncated = false;
  m_HeaderLen = sizeof(ip6_hdr);
  uint8_t nextHeader = getIPv6Header()->nextHeader;
  size_t offset = sizeof(ip6_hdr);
  IPv6Extension* last = nullptr;
  while (m_ExtensionCount < kMaxExtensions) {
    size_t avail = m_DataLen - offset;
    size_t extLen = 0;
    bool known = true;
    switch (nextHeader) {
      case IPv6Extension::IPv6HopByHop:
      case IPv6Extension::IPv6Routing:
      case IPv6Extension::IPv6Destination:
        extLen = avail >= 2 ? (static_cast<size_t>(m_Data[offset + 1]) + 1) * 8 : SIZE_MAX;
        break;
      case IPv6Extension::IPv6Fragmentation:
        extLen = sizeof(ipv6_frag_header);
        break;
      case IPv6Extension::IPv6AuthenticationHdr:
        extLen = avail >= 2 ? (static_cast<size_t>(m_Data[offset + 1]) + 2) * 4 : SIZE_MAX;
        break;
      default:
        known = false;
        break;
    }
    if (!known) break;
    if (extLen > avail) {
      m_Truncated = true;
      break;
    }
    uint8_t* p = m_Data + offset;
    IPv6Extension* ext = nullptr;
    switch (nextHeader) {
      case IPv6Extension::IPv6HopByHop: ext = makeExtension<IPv6HopByHopHeader>(m_Packet, this, p, extLen); break;
      case IPv6Extension::IPv6Routing: ext = makeExtension<IPv6RoutingHeader>(m_Packet, this, p, extLen); break;
      case IPv6Extension::IPv6Destination: ext = makeExtension<IPv6DestinationHeader>(m_Packet, this, p, extLen); break;
      case IPv6Extension::IPv6AuthenticationHdr:
        ext = makeExtension<IPv6AuthenticationHeader>(m_Packet, this, p, extLen);
        break;
      default: {
        void* mem = extensionStorage(m_Packet, this, sizeof(IPv6FragmentationHeader), alignof(IPv6FragmentationHeader));
        ext = mem != nullptr ? new (mem) IPv6FragmentationHeader(p) : new IPv6FragmentationHeader(p);
        break;
      }
    }
    ext->m_InArena = m_Packet != nullptr && m_Packet->isInArena(ext);
    if (last == nullptr)
      m_FirstExtension = ext;
    else
      last->m_NextHeader = ext;
    last = ext;
    ++m_ExtensionCount;
    nextHeader = p[0];
    offset += extLen;
  }
  m_HeaderLen = offset;
  m_UpperProtocol = nextHeader;
}

bool IPv6Layer::isFragment() const {
  for (IPv6Extension* e = m_FirstExtension; e != nullptr; e = e->getNextHeader()) {
    if (e->getExtensionType() == IPv6Extension::IPv6Fragmentation) return true;
  }
  return false;
}

void IPv6Layer::parseNextLayer() {
  if (m_Truncated || m_DataLen <= m_HeaderLen) return;
  uint8_t* payload = m_Data + m_HeaderLen;
  size_t len = m_DataLen - m_HeaderLen;
  for (IPv6Extension* e = m_FirstExtension; e != nullptr; e = e->getNextHeader()) {
    if (e->getExtensionType() != IPv6Extension::IPv6Fragmentation) continue;
    auto* frag = static_cast<IPv6FragmentationHeader*>(e);
    if (frag->getFragmentOffset() != 0 || frag->isMoreFragments()) {
      setPayloadAsNextLayer(payload, len);
      return;
    }
  }
  m_NextLayer = createIpNextLayer(m_UpperProtocol, payload, len, this, m_Packet);
}

void IPv6Layer::computeCalculateFields() {
  getIPv6Header()->ipVersion = 6;
  size_t payloadLen = m_DataLen - sizeof(ip6_hdr);
  getIPv6Header()->payloadLength = htobe16(static_cast<uint16_t>(payloadLen > 0xFFFF ? 0 : payloadLen));
}

std::string IPv6Layer::toString() const {
  return "IPv6 Layer, Src: " + getSrcIPv6Address().toString() + ", Dst: " + getDstIPv6Address().toString();
}

}  // namespace quarlin::net
