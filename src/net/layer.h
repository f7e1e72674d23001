// Layer: one protocol header (and what follows it) inside a packet's bytes.
//
// A layer describes the bytes from the start of its header to the end of the
// data its lower layer gives it (m_Data, m_DataLen). Layers are chained
// (getPrevLayer / getNextLayer) into a packet's layer list.
//
// Ownership and lifetimes:
//  - A layer with a packet (getPacket() != null) points into that packet's
//    raw bytes and does not own them; the views it hands out (getData,
//    getLayerPayload, header structs) die when the packet's raw data is
//    edited, re-set or destroyed. Layers created by packet parsing are owned
//    by the packet and destroyed with it.
//  - A layer without a packet owns its bytes (delete[] in the destructor).
//    Copies of a layer hold a private copy of the header bytes (up to
//    getHeaderLen()) and have no packet and no neighbours.
//
// Allocation: layers that parsing creates live in their packet's arena (no
// heap allocation per layer). Code that creates a layer from inside
// parseNextLayer must use `newLayer<T>(packet, ...)`, never plain new, so
// that the packet can release it correctly.
//
// Hostile bytes: parseNextLayer never reads past m_Data + m_DataLen and never
// throws; a next header that is too short or malformed is simply not created.
//
// Thread rules: a layer belongs to the thread that owns its packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "net/protocol_type.h"

namespace quarlin::net {

class Packet;

// Anything that exposes a byte array (layers, header-field owners).
class IDataContainer {
 public:
  // Pointer `offset` bytes into the container's data (no bounds check).
  virtual uint8_t* getDataPtr(size_t offset = 0) const = 0;
  virtual ~IDataContainer() = default;
};

// Storage for an object that lives as long as `packet`'s current parse (until
// the packet is destroyed or re-parsed). Null when packet is null. Suitably
// aligned for `align` (<= alignof(std::max_align_t)).
void* allocate_in_packet(Packet* packet, size_t size, size_t align);

class Layer;
template <class T, class... Args>
T* newLayer(Packet* packet, Args&&... args);
// Destroys a layer made by newLayer (or by new): runs its destructor and
// releases its storage in the way it was obtained.
inline void destroy_layer(Layer* layer);

class Layer : public IDataContainer {
 public:
  ~Layer() override;

  Layer* getNextLayer() const { return m_NextLayer; }
  Layer* getPrevLayer() const { return m_PrevLayer; }
  ProtocolType getProtocol() const { return m_Protocol; }
  bool isMemberOfProtocolFamily(ProtocolTypeFamily family) const {
    return is_protocol_in_family(m_Protocol, family);
  }
  // The packet this layer lives in, or null for a standalone layer.
  Packet* getPacket() const { return m_Packet; }

  // Start of the header and the length from there to the end of the layer's
  // data (header + everything after it that the lower layer gave it).
  uint8_t* getData() const { return m_Data; }
  size_t getDataLen() const { return m_DataLen; }
  // The bytes after this layer's header (empty when the header fills it all).
  uint8_t* getLayerPayload() const { return m_Data + getLayerHeaderLenClamped(); }
  size_t getLayerPayloadSize() const { return m_DataLen - getLayerHeaderLenClamped(); }
  // True when the packet owns (and will destroy) this layer.
  bool isAllocatedToPacket() const { return m_IsAllocatedInPacket; }
  // REQUIRES: toArr holds getDataLen() bytes.
  void copyData(uint8_t* toArr) const;

  uint8_t* getDataPtr(size_t offset = 0) const override { return m_Data + offset; }

  // Chain links, for parsers that build the chain; they do not change
  // ownership.
  bool hasNextLayer() const { return m_NextLayer != nullptr; }
  void setNextLayer(Layer* next) { m_NextLayer = next; }
  void setPrevLayer(Layer* prev) { m_PrevLayer = prev; }

  // Creates the next layer from this layer's payload and links it
  // (next->prev == this, same packet). Creates nothing for an empty or
  // malformed payload.
  virtual void parseNextLayer() = 0;
  // Length of this layer's own header, at most getDataLen().
  virtual size_t getHeaderLen() const = 0;
  // Recomputes derived header fields (lengths, checksums) after edits.
  virtual void computeCalculateFields() = 0;
  // One line describing the layer.
  virtual std::string toString() const = 0;
  virtual OsiModelLayer getOsiModelLayer() const = 0;

 protected:
  Layer() = default;
  Layer(uint8_t* data, size_t dataLen, Layer* prevLayer, Packet* packet,
        ProtocolType protocol = UnknownProtocol)
      : m_Data(data), m_DataLen(dataLen), m_Packet(packet), m_Protocol(protocol), m_PrevLayer(prevLayer) {}
  // Private copy of the header bytes; no packet, no neighbours.
  Layer(const Layer& other);
  Layer& operator=(const Layer& other);

  // Inserts numOfBytesToExtend zero bytes at offsetInLayer (through the
  // packet's raw data when in a packet, which moves every later layer; on
  // its own bytes otherwise). False (no change) when the offset is outside
  // the layer, or when the layer names a packet whose layer chain it is not
  // part of (a placeholder owner). Views into the old bytes die.
  virtual bool extendLayer(int offsetInLayer, size_t numOfBytesToExtend);
  // Removes bytes at offsetInLayer; false (no change) when out of range.
  virtual bool shortenLayer(int offsetInLayer, size_t numOfBytesToShorten);

  // Creates and links the generic payload layer over [data, data+len) when
  // len > 0.
  void setPayloadAsNextLayer(uint8_t* data, size_t len);

  uint8_t* m_Data = nullptr;
  size_t m_DataLen = 0;
  Packet* m_Packet = nullptr;
  ProtocolType m_Protocol = UnknownProtocol;
  Layer* m_NextLayer = nullptr;
  Layer* m_PrevLayer = nullptr;
  bool m_IsAllocatedInPacket = false;

 private:
  size_t getLayerHeaderLenClamped() const {
    size_t h = getHeaderLen();
    return h > m_DataLen ? m_DataLen : h;
  }

  bool m_InArena = false;
  // Made in its packet's arena by newLayer, of a class that owns nothing
  // while it has a packet (ReleasesNothingInPacket): the packet drops it
  // without running its destructor as long as m_Packet is set.
  bool m_ReleasesNothing = false;

  friend class Packet;
  template <class T, class... Args>
  friend T* newLayer(Packet* packet, Args&&... args);
  friend inline void destroy_layer(Layer* layer);
};

// A layer class may name the protocol kinds that all its objects have:
//   static constexpr ProtocolTypeFamily kLayerProtocols = TCP;
// layer_cast<T> then tests the layer's kind (one byte) before the dynamic
// type test, which most layers of a packet fail and which costs a walk of
// the type information.
template <class T, class = void>
struct LayerProtocols {
  static constexpr ProtocolTypeFamily value = UnknownProtocol;  // not named: no kind test
};
template <class T>
struct LayerProtocols<T, std::void_t<decltype(T::kLayerProtocols)>> {
  static constexpr ProtocolTypeFamily value = T::kLayerProtocols;
};

// `layer` as a T (a dynamic type test), or null when it is not one.
template <class T>
T* layer_cast(Layer* layer) {
  constexpr ProtocolTypeFamily kinds = LayerProtocols<T>::value;
  if constexpr (kinds != UnknownProtocol) {
    if (!layer->isMemberOfProtocolFamily(kinds)) return nullptr;
  }
  if constexpr (std::is_base_of_v<Layer, T>) {
    // The usual answer: the layer is exactly a T.
    if (typeid(*layer) == typeid(T)) return static_cast<T*>(layer);
  }
  return dynamic_cast<T*>(layer);
}

// A layer class whose objects own nothing while they live in a packet (all
// their state is the base's, which frees bytes only when there is no packet)
// specialises this to true_type, for the exact class: a subclass does not
// inherit it. The packet then releases such layers without a destructor
// call.
template <class T>
struct ReleasesNothingInPacket : std::false_type {};

// allocate_in_packet without a call: P is Packet, complete wherever a layer
// is created (the translation units that parse include packet.h).
template <class P>
inline void* allocate_in_packet_inline(P* packet, size_t size, size_t align) {
  return packet != nullptr ? packet->allocate(size, align) : nullptr;
}

// Creates a layer of type T in `packet`'s arena (plain new when packet is
// null). T's constructor is called with args. Use from parseNextLayer and
// from the TCP next-layer factory (see tcp_layer.h).
template <class T, class... Args>
T* newLayer(Packet* packet, Args&&... args) {
  void* mem = allocate_in_packet_inline(packet, sizeof(T), alignof(T));
  T* layer = mem != nullptr ? new (mem) T(std::forward<Args>(args)...) : new T(std::forward<Args>(args)...);
  layer->m_InArena = mem != nullptr;
  layer->m_IsAllocatedInPacket = packet != nullptr;
  layer->m_ReleasesNothing = ReleasesNothingInPacket<T>::value && mem != nullptr;
  return layer;
}

inline void destroy_layer(Layer* layer) {
  if (layer == nullptr) return;
  if (layer->m_InArena)
    layer->~Layer();
  else
    delete layer;
}

}  // namespace quarlin::net
