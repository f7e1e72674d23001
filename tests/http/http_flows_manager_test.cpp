// The flow manager on crafted connections: which packets open a flow, when an
// exchange is delivered (response end, client speaking again, connection end,
// idle clean-up, destruction) and when it is not (reset records, INTERRUPTED),
// tmpbuf at its limit, equal ports, pipelined exchanges, and the direction of
// bytes the reassembly releases behind another packet or with no packet.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "flow_frames.h"
#include "http/http_filters.h"
#include "http/http_flows_manager.h"
#include "http/http_flows_manager_impl.h"

namespace quarlin {
namespace {

using Http = HttpFlowsManager::Http;
using testing::Conversation;
using testing::kAck;
using testing::kFin;
using testing::kRst;
using testing::kSyn;

std::string text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// The manager's clock, stepped by the tests.
int64_t fakeNow = 0;
int64_t fake_clock() { return fakeNow; }

constexpr int64_t kSecond = 1'000'000'000;

class FlowsManagerTest : public ::testing::Test {
 protected:
  FlowsManagerTest() {
    manager = std::make_unique<HttpFlowsManager>();
    manager->SetHandler([this](const Http& r) {
      Http copy = r;
      copy.span.reset();
      delivered.push_back(std::move(copy));
      return handlerResult;
    });
  }

  // The manager's last deliveries need the members below.
  ~FlowsManagerTest() override { manager.reset(); }

  HttpFlowsManager::HttpFlowsManagerImpl& impl() { return *manager->Impl(); }
  void Feed(const std::unique_ptr<testing::Frame>& f) { (void)manager->OnPacket(f->get(), 0); }
  void Destroy() { manager.reset(); }

  std::unique_ptr<HttpFlowsManager> manager;
  std::vector<Http> delivered;
  Error handlerResult;
};

constexpr const char* kGetA = "GET /a HTTP/1.1\r\nHost: x\r\n\r\n";
constexpr const char* kGetB = "GET /b HTTP/1.1\r\nHost: x\r\n\r\n";
constexpr const char* kOkHello = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";

TEST_F(FlowsManagerTest, OnlyAnHttpPacketOpensAFlow) {
  Conversation c;
  struct Row {
    std::unique_ptr<testing::Frame> frame;
    const char* why;
  };
  Row rows[] = {
      {c.Client("", kSyn), "a SYN carries no HTTP"},
      {c.Server("", kSyn | kAck), "nor does the SYN-ACK"},
      {c.Client("", kAck), "a bare ACK"},
      {c.Client(std::string("\x16\x03\x01\x00\x05", 5)), "payload on port 80 that is not HTTP"},
  };
  for (const Row& row : rows) {
    Feed(row.frame);
    EXPECT_TRUE(impl().flows.empty()) << row.why;
  }
  EXPECT_TRUE(impl().reassembly.getConnectionInformation().empty()) << "nothing reached the reassembly";
  Feed(c.Client(kGetA));
  ASSERT_EQ(impl().flows.size(), 1u);
  const Http& r = impl().flows.begin()->second;
  EXPECT_EQ(r.uri, "/a");
  EXPECT_EQ(r.requestCounters.packets, 1u);
  EXPECT_EQ(r.requestCounters.messages, 1u);
  EXPECT_EQ(r.requestCounters.bytes, std::string(kGetA).size());
  EXPECT_EQ(impl().current, nullptr);
  EXPECT_EQ(impl().currentPacket, nullptr);
}

TEST_F(FlowsManagerTest, CompletedExchangeIsDeliveredOnceAndItsResetRecordIsErasedSilently) {
  Conversation c;
  Feed(c.Client(kGetA));
  Feed(c.Server(kOkHello));
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].uri, "/a");
  EXPECT_EQ(text(delivered[0].responseBody), "hello");
  EXPECT_EQ(delivered[0].state, Http::RESP_BODY_COMPLETE);
  ASSERT_EQ(impl().flows.size(), 1u);
  EXPECT_EQ(impl().flows.begin()->second.state, Http::UNKNOWN);
  Feed(c.Client("", kFin | kAck));
  Feed(c.Server("", kFin | kAck));
  EXPECT_TRUE(impl().flows.empty());
  EXPECT_EQ(delivered.size(), 1u);

  // The same at destruction: a reset record has nothing to deliver.
  Conversation d("10.9.0.3");
  Feed(d.Client(kGetA));
  Feed(d.Server(kOkHello));
  Destroy();
  EXPECT_EQ(delivered.size(), 2u);
}

TEST_F(FlowsManagerTest, InterruptedExchangeIsNeverDelivered) {
  const std::vector<std::string> saved = skipHeaders;
  skipHeaders = {"X-Drop: yes"};
  Conversation c;
  Feed(c.Client("GET /a HTTP/1.1\r\nX-Drop: yes\r\n\r\n"));
  ASSERT_EQ(impl().flows.size(), 1u);
  EXPECT_EQ(impl().flows.begin()->second.state, Http::INTERRUPTED);
  Feed(c.Server(kOkHello));
  EXPECT_TRUE(delivered.empty());
  EXPECT_EQ(impl().flows.begin()->second.state, Http::UNKNOWN)
      << "the dropped exchange ends with its response";
  Feed(c.Client(kGetB));
  Feed(c.Server(kOkHello));
  ASSERT_EQ(delivered.size(), 1u) << "the next exchange on the connection is a fresh record";
  EXPECT_EQ(delivered[0].uri, "/b");
  EXPECT_EQ(text(delivered[0].responseBody), "hello");
  Feed(c.Client("GET /a HTTP/1.1\r\nX-Drop: yes\r\n\r\n"));
  Feed(c.Client("", kRst));
  EXPECT_TRUE(impl().flows.empty());
  EXPECT_EQ(delivered.size(), 1u) << "an interrupted exchange is not delivered at the end";

  Conversation d("10.9.0.3");
  Feed(d.Client("GET /a HTTP/1.1\r\nX-Drop: yes\r\n\r\n"));
  Destroy();
  EXPECT_EQ(delivered.size(), 1u);
  skipHeaders = saved;
}

TEST_F(FlowsManagerTest, WithoutHandlerFlowsStillComeAndGo) {
  manager->SetHandler(HttpFlowsManager::Handler());
  Conversation c;
  Feed(c.Client(kGetA));
  Feed(c.Server(kOkHello));
  Feed(c.Client(kGetB));
  EXPECT_EQ(impl().flows.begin()->second.uri, "/b");
  Feed(c.Client("", kRst));
  EXPECT_TRUE(impl().flows.empty());
  Conversation d("10.9.0.3");
  Feed(d.Client(kGetA));
  impl().clock = &fake_clock;
  fakeNow = impl().flows.begin()->second.lastSeen + 30 * kSecond;
  impl().lastCleanup = fakeNow - kSecond;
  (void)manager->Cleanup();
  EXPECT_TRUE(impl().flows.empty());
  Destroy();
  EXPECT_TRUE(delivered.empty());
}

TEST_F(FlowsManagerTest, ResponseWithoutLengthIsDeliveredByTheNextRequest) {
  Conversation c;
  Feed(c.Client(kGetA));
  Feed(c.Server("HTTP/1.1 200 OK\r\nServer: s\r\n\r\npart one, "));
  Feed(c.Server("part two"));
  EXPECT_TRUE(delivered.empty());
  Feed(c.Client(kGetB));
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].uri, "/a");
  EXPECT_EQ(delivered[0].state, Http::RESP_HEADER_COMPLETE);
  EXPECT_EQ(text(delivered[0].responseBody), "part one, part two");
  EXPECT_EQ(delivered[0].responseCounters.messages, 2u);
  const Http& next = impl().flows.begin()->second;
  EXPECT_EQ(next.uri, "/b") << "the request that delivered starts the next exchange";
  EXPECT_EQ(next.state, Http::REQ_BODY_COMPLETE) << "a GET without a body is complete at its head";
  EXPECT_EQ(next.requestCounters.messages, 0u) << "the block was counted before the reset zeroed the counters";
}

// Pipelining: the second request waits behind the first, and one server
// block completes both exchanges, each with its own request.
TEST_F(FlowsManagerTest, TwoExchangesInOneBlock) {
  Conversation c;
  Feed(c.Client(std::string(kGetA) + kGetB));
  Feed(c.Server(std::string(kOkHello) + "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!"));
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0].uri, "/a");
  EXPECT_EQ(text(delivered[0].requestBody), "");
  EXPECT_EQ(delivered[0].httpStatusCode, 200);
  EXPECT_EQ(text(delivered[0].responseBody), "hello");
  EXPECT_EQ(delivered[1].method, 0) << "GET";
  EXPECT_EQ(delivered[1].uri, "/b");
  EXPECT_EQ(delivered[1].httpStatusCode, 404);
  EXPECT_EQ(text(delivered[1].responseBody), "no!");
  EXPECT_NE(delivered[0].IdText(), delivered[1].IdText());
}

// After a reset, a response whose request was never seen is delivered with
// method unknown and request time 0, not lost.
TEST_F(FlowsManagerTest, ResponseWithoutRequestAfterResetIsDeliveredAsMissed) {
  Conversation c;
  Feed(c.Client(kGetA));
  Feed(c.Server(kOkHello));
  ASSERT_EQ(delivered.size(), 1u);
  c.LoseClient(std::string(kGetB).size());
  Feed(c.Server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[1].method, 10);
  EXPECT_EQ(delivered[1].reqTime, 0);
  EXPECT_EQ(text(delivered[1].responseBody), "ok");
  const Http& r = impl().flows.begin()->second;
  EXPECT_EQ(r.state, Http::UNKNOWN) << "reset all the same";
  Feed(c.Client(kGetB));
  Feed(c.Server(kOkHello));
  ASSERT_EQ(delivered.size(), 3u);
  EXPECT_EQ(delivered[2].uri, "/b");
}

// With equal ports the port cannot tell the sides apart: the request's own
// framing ends it, so what follows is the response.
TEST_F(FlowsManagerTest, EqualPortsAreToldApartByTheFraming) {
  Conversation c("10.9.0.1", 8080, "10.9.0.2", 8080);
  Feed(c.Client(kGetA));
  Feed(c.Server(kOkHello));
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].uri, "/a");
  EXPECT_EQ(delivered[0].httpStatusCode, 200);
  EXPECT_EQ(text(delivered[0].requestBody), "");
  EXPECT_EQ(text(delivered[0].responseBody), "hello");
  Feed(c.Client("", kFin | kAck));
  Feed(c.Server("", kFin | kAck));
  EXPECT_EQ(delivered.size(), 1u);
}

TEST_F(FlowsManagerTest, HeaderBlockSplitOverThreeBlocksCollectsInTmpbuf) {
  Conversation c;
  Feed(c.Client("GET /split HTTP/1.1\r\n"));
  Feed(c.Client("Host: x\r\n"));
  Http& r = impl().flows.begin()->second;
  EXPECT_EQ(text(r.tmpbuf.data), "GET /split HTTP/1.1\r\nHost: x\r\n");
  EXPECT_EQ(r.state, Http::UNKNOWN);
  Feed(c.Client("Content-Length: 4\r\n\r\nbody"));
  EXPECT_TRUE(r.tmpbuf.empty());
  EXPECT_EQ(r.uri, "/split");
  EXPECT_EQ(r.requestHeaders, (Http::HeaderFields{{"Host", "x"}, {"Content-Length", "4"}}));
  EXPECT_EQ(text(r.requestBody), "body");
}

// A step over tmpbuf consumes the response head and a chunk, and stops in
// the next chunk-size line: that rest, already in tmpbuf's storage, is moved
// to the front of the same buffer.
TEST_F(FlowsManagerTest, LeftoverInsideTmpbufMovesToItsFront) {
  Conversation c;
  Feed(c.Client(kGetA));
  Feed(c.Server("HTTP/1.1 200 OK\r\nTransfer-Enc"));
  Http& r = impl().flows.begin()->second;
  r.tmpbuf.data.reserve(4096);
  const uint8_t* storage = r.tmpbuf.data.data();
  Feed(c.Server("oding: chunked\r\n\r\n5\r\nhello\r\n3"));
  EXPECT_EQ(r.state, Http::RESP_HEADER_COMPLETE);
  EXPECT_EQ(text(r.tmpbuf.data), "\r\n3") << "the chunk's line end and the cut size line";
  EXPECT_EQ(r.tmpbuf.data.data(), storage) << "moved within its own storage";
  Feed(c.Server("\r\nabc\r\n0\r\n\r\n"));
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(text(delivered[0].responseBody), "helloabc");
  EXPECT_EQ(delivered[0].state, Http::RESP_BODY_COMPLETE);
}

TEST_F(FlowsManagerTest, TmpbufTakesBlocksUpToItsLimit) {
  Conversation c;
  Feed(c.Client("GET /big HTTP/1.1\r\n"));
  Http& r = impl().flows.begin()->second;
  // 104,857,590 bytes of an unfinished head, without allocating a second copy.
  r.tmpbuf.data.assign(104857590, 'x');
  Feed(c.Client("0123456789"));
  EXPECT_EQ(r.tmpbuf.size(), 104857600u) << "exactly at the limit is accepted";
  EXPECT_EQ(r.state, Http::UNKNOWN);

  r.tmpbuf.data.resize(104857590);
  ::testing::internal::CaptureStderr();
  Feed(c.Client("0123456789A"));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("http tmpbuf overflow"), std::string::npos) << log;
  EXPECT_EQ(r.state, Http::INTERRUPTED);
  EXPECT_TRUE(r.tmpbuf.empty());
  r.tmpbuf.data.shrink_to_fit();
}

TEST_F(FlowsManagerTest, CleanupRunsOncePerSecondAndTakesFlowsIdleForExactly30s) {
  impl().clock = &fake_clock;
  fakeNow = 1000 * kSecond;
  Conversation a("10.9.0.1"), b("10.9.0.3");
  Feed(a.Client(kGetA));
  fakeNow += 1;
  Feed(b.Client(kGetB));
  impl().lastCleanup = fakeNow - 30 * kSecond;

  fakeNow = 1030 * kSecond;  // a: exactly 30 s idle; b: 1 ns short of it
  (void)manager->Cleanup();
  ASSERT_EQ(delivered.size(), 1u) << "an idle flow with an open connection is delivered";
  EXPECT_EQ(delivered[0].uri, "/a");
  EXPECT_EQ(delivered[0].state, Http::REQ_BODY_COMPLETE);
  ASSERT_EQ(impl().flows.size(), 1u);
  EXPECT_EQ(impl().flows.begin()->second.uri, "/b");
  EXPECT_EQ(impl().lastCleanup, 1030 * kSecond);

  fakeNow = 1030 * kSecond + kSecond - 1;  // b is idle now, but the period has not passed
  (void)manager->Cleanup();
  EXPECT_EQ(impl().flows.size(), 1u);
  fakeNow = 1031 * kSecond;
  (void)manager->Cleanup();
  EXPECT_TRUE(impl().flows.empty());
  EXPECT_EQ(delivered.size(), 2u);
}

TEST_F(FlowsManagerTest, IdleFlowWithoutOpenConnectionIsErasedWithoutDelivery) {
  impl().clock = &fake_clock;
  fakeNow = 1000 * kSecond;
  // A flow whose connection the reassembly closed: after the close, a late
  // retransmission of the request opens a flow while the closed connection
  // ignores its bytes (a new connection on the key would replace it).
  Conversation c;
  Feed(c.Client(kGetA));
  Feed(c.Client("", kRst));
  ASSERT_EQ(delivered.size(), 1u);
  Conversation retransmit;
  Feed(retransmit.Client(kGetA));
  ASSERT_EQ(impl().flows.size(), 1u);
  EXPECT_EQ(impl().flows.begin()->second.uri, "") << "the closed connection parsed nothing";
  // A flow the reassembly never heard of.
  impl().flows.emplace(12345u, Http()).first->second.lastSeen = fakeNow;
  impl().flows.at(12345u).reqTime = 1;

  fakeNow += 30 * kSecond;
  impl().lastCleanup = 0;
  (void)manager->Cleanup();
  EXPECT_TRUE(impl().flows.empty());
  EXPECT_EQ(delivered.size(), 1u);
}

// The reassembly hands kept client bytes over when the server sends. They
// are the client's (side 0), not the sending packet's: the request is parsed
// as a request and the response that follows as the response.
TEST_F(FlowsManagerTest, KeptBytesReleasedBehindTheOtherSideKeepTheirDirection) {
  Conversation c;
  Feed(c.Client(kGetA));
  Feed(c.Server(kOkHello));
  ASSERT_EQ(delivered.size(), 1u);
  const std::string head = "GET /b HTTP/1.1\r\n";
  c.LoseClient(head.size());
  Feed(c.Client("Host: x\r\n\r\n"));  // kept: it lies after a gap
  EXPECT_EQ(impl().flows.begin()->second.requestCounters.messages, 0u);
  Feed(c.Server("HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok"));
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[1].httpStatusCode, 201);
  EXPECT_EQ(text(delivered[1].responseBody), "ok");
  EXPECT_EQ(delivered[1].requestCounters.missingBytes, head.size());
  EXPECT_NE(delivered[1].method, 10) << "the request was seen, not missed";
}

// A sender that never fills its gap cannot make one side keep segments
// without bound: at 8192 kept segments the reassembly delivers what it holds,
// reporting the gap as missing bytes.
TEST_F(FlowsManagerTest, KeptSegmentsOfOneSideAreBounded) {
  Conversation c;
  Feed(c.Client("POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n"));
  c.LoseClient(10);
  const std::string chunk(100, 'b');
  for (int i = 0; i < 8191; ++i) Feed(c.Client(chunk));
  const Http& record = impl().flows.begin()->second;
  EXPECT_EQ(record.requestCounters.missingBytes, 0u) << "below the bound the segments wait for the gap";
  EXPECT_EQ(record.requestBody.size(), 0u);
  Feed(c.Client(chunk));
  EXPECT_EQ(record.requestCounters.missingBytes, 10u);
  EXPECT_EQ(record.requestBody.size(), 8192u * 100u);
}

// Kept bytes of the fed packet's own side are parsed with that packet: a
// second pipelined response in them is paired with the queued request.
TEST_F(FlowsManagerTest, KeptBytesOfTheFedPacketsSideAreParsedWithIt) {
  Conversation c;
  Feed(c.Client(kGetA));
  Feed(c.Server(kOkHello));
  ASSERT_EQ(delivered.size(), 1u);
  Feed(c.Client(std::string(kGetB) + kGetA));  // pipelined: /a waits behind /b
  const std::string statusLine = "HTTP/1.1 200 OK\r\n";
  const uint32_t gap = c.ServerSeq();
  c.LoseServer(statusLine.size());
  auto rest = c.Server(std::string("Content-Length: 2\r\n\r\nok") +
                       "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!");
  c.SetServerSeq(gap);
  auto head = c.Server(statusLine);
  Feed(rest);  // kept: it lies after the missing status line
  EXPECT_EQ(delivered.size(), 1u);
  Feed(head);  // fills the gap; the kept bytes follow it
  ASSERT_EQ(delivered.size(), 3u);
  EXPECT_EQ(delivered[1].uri, "/b");
  EXPECT_EQ(text(delivered[1].responseBody), "ok");
  EXPECT_EQ(delivered[2].uri, "/a") << "the queued request";
  EXPECT_EQ(delivered[2].httpStatusCode, 404);
  EXPECT_EQ(text(delivered[2].responseBody), "no!");
}

// An idle close releases kept bytes while no packet is fed: the side index
// tells the client's bytes from the server's.
TEST_F(FlowsManagerTest, BytesReleasedWithoutAPacketTakeTheirSide) {
  impl().clock = &fake_clock;
  fakeNow = 1000 * kSecond;
  Conversation c;
  Feed(c.Client(kGetA));
  Feed(c.Server("HTTP/1.1 200 OK\r\n\r\nstream"));
  c.LoseClient(3);
  Feed(c.Client(kGetB));  // kept behind a 3-byte gap
  EXPECT_TRUE(delivered.empty());
  fakeNow += 30 * kSecond;
  impl().lastCleanup = 0;
  (void)manager->Cleanup();
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0].uri, "/a") << "the client spoke again: the open response is delivered";
  EXPECT_EQ(text(delivered[0].responseBody), "stream");
  EXPECT_EQ(delivered[1].uri, "/b") << "then the connection end delivers the new request";
  EXPECT_EQ(delivered[0].responseCounters.missingBytes, 3u)
      << "counted on the open exchange (server side past the response head), before its reset";
  EXPECT_TRUE(impl().flows.empty());
}

TEST_F(FlowsManagerTest, HandlerErrorsAreReportedAndNotRetried) {
  handlerResult = make_error("broker down");
  Conversation c;
  Feed(c.Client(kGetA));
  Feed(c.Server(kOkHello));
  EXPECT_EQ(delivered.size(), 1u);
  Feed(c.Client(kGetB));
  ::testing::internal::CaptureStderr();
  Feed(c.Client("", kRst));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("handler returned error: broker down"), std::string::npos) << log;
  EXPECT_EQ(delivered.size(), 2u);
  EXPECT_TRUE(impl().flows.empty());
}

}  // namespace
}  // namespace quarlin
