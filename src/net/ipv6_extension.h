// IPv6 extension headers: hop-by-hop options, routing, fragmentation,
// authentication and destination options.
//
// Extensions are views into their IPv6 layer's bytes and live exactly as long
// as that layer. The IPv6 layer creates them while it parses its header chain
// (they live in the packet's arena) and releases them.
#pragma once

#include <endian.h>

#include <cstddef>
#include <cstdint>

namespace quarlin::net {

class IPv6Layer;

class IPv6Extension {
 public:
  enum IPv6ExtensionType : uint8_t {
    IPv6HopByHop = 0,
    IPv6Routing = 43,
    IPv6Fragmentation = 44,
    IPv6AuthenticationHdr = 51,
    IPv6Destination = 60,
    IPv6ExtensionUnknown = 255,
  };

  virtual ~IPv6Extension() = default;

  IPv6ExtensionType getExtensionType() const { return m_ExtType; }
  // Bytes this extension takes.
  size_t getExtensionLen() const { return m_ExtLen; }
  // The next-header byte (first byte of every extension).
  uint8_t getNextHeaderValue() const { return m_Data[0]; }
  IPv6Extension* getNextHeader() const { return m_NextHeader; }
  uint8_t* getDataPtr() const { return m_Data; }

 protected:
  IPv6Extension(uint8_t* data, size_t len, IPv6ExtensionType type) : m_Data(data), m_ExtLen(len), m_ExtType(type) {}

  uint8_t* m_Data;
  size_t m_ExtLen;
  IPv6ExtensionType m_ExtType;
  IPv6Extension* m_NextHeader = nullptr;
  bool m_InArena = false;

  friend class IPv6Layer;
};

#pragma pack(push, 1)
struct ipv6_frag_header {
  uint8_t nextHeader;
  uint8_t headerLen;            // reserved, 0
  uint16_t fragOffsetAndFlags;  // network order: 13-bit offset (8-byte units), 2 reserved, M flag
  uint32_t id;                  // network order
};
#pragma pack(pop)
static_assert(sizeof(ipv6_frag_header) == 8);

class IPv6FragmentationHeader : public IPv6Extension {
 public:
  IPv6FragmentationHeader(uint8_t* data) : IPv6Extension(data, sizeof(ipv6_frag_header), IPv6Fragmentation) {}  // NOLINT

  ipv6_frag_header* getFragHeader() const { return reinterpret_cast<ipv6_frag_header*>(m_Data); }
  bool isFirstFragment() const { return getFragmentOffset() == 0; }
  bool isLastFragment() const { return !isMoreFragments(); }
  bool isMoreFragments() const { return (be16toh(getFragHeader()->fragOffsetAndFlags) & 0x1) != 0; }
  // In bytes.
  uint16_t getFragmentOffset() const { return be16toh(getFragHeader()->fragOffsetAndFlags) & 0xFFF8; }
  // Host order.
  uint32_t getFragmentId() const { return be32toh(getFragHeader()->id); }
};

// Hop-by-hop, destination options and routing: length (hdrExtLen + 1) * 8.
class IPv6TLVOptionHeader : public IPv6Extension {
 protected:
  IPv6TLVOptionHeader(uint8_t* data, size_t len, IPv6ExtensionType type) : IPv6Extension(data, len, type) {}
  friend class IPv6Layer;
};

class IPv6HopByHopHeader : public IPv6TLVOptionHeader {
 public:
  IPv6HopByHopHeader(uint8_t* data, size_t len) : IPv6TLVOptionHeader(data, len, IPv6HopByHop) {}
};

class IPv6DestinationHeader : public IPv6TLVOptionHeader {
 public:
  IPv6DestinationHeader(uint8_t* data, size_t len) : IPv6TLVOptionHeader(data, len, IPv6Destination) {}
};

class IPv6RoutingHeader : public IPv6Extension {
 public:
  IPv6RoutingHeader(uint8_t* data, size_t len) : IPv6Extension(data, len, IPv6Routing) {}
  uint8_t getRoutingType() const { return m_Data[2]; }
  uint8_t getSegmentsLeft() const { return m_Data[3]; }
};

// Authentication header: length (payloadLen + 2) * 4.
class IPv6AuthenticationHeader : public IPv6Extension {
 public:
  IPv6AuthenticationHeader(uint8_t* data, size_t len) : IPv6Extension(data, len, IPv6AuthenticationHdr) {}
};

}  // namespace quarlin::net
