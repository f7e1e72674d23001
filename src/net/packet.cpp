/*
 * Parses a RawPacket into a linked chain of layers placed in a per-packet bump arena, and keeps
 * those layers consistent when a layer's bytes grow or shrink. Every constructor and assignment
 * goes through setRawPacket: it destroys the old layers, resets the arena, takes the new raw
 * packet and calls parse. parse builds the first layer from the link type, then asks each layer to
 * parse its successor under the limits. extendLayer and shortenLayer edit the raw bytes, then
 * rebuild every layer's pointer and length from saved offsets.
 */
#include "net/packet.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <sstream>

#include "net/eth_layer.h"
#include "net/ipv4_layer.h"
#include "net/ipv6_layer.h"
#include "net/payload_layer.h"
#include "net/sll_layer.h"

namespace quarlin::net {
namespace {
// Hostile frames can nest tags or tunnels until the bytes run out; no real
// frame needs more layers than this.
constexpr size_t kMaxLayers = 64;
}  // namespace

// At least one byte is allocated so the owned RawPacket always has a buffer, even for a capacity
// of 0.
Packet::Packet(size_t maxPacketLen, LinkLayerType linkType) {
  uint8_t* buf = new uint8_t[maxPacketLen > 0 ? maxPacketLen : 1];
  m_RawPacket = new RawPacket(buf, 0, timespec{}, true, linkType);
  m_FreeRawPacket = true;
}

Packet::Packet(RawPacket* rawPacket, bool freeRawPacket, ProtocolType parseUntil, OsiModelLayer parseUntilLayer) {
  setRawPacket(rawPacket, freeRawPacket, parseUntil, parseUntilLayer);
}

Packet::Packet(RawPacket* rawPacket, ProtocolType parseUntil) { setRawPacket(rawPacket, false, parseUntil); }

Packet::Packet(RawPacket* rawPacket, ProtocolTypeFamily parseUntilFamily, OsiModelLayer parseUntilLayer) {
  setRawPacket(rawPacket, false, parseUntilFamily, parseUntilLayer);
}

// A fresh object has no layers and no owned raw packet, so setRawPacket only takes the copy and
// parses it.
Packet::Packet(const Packet& other) {
  RawPacket* copy = other.m_RawPacket != nullptr ? new RawPacket(*other.m_RawPacket) : nullptr;
  setRawPacket(copy, true, other.m_ParseUntil, other.m_ParseUntilLayer);
}

Packet& Packet::operator=(const Packet& other) {
  if (this != &other) {
    RawPacket* copy = other.m_RawPacket != nullptr ? new RawPacket(*other.m_RawPacket) : nullptr;
    setRawPacket(copy, true, other.m_ParseUntil, other.m_ParseUntilLayer);
  }
  return *this;
}

Packet::~Packet() {
  destroyAllLayers();
  if (m_FreeRawPacket) delete m_RawPacket;
}

// The next link is read before a layer is destroyed; layers not allocated to the packet are
// unlinked but not destroyed here.
void Packet::destroyAllLayers() {
  Layer* l = m_FirstLayer;
  while (l != nullptr) {
    Layer* next = l->getNextLayer();
    // A layer that owns nothing while it has its packet needs no destructor
    // call: the arena is simply reused.
    if (l->isAllocatedToPacket() && !(l->m_ReleasesNothing && l->m_Packet != nullptr)) destroy_layer(l);
    l = next;
  }
  m_FirstLayer = m_LastLayer = nullptr;
  // Resetting the arena after the walk lets the next parse reuse the same inline bytes and
  // overflow blocks.
  resetArena();
}

void Packet::resetArena() {
  m_ArenaUsed = 0;
  m_OverflowIndex = 0;
  m_OverflowUsed = 0;
}

// Overflow blocks are bump regions used in order. When a block cannot fit the request the next
// block is tried, and a new block is appended only past the last one, so blocks survive resets. A
// request larger than one block gets null.
void* Packet::allocateOverflow(size_t size, size_t align) {
  if (size > kOverflowBlockBytes) return nullptr;  // caller falls back to the heap
  for (;;) {
    if (m_OverflowIndex < m_Overflow.size()) {
      // Rounds up to a power-of-two alignment: used 13, align 8 gives (13+7)&~7 = 16.
      size_t q = (m_OverflowUsed + align - 1) & ~(align - 1);
      if (q + size <= kOverflowBlockBytes) {
        m_OverflowUsed = q + size;
        return m_Overflow[m_OverflowIndex].get() + q;
      }
      ++m_OverflowIndex;
      m_OverflowUsed = 0;
      continue;
    }
    m_Overflow.emplace_back(new unsigned char[kOverflowBlockBytes]);
  }
}

bool Packet::isInArena(const void* p) const {
  auto* b = static_cast<const unsigned char*>(p);
  if (b >= m_Arena && b < m_Arena + kInlineArenaBytes) return true;
  for (const auto& block : m_Overflow) {
    if (b >= block.get() && b < block.get() + kOverflowBlockBytes) return true;
  }
  return false;
}

void Packet::setRawPacket(RawPacket* rawPacket, bool freeRawPacket, ProtocolTypeFamily parseUntil,
                          OsiModelLayer parseUntilLayer) {
  // Layers go first because they point into the old raw bytes.
  destroyAllLayers();
  // Re-setting the same raw pointer must not delete it, since it is about to be parsed again.
  if (m_FreeRawPacket && m_RawPacket != rawPacket) delete m_RawPacket;
  m_RawPacket = rawPacket;
  m_FreeRawPacket = freeRawPacket;
  m_ParseUntil = parseUntil;
  m_ParseUntilLayer = parseUntilLayer;
  parse(parseUntil, parseUntilLayer);
}

Layer* Packet::createFirstLayer() {
  if (m_RawPacket == nullptr || m_RawPacket->getRawData() == nullptr || m_RawPacket->getRawDataLen() <= 0)
    return nullptr;
  uint8_t* data = const_cast<uint8_t*>(m_RawPacket->getRawData());
  size_t len = static_cast<size_t>(m_RawPacket->getRawDataLen());
  // Each link type's first header is created only when its isDataValid accepts the bytes;
  // otherwise the packet has no layers.
  switch (m_RawPacket->getLinkLayerType()) {
    case LINKTYPE_ETHERNET:
      if (EthLayer::isDataValid(data, len)) return newLayer<EthLayer>(this, data, len, nullptr, this);
      return nullptr;
    case LINKTYPE_RAW:
    case LINKTYPE_DLT_RAW1:
    case LINKTYPE_DLT_RAW2: {
      // The length check above guarantees that data[0] exists; its high nibble is the IP version
      // field.
      uint8_t version = data[0] >> 4;
      if (version == 4 && IPv4Layer::isDataValid(data, len)) return newLayer<IPv4Layer>(this, data, len, nullptr, this);
      if (version == 6 && IPv6Layer::isDataValid(data, len)) return newLayer<IPv6Layer>(this, data, len, nullptr, this);
      return nullptr;
    }
    case LINKTYPE_LINUX_SLL:
      if (SllLayer::isDataValid(data, len)) return newLayer<SllLayer>(this, data, len, nullptr, this);
      return nullptr;
    case LINKTYPE_IPV4:
      if (IPv4Layer::isDataValid(data, len)) return newLayer<IPv4Layer>(this, data, len, nullptr, this);
      return nullptr;
    case LINKTYPE_IPV6:
      if (IPv6Layer::isDataValid(data, len)) return newLayer<IPv6Layer>(this, data, len, nullptr, this);
      return nullptr;
    default:
      return newLayer<PayloadLayer>(this, data, len, nullptr, this);
  }
}

void Packet::parse(ProtocolTypeFamily parseUntil, OsiModelLayer parseUntilLayer) {
  m_FirstLayer = createFirstLayer();
  m_LastLayer = m_FirstLayer;
  if (m_FirstLayer == nullptr) return;
  // A first layer that is already above the OSI limit leaves the packet with no layers at all.
  if (parseUntilLayer != OsiModelLayerUnknown && m_FirstLayer->getOsiModelLayer() > parseUntilLayer) {
    destroyAllLayers();
    return;
  }
  Layer* cur = m_FirstLayer;
  size_t count = 1;
  // count includes the first layer, so at most kMaxLayers layers are linked. This also keeps the
  // offset arrays in extendLayer and shortenLayer large enough.
  while (cur != nullptr && count < kMaxLayers) {
    // The parseUntil test comes before parsing, so the first matching layer is kept and becomes
    // the last one.
    if (parseUntil != UnknownProtocol && cur->isMemberOfProtocolFamily(parseUntil)) break;
    cur->parseNextLayer();
    Layer* next = cur->getNextLayer();
    if (next == nullptr) break;
    // A next layer above the OSI limit has already been created and linked by parseNextLayer, so
    // it is unlinked and destroyed here.
    if (parseUntilLayer != OsiModelLayerUnknown && next->getOsiModelLayer() > parseUntilLayer) {
      cur->setNextLayer(nullptr);
      destroy_layer(next);
      break;
    }
    m_LastLayer = next;
    cur = next;
    ++count;
  }
}

// Counts matches from 0: index 1 returns the second layer of that kind.
Layer* Packet::getLayerOfType(ProtocolType protocol, int index) const {
  int seen = 0;
  for (Layer* l = m_FirstLayer; l != nullptr; l = l->getNextLayer()) {
    if (l->getProtocol() == protocol) {
      if (seen == index) return l;
      ++seen;
    }
  }
  return nullptr;
}

bool Packet::isPacketOfFamily(ProtocolTypeFamily protocolType) const {
  for (Layer* l = m_FirstLayer; l != nullptr; l = l->getNextLayer()) {
    if (l->isMemberOfProtocolFamily(protocolType)) return true;
  }
  return false;
}

void Packet::computeCalculateFields() {
  // Walking back from the last layer means each layer recomputes its fields after the layers it
  // carries.
  for (Layer* l = m_LastLayer; l != nullptr; l = l->getPrevLayer()) l->computeCalculateFields();
}

void Packet::toStringList(std::vector<std::string>& result, bool timeAsLocalTime) const {
  std::ostringstream head;
  int len = m_RawPacket != nullptr ? m_RawPacket->getRawDataLen() : 0;
  timespec ts = m_RawPacket != nullptr ? m_RawPacket->getPacketTimeStamp() : timespec{};
  time_t secs = ts.tv_sec;
  tm parts{};
  if (timeAsLocalTime)
    localtime_r(&secs, &parts);
  else
    gmtime_r(&secs, &parts);
  char when[64];
  // strftime yields 0 when the text does not fit, and the nanoseconds are appended at that point,
  // zero-padded to nine digits: tv_nsec 5 gives ".000000005".
  size_t n = strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S", &parts);
  std::snprintf(when + n, sizeof(when) - n, ".%09ld", static_cast<long>(ts.tv_nsec));
  head << "Packet length: " << len << " [Bytes], Arrival time: " << when;
  result.push_back(head.str());
  for (Layer* l = m_FirstLayer; l != nullptr; l = l->getNextLayer()) result.push_back(l->toString());
}

std::string Packet::toString(bool timeAsLocalTime) const {
  std::vector<std::string> lines;
  toStringList(lines, timeAsLocalTime);
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

bool Packet::holdsLayer(const Layer* layer) const {
  if (layer == nullptr || m_RawPacket == nullptr || m_RawPacket->getRawData() == nullptr) return false;
  const uint8_t* base = m_RawPacket->getRawData();
  // The range test rejects layers whose bytes lie outside this raw data before the chain is walked
  // for membership.
  if (layer->m_Data < base || layer->m_Data + layer->m_DataLen > base + m_RawPacket->getRawDataLen()) return false;
  for (Layer* l = m_FirstLayer; l != nullptr; l = l->getNextLayer()) {
    if (l == layer) return true;
  }
  return false;
}

bool Packet::extendLayer(Layer* layer, int offsetInLayer, size_t numOfBytesToExtend) {
  // Only layers of this packet's chain move with its bytes; a layer that
  // merely names the packet (a placeholder) cannot be edited through it.
  if (!holdsLayer(layer) || offsetInLayer < 0 || static_cast<size_t>(offsetInLayer) > layer->m_DataLen)
    return false;
  const uint8_t* base = m_RawPacket->getRawData();
  size_t at = static_cast<size_t>(layer->m_Data - base) + static_cast<size_t>(offsetInLayer);
  // Offsets are saved instead of pointers because insertData may reallocate the raw buffer, which
  // would leave the old addresses dangling.
  std::array<size_t, kMaxLayers + 1> starts{};
  size_t i = 0;
  for (Layer* l = m_FirstLayer; l != nullptr && i < starts.size(); l = l->getNextLayer(), ++i)
    starts[i] = static_cast<size_t>(l->m_Data - base);
  if (!m_RawPacket->insertData(static_cast<int>(at), nullptr, numOfBytesToExtend)) return false;
  uint8_t* newBase = const_cast<uint8_t*>(m_RawPacket->getRawData());
  bool afterChanged = false;
  i = 0;
  // Enclosing layers grow and later layers shift. Example: Eth at 0 with length 100, IPv4 at 14,
  // TCP at 34. Extending IPv4 by 4 at its offset 20 makes at = 34, so the Eth and IPv4 lengths
  // become 104 and 90, and TCP moves to 38.
  for (Layer* l = m_FirstLayer; l != nullptr && i < starts.size(); l = l->getNextLayer(), ++i) {
    size_t start = starts[i];
    size_t end = start + l->m_DataLen;
    if (afterChanged && start >= at) {
      start += numOfBytesToExtend;
    } else if (start <= at && at <= end) {
      l->m_DataLen += numOfBytesToExtend;
    }
    l->m_Data = newBase + start;
    if (l == layer) afterChanged = true;
  }
  relocateLayers(nullptr, 0, 0, layer);
  return true;
}

bool Packet::shortenLayer(Layer* layer, int offsetInLayer, size_t numOfBytesToShorten) {
  if (!holdsLayer(layer) || offsetInLayer < 0 ||
      static_cast<size_t>(offsetInLayer) > layer->m_DataLen ||
      numOfBytesToShorten > layer->m_DataLen - static_cast<size_t>(offsetInLayer))
    return false;
  const uint8_t* base = m_RawPacket->getRawData();
  size_t at = static_cast<size_t>(layer->m_Data - base) + static_cast<size_t>(offsetInLayer);
  size_t cut = at + numOfBytesToShorten;
  std::array<size_t, kMaxLayers + 1> starts{};
  size_t i = 0;
  for (Layer* l = m_FirstLayer; l != nullptr && i < starts.size(); l = l->getNextLayer(), ++i)
    starts[i] = static_cast<size_t>(l->m_Data - base);
  if (!m_RawPacket->removeData(static_cast<int>(at), numOfBytesToShorten)) return false;
  uint8_t* newBase = const_cast<uint8_t*>(m_RawPacket->getRawData());
  // Maps an old offset: up to at it is unchanged, from cut on it shifts left by the removed count,
  // and inside the removed range it collapses to at. Removing 4 at 34 (cut 38) moves TCP from 38
  // to 34 and Eth's end from 100 to 96.
  auto moved = [&](size_t pos) { return pos <= at ? pos : (pos >= cut ? pos - numOfBytesToShorten : at); };
  i = 0;
  for (Layer* l = m_FirstLayer; l != nullptr && i < starts.size(); l = l->getNextLayer(), ++i) {
    size_t start = moved(starts[i]);
    size_t end = moved(starts[i] + l->m_DataLen);
    l->m_Data = newBase + start;
    l->m_DataLen = end - start;
  }
  relocateLayers(nullptr, 0, 0, layer);
  return true;
}

// Every IPv6 layer rebuilds its extension-header views from the bytes at its updated m_Data.
void Packet::relocateLayers(const uint8_t*, size_t, long, Layer*) {
  // Layers that keep pointers into their own header (IPv6 extensions) rebuild
  // them from the moved bytes.
  for (Layer* l = m_FirstLayer; l != nullptr; l = l->getNextLayer()) {
    if (l->getProtocol() == IPv6) static_cast<IPv6Layer*>(l)->reparseExtensions();
  }
}

}  // namespace quarlin::net
