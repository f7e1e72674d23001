// TcpLayer: a TCP header with its options, and the hook that chooses the
// layer after it.
//
// Valid when at least 20 bytes and 20 <= data offset * 4 <= data length.
// A segment without payload has no next layer.
//
// Next-layer choice: the packet library knows nothing of application
// protocols. Code above it installs a TcpNextLayerFactory; TcpLayer calls it
// for every non-empty payload and makes a PayloadLayer when no factory is
// installed or the factory returns null.
//
// Installing the factory (HTTP layer code):
//   Layer* make_http_layer(uint8_t* payload, size_t len, TcpLayer* tcp, Packet* packet) {
//     if (<request test>) return newLayer<HttpRequestLayer>(packet, payload, len, tcp, packet);
//     ...
//     return nullptr;  // -> PayloadLayer
//   }
//   quarlin::net::set_tcp_next_layer_factory(&make_http_layer);
// Call the installer explicitly (from main and from the flow manager's set-up,
// and in tests): do NOT rely on a static initialiser in a static library,
// the linker drops object files nothing refers to. Install it before packets
// are parsed on other threads; the pointer is read with relaxed atomics.
#pragma once

#include <endian.h>

#include <cstdint>
#include <string>

#include "net/layer.h"
#include "net/wire.h"

namespace quarlin::net {

#pragma pack(push, 1)
struct tcphdr {
  uint16_t portSrc;         // network order
  uint16_t portDst;         // network order
  uint32_t sequenceNumber;  // network order
  uint32_t ackNumber;       // network order
#if __BYTE_ORDER == __LITTLE_ENDIAN
  uint16_t reserved : 4, dataOffset : 4, finFlag : 1, synFlag : 1, rstFlag : 1, pshFlag : 1, ackFlag : 1,
      urgFlag : 1, eceFlag : 1, cwrFlag : 1;
#else
  uint16_t dataOffset : 4, reserved : 4, cwrFlag : 1, eceFlag : 1, urgFlag : 1, ackFlag : 1, pshFlag : 1,
      rstFlag : 1, synFlag : 1, finFlag : 1;
#endif
  uint16_t windowSize;      // network order
  uint16_t headerChecksum;  // network order
  uint16_t urgentPointer;   // network order
};
#pragma pack(pop)
static_assert(sizeof(tcphdr) == 20);

class TcpLayer;

// Creates the layer that follows `tcpLayer` over its payload, or returns
// null to get a PayloadLayer. Must create layers with newLayer<T>(packet,
// ...) and must not link them (TcpLayer does). REQUIRES of the factory:
// never read outside [payload, payload + payloadLen), never throw.
using TcpNextLayerFactory = Layer* (*)(uint8_t* payload, size_t payloadLen, TcpLayer* tcpLayer, Packet* packet);

// Installs `factory` (null restores the default: every payload a PayloadLayer).
void set_tcp_next_layer_factory(TcpNextLayerFactory factory) noexcept;
TcpNextLayerFactory get_tcp_next_layer_factory() noexcept;

class TcpLayer : public Layer {
 public:
  // Every object of the class is of these kinds (see layer_cast).
  static constexpr ProtocolTypeFamily kLayerProtocols = TCP;
  // Over received bytes. REQUIRES: isDataValid(data, dataLen).
  TcpLayer(uint8_t* data, size_t dataLen, Layer* prevLayer, Packet* packet)
      : Layer(data, dataLen, prevLayer, packet, TCP) {}
  // A new standalone 20-byte header with the ports (host order).
  TcpLayer();
  TcpLayer(uint16_t portSrc, uint16_t portDst);
  TcpLayer(const TcpLayer& other) = default;
  TcpLayer& operator=(const TcpLayer& other) = default;
  ~TcpLayer() override = default;

  tcphdr* getTcpHeader() const { return reinterpret_cast<tcphdr*>(m_Data); }
  // Host order.
  uint16_t getSrcPort() const { return be16toh(getTcpHeader()->portSrc); }
  uint16_t getDstPort() const { return be16toh(getTcpHeader()->portDst); }
  uint32_t getSequenceNumber() const { return be32toh(getTcpHeader()->sequenceNumber); }
  uint32_t getAckNumber() const { return be32toh(getTcpHeader()->ackNumber); }
  uint16_t getWindowSize() const { return be16toh(getTcpHeader()->windowSize); }
  // Option bytes between the fixed header and the payload.
  size_t getOptionsLen() const { return getHeaderLen() - sizeof(tcphdr); }
  uint8_t* getOptionsData() const { return m_Data + sizeof(tcphdr); }
  // The first option of `kind` (2 MSS, 3 window scale, 4 SACK permitted,
  // 8 timestamps): pointer to its kind byte and its total length, or null
  // when absent or when the option list is malformed before it.
  const uint8_t* getTcpOption(uint8_t kind, size_t* optionLen) const;

  static bool isDataValid(const uint8_t* data, size_t dataLen);

  void parseNextLayer() override;
  // Data offset * 4.
  size_t getHeaderLen() const override { return static_cast<size_t>(getTcpHeader()->dataOffset) * 4; }
  // Sets the data offset when 0 and the checksum (with the IPv4/IPv6
  // pseudo-header of the previous layer, when there is one).
  void computeCalculateFields() override;
  std::string toString() const override;
  OsiModelLayer getOsiModelLayer() const override { return OsiModelTransportLayer; }
};

inline bool TcpLayer::isDataValid(const uint8_t* data, size_t dataLen) {
  wire::TcpFields f;
  return wire::decode_tcp(data, dataLen, f);
}

template <>
struct ReleasesNothingInPacket<TcpLayer> : std::true_type {};

}  // namespace quarlin::net
