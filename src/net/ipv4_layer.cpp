/*
 * Builds and maintains IPv4 headers: a default 20-byte header for new packets, the fragment flags
 * and offset read from one 16-bit field, and the fields recomputed before sending. parseNextLayer
 * passes a fragment's payload to a plain payload layer and otherwise picks the next layer from the
 * protocol byte through create_ip_next_layer, which IPv6Layer also calls. computeCalculateFields
 * writes total length and protocol before the checksum, because the checksum covers them.
 */
#include "net/ipv4_layer.h"

#include <cstring>

#include "net/gre_layer.h"
#include "net/ipv6_layer.h"
#include "net/packet.h"
#include "net/payload_layer.h"
#include "net/tcp_layer.h"
#include "net/udp_layer.h"
#include "net/wire.h"

namespace quarlin::net {

// A typed layer is created only when its own isDataValid accepts the bytes; a failed check returns
// null, so the chain ends there instead of falling back to a payload layer.
Layer* create_ip_next_layer(uint8_t protocol, uint8_t* data, size_t len, Layer* prev, Packet* packet) {
  if (len == 0 || packet == nullptr) return nullptr;
  switch (protocol) {
    case kIpProtoTcp:
      return TcpLayer::isDataValid(data, len) ? newLayer<TcpLayer>(packet, data, len, prev, packet) : nullptr;
    case kIpProtoUdp:
      return UdpLayer::isDataValid(data, len) ? newLayer<UdpLayer>(packet, data, len, prev, packet) : nullptr;
    case kIpProtoGre:
      // The GRE version in the data picks the v0 or v1 layer; any other version ends the chain.
      switch (GreLayer::getGREVersion(data, len)) {
        case GREv0Version:
          return GREv0Layer::isDataValid(data, len) ? newLayer<GREv0Layer>(packet, data, len, prev, packet) : nullptr;
        case GREv1Version:
          return GREv1Layer::isDataValid(data, len) ? newLayer<GREv1Layer>(packet, data, len, prev, packet) : nullptr;
        default:
          return nullptr;
      }
    case kIpProtoIpIp:
      return IPv4Layer::isDataValid(data, len) ? newLayer<IPv4Layer>(packet, data, len, prev, packet) : nullptr;
    case kIpProtoIPv6:
      return IPv6Layer::isDataValid(data, len) ? newLayer<IPv6Layer>(packet, data, len, prev, packet) : nullptr;
    case kIpProtoNoNextHeader:
      return nullptr;
    default:
      return newLayer<PayloadLayer>(packet, data, len, prev, packet);
  }
}

// The zeroed buffer leaves addresses, id, fragment field and checksum at 0; computeCalculateFields
// fills length and checksum later.
IPv4Layer::IPv4Layer() {
  m_DataLen = sizeof(iphdr);
  m_Data = new uint8_t[m_DataLen]();
  m_Protocol = IPv4;
  iphdr* h = getIPv4Header();
  h->ipVersion = 4;
  h->internetHeaderLength = 5;
  h->timeToLive = 64;
}

IPv4Layer::IPv4Layer(const IPv4Address& srcIP, const IPv4Address& dstIP) : IPv4Layer() {
  setSrcIPv4Address(srcIP);
  setDstIPv4Address(dstIP);
}

// A packet with only DF set (field 0x4000) is not a fragment: its flags are 0x40, without the 0x20
// bit, and its offset is 0.
bool IPv4Layer::isFragment() const { return (getFragmentFlags() & kIPv4MoreFragments) != 0 || getFragmentOffset() != 0; }
bool IPv4Layer::isFirstFragment() const { return isFragment() && getFragmentOffset() == 0; }
bool IPv4Layer::isLastFragment() const { return isFragment() && (getFragmentFlags() & kIPv4MoreFragments) == 0; }

uint8_t IPv4Layer::getFragmentFlags() const {
  // Example: a field of 0x2003 in host order gives (0x20 & 0xE0) = 0x20, More Fragments set.
  return static_cast<uint8_t>((be16toh(getIPv4Header()->fragmentOffset) >> 8) & 0xE0);
}

uint16_t IPv4Layer::getFragmentOffset() const {
  // The 13-bit field counts 8-byte units: 0x2003 gives 3 * 8 = 24 bytes, and the maximum 8191
  // gives 65528, which still fits uint16_t.
  return static_cast<uint16_t>((be16toh(getIPv4Header()->fragmentOffset) & 0x1FFF) * 8);
}

uint16_t IPv4Layer::computeChecksum(const uint8_t* data, size_t len) {
  // htobe16 puts the sum in big-endian order, the order headerChecksum is stored in.
  return htobe16(wire::internet_checksum(data, len));
}

void IPv4Layer::parseNextLayer() {
  size_t hl = getHeaderLen();
  // A layer trimmed to its header, or shorter, has no next layer.
  if (m_DataLen <= hl) return;
  uint8_t* payload = m_Data + hl;
  size_t len = m_DataLen - hl;
  // Only the reassembled whole can be parsed further.
  if (isFragment()) {
    setPayloadAsNextLayer(payload, len);
    return;
  }
  m_NextLayer = create_ip_next_layer(getIPv4Header()->protocol, payload, len, this, m_Packet);
}

void IPv4Layer::computeCalculateFields() {
  iphdr* h = getIPv4Header();
  h->ipVersion = 4;
  if (h->internetHeaderLength == 0) h->internetHeaderLength = 5;
  // Data longer than 65535 bytes is written as 0xFFFF, the field's maximum.
  h->totalLength = htobe16(static_cast<uint16_t>(m_DataLen > 0xFFFF ? 0xFFFF : m_DataLen));
  // With no next layer, or one not listed below, the existing protocol byte stays.
  if (m_NextLayer != nullptr) {
    switch (m_NextLayer->getProtocol()) {
      case TCP: h->protocol = kIpProtoTcp; break;
      case UDP: h->protocol = kIpProtoUdp; break;
      case GREv0:
      case GREv1: h->protocol = kIpProtoGre; break;
      case IPv4: h->protocol = kIpProtoIpIp; break;
      case IPv6: h->protocol = kIpProtoIPv6; break;
      default: break;
    }
  }
  // The checksum field lies inside the summed bytes, so it must be 0 first; only the IHL-given
  // header is summed, not the payload.
  h->headerChecksum = 0;
  h->headerChecksum = computeChecksum(m_Data, getHeaderLen());
}

std::string IPv4Layer::toString() const {
  return "IPv4 Layer, Src: " + getSrcIPv4Address().toString() + ", Dst: " + getDstIPv4Address().toString();
}

}  // namespace quarlin::net
