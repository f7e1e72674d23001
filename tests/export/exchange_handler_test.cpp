#include "export/exchange_handler.h"

#include <gtest/gtest.h>
#include <uuid/uuid.h>

#include <chrono>
#include <future>
#include <string>

#include "core/log.h"
#include "exchange_fixture.h"
#include "kafka_peer.h"

namespace quarlin {
namespace {

using Http = HttpFlowsManager::Http;

using testing::bytes;
using testing::set_endpoints;

// Fails the text test at 0.9: text 0.5, valid 0.5.
const std::vector<uint8_t> kBinary = {1, 1, 1, 1, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

const char kId[] = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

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
    savedVerbose = verbose;
  }
  void TearDown() override { verbose = savedVerbose; }

  struct Outcome {
    std::string error;
    std::string out;  // info and debug lines
    std::string err;  // error lines
  };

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

  std::unique_ptr<Kafka> kafka;
  std::mutex exchangeMutex;
  std::atomic<int> resultsCount{0};
  HttpFlowsManager::Handler handler = make_exchange_handler(kafka, exchangeMutex, resultsCount);
  bool savedVerbose = false;
};

TEST(ExchangeTexts, EndpointsAndRequestLine) {
  Http h = upload();
  EXPECT_EQ(format_endpoints(h), "10.0.0.5:51514->10.0.0.9:80");
  EXPECT_EQ(format_request_line(h), "POST /upload");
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
      const size_t text = o.out.find("] ", o.out.find("] ") + 2) + 2;
      EXPECT_EQ(o.out.substr(text), c.expectedOut);
    }
  }
}

TEST_F(ExchangeHandler, RecordThatCannotBeBuiltIsReturnedAndNotCounted) {
  verbose = true;
  Http h = upload();
  h.uri = "/caf\xE9/x";
  const Outcome o = Call(h);
  EXPECT_EQ(o.error,
            "json dump failed: [json.exception.type_error.316] invalid UTF-8 byte at index 5: "
            "0x2F");
  EXPECT_EQ(resultsCount.load(), 0);
  EXPECT_EQ(o.out, "") << "no record line";
  EXPECT_EQ(o.err, "") << "the flow manager reports it, not the handler";
}

TEST_F(ExchangeHandler, ProducesTheRecordKeyedByTheExchangeId) {
  testing::MockCluster cluster;
  const std::string topic = testing::unique_topic("handler");
  cluster.CreateTopic(topic);
  Kafka::ConfigType c;
  c.BrockerServers = cluster.Bootstraps();
  c.Topic = topic;
  auto made = Kafka::New(c);
  ASSERT_EQ(made.index(), 1u);
  kafka = std::move(std::get<1>(made));

  const Outcome o = Call(upload());
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(resultsCount.load(), 1);
  kafka.reset();  // flushes

  const auto got = testing::consume(cluster.Bootstraps(), topic, 1, 10000);
  ASSERT_EQ(got.size(), 1u);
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
  for (int i = 0; i < 200000 && last.Empty(); ++i) last = kafka->Produce("r", "k");
  ASSERT_EQ(std::string(last.what()), "produce: Local: Queue full");

  verbose = false;
  const Outcome o = Call(upload());
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(resultsCount.load(), 1);
  ASSERT_EQ(o.err.rfind("[E", 0), 0u) << o.err;
  EXPECT_NE(o.err.find("] produce: Local: Queue full\n"), std::string::npos) << o.err;
  EXPECT_EQ(o.out, "");
  Kafka::SetFlushTimeoutMsForTesting(0);
  kafka.reset();
  Kafka::SetFlushTimeoutMsForTesting(120000);
}

TEST_F(ExchangeHandler, WaitsForTheExportMutex) {
  std::unique_lock<std::mutex> held(exchangeMutex);
  auto call = std::async(std::launch::async, [this] { return handler(upload()).Empty(); });
  EXPECT_EQ(call.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "the call ran while another holder had the mutex";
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
  EXPECT_EQ(resultsCount.load(), 2000);
}

}  // namespace
}  // namespace quarlin
