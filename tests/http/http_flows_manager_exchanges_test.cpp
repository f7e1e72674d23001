// One correct record per HTTP exchange on small crafted connections through
// the flow manager (TCP reassembly included): keep list and skip list in the
// middle of a keep-alive connection, interim responses, responses whose
// request was not seen, pipelining, responses without a body, tunnels, status
// lines, chunked coding. Every case is replayed whole and with each segment
// cut in two at every position, and must give the same records each time.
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

// Converts a byte vector to a string so bodies can be compared with the expected text.
std::string text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Method codes as they appear in a record's method field; MISSED is what a record carries when its
// response arrived with no request seen, and such a record also has an empty uri and a reqTime of
// 0.
constexpr uint16_t GET = 0, HEAD = 1, POST = 2, CONNECT = 7, MISSED = 10;

// One TCP payload, sent by the client when fromClient is true and by the server otherwise.
struct Segment {
  bool fromClient;
  std::string bytes;
};

// The expected fields of one delivered record; every case leaves state at its default, so each
// exchange must have reached RESP_BODY_COMPLETE by the time it is delivered.
struct Record {
  uint16_t method;
  std::string uri;
  int32_t status;
  std::string requestBody;
  std::string responseBody;
  Http::State state = Http::RESP_BODY_COMPLETE;  // at delivery
};

// keep and skip are installed as the global keepContentTypes and skipHeaders for the replay;
// records lists the expected deliveries in order.
struct Case {
  const char* name;
  std::vector<std::string> keep;
  std::vector<std::string> skip;
  std::vector<Segment> segments;
  std::vector<Record> records;
};

// Content-Length 8 matches the seven characters of the JSON plus the trailing newline.
const std::string kJsonA =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 8\r\n\r\n{\"a\":1}\n";
// The charset parameter on the type must still match the keep entry application/json.
const std::string kJsonB =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 2\r\n\r\n{}";
// image/png is not on the keep list of the first case, so this exchange must vanish while the JSON
// ones after it survive.
const std::string kPng =
    "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 6\r\n\r\n\x89PNG\r\n";

// A minimal request with no body, so its head ends the request.
std::string get(const std::string& uri) { return "GET " + uri + " HTTP/1.1\r\nHost: h\r\n\r\n"; }
// Content-Length is derived from the body, e.g. ok("up") gives "Content-Length: 2" followed by
// "up".
std::string ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::vector<Case> cases() {
  std::string five, fiveResponses;
  std::vector<Record> fiveRecords;
  // Builds the five requests /1 to /5 as one client segment, their responses as one server
  // segment, and the matching records in the same order.
  for (int i = 1; i <= 5; ++i) {
    five += get("/" + std::to_string(i));
    fiveResponses += ok("body" + std::to_string(i));
    fiveRecords.push_back({GET, "/" + std::to_string(i), 200, "", "body" + std::to_string(i)});
  }
  // Points the records rely on: a skipped or filtered exchange yields nothing while the next one
  // on the connection does; the HEAD answer's Content-Length 100 and the 304's Content-Length 9
  // must not consume bytes, or the following response would be eaten as body; when both framings
  // are given, the chunked body "chunks" (6 bytes) wins over Content-Length 3; CONNECT and 101
  // yield one record each with an empty response body, and none for the bytes after them.
  return {
      {"keep list: a filtered response does not lose the rest of the connection",
       {"application/json"}, {},
       {{true, get("/img")}, {false, kPng}, {true, get("/a")}, {false, kJsonA}, {true, get("/b")},
        {false, kJsonB}},
       {{GET, "/a", 200, "", "{\"a\":1}\n"}, {GET, "/b", 200, "", "{}"}}},
      {"skip list: a skipped exchange ends at its own end",
       {}, {"User-Agent: probe"},
       {{true, "GET /health HTTP/1.1\r\nUser-Agent: probe\r\n\r\n"}, {false, ok("up")},
        {true, get("/a")}, {false, ok("alpha")}},
       {{GET, "/a", 200, "", "alpha"}}},
      {"keep list: a 204 without Content-Type is dropped alone",
       {"application/json"}, {},
       {{true, "DELETE /x HTTP/1.1\r\n\r\n"}, {false, "HTTP/1.1 204 No Content\r\n\r\n"},
        {true, get("/a")}, {false, kJsonA}},
       {{GET, "/a", 200, "", "{\"a\":1}\n"}}},
      {"100-continue: the final response and the body after it",
       {}, {},
       {{true, "POST /up HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"},
        {false, "HTTP/1.1 100 Continue\r\n\r\n"},
        {true, "hello"},
        {false, "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok"}},
       {{POST, "/up", 201, "hello", "ok"}}},
      {"103 Early Hints before the final response",
       {}, {},
       {{true, get("/page")},
        {false, "HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\n" + ok("page")}},
       {{GET, "/page", 200, "", "page"}}},
      {"a response whose request was not seen",
       {}, {},
       {{false, ok("orphan")}, {true, get("/a")}, {false, ok("alpha")}},
       {{MISSED, "", 200, "", "orphan"}, {GET, "/a", 200, "", "alpha"}}},
      {"two pipelined requests in one segment",
       {}, {},
       {{true, get("/a") + get("/b")}, {false, ok("alpha") + ok("bravo")}},
       {{GET, "/a", 200, "", "alpha"}, {GET, "/b", 200, "", "bravo"}}},
      {"five pipelined requests", {}, {}, {{true, five}, {false, fiveResponses}}, fiveRecords},
      {"a request body by Content-Length followed by the next request",
       {}, {},
       {{true, "POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello" + get("/next")},
        {false, ok("one") + ok("two")}},
       {{POST, "/p", 200, "hello", "one"}, {GET, "/next", 200, "", "two"}}},
      {"pipelined HEAD and GET: the HEAD answer has no body",
       {}, {},
       {{true, "HEAD /a HTTP/1.1\r\n\r\n" + get("/b")},
        {false, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + ok("bravo")}},
       {{HEAD, "/a", 200, "", ""}, {GET, "/b", 200, "", "bravo"}}},
      {"204, 304 and Content-Length 0 end at their head",
       {}, {},
       {{true, get("/1") + get("/2") + get("/3") + get("/4")},
        {false, "HTTP/1.1 204 No Content\r\n\r\nHTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n"
                "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n" + ok("four")}},
       {{GET, "/1", 204, "", ""}, {GET, "/2", 304, "", ""}, {GET, "/3", 200, "", ""},
        {GET, "/4", 200, "", "four"}}},
      {"CONNECT: the tunnel after a 2xx is skipped",
       {}, {},
       {{true, "CONNECT example.test:443 HTTP/1.1\r\nHost: example.test:443\r\n\r\n"},
        {false, "HTTP/1.1 200 Connection Established\r\n\r\n"},
        {true, std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + get("/inside")},
        {false, std::string("\x16\x03\x03\x00\x7a\x02\x00\x00\x76", 9) + ok("inside")}},
       {{CONNECT, "example.test:443", 200, "", ""}}},
      {"101: the upgraded connection is skipped",
       {}, {},
       {{true, "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n"},
        {false, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n\x81\x05hello"},
        {true, "\x81\x85\x01\x02\x03\x04iaopo"}},
       {{GET, "/ws", 101, "", ""}}},
      {"an empty reason phrase and codes outside the table",
       {}, {},
       {{true, get("/1") + get("/2") + get("/3")},
        {false, "HTTP/1.1 200 \r\nContent-Length: 1\r\n\r\naHTTP/1.1 218 This is fine\r\nContent-Length: 1\r\n\r\nb"
                "HTTP/1.1 499 Client Closed\r\nContent-Length: 1\r\n\r\nc"}},
       {{GET, "/1", 200, "", "a"}, {GET, "/2", 218, "", "b"}, {GET, "/3", 499, "", "c"}}},
      {"chunked: trailers are not body, long extensions, chunked beats Content-Length",
       {}, {},
       {{true, get("/1") + get("/2")},
        {false, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                "5;name=\"a long chunk extension value\"\r\nhello\r\n0\r\nX-Checksum: 1\r\n\r\n"
                "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
                "6\r\nchunks\r\n0\r\n\r\n"}},
       {{GET, "/1", 200, "", "hello"}, {GET, "/2", 200, "", "chunks"}}},
      {"a chunked request body with a trailer",
       {}, {},
       {{true, "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nT: 1\r\n\r\n" +
                   get("/after")},
        {false, ok("x") + ok("y")}},
       {{POST, "/c", 200, "abc", "x"}, {GET, "/after", 200, "", "y"}}},
  };
}

// Replays one case through a fresh manager with the case's keep and skip lists, collecting every
// delivered record.
class ExchangeReplay {
 public:
  // The current global lists are saved in the initialisers, before the body overwrites them, so
  // the destructor can put them back.
  ExchangeReplay(const std::vector<std::string>& keep, const std::vector<std::string>& skip)
      : savedKeep(keepContentTypes), savedSkip(skipHeaders) {
    keepContentTypes = keep;
    skipHeaders = skip;
    manager = std::make_unique<HttpFlowsManager>();
    // Each record is stored as a copy whose span is reset, so the stored records hold no span.
    manager->SetHandler([this](const Http& r) {
      Http copy = r;
      copy.span.reset();
      records.push_back(std::move(copy));
      return Error();
    });
  }
  // The manager goes first, so anything it delivers while being destroyed still runs under the
  // case's lists and lands in records; only then are the globals restored.
  ~ExchangeReplay() {
    manager.reset();
    keepContentTypes = savedKeep;
    skipHeaders = savedSkip;
  }

  // Feeds the segments; segment `cutSegment` is sent as two segments cut at
  // `cut`. Then both sides close.
  void Run(const std::vector<Segment>& segments, size_t cutSegment, size_t cut) {
    for (size_t i = 0; i < segments.size(); ++i) {
      const Segment& s = segments[i];
      // A cut at 0 or at the segment's length would leave one side empty, so such a cut sends the
      // segment whole; a cutSegment of SIZE_MAX never matches, giving a plain replay.
      if (i == cutSegment && cut > 0 && cut < s.bytes.size()) {
        Send(s.fromClient, s.bytes.substr(0, cut));
        Send(s.fromClient, s.bytes.substr(cut));
      } else {
        Send(s.fromClient, s.bytes);
      }
    }
    // Sampled after the data and before the FINs, while the flow still exists; only the first flow
    // of the table is looked at, and maxTmpbuf stays 0 when there is none.
    if (!manager->Impl()->flows.empty()) {
      maxTmpbuf = std::max(maxTmpbuf, manager->Impl()->flows.begin()->second.tmpbuf.data.capacity());
    }
    // FIN from each side closes the connection, so exchanges still open are handled before the
    // records are checked.
    Send(true, "", kFin | kAck);
    Send(false, "", kFin | kAck);
  }

  std::vector<Http> records;
  // The largest tmpbuf capacity seen so far, read by the tunnel test.
  size_t maxTmpbuf = 0;
  std::unique_ptr<HttpFlowsManager> manager;

 private:
  // Frames default to PSH|ACK; every packet is fed under key 0 and OnPacket's result is ignored,
  // so failures only show in the records.
  void Send(bool fromClient, const std::string& bytes, uint8_t flags = testing::kPsh | kAck) {
    auto f = fromClient ? conversation.Client(bytes, flags) : conversation.Server(bytes, flags);
    (void)manager->OnPacket(f->get(), 0);
  }

  Conversation conversation;
  std::vector<std::string> savedKeep, savedSkip;
};

void expect_records(const Case& c, const std::vector<Http>& got, const std::string& how) {
  SCOPED_TRACE(how);
  // ASSERT_EQ returns only from this helper, so the caller checks HasFailure itself before going
  // on.
  ASSERT_EQ(got.size(), c.records.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    const Record& want = c.records[i];
    EXPECT_EQ(got[i].method, want.method);
    EXPECT_EQ(got[i].uri, want.uri);
    EXPECT_EQ(got[i].httpStatusCode, want.status);
    EXPECT_EQ(text(got[i].requestBody), want.requestBody);
    EXPECT_EQ(text(got[i].responseBody), want.responseBody);
    EXPECT_EQ(got[i].state, want.state);
    // A response whose request was not seen has no request time; every other record must have one.
    if (want.method == MISSED) {
      EXPECT_EQ(got[i].reqTime, 0);
    } else {
      EXPECT_NE(got[i].reqTime, 0);
    }
    EXPECT_EQ(got[i].fromIp, "10.9.0.1");
    EXPECT_EQ(got[i].toPort, 80);
  }
}

// The first segment opens the flow only when it carries an HTTP head the TCP
// layer recognises, so it is cut only behind its first line.
size_t first_cut(const Case& c, size_t segment) {
  // Segments after the first are cut from position 1; the first is cut only after its first '\n',
  // e.g. get("/img") gives 18 + 1 = 19. A first segment without '\n' gives npos + 1, which wraps
  // to 0, and Run treats a cut at 0 as no cut.
  if (segment != 0) return 1;
  return c.segments[0].bytes.find('\n') + 1;
}

// Each case is checked once whole and then once for every allowed cut of every segment.
TEST(FlowsExchanges, EveryCaseGivesItsRecordsWhereverTheSegmentsBreak) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    {
      ExchangeReplay whole(c.keep, c.skip);
      whole.Run(c.segments, SIZE_MAX, 0);
      // Resetting the manager before checking takes in records delivered only at its destruction.
      whole.manager.reset();
      expect_records(c, whole.records, "whole");
      // Stopping at the first failure keeps one broken case from repeating across hundreds of
      // replays.
      if (::testing::Test::HasFailure()) return;
    }
    for (size_t s = 0; s < c.segments.size(); ++s) {
      for (size_t cut = first_cut(c, s); cut < c.segments[s].bytes.size(); ++cut) {
        ExchangeReplay split(c.keep, c.skip);
        split.Run(c.segments, s, cut);
        split.manager.reset();
        expect_records(c, split.records,
                       "segment " + std::to_string(s) + " cut at " + std::to_string(cut));
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

TEST(FlowsExchanges, TunnelBytesAreNotBuffered) {
  ExchangeReplay r({}, {});
  // Bytes that are no HTTP head, 4000 per segment, sent both ways through the tunnel; the third
  // also ends in a blank line that could pass for the end of a head.
  const std::string noise(4000, '\x17');
  r.Run({{true, "CONNECT example.test:443 HTTP/1.1\r\n\r\n"},
         {false, "HTTP/1.1 200 Connection Established\r\n\r\n"},
         {true, noise}, {false, noise}, {true, noise + "\r\n\r\n"}, {false, noise}},
        SIZE_MAX, 0);
  // Measured before the FINs, so a capacity of 0 means tmpbuf never grew while the tunnel bytes
  // passed.
  EXPECT_EQ(r.maxTmpbuf, 0u) << "nothing of the tunnel is kept";
  r.manager.reset();
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(r.records[0].method, CONNECT);
}

// Beyond the queue bound the oldest waiting request goes without a response.
TEST(FlowsExchanges, PipelineIsBoundedAndItsOldestRequestIsDeliveredFirst) {
  ExchangeReplay r({}, {});
  std::string requests;
  // Two more requests than the bound, sent in one segment with no response at all.
  for (size_t i = 0; i < Http::kMaxPipelined + 2; ++i) requests += get("/" + std::to_string(i));
  r.Run({{true, requests}}, SIZE_MAX, 0);
  r.manager.reset();
  // The bound must not cost records: each request is delivered at connection end, with status 0
  // because none was answered.
  ASSERT_EQ(r.records.size(), Http::kMaxPipelined + 2) << "none lost";
  for (size_t i = 0; i < r.records.size(); ++i) {
    EXPECT_EQ(r.records[i].uri, "/" + std::to_string(i)) << "in request order";
    EXPECT_EQ(r.records[i].httpStatusCode, 0);
  }
}

}  // namespace
}  // namespace quarlin

namespace quarlin {
namespace {

// A message with more header fields than the bound is dropped, with a span
// event and one error line; the connection's next exchange is recorded.
TEST(FlowsBounds, TooManyHeaderFieldsInterruptTheExchange) {
  ExchangeReplay r({}, {});
  std::string head = "GET /many HTTP/1.1\r\n";
  // The loop runs kMaxHeaderFields + 1 times, one field over the bound.
  for (size_t i = 0; i <= Http::kMaxHeaderFields; ++i) head += "X-" + std::to_string(i) + ": v\r\n";
  head += "\r\n";
  ::testing::internal::CaptureStderr();
  // stderr is captured around the replay so the error line can be checked.
  r.Run({{true, head}, {false, ok("dropped")}, {true, get("/next")}, {false, ok("kept")}}, SIZE_MAX, 0);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("http header fields over limit: too many header fields"), std::string::npos) << log;
  r.manager.reset();
  // The oversized exchange gives no record at all, not even one for its response "dropped".
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(r.records[0].uri, "/next");
  EXPECT_EQ(text(r.records[0].responseBody), "kept");
}

TEST(FlowsBounds, ExactlyTheBoundOfHeaderFieldsIsKept) {
  ExchangeReplay r({}, {});
  std::string head = "GET /many HTTP/1.1\r\n";
  // Exactly kMaxHeaderFields fields and no Host, so the record's header list holds the X- fields
  // alone.
  for (size_t i = 0; i < Http::kMaxHeaderFields; ++i) head += "X-" + std::to_string(i) + ": v\r\n";
  head += "\r\n";
  r.Run({{true, head}, {false, ok("fine")}}, SIZE_MAX, 0);
  r.manager.reset();
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(r.records[0].requestHeaders.size(), Http::kMaxHeaderFields);
}

// A full flow table first cleans up idle flows; when none is idle the new
// flow is refused and counted.
TEST(FlowsBounds, FullFlowTableRefusesNewFlowsAfterItsCleanup) {
  HttpFlowsManager manager;
  // Room for two flows only, so the third connection meets a full table.
  manager.SetMaxFlows(2);
  int64_t now = 1'000'000'000'000;
  // The clock lambda captures nothing and reads the test's now through this static pointer.
  static int64_t* clockNow = nullptr;
  clockNow = &now;
  manager.Impl()->clock = [] { return *clockNow; };
  // Marking a cleanup as just run means the table is full at the third open with no flow idle yet.
  manager.Impl()->lastCleanup = now;
  std::vector<std::unique_ptr<Conversation>> talks;
  // Each call opens a new connection from its own client address, kept alive in talks, and feeds
  // one request.
  auto open = [&](const char* client) {
    talks.push_back(std::make_unique<Conversation>(client));
    auto f = talks.back()->Client(get("/"));
    (void)manager.OnPacket(f->get(), 0);
  };
  open("10.9.0.1");
  open("10.9.0.3");
  EXPECT_EQ(manager.Impl()->flows.size(), 2u);
  open("10.9.0.4");
  // The third flow is refused and the first two stay.
  EXPECT_EQ(manager.Impl()->flows.size(), 2u);
  EXPECT_EQ(manager.FlowsRefused(), 1u);
  now += 31'000'000'000;  // both flows idle now, but a forced pass ran just before:
  // The flows are idle, but lastCleanup is only 50'000'000 behind now, so no cleanup pass runs and
  // the new flow is refused.
  manager.Impl()->lastCleanup = now - 50'000'000;
  open("10.9.0.6");
  EXPECT_EQ(manager.FlowsRefused(), 2u) << "a flood does not walk the table for every new connection";
  EXPECT_EQ(manager.Impl()->flows.size(), 2u);
  // Now lastCleanup is 150'000'000 behind; the pass runs, removes both idle flows and admits the
  // new one, so the test needs the period to lie between those two gaps.
  now += 100'000'000;
  open("10.9.0.5");
  EXPECT_EQ(manager.Impl()->flows.size(), 1u) << "the idle flows went, the new one came";
  EXPECT_EQ(manager.FlowsRefused(), 2u);
}

TEST(FlowsBounds, TmpbufStorageNeverPassesItsLimit) {
  // Ten appends of 99 bytes make 990; the last 10 bring the size to exactly the limit of 1000,
  // which must still be accepted.
  BoundedBuffer buffer(1000);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(buffer.Append(std::string(99, 'x')).Empty());
  EXPECT_LE(buffer.data.capacity(), 1000u);
  ASSERT_TRUE(buffer.Append(std::string(10, 'y')).Empty());
  EXPECT_EQ(buffer.size(), 1000u);
  EXPECT_LE(buffer.data.capacity(), 1000u) << "growth by doubling stops at the limit";
}

}  // namespace
}  // namespace quarlin
