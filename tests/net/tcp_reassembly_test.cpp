// TcpReassembly over hand-made segment sequences, for IPv4 and IPv6.
#include "net/tcp_reassembly.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "net/hash.h"
#include "reassembly_frames.h"

namespace quarlin::net {
namespace {

using test::Bytes;
using test::Endpoint;
using test::Frame;
using test::kAck;
using test::kFin;
using test::kPsh;
using test::kRst;
using test::kSyn;
using S = TcpReassembly::ReassemblyStatus;

// Records every callback as one line of text.
struct Recorder {
  // One text line per callback, in call order; each case compares the whole list against its
  // expected events, so an extra or missing callback fails the case.
  std::vector<std::string> events;
  // Set by OnStart, so it names the most recently started connection; after a restart on the same
  // 4-tuple it is the new connection's key, which kCloseConnection steps and the final
  // isConnectionOpen probe both use.
  uint32_t lastFlowKey = 0;
  // OnEnd dereferences this, so it must be set right after the TcpReassembly is built and before
  // the first packet.
  TcpReassembly* reassembly = nullptr;

  static void OnMessage(int8_t side, const TcpStreamData& d, void* cookie) {
    auto* r = static_cast<Recorder*>(cookie);
    std::ostringstream s;
    // The side is cast to int because an int8_t would be streamed as a character rather than as 0
    // or 1.
    s << "data " << int(side) << " " << test::text(d.getData(), d.getDataLength());
    // The gap size is printed only when the data reports missing bytes, so in-order deliveries
    // show the plain text alone.
    if (d.isBytesMissing()) s << " missing " << d.getMissingByteCount();
    r->events.push_back(s.str());
  }
  static void OnStart(const ConnectionData& c, void* cookie) {
    auto* r = static_cast<Recorder*>(cookie);
    // Kept so later steps can address the connection by key without looking it up again.
    r->lastFlowKey = c.flowKey;
    r->events.push_back("start " + std::to_string(c.srcPort) + ">" + std::to_string(c.dstPort));
  }
  static void OnEnd(const ConnectionData& c, TcpReassembly::ConnectionEndReason reason, void* cookie) {
    auto* r = static_cast<Recorder*>(cookie);
    // The connection is already reported closed while its end callback runs.
    const int open = r->reassembly->isConnectionOpen(c);
    r->events.push_back(std::string("end ") +
                        (reason == TcpReassembly::TcpReassemblyConnectionClosedByFIN_RST ? "fin/rst" : "manual") +
                        (open == 0 ? "" : " (still open?)"));
  }
};

// Seconds on the fake clock; it is global, so every test that installs fake_clock resets it first.
int64_t g_now = 1000;
int64_t fake_clock() { return g_now; }

// Client 40000 -> server 80. Client sequence numbers start at 1000, server at
// 5000 unless a case says otherwise. A segment acknowledges the other side's
// highest sequence end sent so far (1000 or 5000 before any), unless its
// step gives an acknowledgement number of its own.
enum class Act { kC, kS, kCloseConnection, kCloseAll, kAdvanceClock };
// Short aliases keep the step tables narrow; the server one is Srv because S already names the
// status enum.
constexpr Act C = Act::kC;
constexpr Act Srv = Act::kS;

struct Step {
  Act act;
  // A payload with an embedded NUL would be cut short, because its length is taken as the length
  // of the C string.
  uint32_t seq;  // for kAdvanceClock: seconds
  uint8_t flags;
  const char* payload;
  // Expected result of reassemblePacket; control steps never send a packet, so their status is
  // ignored.
  S status;
  int64_t ack = -1;  // -1: as described above
};

struct Case {
  const char* reason;
  std::vector<Step> steps;
  std::vector<std::string> events;
  // Checked against the connection named by lastFlowKey, with the same 1, 0 and -1 meanings.
  int openAtEnd;  // isConnectionOpen after the steps
  // Passed as the last configuration argument; only the final case sets it, to 2.
  uint32_t maxOutOfOrder = 0;
};

// Most data segments carry PSH and ACK, so the default acknowledgement applies to them.
constexpr uint8_t PA = kPsh | kAck;

// Built once as a function-local static and reused for both address families.
const std::vector<Case>& cases() {
  // Expected gap sizes follow the sequence numbers: in the gap case "aaa" ends at 1003 and "kkk"
  // starts at 1010, so 1010 - 1003 = 7 bytes are missing. In the wrap case "ab" at 0xFFFFFFFE ends
  // at 2^32, which is 0, so "cd" at 0 fills the hole before "ef" at 2. In the limit case "f" at
  // 1005 brings a third kept segment while 1001 is still missing, so "c" and "e" come out with one
  // missing byte each, and the late "b" is a retransmission.
  static const std::vector<Case> kCases = {
      {"in order, both sides",
       {{C, 1000, PA, "GET / HTTP/1.1\r\n\r\n", S::TcpMessageHandled},
        {Srv, 5000, PA, "HTTP/1.1 200 OK\r\n", S::TcpMessageHandled},
        {Srv, 5017, PA, "\r\n", S::TcpMessageHandled}},
       {"start 40000>80", "data 0 GET / HTTP/1.1\r\n\r\n", "data 1 HTTP/1.1 200 OK\r\n", "data 1 \r\n"},
       1},
      {"handshake seen: SYNs carry no data, data follows the SYN's number",
       {{C, 999, kSyn, "", S::Ignore_PacketWithNoData},
        {Srv, 4999, kSyn | kAck, "", S::Ignore_PacketWithNoData},
        {C, 1000, kAck, "", S::Ignore_PacketWithNoData},
        {C, 1000, PA, "abc", S::TcpMessageHandled}},
       {"start 40000>80", "data 0 abc"},
       1},
      {"mid-stream start from the server: the server becomes side 0",
       {{Srv, 5000, PA, "body1", S::TcpMessageHandled}, {C, 1000, PA, "req", S::TcpMessageHandled}},
       {"start 80>40000", "data 0 body1", "data 1 req"},
       1},
      {"reordered segments are delivered in order",
       {{C, 1000, PA, "aaa", S::TcpMessageHandled},
        {C, 1006, PA, "ccc", S::OutOfOrderTcpMessageBuffered},
        {C, 1009, PA, "ddd", S::OutOfOrderTcpMessageBuffered},
        {C, 1003, PA, "bbb", S::TcpMessageHandled}},
       {"start 40000>80", "data 0 aaa", "data 0 bbb", "data 0 ccc", "data 0 ddd"},
       1},
      {"duplicated segments are ignored",
       {{C, 1000, PA, "aaa", S::TcpMessageHandled},
        {C, 1000, PA, "aaa", S::Ignore_Retransmission},
        {C, 1006, PA, "ccc", S::OutOfOrderTcpMessageBuffered},
        {C, 1006, PA, "ccc", S::Ignore_Retransmission},
        {C, 1003, PA, "bbb", S::TcpMessageHandled}},
       {"start 40000>80", "data 0 aaa", "data 0 bbb", "data 0 ccc"},
       1},
      {"overlapping retransmission delivers only the new bytes",
       {{C, 1000, PA, "abcd", S::TcpMessageHandled}, {C, 1002, PA, "cdefg", S::TcpMessageHandled}},
       {"start 40000>80", "data 0 abcd", "data 0 efg"},
       1},
      {"sequence numbers wrap at 2^32",
       {{C, 0xFFFFFFFEu, PA, "ab", S::TcpMessageHandled},
        {C, 2, PA, "ef", S::OutOfOrderTcpMessageBuffered},
        {C, 0, PA, "cd", S::TcpMessageHandled}},
       {"start 40000>80", "data 0 ab", "data 0 cd", "data 0 ef"},
       1},
      {"a gap, then the other side speaks: kept bytes go first with the gap size",
       {{C, 1000, PA, "aaa", S::TcpMessageHandled},
        {C, 1010, PA, "kkk", S::OutOfOrderTcpMessageBuffered},
        {Srv, 5000, PA, "resp", S::TcpMessageHandled},
        {C, 1003, PA, "late", S::Ignore_Retransmission}},
       {"start 40000>80", "data 0 aaa", "data 0 kkk missing 7", "data 1 resp"},
       1},
      {"a pure ACK from the other side does not release kept bytes",
       {{C, 1000, PA, "aaa", S::TcpMessageHandled},
        {C, 1010, PA, "kkk", S::OutOfOrderTcpMessageBuffered},
        {Srv, 5000, kAck, "", S::Ignore_PacketWithNoData},
        {C, 1003, PA, "1234567", S::TcpMessageHandled}},
       {"start 40000>80", "data 0 aaa", "data 0 1234567", "data 0 kkk"},
       1},
      {"FIN from one side keeps the connection open",
       {{C, 1000, PA, "req", S::TcpMessageHandled},
        {C, 1003, kFin | kAck, "", S::FIN_RSTWithNoData},
        {Srv, 5000, PA, "resp", S::TcpMessageHandled}},
       {"start 40000>80", "data 0 req", "data 1 resp"},
       1},
      {"FIN from both sides closes; the connection's late packets are ignored",
       {{C, 1000, PA, "req", S::TcpMessageHandled},
        {Srv, 5000, PA, "resp", S::TcpMessageHandled},
        {Srv, 5004, kFin | kAck, "", S::FIN_RSTWithNoData},
        {C, 1003, kFin | kAck, "", S::FIN_RSTWithNoData},
        {Srv, 5005, kAck, "", S::Ignore_PacketOfClosedFlow},
        {C, 1000, PA, "req", S::Ignore_PacketOfClosedFlow},
        {Srv, 5002, PA, "sp", S::Ignore_PacketOfClosedFlow},
        {C, 1003, kFin | kAck, "", S::Ignore_PacketOfClosedFlow}},
       {"start 40000>80", "data 0 req", "data 1 resp", "end fin/rst"},
       0},
      {"data past a side's FIN is a new connection on the same 4-tuple",
       {{C, 1000, PA, "req", S::TcpMessageHandled},
        {C, 1003, kFin | kAck, "", S::FIN_RSTWithNoData},
        {Srv, 5000, kFin | kAck, "", S::FIN_RSTWithNoData},
        {C, 1004, PA, "more", S::TcpMessageHandled}},
       {"start 40000>80", "data 0 req", "end fin/rst", "start 40000>80", "data 0 more"},
       1},
      {"data on the FIN is delivered before the end",
       {{C, 1000, PA, "req", S::TcpMessageHandled},
        {C, 1003, kFin | kAck, "", S::FIN_RSTWithNoData},
        {Srv, 5000, kFin | PA, "last", S::TcpMessageHandled}},
       {"start 40000>80", "data 0 req", "data 1 last", "end fin/rst"},
       0},
      {"RST closes at once and releases what both sides kept",
       {{C, 1000, PA, "a", S::TcpMessageHandled},
        {C, 1005, PA, "f", S::OutOfOrderTcpMessageBuffered},
        {Srv, 5000, PA, "x", S::TcpMessageHandled},
        {Srv, 5003, PA, "z", S::OutOfOrderTcpMessageBuffered},
        {C, 1009, kRst, "", S::FIN_RSTWithNoData}},
       {"start 40000>80", "data 0 a", "data 0 f missing 4", "data 1 x", "data 1 z missing 2", "end fin/rst"},
       0},
      {"data on a RST is kept or delivered first",
       {{C, 1000, PA, "a", S::TcpMessageHandled}, {C, 1003, kRst | kAck, "rst", S::OutOfOrderTcpMessageBuffered}},
       {"start 40000>80", "data 0 a", "data 0 rst missing 2", "end fin/rst"},
       0},
      {"closeConnection delivers kept bytes and ends manually",
       {{C, 1000, PA, "a", S::TcpMessageHandled},
        {C, 1002, PA, "c", S::OutOfOrderTcpMessageBuffered},
        {Act::kCloseConnection, 0, 0, "", S::TcpMessageHandled},
        {C, 1002, PA, "c", S::Ignore_PacketOfClosedFlow},
        {Srv, 5000, kAck, "", S::Ignore_PacketOfClosedFlow}},
       {"start 40000>80", "data 0 a", "data 0 c missing 1", "end manual"},
       0},
      {"a connection resumed after closeConnection starts anew: the server's data",
       {{C, 1000, PA, "a", S::TcpMessageHandled},
        {Act::kCloseConnection, 0, 0, "", S::TcpMessageHandled},
        {Srv, 5000, PA, "x", S::TcpMessageHandled},
        {C, 1001, PA, "b", S::TcpMessageHandled}},
       {"start 40000>80", "data 0 a", "end manual", "start 80>40000", "data 0 x", "data 1 b"},
       1},
      {"a connection resumed after closeConnection starts anew: the client's next request",
       {{C, 1000, PA, "a", S::TcpMessageHandled},
        {Srv, 5000, PA, "x", S::TcpMessageHandled},
        {Act::kCloseConnection, 0, 0, "", S::TcpMessageHandled},
        {C, 1001, PA, "b", S::TcpMessageHandled},
        {Srv, 5001, PA, "y", S::TcpMessageHandled}},
       {"start 40000>80", "data 0 a", "data 1 x", "end manual", "start 40000>80", "data 0 b", "data 1 y"},
       1},
      {"closeAllConnections ends every open connection manually",
       {{C, 1000, PA, "a", S::TcpMessageHandled}, {Act::kCloseAll, 0, 0, "", S::TcpMessageHandled}},
       {"start 40000>80", "data 0 a", "end manual"},
       0},
      {"a closed connection is purged after the delay; its key then starts anew",
       {{C, 1000, PA, "a", S::TcpMessageHandled},
        {C, 1001, kRst, "", S::FIN_RSTWithNoData},
        {Act::kAdvanceClock, 4, 0, "", S::TcpMessageHandled},
        {C, 1000, PA, "a", S::Ignore_PacketOfClosedFlow},
        {Act::kAdvanceClock, 1, 0, "", S::TcpMessageHandled},
        {Srv, 7000, PA, "new", S::TcpMessageHandled}},
       {"start 40000>80", "data 0 a", "end fin/rst", "start 80>40000", "data 0 new"},
       1},
      {"a 4-tuple reused within the delay: the new connection replaces the closed one",
       {{C, 1000, PA, "req", S::TcpMessageHandled},
        {Srv, 5000, PA, "resp", S::TcpMessageHandled},
        {C, 1003, kFin | kAck, "", S::FIN_RSTWithNoData},
        {Srv, 5004, kFin | kAck, "", S::FIN_RSTWithNoData},
        {Act::kAdvanceClock, 1, 0, "", S::TcpMessageHandled},
        {C, 900, PA, "again", S::TcpMessageHandled, 9000},
        {Srv, 9005, PA, "two", S::OutOfOrderTcpMessageBuffered},
        {Srv, 9000, PA, "first", S::TcpMessageHandled},
        {Act::kAdvanceClock, 4, 0, "", S::TcpMessageHandled},
        {C, 905, PA, "more", S::TcpMessageHandled}},
       {"start 40000>80", "data 0 req", "data 1 resp", "end fin/rst", "start 40000>80", "data 0 again",
        "data 1 first", "data 1 two", "data 0 more"},
       1},
      {"a new SYN on a closed 4-tuple starts a new connection",
       {{C, 1000, PA, "a", S::TcpMessageHandled},
        {C, 1001, kRst, "", S::FIN_RSTWithNoData},
        {C, 1000, PA, "a", S::Ignore_PacketOfClosedFlow},
        {C, 30000, kSyn, "", S::Ignore_PacketWithNoData},
        {Srv, 70000, kSyn | kAck, "", S::Ignore_PacketWithNoData},
        {C, 30001, PA, "new", S::TcpMessageHandled},
        {Srv, 70001, PA, "ok", S::TcpMessageHandled}},
       {"start 40000>80", "data 0 a", "end fin/rst", "start 40000>80", "data 0 new", "data 1 ok"},
       1},
      {"the server's second segment before its first: the client's ACK gives the start",
       {{C, 1000, PA, "GET", S::TcpMessageHandled},
        {Srv, 5005, PA, "world", S::OutOfOrderTcpMessageBuffered},
        {Srv, 5000, PA, "hello", S::TcpMessageHandled}},
       {"start 40000>80", "data 0 GET", "data 1 hello", "data 1 world"},
       1},
      {"the client's second segment before its first: the server's ACK gives the start",
       {{Srv, 5000, kAck, "", S::Ignore_PacketWithNoData},
        {C, 1004, PA, "tail", S::OutOfOrderTcpMessageBuffered},
        {C, 1000, PA, "head", S::TcpMessageHandled}},
       {"start 80>40000", "data 1 head", "data 1 tail"},
       1},
      {"a segment behind the acknowledgement still starts the side (ACK captured first)",
       {{C, 1000, PA, "GET", S::TcpMessageHandled, 5010}, {Srv, 5000, PA, "hello", S::TcpMessageHandled}},
       {"start 40000>80", "data 0 GET", "data 1 hello"},
       1},
      {"an acknowledgement far behind the first segment is not trusted",
       {{C, 1000, PA, "GET", S::TcpMessageHandled},
        {Srv, 5000 + TcpReassembly::kAckSeedWindow + 1, PA, "far", S::TcpMessageHandled}},
       {"start 40000>80", "data 0 GET", "data 1 far"},
       1},
      {"without the ACK flag the acknowledgement field is not used",
       {{C, 1000, kPsh, "GET", S::TcpMessageHandled, 4000}, {Srv, 5000, PA, "hello", S::TcpMessageHandled}},
       {"start 40000>80", "data 0 GET", "data 1 hello"},
       1},
      {"reaching the kept-segment limit releases the side with its gaps",
       {{C, 1000, PA, "a", S::TcpMessageHandled},
        {C, 1002, PA, "c", S::OutOfOrderTcpMessageBuffered},
        {C, 1004, PA, "e", S::OutOfOrderTcpMessageBuffered},
        {C, 1005, PA, "f", S::TcpMessageHandled},
        {C, 1001, PA, "b", S::Ignore_Retransmission}},
       {"start 40000>80", "data 0 a", "data 0 c missing 1", "data 0 e missing 1", "data 0 f"},
       1,
       2},
  };
  // Callers iterate this by reference; the vector is never copied.
  return kCases;
}

// The same ports are used for both families, so the expected "start" lines are identical across
// them.
struct Family {
  const char* name;
  Endpoint client;
  Endpoint server;
};

const Family kFamilies[] = {
    {"IPv4", {"10.0.0.1", 40000}, {"10.0.0.2", 80}},
    {"IPv6", {"fd00::1", 40000}, {"fd00::2", 80}},
};

TEST(TcpReassembly, SegmentSequences) {
  for (const Family& fam : kFamilies) {
    for (const Case& c : cases()) {
      SCOPED_TRACE(std::string(fam.name) + ": " + c.reason);
      Recorder rec;
      // With these settings a closed connection's 4-tuple starts anew only after five seconds, as
      // the purge case traces: after 4 seconds a packet is still Ignore_PacketOfClosedFlow, and
      // one second later the server's segment starts a new connection.
      TcpReassemblyConfiguration config(true, 5, 30, c.maxOutOfOrder);
      // The recorder is the cookie handed back to every callback.
      TcpReassembly r(&Recorder::OnMessage, &rec, &Recorder::OnStart, &Recorder::OnEnd, config);
      rec.reassembly = &r;
      // g_now is reset before the clock is installed so each case starts from the same time,
      // whatever earlier cases advanced it to.
      g_now = 1000;
      r.setClock(&fake_clock);
      // End of each side's sequence space seen so far, seeded with the initial numbers so a first
      // segment acknowledges 5000 or 1000.
      uint32_t highest[2] = {1000, 5000};  // client, server
      for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& st = c.steps[i];
        switch (st.act) {
          case Act::kCloseConnection:
            // Closes the most recently started connection.
            r.closeConnection(rec.lastFlowKey);
            // Control steps send no packet, so the loop skips frame building and the status check.
            continue;
          case Act::kCloseAll:
            r.closeAllConnections();
            continue;
          case Act::kAdvanceClock:
            // For clock steps the seq field holds seconds.
            g_now += st.seq;
            continue;
          default:
            break;
        }
        const bool fromClient = st.act == Act::kC;
        // An explicit ack wins; otherwise the segment acknowledges the other side's highest end,
        // read before this segment updates its own side.
        const uint32_t ack = st.ack >= 0 ? static_cast<uint32_t>(st.ack) : highest[fromClient ? 1 : 0];
        // The argument before the acknowledgement is a minimum frame size; 0 adds no padding, as
        // the padded-ACK test shows with 60.
        Frame f(test::tcp_frame(fromClient ? fam.client : fam.server, fromClient ? fam.server : fam.client, st.seq,
                                st.flags, st.payload, 0, ack));
        uint32_t& mine = highest[fromClient ? 0 : 1];
        // SYN and FIN each use one sequence number: a SYN at 999 ends at 1000, so the following
        // segments acknowledge 1000.
        const uint32_t end = st.seq + static_cast<uint32_t>(std::string(st.payload).size()) +
                             ((st.flags & kSyn) ? 1 : 0) + ((st.flags & kFin) ? 1 : 0);
        // The signed difference keeps the comparison correct across wraparound: with mine at
        // 0xFFFFFFFE and end at 0, end - mine is 2, so mine advances; a segment behind mine gives
        // a negative difference and leaves it unchanged.
        if (static_cast<int32_t>(end - mine) > 0) mine = end;
        EXPECT_EQ(r.reassemblePacket(f.packet), st.status) << "step " << i;
      }
      EXPECT_EQ(rec.events, c.events);
      // Only the flow key is set, since the lookup goes by key alone.
      ConnectionData probe;
      probe.flowKey = rec.lastFlowKey;
      EXPECT_EQ(r.isConnectionOpen(probe), c.openAtEnd);
    }
  }
}

TEST(TcpReassembly, ConnectionDataNamesTheFirstSenderAndTheFlowKey) {
  Recorder rec;
  TcpReassembly r(&Recorder::OnMessage, &rec, &Recorder::OnStart, &Recorder::OnEnd);
  rec.reassembly = &r;
  // The timestamp is in nanoseconds; 5000 ns is reported below as 5 microseconds.
  Frame a(test::tcp_frame({"10.1.1.1", 1234}, {"10.2.2.2", 8080}, 7, PA, "x"), timespec{100, 5000});
  Frame b(test::tcp_frame({"10.2.2.2", 8080}, {"10.1.1.1", 1234}, 9, PA, "y"), timespec{102, 7000});
  r.reassemblePacket(a.packet);
  r.reassemblePacket(b.packet);
  // The map is keyed by flow key, as checked against c.flowKey below.
  const auto& info = r.getConnectionInformation();
  ASSERT_EQ(info.size(), 1u);
  const ConnectionData& c = info.begin()->second;
  // Source and destination name the sender of the first packet, a, not the reply.
  EXPECT_EQ(c.srcIP.toString(), "10.1.1.1");
  EXPECT_EQ(c.dstIP.toString(), "10.2.2.2");
  EXPECT_EQ(c.srcPort, 1234);
  EXPECT_EQ(c.dstPort, 8080);
  // Both directions hash to the same key, which is what lets the reply join the connection.
  EXPECT_EQ(c.flowKey, hash5Tuple(&a.packet, false));
  EXPECT_EQ(c.flowKey, hash5Tuple(&b.packet, false));
  EXPECT_EQ(info.begin()->first, c.flowKey);
  EXPECT_EQ(c.startTime.tv_sec, 100);
  EXPECT_EQ(c.startTime.tv_usec, 5);
  // endTime stays zero while the connection is open.
  EXPECT_EQ(c.endTime.tv_sec, 0) << "not ended";
  EXPECT_EQ(r.isConnectionOpen(c), 1);
  ConnectionData unknown;
  unknown.flowKey = c.flowKey + 1;
  EXPECT_EQ(r.isConnectionOpen(unknown), -1);
  // c refers into the connection information, so it shows the end time written by closeConnection;
  // the entry stays until it is purged.
  r.closeConnection(c.flowKey);
  // The end time is that of the last packet, b: 102 s and 7000 ns, hence 7 microseconds.
  EXPECT_EQ(c.endTime.tv_sec, 102) << "time of the last packet";
  EXPECT_EQ(c.endTime.tv_usec, 7);
}

TEST(TcpReassembly, InOrderDataIsNotCopied) {
  struct Seen {
    const uint8_t* data = nullptr;
  } seen;
  // A capture-free lambda converts to the plain function pointer the constructor takes; only the
  // message callback and its cookie are given.
  TcpReassembly r([](int8_t, const TcpStreamData& d, void* c) { static_cast<Seen*>(c)->data = d.getData(); }, &seen);
  Frame f(test::tcp_frame({"10.0.0.1", 1}, {"10.0.0.2", 2}, 1, PA, "payload"));
  r.reassemblePacket(f.packet);
  // In-order data must point straight into the frame: 14 Ethernet + 20 IPv4 + 20 TCP header bytes,
  // so offset 54.
  EXPECT_EQ(seen.data, f.bytes.data() + 14 + 20 + 20);
}

TEST(TcpReassembly, PacketsThatCarryNoStream) {
  Recorder rec;
  TcpReassembly r(&Recorder::OnMessage, &rec, &Recorder::OnStart, &Recorder::OnEnd);
  rec.reassembly = &r;

  Bytes arp = test::ethernet(false);
  // Bytes 12 and 13 are the EtherType; 0x0806 is ARP.
  arp[12] = 0x08;
  arp[13] = 0x06;
  arp.resize(42, 0);
  Frame arpFrame(arp);
  EXPECT_EQ(r.reassemblePacket(arpFrame.packet), S::NonIpPacket);

  Bytes udp = test::ethernet(false);
  Bytes udpHdr(8, 0);
  // Source and destination ports sit in the low bytes of the big-endian fields; byte 5 is the low
  // byte of the UDP length, 8 for a bare header.
  udpHdr[1] = 53;
  udpHdr[3] = 53;
  udpHdr[5] = 8;
  // Protocol 17 is UDP and the IP payload is the 8-byte UDP header.
  Bytes ip = test::ipv4_header("10.0.0.1", "10.0.0.2", 17, 8);
  udp.insert(udp.end(), ip.begin(), ip.end());
  udp.insert(udp.end(), udpHdr.begin(), udpHdr.end());
  Frame udpFrame(udp);
  EXPECT_EQ(r.reassemblePacket(udpFrame.packet), S::NonTcpPacket);

  // Ethernet pads a bare ACK to 60 bytes; the padding is not stream data.
  Frame padded(test::tcp_frame({"10.0.0.1", 1}, {"10.0.0.2", 2}, 1, kAck, "", 60));
  // Sixty bytes is the minimum Ethernet frame without the frame check sequence, so the bare ACK is
  // padded.
  ASSERT_EQ(padded.bytes.size(), 60u);
  // A bare ACK still starts the connection; only data delivery is skipped.
  EXPECT_EQ(r.reassemblePacket(padded.packet), S::Ignore_PacketWithNoData);
  EXPECT_EQ(rec.events, std::vector<std::string>{"start 1>2"});
}

TEST(TcpReassembly, PurgeRemovesAtMostTheConfiguredNumber) {
  Recorder rec;
  // A two-second delay and at most three purges per call by default.
  TcpReassembly r(&Recorder::OnMessage, &rec, &Recorder::OnStart, &Recorder::OnEnd,
                  TcpReassemblyConfiguration(true, 2, 3));
  rec.reassembly = &r;
  g_now = 50;
  r.setClock(&fake_clock);
  for (uint16_t port = 1; port <= 5; ++port) {
    // Each port gives a separate connection, and the RST closes each at once at time 50.
    Frame f(test::tcp_frame({"10.0.0.1", port}, {"10.0.0.2", 80}, 1, kRst, ""));
    r.reassemblePacket(f.packet);
  }
  EXPECT_EQ(r.getConnectionInformation().size(), 5u);
  // No time has passed since the closes, so nothing is old enough to purge.
  EXPECT_EQ(r.purgeClosedConnections(), 0u) << "delay not over";
  g_now += 2;
  // Five are eligible, but the configured cap stops the purge at three.
  EXPECT_EQ(r.purgeClosedConnections(), 3u);
  EXPECT_EQ(r.getConnectionInformation().size(), 2u);
  // An explicit argument overrides the configured cap.
  EXPECT_EQ(r.purgeClosedConnections(1), 1u);
  EXPECT_EQ(r.purgeClosedConnections(), 1u);
  EXPECT_EQ(r.getConnectionInformation().size(), 0u);
}

TEST(TcpReassembly, KeepingConnectionInfoReportsPurgedConnectionsClosed) {
  Recorder rec;
  TcpReassembly r(&Recorder::OnMessage, &rec, &Recorder::OnStart, &Recorder::OnEnd,
                  TcpReassemblyConfiguration(false, 0));
  rec.reassembly = &r;
  Frame f(test::tcp_frame({"10.0.0.1", 1}, {"10.0.0.2", 80}, 1, kRst, ""));
  r.reassemblePacket(f.packet);
  EXPECT_EQ(r.purgeClosedConnections(), 1u);
  ASSERT_EQ(r.getConnectionInformation().size(), 1u);
  // The kept entry reports closed (0) rather than unknown (-1).
  EXPECT_EQ(r.isConnectionOpen(r.getConnectionInformation().begin()->second), 0);
}

// Header variants around the TCP payload: the payload must come out exact,
// whatever sits between the frame start and the TCP data.
TEST(TcpReassembly, PayloadBehindHeaderVariants) {
  const std::string payload = "GET /x HTTP/1.1\r\n\r\n";
  // Every row starts from the same IPv4 or IPv6 frame and must yield the same single start and
  // data events.
  auto plain = [&](const char* src, const char* dst) {
    return test::tcp_frame({src, 1000}, {dst, 80}, 1, PA, payload);
  };
  struct Row {
    const char* reason;
    Bytes frame;
  };
  std::vector<Row> rows;
  {
    Bytes f = plain("10.0.0.1", "10.0.0.2");
    Bytes tag = {0x81, 0x00, 0x00, 0x05};  // 802.1Q, VLAN 5, then the IPv4 EtherType
    // The tag goes in at offset 12, before the original EtherType, so the frame's EtherType
    // becomes 0x8100 and the original follows the tag.
    f.insert(f.begin() + 12, tag.begin(), tag.end());
    rows.push_back({"VLAN tag", f});
  }
  {
    Bytes f = plain("10.0.0.1", "10.0.0.2");
    f[14] = 0x46;  // IHL 6: one word of options (NOPs)
    Bytes opt = {1, 1, 1, 1};
    // Offset 34 is the end of the 20-byte IPv4 header, so the options sit between it and the TCP
    // header.
    f.insert(f.begin() + 34, opt.begin(), opt.end());
    // The IPv4 total length at offset 16 must grow by the inserted bytes.
    test::put16(f, 16, static_cast<uint16_t>(f.size() - 14));
    // The header checksum field is zeroed before being recomputed over the now 24-byte header.
    f[24] = f[25] = 0;
    test::put16(f, 24, test::checksum(f.data() + 14, 24));
    rows.push_back({"IPv4 options", f});
  }
  {
    Bytes f = plain("10.0.0.1", "10.0.0.2");
    // The data offset is the high nibble of byte 12 of the TCP header.
    f[14 + 20 + 12] = 8 << 4;  // data offset 8: 12 bytes of TCP options
    Bytes opt = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    // Offset 54 is the end of the 20-byte TCP header, so the options push the payload back by 12
    // bytes.
    f.insert(f.begin() + 54, opt.begin(), opt.end());
    test::put16(f, 16, static_cast<uint16_t>(f.size() - 14));
    f[24] = f[25] = 0;
    // The IPv4 header checksum covers the total length, so it is recomputed after the length
    // change.
    test::put16(f, 24, test::checksum(f.data() + 14, 20));
    rows.push_back({"TCP options", f});
  }
  {
    Bytes f = plain("fd00::1", "fd00::2");
    f[14 + 6] = 60;                        // destination options, then TCP
    Bytes opts = {6, 0, 1, 4, 0, 0, 0, 0};  // PadN
    // Offset 54 is the end of the 40-byte IPv6 header; the options header's first byte, 6, names
    // TCP as the next header, and length 0 means 8 bytes.
    f.insert(f.begin() + 54, opts.begin(), opts.end());
    // The IPv6 payload length at offset 18 counts every byte after the fixed header.
    test::put16(f, 18, static_cast<uint16_t>(f.size() - 54));
    rows.push_back({"IPv6 destination options", f});
  }
  {
    Bytes f = plain("10.0.0.1", "10.0.0.2");
    // The IP length fields are left unchanged, so the payload's end must come from them, not from
    // the frame length.
    f.resize(f.size() + 6, 0xEE);  // trailer bytes after the IP packet
    rows.push_back({"bytes after the IP packet", f});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    Recorder rec;
    // A fresh reassembly per row keeps one row's connection from affecting another.
    TcpReassembly r(&Recorder::OnMessage, &rec, &Recorder::OnStart, &Recorder::OnEnd);
    rec.reassembly = &r;
    Frame f(row.frame);
    EXPECT_EQ(r.reassemblePacket(f.packet), S::TcpMessageHandled);
    // Exactly one start and the full payload in one piece; any extra bytes would change the data
    // line.
    EXPECT_EQ(rec.events, (std::vector<std::string>{"start 1000>80", "data 0 " + payload}));
  }
}

}  // namespace
}  // namespace quarlin::net
