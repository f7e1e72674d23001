// IPReassembly: rebuilds IPv4 and IPv6 packets from their fragments.
//
// Feed every IP fragment to processPacket. Fragments of one packet are
// matched by source, destination and identification (and the protocol for
// IPv4). They may arrive in any order; where fragments overlap, the bytes
// that arrived first are kept, and duplicates are ignored. When the last
// missing piece arrives, processPacket returns a new Packet holding the whole
// IP packet: the link-layer bytes and IP header of the fragment at offset 0,
// the fragment fields cleared (IPv4: MF and offset zero, DF kept; IPv6: the
// fragment header removed), lengths and the IPv4 header checksum recomputed.
// Its capture time is that of the fragment that completed it.
//
// Bounds: at most maxPacketsToStore incomplete packets (500000 by default,
// at least 1; setMaxPacketsToStore changes it); a new one beyond that drops
// the oldest incomplete packet (the first created). An incomplete packet
// whose first fragment came more than INCOMPLETE_TIMEOUT_SECONDS ago is
// dropped by the next processPacket call. Both drops are reported to the
// optional OnFragmentsClean callback and counted, each in its own counter.
// Each incomplete packet holds at most 64 KiB of payload: a fragment that
// would take the packet past 65535 bytes (IPv4 total length; IPv6 payload
// length) is malformed. So the fragments kept take at most about
// maxPacketsToStore * 64 KiB (bench/memory_bounds_bench.cpp measures it).
//
// IPv6: the extension headers before the fragment header (hop-by-hop,
// routing, destination options, authentication) are stepped over and kept
// in the rebuilt packet; see net/wire.h.
//
// Thread rules: no lock; one thread at a time. The callback runs inside
// processPacket on the caller's thread and must not call into this object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>

#include "net/ip_address.h"
#include "net/protocol_type.h"

namespace quarlin::net {

class Packet;
class RawPacket;

namespace ip_reassembly_internal {
struct Key;
struct KeyHash;
struct Entry;
struct Aged;
}  // namespace ip_reassembly_internal

class IPReassembly {
 public:
  // What identifies the fragments of one IP packet.
  class PacketKey {
   public:
    virtual ~PacketKey() = default;
    virtual uint32_t getHashValue() const = 0;
    // IPv4 or IPv6.
    virtual ProtocolType getProtocolType() const = 0;
    // A new copy; the caller owns it.
    virtual PacketKey* clone() const = 0;
  };

  class IPv4PacketKey : public PacketKey {
   public:
    IPv4PacketKey() = default;
    // ipID in host byte order; protocol is the IPv4 protocol field.
    IPv4PacketKey(uint16_t ipID, IPv4Address srcIP, IPv4Address dstIP, uint8_t protocol = 6)
        : m_IpID(ipID), m_SrcIP(srcIP), m_DstIP(dstIP), m_Protocol(protocol) {}
    uint16_t getIpID() const { return m_IpID; }
    IPv4Address getSrcIP() const { return m_SrcIP; }
    IPv4Address getDstIP() const { return m_DstIP; }
    uint8_t getProtocol() const { return m_Protocol; }
    void setIpID(uint16_t id) { m_IpID = id; }
    void setSrcIP(const IPv4Address& a) { m_SrcIP = a; }
    void setDstIP(const IPv4Address& a) { m_DstIP = a; }
    void setProtocol(uint8_t p) { m_Protocol = p; }
    uint32_t getHashValue() const override;
    ProtocolType getProtocolType() const override { return IPv4; }
    PacketKey* clone() const override { return new IPv4PacketKey(*this); }

   private:
    uint16_t m_IpID = 0;
    IPv4Address m_SrcIP;
    IPv4Address m_DstIP;
    uint8_t m_Protocol = 6;
  };

  class IPv6PacketKey : public PacketKey {
   public:
    IPv6PacketKey() = default;
    // fragmentID in host byte order.
    IPv6PacketKey(uint32_t fragmentID, IPv6Address srcIP, IPv6Address dstIP)
        : m_FragmentID(fragmentID), m_SrcIP(srcIP), m_DstIP(dstIP) {}
    uint32_t getFragmentID() const { return m_FragmentID; }
    IPv6Address getSrcIP() const { return m_SrcIP; }
    IPv6Address getDstIP() const { return m_DstIP; }
    void setFragmentID(uint32_t id) { m_FragmentID = id; }
    void setSrcIP(const IPv6Address& a) { m_SrcIP = a; }
    void setDstIP(const IPv6Address& a) { m_DstIP = a; }
    uint32_t getHashValue() const override;
    ProtocolType getProtocolType() const override { return IPv6; }
    PacketKey* clone() const override { return new IPv6PacketKey(*this); }

   private:
    uint32_t m_FragmentID = 0;
    IPv6Address m_SrcIP;
    IPv6Address m_DstIP;
  };

  // Called with the key of an incomplete packet that was dropped to make room.
  using OnFragmentsClean = void (*)(const PacketKey* key, void* userCookie);

  enum ReassemblyStatus {
    // No IPv4 or IPv6 layer.
    NON_IP_PACKET = 0x00,
    // An IP packet that is not a fragment; nothing kept.
    NON_FRAGMENT = 0x01,
    // The fragment at offset 0 (kept; the packet is not complete yet).
    FIRST_FRAGMENT = 0x02,
    // A fragment that continues the bytes received from offset 0 (kept).
    FRAGMENT = 0x04,
    // A fragment after a gap (kept).
    OUT_OF_ORDER_FRAGMENT = 0x08,
    // Refused: truncated or bad header, empty, a non-last fragment whose
    // length is not a multiple of 8, past 65535 bytes, or contradicting the
    // end of the packet that an earlier fragment gave. Nothing changed.
    MALFORMED_FRAGMENT = 0x10,
    // This fragment completed the packet; processPacket returned it.
    REASSEMBLED = 0x20,
  };

  static constexpr size_t DEFAULT_MAX_PACKETS_TO_STORE = 500000;
  static constexpr int64_t INCOMPLETE_TIMEOUT_SECONDS = 30;

  explicit IPReassembly(OnFragmentsClean onFragmentsCleanCallback = nullptr, void* callbackUserCookie = nullptr,
                        size_t maxPacketsToStore = DEFAULT_MAX_PACKETS_TO_STORE);
  IPReassembly(const IPReassembly&) = delete;
  IPReassembly& operator=(const IPReassembly&) = delete;
  ~IPReassembly();

  // Takes one packet (parsed at least up to its first IP layer; only that
  // first IP layer is looked at). Returns a newly allocated Packet when
  // status is REASSEMBLED: the caller owns it, and it owns its RawPacket; it
  // is parsed with parseUntil / parseUntilLayer. Returns null otherwise.
  // The input packet is only read; its bytes may go away after the call.
  Packet* processPacket(Packet* fragment, ReassemblyStatus& status, ProtocolType parseUntil = UnknownProtocol,
                        OsiModelLayer parseUntilLayer = OsiModelLayerUnknown);
  // Parses the raw packet, then as above.
  Packet* processPacket(RawPacket* fragment, ReassemblyStatus& status, ProtocolType parseUntil = UnknownProtocol,
                        OsiModelLayer parseUntilLayer = OsiModelLayerUnknown);

  // Forgets the fragments kept under key (no callback). Unknown keys are ignored.
  void removePacket(const PacketKey& key);

  size_t getMaxCapacity() const { return m_MaxPacketsToStore; }
  // Incomplete packets held now.
  size_t getCurrentCapacity() const;
  // Changes the bound (0 means 1); drops the oldest incomplete packets at
  // once when more are held (counted as dropped for capacity).
  void setMaxPacketsToStore(size_t maxPacketsToStore);

  // Incomplete packets dropped because the bound was reached.
  uint64_t getPacketsDroppedForCapacity() const { return m_DroppedForCapacity; }
  // Incomplete packets dropped because they were older than the timeout.
  uint64_t getPacketsDroppedForTimeout() const { return m_DroppedForTimeout; }

  // Replaces the clock that times incomplete packets (monotonic
  // nanoseconds). For tests; the default is CLOCK_MONOTONIC_COARSE.
  void setClock(int64_t (*nowNanoseconds)()) { m_Clock = nowNanoseconds; }

 private:
  using Entries = std::unordered_map<ip_reassembly_internal::Key, ip_reassembly_internal::Entry,
                                     ip_reassembly_internal::KeyHash>;

  // Drops the oldest incomplete packet and reports it.
  void dropOldest();
  void dropExpired(int64_t now);

  OnFragmentsClean m_OnFragmentsClean;
  void* m_CallbackUserCookie;
  size_t m_MaxPacketsToStore;
  std::unique_ptr<Entries> m_Entries;
  // Keys in creation order, oldest first; each entry holds its position.
  std::unique_ptr<std::list<ip_reassembly_internal::Aged>> m_Age;
  uint64_t m_DroppedForCapacity = 0;
  uint64_t m_DroppedForTimeout = 0;
  int64_t (*m_Clock)();
};

}  // namespace quarlin::net
