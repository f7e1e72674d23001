// What the flow manager reports: the spans "Http", "reassembly" and "parse"
// with their parents, the record's events for the manager's own steps, and
// the recording points of the parser instruments.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "flow_frames.h"
#include "http/http_flows_manager.h"
#include "http/http_flows_manager_impl.h"
#include "http/parser_telemetry.h"
#include "otel/telemetry_testing.h"

namespace quarlin {
namespace {

using Http = HttpFlowsManager::Http;
using testing::Conversation;
using testing::kRst;

// Instruments that remember what was recorded, with the manager attribute.
struct Recording {
  // The value as recorded, and the manager attribute it came with.
  int64_t value;
  std::string manager;
};

// Scans all attributes; the last manager attribute wins, and the result is empty if there is none.
std::string manager_of(otel::KeyValueSpan attributes) {
  std::string name;
  for (const auto& [key, value] : attributes) {
    if (key == kHttpManagerAttribute) name = std::string(value.AsString());
  }
  return name;
}

// Appends each Add call to a vector the fixture owns; the counter does not own it.
class FakeCounter : public otel::Counter<uint64_t> {
 public:
  explicit FakeCounter(std::vector<Recording>* out) : out(out) {}
  void Add(uint64_t v, otel::KeyValueSpan attributes) noexcept override {
    out->push_back({static_cast<int64_t>(v), manager_of(attributes)});
  }

 private:
  std::vector<Recording>* out;
};

class FakeGauge : public otel::Gauge<int64_t> {
 public:
  explicit FakeGauge(std::vector<Recording>* out) : out(out) {}
  void Record(int64_t v, otel::KeyValueSpan attributes) noexcept override {
    out->push_back({v, manager_of(attributes)});
  }

 private:
  std::vector<Recording>* out;
};

// Installs fake instruments in place of the global ones and builds the manager after them, so
// every recording the manager makes, including those during its destruction, goes into the vectors
// below; the destructor resets the manager before restoring the originals.
class FlowsTelemetryTest : public ::testing::Test {
 protected:
  FlowsTelemetryTest() {
    savedReassembled = std::move(reassembledFramesCounter);
    savedHttp = std::move(httpFramesCounter);
    savedGauge = std::move(activeSessionsGauge);
    reassembledFramesCounter = std::make_unique<FakeCounter>(&reassembled);
    httpFramesCounter = std::make_unique<FakeCounter>(&httpFrames);
    activeSessionsGauge = std::make_unique<FakeGauge>(&sessions);
    manager = std::make_unique<HttpFlowsManager>();
    name = manager->Impl()->name;
    // The handler returns handlerResult, a default-constructed Error until a test sets it.
    manager->SetHandler([this](const Http&) { return handlerResult; });
  }
  ~FlowsTelemetryTest() override {
    manager.reset();
    reassembledFramesCounter = std::move(savedReassembled);
    httpFramesCounter = std::move(savedHttp);
    activeSessionsGauge = std::move(savedGauge);
  }

  void Feed(const std::unique_ptr<testing::Frame>& f, uint32_t key = 0) {
    (void)manager->OnPacket(f->get(), key);
  }

  // Collects the finished spans for the test to inspect.
  ScopedTestTracer spans;
  std::vector<Recording> reassembled, httpFrames, sessions;
  std::unique_ptr<otel::Counter<uint64_t>> savedReassembled, savedHttp;
  std::unique_ptr<otel::Gauge<int64_t>> savedGauge;
  std::unique_ptr<HttpFlowsManager> manager;
  std::string name;
  Error handlerResult;
};

int64_t sum(const std::vector<Recording>& r) {
  int64_t total = 0;
  for (const auto& x : r) total += x.value;
  return total;
}

TEST_F(FlowsTelemetryTest, OneExchangeMakesOneTraceRootedAtItsFlow) {
  EXPECT_EQ(name.rfind("0x", 0), 0u) << name;
  Conversation c;
  Feed(c.Client("GET /a HTTP/1.1\r\nHost: x\r\n\r\n"));
  Feed(c.Server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  manager.reset();  // the flow's record, and with it the span "Http", goes

  // The Http span has no parent and carries the manager name and the session's end points.
  auto http = spans.data->GetSpans("Http");
  ASSERT_EQ(http.size(), 1u);
  const auto& root = *http[0];
  EXPECT_FALSE(root.parentSpanId.IsValid());
  EXPECT_EQ(std::get<std::string>(*root.attributes.Find("manager")), name);
  EXPECT_EQ(std::get<std::string>(*root.attributes.Find("session")), "10.9.0.1:41000->10.9.0.2:80");
  // Each size is the byte count of the segment fed: 17 + 9 + 2 = 28 for the request, and 38 for
  // the response head plus its 2-byte body, giving 40.
  EXPECT_EQ(root.EventNames(), (std::vector<std::string>{
                                   "REQ_HEADER_COMPLETE<-UNKNOWN: size: 28",
                                   "REQ_BODY_COMPLETE<-REQ_HEADER_COMPLETE: request complete",
                                   "RESP_HEADER_COMPLETE<-REQ_BODY_COMPLETE: size: 40",
                                   "RESP_BODY_COMPLETE<-RESP_HEADER_COMPLETE: complete by content-length",
                                   "CLEAR: RESP_BODY_COMPLETE state after parse",
                               }));

  auto reassembly = spans.data->GetSpans("reassembly");
  // Both reassembly spans are children of the Http span in the same trace and carry no events.
  ASSERT_EQ(reassembly.size(), 2u) << "one per block";
  for (const auto& s : reassembly) {
    EXPECT_TRUE(s->parentSpanId == root.context.span_id());
    EXPECT_TRUE(s->context.trace_id() == root.context.trace_id());
    EXPECT_TRUE(s->events.empty());
  }
  auto parse = spans.data->GetSpans("parse");
  // The response segment's block gives two parse spans, one for its head and one for its body.
  ASSERT_EQ(parse.size(), 3u) << "request head; response head; response body";
  EXPECT_TRUE(parse[0]->parentSpanId == reassembly[0]->context.span_id());
  EXPECT_TRUE(parse[1]->parentSpanId == reassembly[1]->context.span_id());
  EXPECT_TRUE(parse[2]->parentSpanId == reassembly[1]->context.span_id());

  EXPECT_EQ(reassembled.size(), 2u);
  // The gauge is recorded twice, each time with one active session.
  EXPECT_EQ(sum(httpFrames), 4) << "three steps and one more for the completed exchange";
  ASSERT_EQ(sessions.size(), 2u);
  for (const auto& r : reassembled) EXPECT_EQ(r.manager, name);
  for (const auto& r : httpFrames) EXPECT_EQ(r.manager, name);
  for (const auto& r : sessions) {
    EXPECT_EQ(r.value, 1);
    EXPECT_EQ(r.manager, name);
  }
}

TEST_F(FlowsTelemetryTest, ClientSpeakingAgainDeliversAndLeavesItsEvents) {
  // The handler now fails, and that failure must appear as an event rather than stop the flow.
  handlerResult = make_error("no broker");
  Conversation c;
  Feed(c.Client("GET /a HTTP/1.1\r\n\r\n"));
  // No Content-Length, so the response body has no end and the exchange waits in
  // RESP_HEADER_COMPLETE.
  Feed(c.Server("HTTP/1.1 200 OK\r\n\r\nstream"));
  Feed(c.Client("GET /b HTTP/1.1\r\n"));  // delivers /a; its head stays in tmpbuf
  Feed(c.Server("HTTP/1.1 200 OK\r\n\r\n"));  // drops the unfinished head
  manager.reset();
  auto http = spans.data->GetSpans("Http");
  ASSERT_EQ(http.size(), 1u);
  const std::vector<std::string> events = http[0]->EventNames();
  const std::vector<std::string> expected = {
      "REQ_HEADER_COMPLETE<-UNKNOWN: size: 19",
      "REQ_BODY_COMPLETE<-REQ_HEADER_COMPLETE: request complete",
      "RESP_HEADER_COMPLETE<-REQ_BODY_COMPLETE: size: 25",
      "HANDLER_ERROR: no broker",
      "CLEAR: direction change",
      "UNKNOWN<-UNKNOWN: direction changed",
      "DROP_BUFFER: unexpected direction change",
  };
  // The two events after the listed ones begin a new exchange whose request was missed and are
  // checked one by one; 19 is the size of the second response segment.
  ASSERT_EQ(events.size(), expected.size() + 2);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(events[i], expected[i]);
  // The unfinished head was dropped, so the response's request is missed.
  EXPECT_EQ(events[7].rfind("REQ_BODY_COMPLETE<-UNKNOWN: request missed, forcing REQ_BODY_COMPLETE state ", 0), 0u);
  EXPECT_EQ(events[8], "RESP_HEADER_COMPLETE<-REQ_BODY_COMPLETE: size: 19");
  // The record's last state is RESP_HEADER_COMPLETE, and the handler error leaves the span's
  // status description empty.
  EXPECT_EQ(std::get<std::string>(*http[0]->attributes.Find("state")), "RESP_HEADER_COMPLETE");
  EXPECT_EQ(http[0]->statusDescription, "");
  EXPECT_EQ(sum(httpFrames), 5) << "one per step (1 + 2 + 1 + 1); none for a delivery by direction change";
}

TEST_F(FlowsTelemetryTest, CleanupRecordsTheGaugeOnlyWhenItsPassRuns) {
  Conversation c;
  Feed(c.Client("GET /a HTTP/1.1\r\n\r\n"));
  sessions.clear();
  // A lastCleanup of 0 puts the last pass far in the past, so the next Cleanup call runs a full
  // pass.
  manager->Impl()->lastCleanup = 0;
  (void)manager->Cleanup();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].value, 1) << "the flow is not idle yet";
  (void)manager->Cleanup();
  EXPECT_EQ(sessions.size(), 1u) << "within the period the call returns at once";
}

// Fed under a key that is not the connection's, the flow cannot be found
// for bytes released without a packet: they count as reassembled frames
// and nothing else.
TEST_F(FlowsTelemetryTest, BlockWithoutFlowCountsOnlyAsReassembledFrame) {
  Conversation c;
  Feed(c.Client("GET /a HTTP/1.1\r\n\r\n"));
  c.LoseClient(4);
  Feed(c.Client("GET /b HTTP/1.1\r\n\r\n"));  // kept behind a gap
  // The flow record is gone while the reassembly still keeps its bytes.
  manager->Impl()->flows.clear();
  const size_t spansBefore = spans.data->GetSpans("reassembly").size();
  const size_t reassembledBefore = reassembled.size();
  const size_t sessionsBefore = sessions.size();
  ::testing::internal::CaptureStderr();
  manager.reset();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("attempt to process tcp message without active flow"), std::string::npos) << log;
  EXPECT_EQ(reassembled.size(), reassembledBefore + 1);
  EXPECT_EQ(sessions.size(), sessionsBefore);
  EXPECT_EQ(spans.data->GetSpans("reassembly").size(), spansBefore);
}

}  // namespace
}  // namespace quarlin
