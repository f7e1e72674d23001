/*
 * Reads GRE headers whose length and field positions depend on flag bits. computeHeaderLen sizes
 * the header, both for the validity checks and for parseNextLayer. optionalFieldOffset finds each
 * optional 32-bit field by adding up the set fields before it. The two version classes add their
 * own validity rules and fields. parseNextLayer hands the bytes after the header to the Ethernet
 * layer or to the EtherType dispatch shared with it.
 */
#include "net/gre_layer.h"

#include <cstring>

#include "net/eth_layer.h"
#include "net/packet.h"

namespace quarlin::net {
namespace {
// The values follow the fields' order in the header; optionalFieldOffset counts only the set
// fields with a lower value.
enum OptionalField { kChecksumField = 0, kKeyField = 1, kSequenceField = 2, kAckField = 3 };

uint32_t read32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return be32toh(v);
}
}  // namespace

GreVersion GreLayer::getGREVersion(const uint8_t* data, size_t dataLen) {
  if (data == nullptr || dataLen < sizeof(gre_basic_header)) return UnknownGREVersion;
  // The version is the low three bits of the second byte, where the bit-field layout in the header
  // places it.
  uint8_t v = data[1] & 0x07;
  return v == 0 ? GREv0Version : v == 1 ? GREv1Version : UnknownGREVersion;
}

size_t GreLayer::computeHeaderLen(const gre_basic_header* h) {
  size_t len = sizeof(gre_basic_header);
  // The checksum and the routing offset share one 4-byte word, so either bit adds it once.
  // Example: checksum, key and sequence set in version 0 gives 4+4+4+4 = 16.
  if (h->checksumBit || h->routingBit) len += 4;
  if (h->keyBit) len += 4;
  if (h->sequenceNumBit) len += 4;
  if (h->version == 1 && h->ackSequenceNumBit) len += 4;
  return len;
}

size_t GreLayer::optionalFieldOffset(int field) const {
  const gre_basic_header* h = GreLayer::getGreHeader();
  size_t off = sizeof(gre_basic_header);
  if (field > kChecksumField && (h->checksumBit || h->routingBit)) off += 4;
  if (field > kKeyField && h->keyBit) off += 4;
  // Example: with checksum and key set, the sequence number sits at 4+4+4 = 12. The ack field also
  // skips a set sequence number.
  if (field > kSequenceField && h->sequenceNumBit) off += 4;
  return off;
}

bool GreLayer::getSequenceNumber(uint32_t& seq) const {
  if (!GreLayer::getGreHeader()->sequenceNumBit) return false;
  seq = read32(m_Data + optionalFieldOffset(kSequenceField));
  return true;
}

bool GreLayer::getKey(uint32_t& key) const {
  if (!GreLayer::getGreHeader()->keyBit) return false;
  key = read32(m_Data + optionalFieldOffset(kKeyField));
  return true;
}

void GreLayer::parseNextLayer() {
  size_t hl = getHeaderLen();
  // When no bytes follow the header, no next layer is created.
  if (m_DataLen <= hl) return;
  uint8_t* payload = m_Data + hl;
  size_t len = m_DataLen - hl;
  uint16_t proto = getProtocol16();
  switch (proto) {
    case kEtherTypeTransparentBridging:
      if (EthLayer::isDataValid(payload, len)) m_NextLayer = newLayer<EthLayer>(m_Packet, payload, len, this, m_Packet);
      return;
    case kEtherTypeIPv4:
    case kEtherTypeIPv6:
    case kEtherTypeVlan:
    case kEtherTypeQinQ:
      m_NextLayer = create_ether_type_layer(proto, payload, len, this, m_Packet);
      return;
    default:
      setPayloadAsNextLayer(payload, len);
      return;
  }
}

bool GREv0Layer::isDataValid(const uint8_t* data, size_t dataLen) {
  if (getGREVersion(data, dataLen) != GREv0Version) return false;
  return computeHeaderLen(reinterpret_cast<const gre_basic_header*>(data)) <= dataLen;
}

bool GREv0Layer::getChecksum(uint16_t& checksum) const {
  if (!getGreHeader()->checksumBit) return false;
  uint16_t v;
  std::memcpy(&v, m_Data + sizeof(gre_basic_header), 2);
  checksum = be16toh(v);
  return true;
}

std::string GREv0Layer::toString() const { return "GRE Layer, version 0"; }

bool GREv1Layer::isDataValid(const uint8_t* data, size_t dataLen) {
  if (getGREVersion(data, dataLen) != GREv1Version || dataLen < sizeof(gre1_header)) return false;
  // Enhanced GRE always carries the key (payload length + call id).
  const auto* h = reinterpret_cast<const gre_basic_header*>(data);
  return h->keyBit && computeHeaderLen(h) <= dataLen;
}

bool GREv1Layer::getAcknowledgmentNum(uint32_t& ackNum) const {
  if (!getGreHeader()->basic.ackSequenceNumBit) return false;
  ackNum = read32(m_Data + optionalFieldOffset(kAckField));
  return true;
}

std::string GREv1Layer::toString() const { return "GRE Layer, version 1"; }

}  // namespace quarlin::net
