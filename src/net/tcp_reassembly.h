// TcpReassembly: rebuilds the two byte streams of each TCP connection from
// its packets. Also defines ConnectionData, TcpStreamData and
// TcpReassemblyConfiguration.
//
// Connections are keyed by their flow key, hash5Tuple(packet, false), which is
// the same for both directions. Side 0 of a connection is the end that sent
// the first packet seen, side 1 the other end. Each side learns its next
// expected sequence number from its first data segment, so a capture that
// starts mid-stream is normal. When the other end acknowledged this side
// before that segment arrived, and the segment lies at most
// kAckSeedWindow bytes ahead of the first such acknowledgement number, the
// side starts at that number instead: a segment captured before the ones
// in front of it is then kept until they arrive, not taken as the start.
//
// Delivery: in-order bytes go to the message callback at once, pointing into
// the packet (no copy). A segment ahead of the expected number is copied once
// and kept. Kept segments of a side are delivered, in order and with the
// missing byte count of every gap, when the other side sends data, when the
// side reaches maxOutOfOrderFragments kept segments, and when the connection
// closes. Bytes that were delivered before are trimmed; full retransmissions
// are ignored.
//
// Closing: a FIN from both sides or any RST closes the connection (data on
// that packet is handled first). closeConnection / closeAllConnections close
// manually. Closing delivers what is kept, then calls the end callback. A
// closed connection stays listed for closedConnectionDelay seconds;
// reassemblePacket then purges it, at most maxNumToClean per purge. While
// listed it ignores packets that belong to it: those without payload or
// SYN, and segments that start inside the sequence range its side used
// (retransmissions, late reordered data). Any other SYN or data segment
// under its key starts a new connection that replaces the closed entry
// (the start callback runs again): a 4-tuple reused soon after its close,
// or a connection that resumes after closeConnection closed it as idle.
//
// Callbacks run on the caller's thread, inside the call that caused them
// (reassemblePacket, closeConnection, closeAllConnections). The data and
// ConnectionData they receive are valid only during the callback. A callback
// must not call reassemblePacket, closeConnection, closeAllConnections or
// purgeClosedConnections on the same object; the const getters are fine.
//
// Thread rules: no lock and no thread of its own; one thread at a time.
// Destroying the object calls no callbacks: call closeAllConnections first
// when the pending data matter.
//
// Memory: an open connection without kept segments costs about 320 bytes
// (bench/reassembly_bench.cpp measures it). Kept segments are bounded only by
// maxOutOfOrderFragments (per side, each up to one packet's payload); with 0
// a sender that never fills its gap makes its side keep any amount, until
// the other side sends data or the connection closes. The number of
// connections is not bounded here: the owner closes idle ones. Closed
// connections are bounded by the purge; with removeConnInfo false their
// ConnectionData stay forever.
#pragma once

#include <sys/time.h>
#include <time.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>

#include "net/ip_address.h"
#include "net/tcp_reassembly_side.h"
#include "net/tcp_reassembly_table.h"

namespace quarlin::net {

class Packet;
class RawPacket;

// One connection as the first packet seen shows it: its source is side 0.
struct ConnectionData {
  IPAddress srcIP;
  IPAddress dstIP;
  uint16_t srcPort = 0;
  uint16_t dstPort = 0;
  // hash5Tuple of the connection's packets with direction false.
  uint32_t flowKey = 0;
  // Capture time of the first packet, and of the last packet before the
  // close (zero while the connection is open).
  timeval startTime{};
  timeval endTime{};

  void setStartTime(const timeval& t) { startTime = t; }
  void setEndTime(const timeval& t) { endTime = t; }
};

// One block of in-order bytes of one side, as handed to the message callback.
// The bytes and the ConnectionData are views valid only during the callback.
class TcpStreamData {
 public:
  using TimePoint = std::chrono::time_point<std::chrono::high_resolution_clock>;

  TcpStreamData() = default;
  TcpStreamData(const uint8_t* data, size_t dataLength, size_t missingBytes,
                const ConnectionData& connData, TimePoint timestamp)
      : m_Data(data), m_DataLen(dataLength), m_MissingBytes(missingBytes), m_Connection(&connData),
        m_Timestamp(timestamp) {}

  const uint8_t* getData() const { return m_Data; }
  size_t getDataLength() const { return m_DataLen; }
  // Bytes of this side lost right before getData() (never captured).
  size_t getMissingByteCount() const { return m_MissingBytes; }
  bool isBytesMissing() const { return m_MissingBytes > 0; }
  // REQUIRES: made by TcpReassembly (never default-constructed).
  const ConnectionData& getConnectionData() const { return *m_Connection; }
  // Capture time of the packet that carried these bytes.
  TimePoint getTimeStamp() const { return m_Timestamp; }

 private:
  const uint8_t* m_Data = nullptr;
  size_t m_DataLen = 0;
  size_t m_MissingBytes = 0;
  const ConnectionData* m_Connection = nullptr;
  TimePoint m_Timestamp{};
};

struct TcpReassemblyConfiguration {
  // Drop a connection's ConnectionData when it is purged.
  bool removeConnInfo;
  // Seconds a closed connection stays listed (and ignores packets).
  uint32_t closedConnectionDelay;
  // Most closed connections purged per purge; 0 means 30.
  uint32_t maxNumToClean;
  // Kept segments per side that trigger delivery with gaps; 0 = no limit.
  uint32_t maxOutOfOrderFragments;
  // Free a side's kept-segment storage each time it has been delivered
  // (false keeps the storage for reuse, trading memory for allocations).
  bool enableBaseBufferClearCondition;

  explicit TcpReassemblyConfiguration(bool removeConnInfo = true, uint32_t closedConnectionDelay = 5,
                                      uint32_t maxNumToClean = 30, uint32_t maxOutOfOrderFragments = 0,
                                      bool enableBaseBufferClearCondition = true)
      : removeConnInfo(removeConnInfo),
        closedConnectionDelay(closedConnectionDelay),
        maxNumToClean(maxNumToClean),
        maxOutOfOrderFragments(maxOutOfOrderFragments),
        enableBaseBufferClearCondition(enableBaseBufferClearCondition) {}
};

class TcpReassembly {
 public:
  // See the file comment: how far ahead of the other end's acknowledgement
  // a side's first segment may lie for the acknowledgement to set its start.
  static constexpr uint32_t kAckSeedWindow = 4u << 20;

  enum ReassemblyStatus {
    // New in-order data went to the message callback.
    TcpMessageHandled,
    // The data lies ahead of the expected number and was kept.
    OutOfOrderTcpMessageBuffered,
    // A FIN or RST without data.
    FIN_RSTWithNoData,
    // No payload and no FIN/RST (a pure ACK, a SYN).
    Ignore_PacketWithNoData,
    // The connection is closed and not yet purged.
    // A packet of a closed, not yet purged connection (see above).
    Ignore_PacketOfClosedFlow,
    // Every byte was delivered or kept before.
    Ignore_Retransmission,
    NonIpPacket,
    NonTcpPacket,
    // The flow key is taken by a connection with other end points.
    Error_PacketDoesNotMatchFlow,
  };

  enum ConnectionEndReason {
    TcpReassemblyConnectionClosedByFIN_RST,
    TcpReassemblyConnectionClosedManually,
  };

  // side: 0 or 1 (see the file comment).
  using OnTcpMessageReady = void (*)(int8_t side, const TcpStreamData& tcpData, void* userCookie);
  using OnTcpConnectionStart = void (*)(const ConnectionData& connectionData, void* userCookie);
  using OnTcpConnectionEnd = void (*)(const ConnectionData& connectionData, ConnectionEndReason reason,
                                      void* userCookie);

  using ConnectionInfoList = std::unordered_map<uint32_t, ConnectionData>;

  // Callbacks may be null (then not called). userCookie is passed to each.
  explicit TcpReassembly(OnTcpMessageReady onMessageReadyCallback, void* userCookie = nullptr,
                         OnTcpConnectionStart onConnectionStartCallback = nullptr,
                         OnTcpConnectionEnd onConnectionEndCallback = nullptr,
                         const TcpReassemblyConfiguration& config = TcpReassemblyConfiguration());
  TcpReassembly(const TcpReassembly&) = delete;
  TcpReassembly& operator=(const TcpReassembly&) = delete;
  ~TcpReassembly();

  // Feeds one parsed packet (parsed at least up to its TCP layer). Never
  // throws on hostile bytes.
  ReassemblyStatus reassemblePacket(Packet& tcpData);
  // The same with the packet's flow key (hash5Tuple(&tcpData, false)) known
  // to the caller, so that it is not computed again; 0 has it computed.
  ReassemblyStatus reassemblePacket(Packet& tcpData, uint32_t flowKey);
  // Parses the raw packet up to TCP and feeds it.
  ReassemblyStatus reassemblePacket(RawPacket* tcpRawData);

  // Closes one open connection (reason TcpReassemblyConnectionClosedManually).
  // Unknown or already closed keys are ignored.
  void closeConnection(uint32_t flowKey);
  // Closes every open connection, in no particular order.
  void closeAllConnections();

  // Flow key -> ConnectionData of open and not yet purged closed connections
  // (and of purged ones when removeConnInfo is false). The reference is
  // valid for the object's lifetime; entries change with every mutating call.
  const ConnectionInfoList& getConnectionInformation() const { return m_ConnectionInfo; }
  // 1 open, 0 closed (not yet purged, or kept by removeConnInfo false),
  // -1 unknown. Looks only at connection.flowKey.
  int isConnectionOpen(const ConnectionData& connection) const;

  // Purges closed connections whose delay has passed, oldest first, at most
  // maxNumToClean (0 = the configured number). Returns the number purged.
  uint32_t purgeClosedConnections(uint32_t maxNumToClean = 0);

  // Replaces the clock that times the closed-connection delay (monotonic
  // seconds). For tests; the default is CLOCK_MONOTONIC_COARSE.
  void setClock(int64_t (*nowSeconds)()) { m_Clock = nowSeconds; }

 private:
  // Hot fields first: the side test and the two streams fit in two cache
  // lines, and the ConnectionData is only touched at start and close.
  struct Connection {
    uint8_t addr[2][16];  // source address of side 0 and of side 1
    uint16_t port[2];     // source port of side 0 and of side 1
    uint8_t addrLen = 4;  // 4 or 16
    bool finReceived[2] = {false, false};
    bool closed = false;
    bool rangeKnown[2] = {false, false};
    uint32_t purgeAt = 0;  // low 32 bits of the purge time, once closed
    // The sides hold the other end's first acknowledgement as their hint.
    tcp_reassembly_internal::TcpSideStream sides[2];
    // Sequence range [seqLow, seqHigh) side i's segments covered (SYN and
    // FIN count one each); tells a closed connection's own late packets
    // from a new connection's.
    uint32_t seqLow[2] = {0, 0};
    uint32_t seqHigh[2] = {0, 0};
    timespec lastSeen{};
    ConnectionData* data = nullptr;  // the entry in m_ConnectionInfo
  };

  void closeConnectionInternal(Connection& conn, ConnectionEndReason reason);
  void flushSide(Connection& conn, int side);
  void deliver(const Connection& conn, int side, const uint8_t* data, size_t len, size_t missing,
               const timespec& ts);

  OnTcpMessageReady m_OnMessageReady;
  OnTcpConnectionStart m_OnConnectionStart;
  OnTcpConnectionEnd m_OnConnectionEnd;
  void* m_UserCookie;
  TcpReassemblyConfiguration m_Config;
  tcp_reassembly_internal::FlowTable<Connection> m_Connections;
  ConnectionInfoList m_ConnectionInfo;
  // (purge time in clock seconds, flow key), in closing order; purge times
  // only grow because the delay is fixed and the clock is monotonic.
  std::deque<std::pair<int64_t, uint32_t>> m_ClosedQueue;
  int64_t (*m_Clock)();
};

}  // namespace quarlin::net
