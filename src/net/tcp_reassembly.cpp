/*
 * Implements TcpReassembly. reassemblePacket reads a segment's addresses, ports, sequence numbers
 * and flags, then finds or creates the connection under its flow key. It works out which side sent
 * the segment and passes any payload to that side's TcpSideStream, which hands in-order bytes to
 * deliver and keeps the rest. Each Connection lives in m_Connections, and its ConnectionData lives
 * in m_ConnectionInfo, reached through Connection::data. Closing flushes both sides, runs the end
 * callback and queues (purge time, key) in m_ClosedQueue; purgeClosedConnections later erases
 * entries that are due and still match.
 */
#include "net/tcp_reassembly.h"

#include <cstring>

#include "net/packet.h"
#include "net/hash.h"
#include "net/logger.h"
#include "net/wire.h"

namespace quarlin::net {
namespace {

// Masks tested against Segment::flags.
constexpr uint8_t kTcpFin = 0x01;
constexpr uint8_t kTcpSyn = 0x02;
constexpr uint8_t kTcpRst = 0x04;
constexpr uint8_t kTcpAck = 0x10;
// Used when the configuration gives 0 closed connections per purge.
constexpr uint32_t kDefaultMaxNumToClean = 30;

// Whole seconds suffice because the closed-connection delay is counted in seconds.
int64_t monotonic_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec);
}

inline timeval to_timeval(const timespec& ts) {
  // Nanoseconds truncate to microseconds: 1999 ns becomes 1 µs.
  return timeval{ts.tv_sec, static_cast<suseconds_t>(ts.tv_nsec / 1000)};
}

inline TcpStreamData::TimePoint to_time_point(const timespec& ts) {
  // Treats the capture time as an offset from the clock's epoch.
  auto d = std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  return TcpStreamData::TimePoint(std::chrono::duration_cast<TcpStreamData::TimePoint::duration>(d));
}

// The fields of one TCP segment, read from the header bytes. Kept as raw
// address bytes so the side test is a couple of compares.
struct Segment {
  // These point into the packet's IP header and are usable only while the packet is.
  const uint8_t* srcAddr;
  const uint8_t* dstAddr;
  uint8_t addrLen;  // 4 or 16
  uint16_t srcPort;
  uint16_t dstPort;
  uint32_t seq;
  uint32_t ack;
  uint8_t flags;
  const uint8_t* payload;
  uint32_t payloadLen;
};

// kNonIp: no IPv4/IPv6 layer. kNonTcp: no TCP layer after one, or headers that fail to decode.
enum class Parse { kOk, kNonIp, kNonTcp };

// Reads the segment from the TCP layer and the IP layer below it. The payload
// ends at the IP packet's end, so link-layer padding never counts as data.
Parse read_segment(const Packet& packet, Segment& seg) {
  Layer* tcp = nullptr;
  Layer* ip = nullptr;
  // Keeps the last IP layer seen before the first TCP layer that follows an IP layer, so an inner
  // IP header is paired with its TCP. A TCP layer before any IP layer is passed over.
  for (Layer* l = packet.getFirstLayer(); l != nullptr; l = l->getNextLayer()) {
    const ProtocolType p = l->getProtocol();
    if (p == IPv4 || p == IPv6) {
      ip = l;
    } else if (p == TCP && ip != nullptr) {
      tcp = l;
      break;
    }
  }
  if (ip == nullptr) return Parse::kNonIp;
  if (tcp == nullptr) return Parse::kNonTcp;

  const uint8_t* ipData = ip->getData();
  const size_t ipAvail = ip->getDataLen();
  size_t ipLen;
  if (ip->getProtocol() == IPv4) {
    wire::Ipv4Fields h;
    if (!wire::decode_ipv4(ipData, ipAvail, h)) return Parse::kNonTcp;
    seg.srcAddr = h.src;
    seg.dstAddr = h.dst;
    seg.addrLen = 4;
    ipLen = wire::ipv4_packet_len(h, ipAvail);
  } else {
    if (ipAvail < wire::kIpv6Header) return Parse::kNonTcp;
    seg.srcAddr = wire::ipv6_src(ipData);
    seg.dstAddr = wire::ipv6_dst(ipData);
    seg.addrLen = 16;
    ipLen = wire::ipv6_packet_len(ipData, ipAvail);
  }

  const uint8_t* t = tcp->getData();
  // The TCP bytes must start at or after the IP layer's start for the offset to mean anything.
  if (t < ipData) return Parse::kNonTcp;
  const size_t tcpOffset = static_cast<size_t>(t - ipData);
  // tcpLen stops at the IP packet's end and never exceeds the TCP layer's own bytes. For example,
  // with an IP length of 60, TCP at offset 20 and 46 bytes including padding, tcpLen is 40.
  if (tcpOffset > ipLen) return Parse::kNonTcp;
  size_t tcpLen = ipLen - tcpOffset;
  if (tcpLen > tcp->getDataLen()) tcpLen = tcp->getDataLen();
  wire::TcpFields th;
  if (!wire::decode_tcp(t, tcpLen, th)) return Parse::kNonTcp;
  seg.srcPort = th.srcPort;
  seg.dstPort = th.dstPort;
  seg.seq = th.seq;
  seg.ack = th.ack;
  seg.flags = th.flags;
  seg.payload = t + th.headerLen;
  seg.payloadLen = static_cast<uint32_t>(tcpLen - th.headerLen);
  return Parse::kOk;
}

// Any length other than 4 is read as 16 IPv6 bytes.
void set_address(IPAddress& out, const uint8_t* bytes, uint8_t len) {
  if (len == 4) {
    out = IPAddress(IPv4Address(bytes));
  } else {
    out = IPAddress(IPv6Address(bytes));
  }
}

// Address compare of a known length (4 or 16) without a library call.
inline bool same_address(const uint8_t* a, const uint8_t* b, uint8_t len) {
  uint64_t x[2] = {0, 0}, y[2] = {0, 0};
  if (len == 4) {
    uint32_t u, v;
    std::memcpy(&u, a, 4);
    std::memcpy(&v, b, 4);
    return u == v;
  }
  std::memcpy(x, a, 16);
  std::memcpy(y, b, 16);
  // Both 8-byte halves are tested in one compare.
  return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
}

// Which side of conn sent seg: 0, 1, or -1 when seg belongs to another
// connection whose flow key collides.
inline int side_of(const uint8_t (&addr)[2][16], const uint16_t (&port)[2], uint8_t addrLen, const Segment& seg) {
  const uint8_t n = seg.addrLen;
  // An IPv4 segment never matches an IPv6 connection, even under the same key.
  if (n != addrLen) return -1;
  if (seg.srcPort == port[0] && seg.dstPort == port[1] && same_address(seg.srcAddr, addr[0], n) &&
      same_address(seg.dstAddr, addr[1], n)) {
    return 0;
  }
  if (seg.srcPort == port[1] && seg.dstPort == port[0] && same_address(seg.srcAddr, addr[1], n) &&
      same_address(seg.dstAddr, addr[0], n)) {
    return 1;
  }
  return -1;
}

// Sequence space seg takes: its payload, plus one for a SYN and one for a FIN.
inline uint32_t seq_end(const Segment& seg) {
  // Wraps modulo 2^32 as sequence numbers do. For example, seq 100 with 10 bytes and a FIN ends at
  // 111.
  return seg.seq + seg.payloadLen + ((seg.flags & kTcpSyn) ? 1u : 0u) + ((seg.flags & kTcpFin) ? 1u : 0u);
}

// Connection is TcpReassembly's private record, hence the templates.
template <typename Connection>
void note_sequence_range(Connection& conn, int side, const Segment& seg) {
  const uint32_t end = seq_end(seg);
  // The first segment of a side sets both ends of its range.
  if (!conn.rangeKnown[side]) {
    conn.seqLow[side] = seg.seq;
    conn.seqHigh[side] = end;
    conn.rangeKnown[side] = true;
    return;
  }
  // seq_distance compares across wrap-around; the range only widens, with low moving back and high
  // moving forward.
  if (tcp_reassembly_internal::seq_distance(conn.seqLow[side], seg.seq) < 0) conn.seqLow[side] = seg.seq;
  if (tcp_reassembly_internal::seq_distance(conn.seqHigh[side], end) > 0) conn.seqHigh[side] = end;
}

// Whether seg, arriving under the key of the closed conn, starts a new
// connection (see the header comment).
template <typename Connection>
bool starts_new_connection(const Connection& conn, const Segment& seg) {
  const bool syn = (seg.flags & kTcpSyn) != 0;
  // A bare ACK, FIN or RST never starts a new connection.
  if (!syn && seg.payloadLen == 0) return false;  // ACK, FIN or RST of the old connection
  const int side = side_of(conn.addr, conn.port, conn.addrLen, seg);
  // Other end points, or a side that never sent, give nothing to compare against, so the segment
  // counts as new.
  if (side < 0 || !conn.rangeKnown[side]) return true;
  // A segment starting inside what the side already used is its own.
  const bool inside = tcp_reassembly_internal::seq_distance(conn.seqLow[side], seg.seq) >= 0 &&
                      tcp_reassembly_internal::seq_distance(seg.seq, conn.seqHigh[side]) > 0;
  // For example, with range [1000, 1500), seq 1200 is inside and ignored, while seq 900 or 1500
  // starts a new connection.
  return !inside;
}

}  // namespace

TcpReassembly::TcpReassembly(OnTcpMessageReady onMessageReadyCallback, void* userCookie,
                             OnTcpConnectionStart onConnectionStartCallback,
                             OnTcpConnectionEnd onConnectionEndCallback, const TcpReassemblyConfiguration& config)
    : m_OnMessageReady(onMessageReadyCallback),
      m_OnConnectionStart(onConnectionStartCallback),
      m_OnConnectionEnd(onConnectionEndCallback),
      m_UserCookie(userCookie),
      m_Config(config),
      m_Clock(&monotonic_seconds) {
  // A 0 here would make every purge remove nothing.
  if (m_Config.maxNumToClean == 0) m_Config.maxNumToClean = kDefaultMaxNumToClean;
}

TcpReassembly::~TcpReassembly() = default;

void TcpReassembly::deliver(const Connection& conn, int side, const uint8_t* data, size_t len, size_t missing,
                            const timespec& ts) {
  // With no message callback the bytes are dropped, but the streams still advance.
  if (m_OnMessageReady == nullptr) return;
  // Built for each call; it views the packet or the kept storage and must not outlive the
  // callback.
  TcpStreamData block(data, len, missing, *conn.data, to_time_point(ts));
  m_OnMessageReady(static_cast<int8_t>(side), block, m_UserCookie);
}

void TcpReassembly::flushSide(Connection& conn, int side) {
  tcp_reassembly_internal::TcpSideStream& s = conn.sides[side];
  // With nothing kept, nothing is delivered and the storage is not released.
  if (s.KeptCount() == 0) return;
  s.Flush([&](const uint8_t* d, size_t n, size_t missing, const timespec& ts) {
    deliver(conn, side, d, n, missing, ts);
  });
  if (m_Config.enableBaseBufferClearCondition) s.ReleaseStorage();
}

TcpReassembly::ReassemblyStatus TcpReassembly::reassemblePacket(RawPacket* tcpRawData) {
  // A Packet on the stack over the raw data, parsed up to TCP, living only for this call.
  Packet packet(tcpRawData, false, TCP, OsiModelLayerUnknown);
  return reassemblePacket(packet);
}

TcpReassembly::ReassemblyStatus TcpReassembly::reassemblePacket(Packet& tcpData) {
  return reassemblePacket(tcpData, 0);
}

TcpReassembly::ReassemblyStatus TcpReassembly::reassemblePacket(Packet& tcpData, uint32_t knownKey) {
  // Purging before the lookup removes an expired closed entry, so a packet under its key starts
  // fresh. Checking the queue's front keeps the usual case to one compare.
  if (!m_ClosedQueue.empty() && m_ClosedQueue.front().first <= m_Clock()) purgeClosedConnections(0);

  Segment seg;
  switch (read_segment(tcpData, seg)) {
    case Parse::kNonIp:
      return NonIpPacket;
    case Parse::kNonTcp:
      return NonTcpPacket;
    case Parse::kOk:
      break;
  }

  const RawPacket* raw = tcpData.getRawPacketReadOnly();
  // Without a raw packet the timestamp is zero.
  const timespec ts = raw != nullptr ? raw->getPacketTimeStamp() : timespec{};
  // A key that really is 0 is always computed again.
  const uint32_t flowKey = knownKey != 0 ? knownKey : hash5Tuple(&tcpData, false);

  Connection* found = m_Connections.Find(flowKey);
  if (found != nullptr && found->closed) {
    if (!starts_new_connection(*found, seg)) return Ignore_PacketOfClosedFlow;
    // The closed entry is done (its end callback ran); its entry in
    // m_ClosedQueue no longer matches and is skipped by the purge.
    m_Connections.Erase(flowKey);
    found = nullptr;
  }
  if (found == nullptr) {
    // operator[] reuses any entry a purged connection left when removeConnInfo is false; the reset
    // wipes it.
    ConnectionData& info = m_ConnectionInfo[flowKey];
    info = ConnectionData();
    set_address(info.srcIP, seg.srcAddr, seg.addrLen);
    set_address(info.dstIP, seg.dstAddr, seg.addrLen);
    info.srcPort = seg.srcPort;
    info.dstPort = seg.dstPort;
    info.flowKey = flowKey;
    info.startTime = to_timeval(ts);
    Connection& fresh = m_Connections.Insert(flowKey, Connection{});
    std::memcpy(fresh.addr[0], seg.srcAddr, seg.addrLen);
    std::memcpy(fresh.addr[1], seg.dstAddr, seg.addrLen);
    fresh.port[0] = seg.srcPort;
    fresh.port[1] = seg.dstPort;
    fresh.addrLen = seg.addrLen;
    // unordered_map nodes do not move on rehash, so this pointer stays usable until the entry is
    // erased.
    fresh.data = &info;
    found = &fresh;
    QUARLIN_NET_LOG_DEBUG(LogModuleTcpReassembly, "new connection, flow key " << flowKey);
    if (m_OnConnectionStart != nullptr) m_OnConnectionStart(info, m_UserCookie);
  }
  Connection& conn = *found;

  // Side 0 sent the first packet seen; anything else under this key that is
  // neither direction is another connection whose key collides.
  const int side = side_of(conn.addr, conn.port, conn.addrLen, seg);
  // A colliding packet changes nothing in the connection, not even lastSeen.
  if (side < 0) return Error_PacketDoesNotMatchFlow;
  conn.lastSeen = ts;
  const int other = 1 - side;
  note_sequence_range(conn, side, seg);
  // The acknowledgement number refers to the other side's byte stream, so it goes to that side's
  // stream as a hint.
  if ((seg.flags & kTcpAck) != 0) conn.sides[other].SetHint(seg.ack);

  ReassemblyStatus status = Ignore_PacketWithNoData;
  if (seg.payloadLen > 0) {
    // Data from this side flushes what the other side kept, gaps included, so the two directions
    // are delivered in the order they alternate.
    if (conn.sides[other].KeptCount() != 0) flushSide(conn, other);

    // A SYN takes one sequence number before its data.
    const uint32_t seq = (seg.flags & kTcpSyn) ? seg.seq + 1 : seg.seq;
    tcp_reassembly_internal::TcpSideStream& s = conn.sides[side];
    if (s.Hinted()) {
      // The other end already acknowledged up to the hint: bytes between it
      // and this segment were sent first and may still be captured.
      const uint32_t ack = s.Hint();
      const int32_t ahead = tcp_reassembly_internal::seq_distance(ack, seq);
      // For example, with hint 5000 and first data at 5600, ahead is 600, within 4 MiB. The side
      // starts at 5000 and keeps this segment until bytes 5000..5599 arrive or a flush reports
      // them missing.
      if (ahead > 0 && static_cast<uint32_t>(ahead) <= kAckSeedWindow) s.Begin(ack);
    }
    auto r = s.Add(seq, seg.payload, seg.payloadLen, ts,
                   [&](const uint8_t* d, size_t len, size_t missing, const timespec& t) {
                     deliver(conn, side, d, len, missing, t);
                   });
    switch (r) {
      case tcp_reassembly_internal::TcpSideStream::AddResult::kDelivered:
        status = TcpMessageHandled;
        if (m_Config.enableBaseBufferClearCondition) s.ReleaseStorage();
        break;
      case tcp_reassembly_internal::TcpSideStream::AddResult::kKept:
        status = OutOfOrderTcpMessageBuffered;
        // Reaching the limit flushes this side at once, reporting the gaps as missing bytes.
        if (m_Config.maxOutOfOrderFragments != 0 && s.KeptCount() >= m_Config.maxOutOfOrderFragments) {
          flushSide(conn, side);
        }
        break;
      case tcp_reassembly_internal::TcpSideStream::AddResult::kRetransmission:
        status = Ignore_Retransmission;
        break;
    }
  }

  if (seg.flags & (kTcpFin | kTcpRst)) {
    // A FIN or RST that carries data keeps the status of that data.
    if (seg.payloadLen == 0) status = FIN_RSTWithNoData;
    // Once set, finReceived stays set.
    conn.finReceived[side] = conn.finReceived[side] || (seg.flags & kTcpFin) != 0;
    // Runs after the payload was handled, so the packet's own data is delivered before the close
    // flushes.
    if ((seg.flags & kTcpRst) != 0 || (conn.finReceived[0] && conn.finReceived[1])) {
      closeConnectionInternal(conn, TcpReassemblyConnectionClosedByFIN_RST);
    }
  }
  return status;
}

void TcpReassembly::closeConnectionInternal(Connection& conn, ConnectionEndReason reason) {
  flushSide(conn, 0);
  flushSide(conn, 1);
  // Storage is freed on close whatever enableBaseBufferClearCondition says.
  conn.sides[0].ReleaseStorage();
  conn.sides[1].ReleaseStorage();
  conn.closed = true;
  // endTime is the last packet's capture time, not the time of the close.
  conn.data->endTime = to_timeval(conn.lastSeen);
  const int64_t purgeAt = m_Clock() + static_cast<int64_t>(m_Config.closedConnectionDelay);
  // Only the low 32 bits are stored; the purge truncates the queued time the same way, which tells
  // this close from a newer one under the same key.
  conn.purgeAt = static_cast<uint32_t>(purgeAt);
  m_ClosedQueue.emplace_back(purgeAt, conn.data->flowKey);
  QUARLIN_NET_LOG_DEBUG(LogModuleTcpReassembly, "connection closed "
                                                    << (reason == TcpReassemblyConnectionClosedByFIN_RST ? "by FIN/RST"
                                                                                                          : "manually")
                                                    << ", flow key " << conn.data->flowKey);
  // Runs last, after every kept byte of both sides was delivered.
  if (m_OnConnectionEnd != nullptr) m_OnConnectionEnd(*conn.data, reason, m_UserCookie);
}

void TcpReassembly::closeConnection(uint32_t flowKey) {
  Connection* conn = m_Connections.Find(flowKey);
  // An already closed entry is skipped, so the end callback runs once per connection.
  if (conn == nullptr || conn->closed) return;
  closeConnectionInternal(*conn, TcpReassemblyConnectionClosedManually);
}

void TcpReassembly::closeAllConnections() {
  // closeConnectionInternal only marks entries and appends to m_ClosedQueue, so the table itself
  // is not changed while ForEach walks it.
  m_Connections.ForEach([this](uint32_t, Connection& conn) {
    if (!conn.closed) closeConnectionInternal(conn, TcpReassemblyConnectionClosedManually);
  });
}

int TcpReassembly::isConnectionOpen(const ConnectionData& connection) const {
  const Connection* conn = m_Connections.Find(connection.flowKey);
  if (conn != nullptr) return conn->closed ? 0 : 1;
  // A key with only its ConnectionData left (purged with removeConnInfo false) counts as closed.
  return m_ConnectionInfo.count(connection.flowKey) != 0 ? 0 : -1;
}

uint32_t TcpReassembly::purgeClosedConnections(uint32_t maxNumToClean) {
  const uint32_t limit = maxNumToClean != 0 ? maxNumToClean : m_Config.maxNumToClean;
  const int64_t now = m_Clock();
  uint32_t purged = 0;
  // Stops at the first entry not yet due, since the entries behind it are due no earlier.
  while (purged < limit && !m_ClosedQueue.empty() && m_ClosedQueue.front().first <= now) {
    const auto [at, key] = m_ClosedQueue.front();
    m_ClosedQueue.pop_front();
    const Connection* conn = m_Connections.Find(key);
    // Skip keys whose closed entry was replaced by a newer connection.
    if (conn == nullptr || !conn->closed || conn->purgeAt != static_cast<uint32_t>(at)) continue;
    m_Connections.Erase(key);
    if (m_Config.removeConnInfo) m_ConnectionInfo.erase(key);
    ++purged;
  }
  // Give back the bucket array of a past flood (nodes stay where they are,
  // so the connections' pointers into the map stay valid).
  if (purged != 0 && m_ConnectionInfo.bucket_count() > 1024 &&
      m_ConnectionInfo.size() * 8 < m_ConnectionInfo.bucket_count()) {
    // rehash(0) lets the map pick the smallest bucket count that fits its size. For example, 100
    // entries in 4096 buckets gives 800 < 4096, so the map shrinks.
    m_ConnectionInfo.rehash(0);
  }
  return purged;
}

}  // namespace quarlin::net
