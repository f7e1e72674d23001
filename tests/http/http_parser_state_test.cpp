// Transitions of the parser state machine with their reason texts, the
// record's state events and status, and the span "parse", checked through
// the in-memory span exporter.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "http/hex_dump.h"
#include "http/http_request_layer.h"
#include "http/http_response_layer.h"
#include "net/packet.h"
#include "otel/telemetry_testing.h"
#include "parser_driver.h"

namespace quarlin {
namespace {

using Http = HttpFlowsManager::Http;
using testing::ParserDriver;
using testing::text;

// Flattens one parse_http result into plain values so table rows can compare it directly. A
// need-more-data result and an error both leave consumed at zero.
struct StepOutcome {
  std::string error;    // empty: the step returned a position
  size_t consumed = 0;  // bytes up to that position
};

// Runs one parse_http step on the driver's record, handler, content-type keep list and header skip
// list. The record's own span is the parent. Without a packet the step works on the given bytes
// alone.
StepOutcome step(ParserDriver& d, std::string_view bytes, net::Packet* packet = nullptr) {
  const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data());
  ParseResult r = parse_http(d.record.span, d.record, packet, begin, begin + bytes.size(), d.handler,
                             d.keepContentTypes, d.skipHeaders);
  // Tested before the error branch, so a request for more data is reported under its own fixed
  // text and not through Text().
  if (needs_more_data(r)) return {"not enough data", 0};
  if (r.index() == 0) return {std::get<0>(r).Text(), 0};
  // The step returns the position where it stopped, which can be short of the end. For "GET /a
  // HTTP/1.1\r\nHost: x\r\n\r\nBODY" it stops after the 28-byte head, so consumed is 28 and BODY
  // is left.
  return {"", static_cast<size_t>(std::get<1>(r) - begin)};
}

// Each test owns one tracer and one driver. EndAndGetEvents reads back what the record's span
// "Http" collected.
class ParseStateTest : public ::testing::Test {
 protected:
  // Ends the record's span "Http" (by destroying the record and its copies)
  // and returns its event names.
  std::vector<std::string> EndAndGetEvents() {
    // Destroying the driver destroys the record, which ends its span so the exporter can see it.
    driver.reset();
    auto spans = tracer.data->GetSpans("Http");
    // Clearing the exported spans lets the next table row read only the span it produced itself.
    tracer.data->Clear();
    if (spans.empty()) return {};
    // The "state" attribute is read as a string. std::get throws if it was stored as another type.
    const auto* state = spans.back()->attributes.Find("state");
    lastStatus = state ? std::get<std::string>(*state) : "";
    lastMessage = spans.back()->statusDescription;
    lastCode = spans.back()->statusCode;
    // The last exported "Http" span is taken, which is the one belonging to the driver just
    // destroyed.
    return spans.back()->EventNames();
  }

  ScopedTestTracer tracer;  // before any record, so that their spans record
  std::unique_ptr<ParserDriver> driver = std::make_unique<ParserDriver>();
  std::string lastStatus;   // the span's "state" attribute
  std::string lastMessage;  // its status message, empty with Ok
  otel::StatusCode lastCode = otel::StatusCode::kUnset;
};

// A request with no body. Feeding it and then an empty server block leaves the record in
// REQ_BODY_COMPLETE, as the rows' stateBefore checks.
const char kRequest[] = "GET / HTTP/1.1\r\n\r\n";

// One step under test. The row sets the driver's filters, feeds the setup blocks, checks the state
// they reach, then runs one step and compares the state, the last event and the count consumed.
struct Row {
  const char* why;
  std::vector<std::string> keep;
  std::vector<std::string> skip;
  std::vector<std::pair<bool, std::string>> before;  // blocks fed first (from client?)
  Http::State stateBefore;                           // check of the setup
  std::string bytes;                                 // the step under test
  Http::State stateAfter;
  std::string lastEvent;
  size_t consumed;
};

TEST_F(ParseStateTest, EveryTransitionOfTheStepHasItsReason) {
  // A 38-byte head. In "response head done" the step gets the head plus "ab", 40 bytes, which the
  // event reports as "size: 40", yet the step consumes only 38.
  const std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n";
  // Used to put the record into chunked body parsing before the step, so that the row tests only
  // the end of the chunks.
  const std::string chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // A step's consumed count can stop short of the bytes handed over. In the third row the body
  // needs 4 bytes and "BO" came first, so of "DYGET" only 2 are taken. With Content-Length 3 and
  // "ab" already fed, only "c" of "cdNEXT" is taken.
  const std::vector<Row> rows = {
      {"request head done; the count is of all bytes handed over", {}, {}, {}, Http::UNKNOWN,
       "GET /a HTTP/1.1\r\nHost: x\r\n\r\nBODY", Http::REQ_BODY_COMPLETE,
       "REQ_BODY_COMPLETE<-REQ_HEADER_COMPLETE: request complete", 28},
      {"request head with a body to come", {}, {}, {}, Http::UNKNOWN,
       "POST /a HTTP/1.1\r\nContent-Length: 4\r\n\r\nBO", Http::REQ_HEADER_COMPLETE,
       "REQ_HEADER_COMPLETE<-UNKNOWN: size: 41", 39},
      {"request body reaches its content length", {}, {},
       {{true, "POST /a HTTP/1.1\r\nContent-Length: 4\r\n\r\nBO"}}, Http::REQ_HEADER_COMPLETE,
       "DYGET", Http::REQ_BODY_COMPLETE, "REQ_BODY_COMPLETE<-REQ_HEADER_COMPLETE: request complete", 2},
      {"response without body", {}, {}, {{true, kRequest}, {false, ""}}, Http::REQ_BODY_COMPLETE,
       "HTTP/1.1 204 No Content\r\n\r\nNEXT", Http::RESP_BODY_COMPLETE,
       "RESP_BODY_COMPLETE<-RESP_HEADER_COMPLETE: response without body", 27},
      {"request field on the skip list", {}, {"User-Agent: probe"}, {}, Http::UNKNOWN,
       "GET /a HTTP/1.1\r\nHost: x\r\nUser-Agent: probe\r\nAccept: y\r\n\r\n", Http::INTERRUPTED,
       "INTERRUPTED<-UNKNOWN: contains unwanted header User-Agent:probe", 58},
      {"response field on the skip list", {}, {"Server: probe"}, {{true, kRequest}, {false, ""}},
       Http::REQ_BODY_COMPLETE, "HTTP/1.1 200 OK\r\nServer: probe\r\n\r\n", Http::INTERRUPTED,
       "INTERRUPTED<-REQ_BODY_COMPLETE: contains unwanted header Server:probe", 34},
      {"content type not kept: the whole value in the reason", {"application/json"}, {},
       {{true, kRequest}, {false, ""}}, Http::REQ_BODY_COMPLETE,
       "HTTP/1.1 200 OK\r\nContent-Type:  text/html; charset=utf-8\r\n\r\n", Http::INTERRUPTED,
       "INTERRUPTED<-REQ_BODY_COMPLETE: doesn't fit content-type text/html; charset=utf-8", 60},
      {"filtered response without a Content-Type field", {"text"}, {},
       {{true, kRequest}, {false, ""}}, Http::REQ_BODY_COMPLETE, response, Http::INTERRUPTED,
       "INTERRUPTED<-REQ_BODY_COMPLETE: doesn't fit content-type ", 38},
      {"a Content-Type in capitals is not tested, so none was seen", {"text"}, {},
       {{true, kRequest}, {false, ""}}, Http::REQ_BODY_COMPLETE,
       "HTTP/1.1 200 OK\r\nCONTENT-TYPE: text/html\r\n\r\n", Http::INTERRUPTED,
       "INTERRUPTED<-REQ_BODY_COMPLETE: doesn't fit content-type ", 44},
      {"every Content-Type field is tested: a second one not kept", {"text"}, {},
       {{true, kRequest}, {false, ""}}, Http::REQ_BODY_COMPLETE,
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Type: image/png\r\n\r\n",
       Http::INTERRUPTED, "INTERRUPTED<-REQ_BODY_COMPLETE: doesn't fit content-type image/png", 69},
      {"kept content type", {"text"}, {}, {{true, kRequest}, {false, ""}}, Http::REQ_BODY_COMPLETE,
       "HTTP/1.1 200 OK\r\nContent-type: text/plain\r\n\r\n", Http::RESP_HEADER_COMPLETE,
       "RESP_HEADER_COMPLETE<-REQ_BODY_COMPLETE: size: 45", 45},
      {"response head done", {}, {}, {{true, kRequest}, {false, ""}}, Http::REQ_BODY_COMPLETE,
       response + "ab", Http::RESP_HEADER_COMPLETE,
       "RESP_HEADER_COMPLETE<-REQ_BODY_COMPLETE: size: 40", 38},
      {"body reaches the content length", {}, {}, {{true, kRequest}, {false, response + "ab"}},
       Http::RESP_HEADER_COMPLETE, "cdNEXT", Http::RESP_BODY_COMPLETE,
       "RESP_BODY_COMPLETE<-RESP_HEADER_COMPLETE: complete by content-length", 1},
      {"last chunk and its empty line", {}, {}, {{true, kRequest}, {false, chunkedHead}},
       Http::RESP_HEADER_COMPLETE, "0\r\n\r\nNEXT", Http::RESP_BODY_COMPLETE,
       "RESP_BODY_COMPLETE<-RESP_HEADER_COMPLETE: chunked exhausted and no new length - met "
       "(\\r\\n\\r\\n)",
       5},
      {"framing lost, data end with the last-chunk sequence", {}, {},
       {{true, kRequest}, {false, chunkedHead}}, Http::RESP_HEADER_COMPLETE,
       "no size line here at all\r\n0\r\n\r\n", Http::RESP_BODY_COMPLETE,
       "RESP_BODY_COMPLETE<-RESP_HEADER_COMPLETE: chunked complete sequence met (fallback) "
       "(\\r\\n0\\r\\n\\r\\n)",
       31},
  };
  // Every row starts from a fresh driver, so no row's record, filters or span carries over to the
  // next.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    driver = std::make_unique<ParserDriver>();
    driver->keepContentTypes = row.keep;
    driver->skipHeaders = row.skip;
    // The setup blocks go through Feed rather than step. This lets the driver handle whatever each
    // block leads to before the step under test.
    for (const auto& [fromClient, bytes] : row.before) driver->Feed(fromClient, bytes);
    // Stops the row early if the setup did not reach the intended state, since the step's outcome
    // would then mean nothing.
    ASSERT_EQ(driver->record.state, row.stateBefore);
    const StepOutcome out = step(*driver, row.bytes);
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(out.consumed, row.consumed);
    EXPECT_EQ(driver->record.state, row.stateAfter);
    const std::vector<std::string> events = EndAndGetEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), row.lastEvent);
    // The status stays Ok even when the new state is INTERRUPTED. An interrupted exchange is
    // therefore not reported as a span error.
    EXPECT_EQ(lastCode, otel::StatusCode::kOk);
    // The "state" attribute equals the text before "<-" in the last event, which is the name of
    // the new state.
    EXPECT_EQ(lastStatus, row.lastEvent.substr(0, row.lastEvent.find("<-"))) << "the new state's name";
    EXPECT_EQ(lastMessage, "");
  }
}

// An exchange that is never delivered keeps nothing of what it recorded.
TEST_F(ParseStateTest, UnwantedHeaderReleasesTheFieldsRecordedBeforeIt) {
  // An exact field text "name: value". In the row table the reason then reads "User-Agent:probe",
  // with no space after the colon.
  driver->skipHeaders = {"User-Agent: probe"};
  step(*driver, "GET /a HTTP/1.1\r\nHost: x\r\nUser-Agent: probe\r\nAccept: y\r\n\r\n");
  EXPECT_EQ(driver->record.state, Http::INTERRUPTED);
  // Host was recorded before the unwanted field was met. Zero capacity shows the storage was
  // released, not merely emptied.
  EXPECT_TRUE(driver->record.requestHeaders.empty());
  EXPECT_EQ(driver->record.requestHeaders.capacity(), 0u);
}

TEST_F(ParseStateTest, HeaderFieldsAreRecordedAsReceived) {
  // The fields include duplicates, an empty value, an empty name and padded spaces. "B:   spaced "
  // is recorded as "spaced ", with the leading spaces dropped and the trailing one kept.
  step(*driver,
       "POST /p?x=1 HTTP/1.1\r\nA: 1\r\nEmpty:\r\n: no name\r\nA: 2\r\nB:   spaced \r\n\r\n");
  EXPECT_EQ(driver->record.method, net::HttpRequestLayer::HttpPOST);
  EXPECT_EQ(driver->record.uri, "/p?x=1");
  // Duplicates kept, empty values kept, a field without a name kept (decision).
  EXPECT_EQ(driver->record.requestHeaders,
            (Http::HeaderFields{{"A", "1"}, {"Empty", ""}, {"", "no name"}, {"A", "2"}, {"B", "spaced "}}));
}

TEST_F(ParseStateTest, ResponseHeadRecordsStatusLengthTimeAndChunking) {
  driver->Feed(true, kRequest);
  driver->Feed(false, "");
  // Both values are set by hand before the step, so the checks below show the response head
  // recomputing them instead of keeping stale request values.
  driver->record.chunked = true;  // left from the request: cleared by the response head
  driver->record.chunkRemaining = 7;
  step(*driver,
       "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: gzip\r\nContent-Length: 12\r\n"
       "Transfer-Encoding: chunked\r\n\r\n");
  const Http& r = driver->record;
  EXPECT_EQ(r.httpStatusCode, 404);
  EXPECT_EQ(r.statusText, "Not Found");
  // The Content-Length is recorded even though chunking is also named.
  EXPECT_EQ(r.contentLength, 12u);
  // Transfer-Encoding is checked in every field, not only the first one.
  EXPECT_TRUE(r.chunked) << "the second Transfer-Encoding field names chunked";
  EXPECT_EQ(r.chunkRemaining, 0u);
  EXPECT_NE(r.respTime, 0);
}

// A valid code outside the table is recorded as sent; other values stay as
// the status line gives them.
TEST_F(ParseStateTest, StatusIsTheCodeOnTheWire) {
  // Codes inside the accepted range are recorded as sent, even with an empty or missing reason
  // text. The 600 and 099 codes and an HTTP/2.0 status line give 999999.
  const struct {
    const char* line;
    int32_t status;
  } cases[] = {
      {"HTTP/1.1 299 Odd\r\n\r\n", 299},         {"HTTP/1.1 218 This is fine\r\n\r\n", 218},
      {"HTTP/1.1 420 X\r\n\r\n", 420},           {"HTTP/1.1 499 X\r\n\r\n", 499},
      {"HTTP/1.1 200 \r\n\r\n", 200},            {"HTTP/1.1 200\r\n\r\n", 200},
      {"HTTP/1.1 600 X\r\n\r\n", 999999},        {"HTTP/1.1 099 X\r\n\r\n", 999999},
      {"HTTP/2.0 200 OK\r\n\r\n", 999999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    driver = std::make_unique<ParserDriver>();
    driver->Feed(true, kRequest);
    driver->Feed(false, c.line);
    driver->End();  // no length given: the response ends with the connection
    ASSERT_EQ(driver->delivered.size(), 1u);
    EXPECT_EQ(driver->delivered[0].httpStatusCode, c.status);
  }
}

// The response carries Content-Length 9. The preset value 5 stays, because a non-zero length is
// never replaced.
TEST_F(ParseStateTest, ContentLengthKeepsTheFirstNonZeroValue) {
  driver->Feed(true, kRequest);
  driver->Feed(false, "");
  driver->record.contentLength = 5;
  step(*driver, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n");
  EXPECT_EQ(driver->record.contentLength, 5u);
}

// The block has no empty line ending it, so the step asks for more data. The record stays in
// UNKNOWN with no method or uri.
TEST_F(ParseStateTest, IncompleteHeaderBlockConsumesAndChangesNothing) {
  const StepOutcome out = step(*driver, "GET /a HTTP/1.1\r\nHost: x\r\n");
  EXPECT_EQ(out.error, "not enough data");
  EXPECT_EQ(driver->record.state, Http::UNKNOWN);
  EXPECT_EQ(driver->record.method, 0);
  EXPECT_EQ(driver->record.uri, "");
}

// A complete response is delivered and the record reset within the same
// block, so no header block ever finds the record in RESP_BODY_COMPLETE.
TEST_F(ParseStateTest, CompletedResponseIsResetBeforeTheNextHeaderBlock) {
  driver->Feed(true, kRequest);
  // The first response has Content-Length 0, so it completes at its head. The second head in the
  // same block then meets the already reset record.
  driver->Feed(false, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nHTTP/1.1 200 OK\r\n\r\n");
  ASSERT_EQ(driver->delivered.size(), 1u);
  EXPECT_EQ(driver->delivered[0].state, Http::RESP_BODY_COMPLETE);
  EXPECT_EQ(driver->record.method, net::HttpRequestLayer::HttpMethodUnknown)
      << "the second response found no request";
  // As with a missed request, the step forces the request complete and then parses the response
  // head.
  EXPECT_EQ(driver->record.state, Http::RESP_HEADER_COMPLETE);
}

// An interrupted exchange's bytes are followed to its end without being
// stored, and the next exchange is a fresh record.
TEST_F(ParseStateTest, InterruptedExchangeIsFollowedToItsEndWithoutStoring) {
  // The drop field interrupts the POST. Its 4-byte body, "ab" here and "cd" in the next block, is
  // still followed so that "GET /b" is found where it starts.
  driver->skipHeaders = {"X-Drop: 1"};
  driver->Feed(true, "POST /a HTTP/1.1\r\nX-Drop: 1\r\nContent-Length: 4\r\n\r\nab");
  EXPECT_EQ(driver->record.state, Http::INTERRUPTED);
  driver->Feed(true, "cdGET /b HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(driver->record.requestBody.empty());
  EXPECT_TRUE(driver->record.requestHeaders.empty());
  // The first response, with body "ok", is not delivered. Only the second one is delivered, paired
  // with /b, and the record then returns to UNKNOWN.
  driver->Feed(false, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n!");
  ASSERT_EQ(driver->delivered.size(), 1u);
  EXPECT_EQ(driver->delivered[0].uri, "/b");
  EXPECT_EQ(text(driver->delivered[0].responseBody), "!");
  EXPECT_EQ(driver->record.state, Http::UNKNOWN);
}

TEST_F(ParseStateTest, ClientBytesPastTheRequestLimitAreConsumedWithoutEffect) {
  step(*driver, kRequest);
  // Put into REQ_INTERRUPTED directly, as if the request body had passed its limit.
  driver->record.SetState(Http::REQ_INTERRUPTED, "test");
  const std::string more = "more body\r\n\r\nwith an empty line inside";
  // Even an empty line in these bytes is not taken for a header end. The whole block is consumed
  // and no response is parsed.
  const StepOutcome out = step(*driver, more);
  EXPECT_EQ(out.consumed, more.size());
  EXPECT_EQ(driver->record.state, Http::REQ_INTERRUPTED);
  EXPECT_TRUE(driver->record.responseHeaders.empty());
  EXPECT_EQ(driver->record.httpStatusCode, 0);
}

TEST_F(ParseStateTest, RequestAfterACompleteRequestIsQueuedBehindIt) {
  // The second request arrives while the first still waits for its response. It becomes a queued
  // record of its own instead of body bytes of the first.
  driver->Feed(true, "GET /1 HTTP/1.1\r\n\r\nGET /2 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(driver->record.uri, "/1");
  EXPECT_EQ(text(driver->record.requestBody), "");
  ASSERT_EQ(driver->record.pipeline.size(), 1u);
  EXPECT_EQ(driver->record.pipeline[0].uri, "/2");
  EXPECT_EQ(driver->record.pipeline[0].state, Http::REQ_BODY_COMPLETE);
}

TEST_F(ParseStateTest, SetStateStampsRequestTimeOnlyWhenUnset) {
  Http& r = driver->record;
  r.reqTime = 123;
  // Entering REQ_HEADER_COMPLETE stamps reqTime only when it is zero.
  r.SetState(Http::REQ_HEADER_COMPLETE, "x");
  EXPECT_EQ(r.reqTime, 123) << "a creation time stays";
  r.Reset();
  EXPECT_EQ(r.reqTime, 0);
  r.SetState(Http::REQ_BODY_COMPLETE, "x");
  EXPECT_EQ(r.reqTime, 0) << "only the change to REQ_HEADER_COMPLETE stamps";
  r.SetState(Http::REQ_HEADER_COMPLETE, "x");
  // The threshold checks the unit: a count of nanoseconds since the epoch is far above this, while
  // seconds or milliseconds would be below it.
  EXPECT_GT(r.reqTime, 1700000000000000000) << "nanoseconds since the epoch";
}

TEST_F(ParseStateTest, StateEventsNameNewAndOldStateAndTheStateAttributeTheLast) {
  Http& r = driver->record;
  // Setting the state to the one it already holds is logged too, as "UNKNOWN<-UNKNOWN".
  r.SetState(Http::UNKNOWN, "direction changed");
  r.SetState(Http::REQ_HEADER_COMPLETE, "size: 1");
  r.SetState(Http::REQ_BODY_COMPLETE, "direction changed");
  r.SetState(Http::RESP_HEADER_COMPLETE, "size: 2");
  r.SetState(Http::INTERRUPTED, "tmpbuf overflow");
  // Each event reads "NEW<-OLD: reason", in the order the states were set.
  EXPECT_EQ(EndAndGetEvents(),
            (std::vector<std::string>{"UNKNOWN<-UNKNOWN: direction changed",
                                      "REQ_HEADER_COMPLETE<-UNKNOWN: size: 1",
                                      "REQ_BODY_COMPLETE<-REQ_HEADER_COMPLETE: direction changed",
                                      "RESP_HEADER_COMPLETE<-REQ_BODY_COMPLETE: size: 2",
                                      "INTERRUPTED<-RESP_HEADER_COMPLETE: tmpbuf overflow"}));
  EXPECT_EQ(lastCode, otel::StatusCode::kOk);
  EXPECT_EQ(lastStatus, "INTERRUPTED");
  EXPECT_EQ(lastMessage, "") << "OpenTelemetry allows a status message with Error only";
}

TEST_F(ParseStateTest, ResetStartsANewExchangeAndKeepsTheConnection) {
  Http& r = driver->record;
  // The connection's end points and lastSeen are set by hand. Reset must keep these while clearing
  // the exchange.
  r.fromIp = "10.0.0.1";
  r.fromPort = 40000;
  r.toHost = "10.0.0.2";
  r.toPort = 80;
  r.lastSeen = 77;
  // The feeds leave a chunked request body and a response body half received, so Reset is tested
  // on a record in mid-exchange.
  driver->Feed(true, "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab");
  driver->Feed(false, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc");
  r.requestCounters.packets = 3;
  r.responseCounters.bytes = 4;
  ASSERT_TRUE(r.tmpbuf.Append("left").Empty());
  const auto span = r.span;
  const std::string oldId = r.IdText();
  r.Reset();
  // A reset record gets a new id but keeps the same span. Events of successive exchanges therefore
  // go to the one "Http" span.
  EXPECT_NE(r.IdText(), oldId);
  EXPECT_EQ(r.span, span);
  EXPECT_EQ(r.state, Http::UNKNOWN);
  EXPECT_TRUE(r.tmpbuf.empty());
  // The tmpbuf limit survives the reset at 104857600 bytes.
  EXPECT_EQ(r.tmpbuf.limit, 104857600u);
  EXPECT_FALSE(r.chunked);
  EXPECT_EQ(r.chunkRemaining, 0u);
  EXPECT_TRUE(r.requestBody.empty() && r.responseBody.empty());
  EXPECT_TRUE(r.requestHeaders.empty() && r.responseHeaders.empty());
  EXPECT_EQ(r.requestCounters.packets, 0u);
  EXPECT_EQ(r.responseCounters.bytes, 0u);
  EXPECT_EQ(r.uri, "");
  EXPECT_EQ(r.method, 0);
  EXPECT_EQ(r.statusText, "");
  EXPECT_EQ(r.httpStatusCode, 0);
  EXPECT_EQ(r.contentLength, 0u);
  EXPECT_EQ(r.reqTime, 0);
  EXPECT_EQ(r.respTime, 0);
  EXPECT_EQ(r.fromIp, "10.0.0.1");
  EXPECT_EQ(r.fromPort, 40000);
  EXPECT_EQ(r.toHost, "10.0.0.2");
  EXPECT_EQ(r.toPort, 80);
  EXPECT_EQ(r.lastSeen, 77);
  EXPECT_EQ(r.stateNames[6], "INTERRUPTED");
}

TEST_F(ParseStateTest, NewRecordIsEmptyWithATimeBasedId) {
  const Http& r = driver->record;
  EXPECT_EQ(r.state, Http::UNKNOWN);
  EXPECT_EQ(r.method, 0);
  EXPECT_EQ(r.reqTime, 0);
  EXPECT_EQ(r.tmpbuf.limit, 104857600u);
  EXPECT_EQ(r.stateNames[0], "UNKNOWN");
  EXPECT_EQ(r.stateNames[5], "RESP_BODY_COMPLETE");
  const std::string id = r.IdText();
  // 36 characters is the text form of a UUID, 8-4-4-4-12 with hyphens. Index 14 holds its version
  // digit.
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '1') << "version 1: time-based";
  ASSERT_NE(r.span, nullptr);
}

TEST_F(ParseStateTest, EachStepRunsUnderASpanParseChildOfTheGivenParent) {
  auto reassembly = Telemetry::Instance().tracer->StartSpan("reassembly");
  const std::string bytes = kRequest;
  const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data());
  (void)parse_http(reassembly, driver->record, nullptr, begin, begin + bytes.size(),
                   driver->handler, {}, {});
  (void)parse_http(reassembly, driver->record, nullptr, begin, begin + 3, driver->handler, {}, {});
  const auto parseSpans = tracer.data->GetSpans("parse");
  ASSERT_EQ(parseSpans.size(), 2u) << "one per step, ended when the step returns";
  for (const auto& s : parseSpans) {
    EXPECT_EQ(s->parentSpanId, reassembly->GetContext().span_id());
    EXPECT_EQ(s->context.trace_id(), reassembly->GetContext().trace_id());
    // State events go to the record's "Http" span, not to the step's "parse" span.
    EXPECT_TRUE(s->events.empty());
  }
}

// The response's framing and contentLength come from one pass over the
// fields; they must equal what the response layer's own lookup
// (getContentLength: the first Content-Length, read like atoi) and a plain
// case-insensitive name comparison give, for every spelling and value.
TEST(ResponseFraming, OnePassEqualsTheLayersLookupAndAPlainNameComparison) {
  // Lowers ASCII letters only. This gives the plain case-insensitive comparison that the one-pass
  // result is checked against.
  auto lower = [](std::string s) {
    for (char& c : s) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
  };
  // The cases cover spellings, signs, spaces, junk after digits, out-of-range digits, repeated
  // fields and near-miss names with CR or underscore. Each case is a list of fields for one
  // response head.
  const std::vector<std::vector<std::pair<std::string, std::string>>> cases = {
      {},
      {{"Content-Length", "42"}},
      {{"content-length", " 7 "}},
      {{"CONTENT-LENGTH", "+9"}},
      {{"Content-Length", "-1"}},
      {{"Content-Length", "12abc"}},
      {{"Content-Length", "abc"}},
      {{"Content-Length", ""}},
      {{"Content-Length", "99999999999999"}},
      {{"Content-Length", "5"}, {"Content-Length", "6"}},
      {{"Content-Length", "x"}, {"content-length", "8"}},
      {{"Content-Lengths", "5"}},
      {{"Content_Length", "5"}},
      {{"Content\rLength", "5"}},
      {{"Content\x0dlength", "5"}},
      {{"Transfer-Encoding", "chunked"}},
      {{"TRANSFER-ENCODING", "Chunked"}, {"Content-Length", "3"}},
      {{"transfer-encodinG", "gzip, chunked"}},
      {{"Transfer\rEncoding", "chunked"}, {"Content-Length", "4"}},
      {{"Transfer_Encoding", "chunked"}},
      {{"Transfer-Encoding", "gzip"}, {"Content-Length", "2"}},
      {{"X", "y"}, {"Content-Length", "11"}, {"Transfer-Encodings", "chunked"}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string head = "HTTP/1.1 200 OK\r\n";
    for (const auto& [name, value] : cases[i]) head += name + ": " + value + "\r\n";
    head += "\r\n";
    SCOPED_TRACE(hex_dump(head));

    // The old paths: the layer's lookup, and names compared after lowering.
    net::Packet placeholder(1, net::LINKTYPE_ETHERNET);
    // The response layer is built over the same head bytes. The packet argument only gives the
    // layer a packet to belong to.
    net::HttpResponseLayer layer(reinterpret_cast<uint8_t*>(head.data()), head.size(), nullptr, &placeholder);
    const uint32_t wantLength = static_cast<uint32_t>(layer.getContentLength());
    bool chunked = false;
    for (const net::HeaderField* f = layer.getFirstField(); f != nullptr; f = f->getNextField()) {
      // A field counts as chunked if its lowered name matches exactly and its value contains
      // "hunked". That matches "chunked" and "Chunked" alike.
      if (lower(std::string(f->getFieldNameView())) == "transfer-encoding" &&
          f->getFieldValueView().find("hunked") != std::string_view::npos) {
        chunked = true;
      }
    }

    ParserDriver d;
    // A complete request first, so the head fed next is parsed as the response.
    d.Feed(true, "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    d.Feed(false, head);
    EXPECT_EQ(d.record.contentLength, wantLength) << "case " << i;
    // Chunked framing appears as respBodyEnd set to kByChunks, and must match the lookup above.
    EXPECT_EQ(d.record.respBodyEnd == Http::kByChunks, chunked) << "case " << i;
  }
}

}  // namespace
}  // namespace quarlin
