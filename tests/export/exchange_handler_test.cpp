/*
 * Tests the handler returned by make_exchange_handler, the endpoint and request-line texts, and
 * the LogWindow that limits its error lines. Each handler call goes through Call, which captures
 * stdout and stderr around handler(h), so a test can check the returned error, the lines logged
 * and the counters: resultsCount for records made, and an optional invalid counter for exchanges
 * dropped over bad UTF-8 text. The cases show the order inside the handler: a body failing the
 * text test is skipped first, bad URI, endpoint or header text then drops the exchange, and only a
 * record that is made waits for the mutex to produce and count. Tests that set kafka produce to a
 * mock cluster; otherwise kafka stays null and the record is only made, logged and counted.
 */
#include "export/exchange_handler.h"

#include <gtest/gtest.h>
#include <uuid/uuid.h>

#include <chrono>
#include <future>
#include <map>
#include <thread>
#include <vector>
#include <string>

#include "core/log.h"
#include "core/uuid.h"
#include "export/access_log.h"
#include "exchange_fixture.h"
#include "kafka_peer.h"

namespace quarlin {
namespace {

using Http = HttpFlowsManager::Http;

using testing::bytes;
using testing::set_endpoints;

// Fails the text test at 0.9: text 0.5, valid 0.5.
const std::vector<uint8_t> kBinary = {1, 1, 1, 1, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// upload() parses this into each exchange's id, so it is both the expected Kafka key and the id
// field in kUploadRecord.
const char kId[] = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

// The baseline exchange that each handler test changes in one place; the record shows the
// nanosecond times cut to milliseconds, so 123456789 becomes .123 and 200000000 becomes .200.
Http upload() {
  Http h;
  uuid_parse(kId, h.id);
  set_endpoints(h, "10.0.0.5", 51514, "10.0.0.9", 80);
  h.method = 2;
  h.uri = "/upload";
  h.httpStatusCode = 201;
  h.reqTime = 1700000000123456789;
  h.respTime = 1700000000200000000;
  h.requestBody = bytes("name=x");
  h.responseBody = bytes("created");
  return h;
}

// The exact text expected for upload(): keys in alphabetical order, empty header lists as [] and
// bodies as plain strings. Both the verbose debug line and the consumed Kafka value must match it
// byte for byte.
const char kUploadRecord[] =
    "{\"accessLog\":{\"fromIp\":\"10.0.0.5\",\"fromPort\":51514,\"httpStatusCode\":201,"
    "\"id\":\"6ba7b810-9dad-11d1-80b4-00c04fd430c8\",\"method\":\"POST\","
    "\"reqTime\":\"2023-11-14 22:13:20.123\",\"requestBody\":\"name=x\",\"requestHeaders\":[],"
    "\"respTime\":\"2023-11-14 22:13:20.200\",\"responseBody\":\"created\","
    "\"responseHeaders\":[],\"toHost\":\"10.0.0.9\",\"toPort\":80,\"uri\":\"/upload\"}}";

class ExchangeHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    Log::Instance();  // its start-up lines stay out of the captures
    // verbose is a global that the cases switch; restoring it in TearDown keeps one test's setting
    // from reaching the next.
    savedVerbose = verbose;
  }
  void TearDown() override { verbose = savedVerbose; }

  struct Outcome {
    std::string error;
    std::string out;  // info and debug lines
    std::string err;  // error lines
  };

  // Captures both descriptors only while handler(h) runs; an empty what() is the no-error result
  // that the tests compare against.
  Outcome Call(const Http& h) {
    testing::FdCapture out(1);
    testing::FdCapture err(2);
    Error result = handler(h);
    Outcome o;
    o.err = err.Stop();
    o.out = out.Stop();
    o.error = result.what();
    return o;
  }

  // A producer on `topic` of the mock cluster for the handler to use.
  void UseProducerOn(testing::MockCluster& cluster, const std::string& topic) {
    cluster.CreateTopic(topic);
    Kafka::ConfigType c;
    c.BrockerServers = cluster.Bootstraps();
    c.Topic = topic;
    auto made = Kafka::New(c);
    // Index 1 of the variant returned by New holds the producer. A failed assertion here ends only
    // this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(made.index(), 1u);
    kafka = std::move(std::get<1>(made));
  }

  // Null unless a test sets it. The handler sees the value at each call, so a producer set after
  // construction is used; with none, the record is still made, logged and counted.
  std::unique_ptr<Kafka> kafka;
  std::mutex exchangeMutex;
  std::atomic<uint64_t> resultsCount{0};
  // Declared after kafka, exchangeMutex and resultsCount because members are initialized in
  // declaration order and this initializer takes all three. Tests that need the drop counter
  // assign a new handler.
  HttpFlowsManager::Handler handler = make_exchange_handler(kafka, exchangeMutex, resultsCount);
  bool savedVerbose = false;
};

TEST(ExchangeTexts, EndpointsAndRequestLine) {
  Http h = upload();
  EXPECT_EQ(format_endpoints(h), "10.0.0.5:51514->10.0.0.9:80");
  EXPECT_EQ(format_request_line(h), "POST /upload");
  // IPv6 addresses are joined to their ports with a bare colon. Ports 0 and 65535 print as they
  // are, method 11 prints as UNKNOWN, and an empty URI leaves the trailing space.
  set_endpoints(h, "fd00::5", 65535, "fd00::9", 0);
  h.method = 11;
  h.uri = "";
  EXPECT_EQ(format_endpoints(h), "fd00::5:65535->fd00::9:0");
  EXPECT_EQ(format_request_line(h), "UNKNOWN ");
}

TEST_F(ExchangeHandler, SkipsAndRecordsAsTheBodiesAndVerboseSay) {
  struct Case {
    std::vector<uint8_t> requestBody;
    std::vector<uint8_t> responseBody;
    bool verboseOn;
    int counted;
    std::string expectedOut;  // "" means nothing at all is logged
    const char* why;
  } cases[] = {
      {{}, {}, false, 1, "", "empty bodies pass the text test"},
      {bytes("name=x"), kBinary, true, 0,
       "response body doesn't look like string, skipping 10.0.0.5:51514->10.0.0.9:80 POST "
       "/upload\n",
       "binary response, verbose: one debug line"},
      {kBinary, kBinary, true, 0,
       "request body doesn't look like string, skipping 10.0.0.5:51514->10.0.0.9:80 POST "
       "/upload\n",
       "both binary: only the request line"},
      {kBinary, {}, false, 0, "", "skipped quietly without verbose"},
      {bytes("name=x"), bytes("created"), true, 1, std::string(kUploadRecord) + "\n",
       "no producer: the record is still made, logged and counted"},
      {bytes("name=x"), bytes("created"), false, 1, "", "no debug line without verbose"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Http h = upload();
    h.requestBody = c.requestBody;
    h.responseBody = c.responseBody;
    verbose = c.verboseOn;
    // resultsCount keeps growing over the cases of one test, so each case checks only its own
    // difference.
    const int before = resultsCount.load();
    const Outcome o = Call(h);
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(resultsCount.load() - before, c.counted);
    EXPECT_EQ(o.err, "");
    if (c.expectedOut.empty()) {
      EXPECT_EQ(o.out, "");
    } else {
      // One line: the facade's "[D<time>] [<thread>] " prefix, then the text.
      ASSERT_EQ(o.out.rfind("[D", 0), 0u) << o.out;
      // Skips both bracketed fields: in "[Dt] [7] hi" the first "] " is at 3, the search from 5
      // finds the second at 7, and the text starts at 9.
      const size_t text = o.out.find("] ", o.out.find("] ") + 2) + 2;
      EXPECT_EQ(o.out.substr(text), c.expectedOut);
    }
  }
}

// The text after the facade's "[<L><time>] [<thread>] " prefix of each line.
std::vector<std::string> line_texts(const std::string& captured) {
  std::vector<std::string> texts;
  size_t at = 0;
  while (at < captured.size()) {
    size_t end = captured.find('\n', at);
    // A last line with no newline still counts; at then moves past the end and the loop stops.
    if (end == std::string::npos) end = captured.size();
    const std::string line = captured.substr(at, end - at);
    const size_t text = line.find("] ", line.find("] ") + 2);
    // A line without the prefix is kept with a visible mark, so the failure message shows it
    // instead of a cut text.
    texts.push_back(text == std::string::npos ? "<no prefix> " + line : line.substr(text + 2));
    at = end + 1;
  }
  return texts;
}

TEST_F(ExchangeHandler, ExchangeWithInvalidTextIsDroppedCountedAndLoggedOncePerWindow) {
  const char kDebug[] =
      "URI or header text is not valid UTF-8, dropping 10.0.0.5:51514->10.0.0.9:80 POST: json "
      "dump failed: [json.exception.type_error.316] invalid UTF-8 byte at index ";
  const char kError[] =
      "exchange dropped, URI or header text is not valid UTF-8: 10.0.0.5:51514->10.0.0.9:80 "
      "POST";
  std::atomic<uint64_t> invalid{0};
  // Rebuilt with the drop counter, which the fixture's handler does not take.
  handler = make_exchange_handler(kafka, exchangeMutex, resultsCount, &invalid);
  struct Case {
    void (*spoil)(Http&);
    bool verboseOn;
    const char* debugTail;  // nullptr: no debug line
    bool errorLine;
    const char* why;
  } cases[] = {
      {[](Http& h) { h.uri = "/caf\xE9/x"; }, true, "5: 0x2F", true,
       "ISO-8859-1 URI: the first drop of the window is logged"},
      {[](Http& h) { h.requestHeaders = {{"X-Name", "Jos\xE9!"}}; }, true,
       "4: 0x21", false, "bad request header value: counted, debug line, no second error line"},
      {[](Http& h) { h.responseHeaders = {{"Set-\xFF", "v"}}; }, false, nullptr, false,
       "bad response header name, verbose off: only counted"},
  };
  uint64_t drops = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Http h = upload();
    c.spoil(h);
    verbose = c.verboseOn;
    const Outcome o = Call(h);
    EXPECT_EQ(o.error, "") << "reported here, not by the flow manager";
    // Each drop adds one whether or not anything is logged, and none of them reaches resultsCount.
    EXPECT_EQ(invalid.load(), ++drops);
    EXPECT_EQ(resultsCount.load(), 0);
    const auto out = line_texts(o.out);
    if (c.debugTail == nullptr) {
      EXPECT_TRUE(out.empty()) << o.out;
    } else {
      ASSERT_EQ(out.size(), 1u) << o.out;
      // The tail names the byte where the dump gives up: in "/caf\xE9/x" the \xE9 at index 4 needs
      // continuation bytes and the '/' at 5 (0x2F) is reported; in "Jos\xE9!" it is the '!' at 4
      // (0x21).
      EXPECT_EQ(out[0], std::string(kDebug) + c.debugTail);
    }
    const auto err = line_texts(o.err);
    // Only the first case logs the error line; the later drops fall inside the window it opened
    // and are held back.
    if (c.errorLine) {
      ASSERT_EQ(err.size(), 1u) << o.err;
      EXPECT_EQ(err[0], kError);
    } else {
      EXPECT_TRUE(err.empty()) << o.err;
    }
  }
}

TEST_F(ExchangeHandler, BodiesAreTestedBeforeTheTextsWhereverTheBadTextIs) {
  // The writer meets a bad text before, between or after the bodies: an
  // exchange whose body fails the text test is skipped uncounted wherever
  // that text is, and one with text bodies is dropped and counted.
  std::atomic<uint64_t> invalid{0};
  handler = make_exchange_handler(kafka, exchangeMutex, resultsCount, &invalid);
  void (*const spoils[])(Http&) = {
      [](Http& h) { h.fromIp = "10.0.0.\xFF"; },
      [](Http& h) { h.requestHeaders = {{"Host", "a"}, {"X", "caf\xE9"}}; },
      [](Http& h) { h.requestHeaders = {{"X-\"q\"", "v"}, {"Y", "\xC3"}}; },
      [](Http& h) { h.responseHeaders = {{"Set-\xFF", "v"}}; },
      [](Http& h) { h.toHost = "\xED\xA0\x80"; },
      [](Http& h) { h.uri = "/caf\xE9/x"; },
  };
  const struct {
    std::vector<uint8_t> request;
    std::vector<uint8_t> response;
    bool dropped;
  } bodies[] = {
      {bytes("name=x"), bytes("created"), true},
      {kBinary, bytes("created"), false},
      {bytes("name=x"), kBinary, false},
  };
  verbose = false;
  uint64_t drops = 0;
  for (size_t s = 0; s < std::size(spoils); ++s) {
    for (const auto& b : bodies) {
      SCOPED_TRACE("spoil " + std::to_string(s) + (b.dropped ? ", text bodies" : ", a binary body"));
      Http h = upload();
      h.requestBody = b.request;
      h.responseBody = b.response;
      spoils[s](h);
      const Outcome o = Call(h);
      EXPECT_EQ(o.error, "");
      // Six spoils with one text-body pair each bring invalid to 6 by the end, while resultsCount
      // stays 0 throughout.
      if (b.dropped) ++drops;
      EXPECT_EQ(invalid.load(), drops);
      EXPECT_EQ(resultsCount.load(), 0);
    }
  }
}

TEST(LogWindow, OneLinePerWindowAndTheSuppressedReportedWhenTheNextOpens) {
  // 1e9 per second, so the window is 10 s and each step's time reads in seconds.
  constexpr int64_t kS = 1000000000;
  LogWindow w(10 * kS);
  struct Step {
    bool occur;  // Occur, else Due
    int64_t at;
    bool log;             // Occur: a line
    uint64_t suppressed;  // Occur: reported with it; Due: its result
    bool pendingAfter;
    const char* why;
  } steps[] = {
      {false, 0, false, 0, false, "nothing happened: nothing due"},
      {true, 5 * kS, true, 0, false, "the first occurrence opens a window and is logged"},
      {true, 6 * kS, false, 0, true, "inside the window: counted only"},
      {true, 14 * kS, false, 0, true, "still inside (window ends at 15 s)"},
      {false, 14 * kS, false, 0, true, "not due before the window ends"},
      {false, 15 * kS, false, 2, false, "due at the window's end: its own line, opens the next"},
      {true, 20 * kS, false, 0, true, "inside the window the report opened"},
      {true, 25 * kS, true, 1, false, "past it: logged, with the one left over"},
      {false, 40 * kS, false, 0, false, "nothing suppressed: nothing due"},
      {true, 40 * kS, true, 0, false, "a quiet window: the next one is logged at once"},
  };
  // One window runs through all steps in order. The window opened at 5 s ends at 15 s, Due(15)
  // reports the 2 held back and opens one ending at 25 s, and Occur(25) counts as past it and logs
  // with 1 held.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.why);
    if (s.occur) {
      const LogWindow::Turn t = w.Occur(s.at);
      EXPECT_EQ(t.log, s.log);
      EXPECT_EQ(t.suppressed, s.suppressed);
    } else {
      // Due returns the number held back, or zero when nothing is held or the window has not
      // ended.
      EXPECT_EQ(w.Due(s.at), s.suppressed);
    }
    EXPECT_EQ(w.Pending(), s.pendingAfter);
  }
}

TEST_F(ExchangeHandler, ProducesTheRecordKeyedByTheExchangeId) {
  testing::MockCluster cluster;
  const std::string topic = testing::unique_topic("handler");
  ASSERT_NO_FATAL_FAILURE(UseProducerOn(cluster, topic));

  const Outcome o = Call(upload());
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(resultsCount.load(), 1);
  kafka.reset();  // flushes

  const auto got = testing::consume(cluster.Bootstraps(), topic, 1, 10000);
  ASSERT_EQ(got.size(), 1u);
  // The key is the exchange id as text, and the value is the same text checked in the verbose
  // debug line.
  EXPECT_EQ(got[0].key, kId);
  EXPECT_EQ(got[0].value, kUploadRecord);
}

TEST_F(ExchangeHandler, RefusedProduceIsLoggedCountedAndNotAnError) {
  testing::MockCluster cluster;
  cluster.SetBrokerDown();
  Kafka::ConfigType c;
  c.BrockerServers = cluster.Bootstraps();
  c.Topic = testing::unique_topic("full");
  auto made = Kafka::New(c);
  ASSERT_EQ(made.index(), 1u);
  kafka = std::move(std::get<1>(made));
  // Fill the library's queue (100000 records by default).
  Error last;
  // Stops at the first error; 200000 is twice the default queue size, so a queue that never fills
  // ends in the assertion below.
  for (int i = 0; i < 200000 && last.Empty(); ++i) last = kafka->Produce("r", "k");
  ASSERT_EQ(std::string(last.what()), "produce: Local: Queue full");

  verbose = false;
  const Outcome o = Call(upload());
  EXPECT_EQ(o.error, "");
  // A refused produce still counts the exchange and returns no error; the refusal shows only as an
  // error line.
  EXPECT_EQ(resultsCount.load(), 1);
  ASSERT_EQ(o.err.rfind("[E", 0), 0u) << o.err;
  EXPECT_NE(o.err.find("] produce: Local: Queue full\n"), std::string::npos) << o.err;
  EXPECT_EQ(o.out, "");
  // A zero flush bound lets reset return without waiting on the full queue of undeliverable
  // records; the bound is then set to 120000 for the tests that follow.
  Kafka::SetFlushTimeoutMsForTesting(0);
  kafka.reset();
  Kafka::SetFlushTimeoutMsForTesting(120000);
}

TEST_F(ExchangeHandler, OnlyTheProduceAndCountWaitForTheExportMutex) {
  std::unique_lock<std::mutex> held(exchangeMutex);
  // Exchanges that make no record never need the mutex.
  Http binary = upload();
  binary.responseBody = kBinary;
  Http invalid = upload();
  invalid.uri = "/\xFF";
  // std::launch::async puts each call on its own thread, so a call that waited for the held mutex
  // would leave its future unready at the 10 s limit.
  auto skip = std::async(std::launch::async, [&] { return handler(binary).Empty(); });
  auto drop = std::async(std::launch::async, [&] { return handler(invalid).Empty(); });
  ASSERT_EQ(skip.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "a skipped exchange waited for the mutex";
  ASSERT_EQ(drop.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "a dropped exchange waited for the mutex";
  EXPECT_TRUE(skip.get());
  EXPECT_TRUE(drop.get());

  // This call makes a record, so it must block: a timeout at 200 ms with resultsCount still 0
  // shows the count waits for the mutex. After the unlock the count reaches 1.
  auto call = std::async(std::launch::async, [this] { return handler(upload()).Empty(); });
  EXPECT_EQ(call.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "the record was counted while another holder had the mutex";
  EXPECT_EQ(resultsCount.load(), 0);
  held.unlock();
  EXPECT_TRUE(call.get());
  EXPECT_EQ(resultsCount.load(), 1);
}

TEST_F(ExchangeHandler, CallsFromManyThreadsAreAllCounted) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this] {
      const Http h = upload();
      for (int i = 0; i < 500; ++i) EXPECT_TRUE(handler(h).Empty());
    });
  }
  for (auto& t : threads) t.join();
  // With no producer set, each of the 4 × 500 calls only makes and counts its record, so a lost
  // update would show as less than 2000.
  EXPECT_EQ(resultsCount.load(), 2000);
}

TEST_F(ExchangeHandler, RecordsWrittenAtOnceOnManyThreadsReachTheProducerWhole) {
  testing::MockCluster cluster;
  const std::string topic = testing::unique_topic("threads");
  ASSERT_NO_FATAL_FAILURE(UseProducerOn(cluster, topic));

  // Each thread's exchanges differ in id, URI and body size, so a record
  // mixed from two threads' texts cannot match its key's expected value.
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::map<std::string, std::string> expected;
  std::vector<std::vector<Http>> work(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) {
      Http h = upload();
      // A fresh time-based id keeps the 800 map keys distinct; a repeated id would merge two
      // entries and fail the size check below.
      generate_time_uuid(h.id);
      h.uri = "/t" + std::to_string(t) + "/" + std::to_string(i);
      // Sizes of 100 + 997t + i give each thread its own range: 100–299, 1097–1296, 2094–2293 and
      // 3091–3290.
      h.responseBody = testing::json_lines_body(static_cast<size_t>(100 + 997 * t + i));
      // Computed before any thread starts, so each key maps to the text that one exchange alone
      // produces.
      auto record = to_access_log_json(h, -1);
      ASSERT_EQ(record.index(), 1u);
      expected[h.IdText()] = std::get<1>(record);
      work[t].push_back(std::move(h));
    }
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, &work, t] {
      for (const Http& h : work[t]) EXPECT_TRUE(handler(h).Empty());
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(resultsCount.load(), kThreads * kEach);
  kafka.reset();  // flushes

  const auto got = testing::consume(cluster.Bootstraps(), topic, kThreads * kEach, 20000);
  // Every consumed key must be an expected id carrying its exact value, so a record mixed from two
  // threads fails here.
  ASSERT_EQ(got.size(), expected.size());
  for (const auto& r : got) {
    auto it = expected.find(r.key);
    ASSERT_NE(it, expected.end()) << r.key;
    EXPECT_EQ(r.value, it->second) << r.key;
  }
}

}  // namespace
}  // namespace quarlin
