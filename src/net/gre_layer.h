// GRE layers: version 0 (RFC 2784/2890) and version 1 (enhanced GRE, PPTP).
//
// Header length from the flag bits: 4 bytes, + 4 when the checksum or the
// routing bit is set (checksum + offset), + 4 for the key, + 4 for the
// sequence number, + 4 (version 1 only) for the acknowledgement number.
// Valid when the data holds that header and the version is 0 (GREv0Layer) or
// 1 (GREv1Layer, which also needs the key bit).
//
// Next layer by the protocol field: IPv4, IPv6, 0x6558 Ethernet, VLAN tags;
// anything else (ERSPAN 0x88BE / 0x22EB, PPP, ...) a PayloadLayer.
#pragma once

#include <endian.h>

#include <cstdint>
#include <string>

#include "net/layer.h"

namespace quarlin::net {

#pragma pack(push, 1)
struct gre_basic_header {
#if __BYTE_ORDER == __LITTLE_ENDIAN
  uint8_t recursionControl : 3, strictSourceRouteBit : 1, sequenceNumBit : 1, keyBit : 1, routingBit : 1,
      checksumBit : 1;
  uint8_t version : 3, flags : 4, ackSequenceNumBit : 1;
#else
  uint8_t checksumBit : 1, routingBit : 1, keyBit : 1, sequenceNumBit : 1, strictSourceRouteBit : 1,
      recursionControl : 3;
  uint8_t ackSequenceNumBit : 1, flags : 4, version : 3;
#endif
  uint16_t protocol;  // network order
};
#pragma pack(pop)
static_assert(sizeof(gre_basic_header) == 4);

enum GreVersion { GREv0Version = 0, GREv1Version = 1, UnknownGREVersion = 2 };

class GreLayer : public Layer {
 public:
  // Every object of the class is of these kinds (see layer_cast).
  static constexpr ProtocolTypeFamily kLayerProtocols = GRE;
  ~GreLayer() override = default;

  // The version of the GRE header at data (UnknownGREVersion when shorter
  // than 4 bytes or another version).
  static GreVersion getGREVersion(const uint8_t* data, size_t dataLen);
  // Header length from the flags (see above), whatever the data length.
  static size_t computeHeaderLen(const gre_basic_header* header);

  gre_basic_header* getGreHeader() const { return reinterpret_cast<gre_basic_header*>(m_Data); }
  // Host order.
  uint16_t getProtocol16() const { return be16toh(getGreHeader()->protocol); }
  // The optional fields; false when the flag is clear. Values in host order.
  bool getSequenceNumber(uint32_t& seq) const;
  bool getKey(uint32_t& key) const;

  void parseNextLayer() override;
  size_t getHeaderLen() const override { return computeHeaderLen(getGreHeader()); }
  void computeCalculateFields() override {}
  OsiModelLayer getOsiModelLayer() const override { return OsiModelNetworkLayer; }

 protected:
  GreLayer(uint8_t* data, size_t dataLen, Layer* prevLayer, Packet* packet, ProtocolType protocol)
      : Layer(data, dataLen, prevLayer, packet, protocol) {}
  // Offset of an optional field, counting the fields before it.
  size_t optionalFieldOffset(int field) const;
};

class GREv0Layer : public GreLayer {
 public:
  // REQUIRES: isDataValid(data, dataLen).
  GREv0Layer(uint8_t* data, size_t dataLen, Layer* prevLayer, Packet* packet)
      : GreLayer(data, dataLen, prevLayer, packet, GREv0) {}
  gre_basic_header* getGreHeader() const { return GreLayer::getGreHeader(); }
  bool getChecksum(uint16_t& checksum) const;
  static bool isDataValid(const uint8_t* data, size_t dataLen);
  std::string toString() const override;
};

#pragma pack(push, 1)
struct gre1_header {
  gre_basic_header basic;
  uint16_t payloadLength;  // network order
  uint16_t callID;         // network order
};
#pragma pack(pop)
static_assert(sizeof(gre1_header) == 8);

class GREv1Layer : public GreLayer {
 public:
  // REQUIRES: isDataValid(data, dataLen).
  GREv1Layer(uint8_t* data, size_t dataLen, Layer* prevLayer, Packet* packet)
      : GreLayer(data, dataLen, prevLayer, packet, GREv1) {}
  gre1_header* getGreHeader() const { return reinterpret_cast<gre1_header*>(m_Data); }
  bool getAcknowledgmentNum(uint32_t& ackNum) const;
  static bool isDataValid(const uint8_t* data, size_t dataLen);
  std::string toString() const override;
};

}  // namespace quarlin::net
