/*
 * Parses an IPv6 header and its extension chain into a linked list of extension views, and picks
 * the next layer from the upper protocol the walk finds. Each extension object lives in the
 * packet's arena when the layer does, otherwise on the heap, and m_InArena records which so
 * releaseExtensions ends it the matching way. Because every view points into m_Data, the list must
 * be released and parsed again whenever the layer's bytes change, as copy, assignment and
 * reparseExtensions do.
 */
#include "net/ipv6_layer.h"

#include <cstring>

#include "net/packet.h"
#include "net/payload_layer.h"
#include "net/wire.h"

namespace quarlin::net {
namespace {
// Extensions share the arena only with a layer that lives there itself.
void* extension_storage(Packet* packet, const void* layer, size_t size, size_t align) {
  // Null here makes the caller fall back to plain new.
  if (packet == nullptr || !packet->isInArena(layer)) return nullptr;
  return packet->allocate(size, align);
}

template <class T>
IPv6Extension* make_extension(Packet* packet, const void* layer, uint8_t* data, size_t len) {
  void* mem = extension_storage(packet, layer, sizeof(T), alignof(T));
  // Placement new into arena memory; the arena owns the bytes, so release later runs only the
  // destructor.
  if (mem != nullptr) return new (mem) T(data, len);
  return new T(data, len);
}
}  // namespace

bool IPv6Layer::isDataValid(const uint8_t* data, size_t dataLen) {
  // Only the 40-byte minimum and the version nibble are checked; payload length and extensions are
  // handled by the constructor.
  return data != nullptr && dataLen >= sizeof(ip6_hdr) && (data[0] >> 4) == 6;
}

IPv6Layer::IPv6Layer(uint8_t* data, size_t dataLen, Layer* prevLayer, Packet* packet)
    : Layer(data, dataLen, prevLayer, packet, IPv6) {
  size_t payloadLen = be16toh(getIPv6Header()->payloadLength);
  // Example: payload length 20 over 66 bytes of data gives 40 + 20 = 60 < 66, so m_DataLen becomes
  // 60; a field of 0 keeps all 66.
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

// The extension views are built again over the copied bytes instead of sharing the other layer's
// views.
IPv6Layer::IPv6Layer(const IPv6Layer& other) : Layer(other), IPLayer() { parseExtensions(); }

IPv6Layer& IPv6Layer::operator=(const IPv6Layer& other) {
  if (this != &other) {
    // Released before Layer::operator= replaces the bytes, while the old views still match their
    // memory.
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
  IPv6Extension* last = nullptr;
  // The callback runs once per extension in chain order and appends each view to the list through
  // last.
  const wire::Ipv6Chain chain = wire::walk_ipv6_extensions(m_Data, m_DataLen, [&](const wire::Ipv6Extension& x) {
    uint8_t* p = m_Data + x.offset;
    IPv6Extension* ext = nullptr;
    switch (x.type) {
      case wire::kIpv6HopByHop: ext = make_extension<IPv6HopByHopHeader>(m_Packet, this, p, x.length); break;
      case wire::kIpv6Routing: ext = make_extension<IPv6RoutingHeader>(m_Packet, this, p, x.length); break;
      case wire::kIpv6DestOptions: ext = make_extension<IPv6DestinationHeader>(m_Packet, this, p, x.length); break;
      case wire::kIpv6Auth: ext = make_extension<IPv6AuthenticationHeader>(m_Packet, this, p, x.length); break;
      // Any other type gets a fragmentation header view, built from the pointer alone because its
      // length is fixed at 8 bytes.
      default: {
        void* mem = extension_storage(m_Packet, this, sizeof(IPv6FragmentationHeader), alignof(IPv6FragmentationHeader));
        ext = mem != nullptr ? new (mem) IPv6FragmentationHeader(p) : new IPv6FragmentationHeader(p);
        break;
      }
    }
    // Asked of the arena after construction, so release matches how the object was allocated.
    ext->m_InArena = m_Packet != nullptr && m_Packet->isInArena(ext);
    if (last == nullptr)
      m_FirstExtension = ext;
    else
      last->m_NextHeader = ext;
    last = ext;
  });
  // m_HeaderLen becomes 40 plus all extension bytes, which is where parseNextLayer starts the
  // payload.
  m_ExtensionCount = chain.extensionCount;
  m_Truncated = chain.truncated;
  m_HeaderLen = chain.headerLen;
  m_UpperProtocol = chain.upperProtocol;
}

bool IPv6Layer::isFragment() const {
  for (IPv6Extension* e = m_FirstExtension; e != nullptr; e = e->getNextHeader()) {
    if (e->getExtensionType() == IPv6Extension::IPv6Fragmentation) return true;
  }
  return false;
}

void IPv6Layer::parseNextLayer() {
  // A truncated chain, or no bytes past the headers, ends the packet at this layer.
  if (m_Truncated || m_DataLen <= m_HeaderLen) return;
  uint8_t* payload = m_Data + m_HeaderLen;
  size_t len = m_DataLen - m_HeaderLen;
  for (IPv6Extension* e = m_FirstExtension; e != nullptr; e = e->getNextHeader()) {
    if (e->getExtensionType() != IPv6Extension::IPv6Fragmentation) continue;
    auto* frag = static_cast<IPv6FragmentationHeader*>(e);
    // A first fragment (offset 0 with M set) also gets a payload layer; only offset 0 with M clear
    // is parsed as its upper protocol.
    if (frag->getFragmentOffset() != 0 || frag->isMoreFragments()) {
      setPayloadAsNextLayer(payload, len);
      return;
    }
  }
  m_NextLayer = create_ip_next_layer(m_UpperProtocol, payload, len, this, m_Packet);
}

void IPv6Layer::computeCalculateFields() {
  getIPv6Header()->ipVersion = 6;
  size_t payloadLen = m_DataLen - sizeof(ip6_hdr);
  // Payloads above 65535 bytes are written as 0, the value the constructor reads as take the data
  // as it is.
  getIPv6Header()->payloadLength = htobe16(static_cast<uint16_t>(payloadLen > 0xFFFF ? 0 : payloadLen));
}

std::string IPv6Layer::toString() const {
  return "IPv6 Layer, Src: " + getSrcIPv6Address().toString() + ", Dst: " + getDstIPv6Address().toString();
}

}  // namespace quarlin::net
