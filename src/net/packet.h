// Packet: a RawPacket parsed into a chain of layers.
//
// Parsing starts with the layer the raw packet's link type names (Ethernet,
// Linux cooked capture, or raw IPv4/IPv6; any other link type gives one
// PayloadLayer over the frame) and goes on layer by layer until
// the data ends, a header is malformed, or a parse limit is reached:
//  - parseUntil: parsing stops after the first layer of that protocol kind
//    (or of any kind of that family); UnknownProtocol = no limit;
//  - parseUntilLayer: no layer above that OSI layer is created;
//    OsiModelLayerUnknown = no limit.
//
// Ownership: the Packet owns its layers (kept in an inline arena of the
// Packet object, with one heap block added only for unusually long chains).
// It owns the RawPacket only when constructed or set with freeRawPacket =
// true. The raw packet's bytes must outlive the Packet: every layer points
// into them.
//
// Hostile input: parsing never reads past the raw data's end and never
// throws; a truncated or malformed header ends the chain at the previous layer.
//
// Thread rules: none of its own; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/layer.h"
#include "net/protocol_type.h"
#include "net/raw_packet.h"

namespace quarlin::net {

class Packet {
 public:
  // An empty packet with an owned raw packet of maxPacketLen bytes capacity
  // (length 0); the form used as a placeholder owner of standalone layers.
  explicit Packet(size_t maxPacketLen = 1, LinkLayerType linkType = LINKTYPE_ETHERNET);
  // Parses `rawPacket` (null gives an empty packet).
  Packet(RawPacket* rawPacket, bool freeRawPacket = false, ProtocolType parseUntil = UnknownProtocol,
         OsiModelLayer parseUntilLayer = OsiModelLayerUnknown);
  // Not owning the raw packet; stops after the first layer of `parseUntil`.
  Packet(RawPacket* rawPacket, ProtocolType parseUntil);
  // Not owning the raw packet; stops after the first layer of the family.
  Packet(RawPacket* rawPacket, ProtocolTypeFamily parseUntilFamily, OsiModelLayer parseUntilLayer);
  // Deep copy: a new owned RawPacket with the same bytes, parsed with the
  // same limits as `other`.
  Packet(const Packet& other);
  Packet& operator=(const Packet& other);
  virtual ~Packet();

  // Releases the layers (and the raw packet when owned), then parses
  // `rawPacket`; the Packet owns it when freeRawPacket.
  void setRawPacket(RawPacket* rawPacket, bool freeRawPacket, ProtocolTypeFamily parseUntil = UnknownProtocol,
                    OsiModelLayer parseUntilLayer = OsiModelLayerUnknown);

  RawPacket* getRawPacket() const { return m_RawPacket; }
  const RawPacket* getRawPacketReadOnly() const { return m_RawPacket; }

  Layer* getFirstLayer() const { return m_FirstLayer; }
  Layer* getLastLayer() const { return m_LastLayer; }

  // First layer of type T (dynamic type test, see layer_cast), from the last layer backwards
  // when reverseOrder. Null when there is none.
  template <class T>
  T* getLayerOfType(bool reverseOrder = false) const;
  // The next layer of type T after startLayer (exclusive); null at the end.
  template <class T>
  T* getNextLayerOfType(Layer* startLayer) const;
  template <class T>
  T* getPrevLayerOfType(Layer* startLayer) const;
  // The index-th layer (from 0) of protocol kind `protocol`.
  Layer* getLayerOfType(ProtocolType protocol, int index = 0) const;

  // True when some layer's kind is `protocolType` (or of that family).
  bool isPacketOfType(ProtocolTypeFamily protocolType) const {
    // A family of one kind (or UnknownProtocol) matches exactly that kind.
    if (protocolType <= 0xFF) {
      for (Layer* l = m_FirstLayer; l != nullptr; l = l->getNextLayer()) {
        if (l->getProtocol() == protocolType) return true;
      }
      return false;
    }
    return isPacketOfFamily(protocolType);
  }

  // Recomputes lengths and checksums of every layer, last layer first.
  void computeCalculateFields();

  // "Packet length: N [Bytes], Arrival time: YYYY-MM-DD HH:MM:SS.nnnnnnnnn"
  // (local time when timeAsLocalTime, else UTC), then one line per layer,
  // lines separated by '\n'.
  std::string toString(bool timeAsLocalTime = true) const;
  void toStringList(std::vector<std::string>& result, bool timeAsLocalTime = true) const;

  // Arena storage (see allocate_in_packet in layer.h).
  void* allocate(size_t size, size_t align) {
    if (align == 0) align = 1;
    const size_t p = (m_ArenaUsed + align - 1) & ~(align - 1);
    if (p + size <= kInlineArenaBytes) {
      m_ArenaUsed = p + size;
      return m_Arena + p;
    }
    return allocateOverflow(size, align);
  }
  // True when `p` lies in storage handed out by allocate() for the current
  // parse. Layers use it to keep their own parts (fields, extensions) in
  // the arena only when they live there themselves, so that a layer built
  // outside the packet never depends on the packet's lifetime.
  bool isInArena(const void* p) const;

 protected:
  // Called by Layer::extendLayer / shortenLayer for layers of this packet.
  bool extendLayer(Layer* layer, int offsetInLayer, size_t numOfBytesToExtend);
  bool shortenLayer(Layer* layer, int offsetInLayer, size_t numOfBytesToShorten);

 private:
  bool holdsLayer(const Layer* layer) const;
  bool isPacketOfFamily(ProtocolTypeFamily family) const;
  // allocate() once the inline arena is full.
  void* allocateOverflow(size_t size, size_t align);
  void destroyAllLayers();
  void parse(ProtocolTypeFamily parseUntil, OsiModelLayer parseUntilLayer);
  Layer* createFirstLayer();
  void resetArena();
  // Re-points every layer after the raw data moved or changed size.
  void relocateLayers(const uint8_t* oldData, size_t changeOffset, long delta, Layer* changed);

  RawPacket* m_RawPacket = nullptr;
  bool m_FreeRawPacket = false;
  Layer* m_FirstLayer = nullptr;
  Layer* m_LastLayer = nullptr;
  ProtocolTypeFamily m_ParseUntil = UnknownProtocol;
  OsiModelLayer m_ParseUntilLayer = OsiModelLayerUnknown;

  static constexpr size_t kInlineArenaBytes = 1536;
  static constexpr size_t kOverflowBlockBytes = 8192;
  alignas(alignof(std::max_align_t)) unsigned char m_Arena[kInlineArenaBytes];
  size_t m_ArenaUsed = 0;
  // Heap blocks used once the inline arena is full; kept for re-parses.
  std::vector<std::unique_ptr<unsigned char[]>> m_Overflow;
  size_t m_OverflowIndex = 0;
  size_t m_OverflowUsed = 0;

  friend class Layer;
};

template <class T>
T* Packet::getLayerOfType(bool reverseOrder) const {
  if (!reverseOrder) {
    for (Layer* l = m_FirstLayer; l != nullptr; l = l->getNextLayer()) {
      if (T* t = layer_cast<T>(l)) return t;
    }
  } else {
    for (Layer* l = m_LastLayer; l != nullptr; l = l->getPrevLayer()) {
      if (T* t = layer_cast<T>(l)) return t;
    }
  }
  return nullptr;
}

template <class T>
T* Packet::getNextLayerOfType(Layer* startLayer) const {
  if (startLayer == nullptr) return nullptr;
  for (Layer* l = startLayer->getNextLayer(); l != nullptr; l = l->getNextLayer()) {
    if (T* t = layer_cast<T>(l)) return t;
  }
  return nullptr;
}

template <class T>
T* Packet::getPrevLayerOfType(Layer* startLayer) const {
  if (startLayer == nullptr) return nullptr;
  for (Layer* l = startLayer->getPrevLayer(); l != nullptr; l = l->getPrevLayer()) {
    if (T* t = layer_cast<T>(l)) return t;
  }
  return nullptr;
}

}  // namespace quarlin::net
