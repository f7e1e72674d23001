// quarlin::Packet and quarlin::RawPacket: the capture path's packet types.
//
// quarlin::Packet parses a frame and then removes one level of ERSPAN type
// III encapsulation (Ethernet / IP / GRE protocol 0x22EB / 12-byte ERSPAN
// header / inner Ethernet frame), so that mirrored traffic is analysed as the
// inner frame. It never owns the raw packet it is given: the caller keeps it
// (and its bytes) alive for the Packet's whole life. After a decapsulation
// the Packet owns one inner raw packet that points into the outer bytes (no
// copy) and is released with the Packet or at its next re-parse.
//
// quarlin::RawPacket is the copy of a frame that a worker queue holds. The
// queue builds each of its packets once over a buffer of its own mapping,
// and each frame is copied into that buffer: the packet path neither
// allocates nor frees. A frame longer than the buffer (a reassembled IP datagram) goes
// into a buffer of the packet's own, which it keeps for later long frames.
//
// Thread rules: one thread at a time (the capture thread or one worker).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "net/packet.h"
#include "net/raw_packet.h"

namespace quarlin {

class RawPacket : public net::RawPacket {
 public:
  // Empty (no data, length 0, Ethernet); owns the data it is given later.
  RawPacket() = default;
  // Deep copy of any raw packet: own bytes, same time, link type and frame
  // length.
  RawPacket(const net::RawPacket& other) : net::RawPacket(other) {}  // NOLINT: copy from the base type
  RawPacket(const RawPacket& other) : net::RawPacket(other) {}
  RawPacket& operator=(const RawPacket&) = delete;
  // Empty; CopyFrom copies into `buffer` (bufferBytes long, not owned, must
  // outlive this packet) whenever the frame fits.
  RawPacket(uint8_t* buffer, size_t bufferBytes);
  ~RawPacket() override = default;

  // Replaces the contents by a copy of `other`'s bytes, time, link type and
  // frame length. One memcpy; allocates only when the frame is longer than
  // every buffer this packet has had so far.
  void CopyFrom(const net::RawPacket& other);

 private:
  uint8_t* m_SlotBuffer = nullptr;
  size_t m_SlotBufferLen = 0;
  std::unique_ptr<uint8_t[]> m_LongBuffer;
  size_t m_LongBufferLen = 0;
};

class Packet : public net::Packet {
 public:
  // Parses `rawPacket` (not owned) up to the first layer of `parseUntil`
  // (UnknownProtocol: every layer), then removes ERSPAN III encapsulation;
  // the inner frame is always parsed in full.
  Packet(net::RawPacket* rawPacket, net::ProtocolType parseUntil);
  ~Packet() override = default;

  // The first IPv4 layer's fragment test (more-fragments flag or non-zero
  // offset); without IPv4, whether the first IPv6 layer carries a
  // fragmentation header; otherwise false.
  bool IsIpFragment() const;
  // "srcAddr:srcPort->dstAddr:dstPort" from the first IPv4 (then the first
  // IPv6, which wins) layer and the first TCP layer; missing parts empty,
  // e.g. ":->:" or "10.0.0.1:->10.0.0.2:".
  std::string FlowToString() const;

 private:
  void DecapsulateErspan();
};

}  // namespace quarlin
