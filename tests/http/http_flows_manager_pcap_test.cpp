// The flow manager over real traffic: pcaps captured between two network
// namespaces (curl against nginx and Python's http.server, see
// tests/data/gen_flows_fixtures.sh), replayed through the harness as the
// workers would feed them. Every delivered record is compared field by field
// with what curl sent and the server answered.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <string>
#include <vector>

#include "flow_harness.h"
#include "http/http_flows_manager.h"
#include "http/http_flows_manager_impl.h"

namespace quarlin {
namespace {

using Http = HttpFlowsManager::Http;
using Headers = Http::HeaderFields;
using testing::FlowHarness;

std::string fixture(const std::string& name) { return std::string(QUARLIN_TEST_DATA_DIR) + "/" + name; }

struct Exchange {
  uint16_t fromPort;
  uint16_t toPort;
  uint16_t method;
  std::string uri;
  int32_t status;
  std::string statusText;
  Headers requestHeaders;
  std::string requestBody;
  Headers responseHeaders;
  std::string responseBody;
  Http::State state;  // at delivery
};

constexpr uint16_t kMissed = 10;  // method unknown: the request was not seen

std::string text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

void expect_exchange(const Http& got, const Exchange& want, const std::string& where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(got.fromIp, "10.203.0.2");
  EXPECT_EQ(got.fromPort, want.fromPort);
  EXPECT_EQ(got.toHost, "10.203.0.1");
  EXPECT_EQ(got.toPort, want.toPort);
  EXPECT_EQ(got.method, want.method);
  EXPECT_EQ(got.uri, want.uri);
  EXPECT_EQ(got.httpStatusCode, want.status);
  EXPECT_EQ(got.statusText, want.statusText);
  EXPECT_EQ(got.requestHeaders, want.requestHeaders);
  EXPECT_EQ(text(got.requestBody), want.requestBody);
  EXPECT_EQ(got.responseHeaders, want.responseHeaders);
  EXPECT_EQ(text(got.responseBody), want.responseBody);
  EXPECT_EQ(static_cast<int>(got.state), static_cast<int>(want.state));
  if (want.method == kMissed) {
    EXPECT_EQ(got.reqTime, 0) << "no request was seen";
  } else {
    EXPECT_NE(got.reqTime, 0);
  }
  if (want.status != 0) {
    EXPECT_GE(got.respTime, got.reqTime);
  } else {
    EXPECT_EQ(got.respTime, 0);
  }
  EXPECT_TRUE(got.tmpbuf.empty());
}

Headers curl_request(const std::string& host) {
  return {{"Host", host}, {"User-Agent", "quarlin-test"}, {"Accept", "*/*"}};
}

Headers nginx_file(const std::string& date, const std::string& length, const std::string& etag) {
  return {{"Server", "nginx"},
          {"Date", date},
          {"Content-Type", "text/plain"},
          {"Content-Length", length},
          {"Last-Modified", "Fri, 02 Jan 2026 03:04:05 GMT"},
          {"Connection", "keep-alive"},
          {"ETag", etag},
          {"Accept-Ranges", "bytes"}};
}

Headers python_text(const std::string& length) {
  return {{"Server", "flows-peer"},
          {"Date", "Wed, 16 Dec 2026 05:00:00 GMT"},
          {"Content-Type", "text/plain"},
          {"Content-Length", length}};
}

constexpr uint16_t kGet = 0, kHead = 1, kPost = 2;

struct PcapCase {
  const char* name;
  const char* file;
  size_t firstFrame;  // frames before it are not fed (a capture started late)
  std::vector<Exchange> exchanges;  // in delivery order
};

std::vector<PcapCase> cases() {
  const std::string nginxHost = "10.203.0.1";
  const std::string pyHost = "10.203.0.1:8080";
  const std::string d1 = "Wed, 16 Dec 2026 05:25:06 GMT";
  const std::string d2 = "Wed, 16 Dec 2026 05:25:07 GMT";
  Headers postHeaders = curl_request(pyHost);
  postHeaders.push_back({"Content-Type", "text/plain"});
  postHeaders.push_back({"Content-Length", "100000"});
  Headers ims = curl_request(nginxHost);
  ims.push_back({"If-Modified-Since", "Fri, 01 Jan 2027 00:00:00 GMT"});
  std::string postBody;
  for (int i = 0; i < 10000; ++i) postBody += "0123456789";

  return {
      {"KeepAliveGivesOneRecordPerExchange", "flows_keepalive.pcap", 0,
       {{40001, 80, kGet, "/a.txt", 200, "OK", curl_request(nginxHost), "",
         nginx_file(d1, "6", "\"695735a5-6\""), "alpha\n", Http::RESP_BODY_COMPLETE},
        {40001, 80, kGet, "/b.txt", 200, "OK", curl_request(nginxHost), "",
         nginx_file(d1, "12", "\"695735a5-c\""), "bravo bravo\n", Http::RESP_BODY_COMPLETE},
        {40001, 80, kGet, "/c.txt", 200, "OK", curl_request(nginxHost), "",
         nginx_file(d1, "24", "\"695735a5-18\""), "charlie charlie charlie\n", Http::RESP_BODY_COMPLETE}}},
      // A HEAD answer and a 304 carry no body: each ends at its header block.
      {"HeadAnd304EndAtTheirHeaderBlock", "flows_head_304.pcap", 0,
       {{40002, 80, kHead, "/a.txt", 200, "OK", curl_request(nginxHost), "",
         nginx_file(d2, "6", "\"695735a5-6\""), "", Http::RESP_BODY_COMPLETE},
        {40002, 80, kGet, "/b.txt", 304, "Not Modified", ims, "",
         {{"Server", "nginx"},
          {"Date", d2},
          {"Last-Modified", "Fri, 02 Jan 2026 03:04:05 GMT"},
          {"Connection", "keep-alive"},
          {"ETag", "\"695735a5-c\""}},
         "", Http::RESP_BODY_COMPLETE},
        {40002, 80, kGet, "/c.txt", 200, "OK", curl_request(nginxHost), "",
         nginx_file(d2, "24", "\"695735a5-18\""), "charlie charlie charlie\n", Http::RESP_BODY_COMPLETE}}},
      {"ChunkedBodyLosesItsFraming", "flows_chunked.pcap", 0,
       {{40003, 8080, kGet, "/chunked", 200, "OK", curl_request(pyHost), "",
         {{"Server", "flows-peer"},
          {"Date", "Wed, 16 Dec 2026 05:00:00 GMT"},
          {"Content-Type", "text/plain"},
          {"Transfer-Encoding", "chunked"}},
         "Hello, chunked world!\n", Http::RESP_BODY_COMPLETE}}},
      {"LargePostKeepsItsWholeBody", "flows_post.pcap", 0,
       {{40004, 8080, kPost, "/upload", 200, "OK", postHeaders, postBody, python_text("17"),
         "got 100000 bytes\n", Http::RESP_BODY_COMPLETE}}},
      {"TwoConnectionsAtOnceStayApart", "flows_parallel.pcap", 0,
       {{40005, 8080, kGet, "/slow", 200, "OK", curl_request(pyHost), "", python_text("11"), "slow 40005\n",
         Http::RESP_BODY_COMPLETE},
        {40006, 8080, kGet, "/slow", 200, "OK", curl_request(pyHost), "", python_text("11"), "slow 40006\n",
         Http::RESP_BODY_COMPLETE}}},
      // Delivered when the connection closes, with no response part.
      {"RequestWithoutResponseIsDeliveredAtConnectionEnd", "flows_no_response.pcap", 0,
       {{40007, 8080, kGet, "/hang", 0, "", curl_request(pyHost), "", {}, "", Http::REQ_BODY_COMPLETE}}},
      // The capture starts after the first exchange: no handshake is seen.
      {"CaptureStartedBetweenExchanges", "flows_midstream.pcap", 0,
       {{40008, 80, kGet, "/b.txt", 200, "OK", curl_request(nginxHost), "",
         nginx_file("Wed, 16 Dec 2026 05:25:16 GMT", "12", "\"695735a5-c\""), "bravo bravo\n",
         Http::RESP_BODY_COMPLETE},
        {40008, 80, kGet, "/c.txt", 200, "OK", curl_request(nginxHost), "",
         nginx_file("Wed, 16 Dec 2026 05:25:17 GMT", "24", "\"695735a5-18\""), "charlie charlie charlie\n",
         Http::RESP_BODY_COMPLETE}}},
      // Fed from the first response on (frame 5): the flow opens on a response,
      // its end points are swapped to name the client, and the response is
      // delivered without a request part (method unknown, request time 0).
      {"CaptureStartedAtAResponse", "flows_keepalive.pcap", 5,
       {{40001, 80, kMissed, "", 200, "OK", {}, "", nginx_file(d1, "6", "\"695735a5-6\""), "alpha\n",
         Http::RESP_BODY_COMPLETE},
        {40001, 80, kGet, "/b.txt", 200, "OK", curl_request(nginxHost), "",
         nginx_file(d1, "12", "\"695735a5-c\""), "bravo bravo\n", Http::RESP_BODY_COMPLETE},
        {40001, 80, kGet, "/c.txt", 200, "OK", curl_request(nginxHost), "",
         nginx_file(d1, "24", "\"695735a5-18\""), "charlie charlie charlie\n", Http::RESP_BODY_COMPLETE}}},
  };
}

class FlowsPcapTest : public ::testing::TestWithParam<size_t> {};

TEST_P(FlowsPcapTest, RecordsMatchTheCapturedExchanges) {
  const size_t workers = GetParam();
  for (const PcapCase& c : cases()) {
    SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(workers) + " workers");
    FlowHarness h(workers);
    ASSERT_TRUE(h.FeedPcap(fixture(c.file), c.firstFrame).Empty()) << c.file;
    h.Finish();
    ASSERT_EQ(h.records.size(), c.exchanges.size());
    std::set<std::string> ids;
    for (size_t i = 0; i < c.exchanges.size(); ++i) {
      expect_exchange(h.records[i], c.exchanges[i], "exchange " + std::to_string(i));
      ids.insert(h.records[i].IdText());
    }
    EXPECT_EQ(ids.size(), c.exchanges.size()) << "every exchange has its own id";
  }
}

INSTANTIATE_TEST_SUITE_P(Workers, FlowsPcapTest, ::testing::Values(1, 3));

// Every flow of a capture that ends with FIN on both sides is gone when the
// last packet has been fed: nothing waits for the manager's destruction.
TEST(FlowsPcap, ClosedConnectionsLeaveNoFlowBehind) {
  for (const char* file : {"flows_keepalive.pcap", "flows_parallel.pcap", "flows_post.pcap"}) {
    FlowHarness h(1);
    ASSERT_TRUE(h.FeedPcap(fixture(file)).Empty());
    EXPECT_TRUE(h.managers()[0].Impl()->flows.empty()) << file;
    const size_t before = h.records.size();
    h.Finish();
    EXPECT_EQ(h.records.size(), before) << file;
  }
}

// A keep-alive connection captured while both ends dropped 2% of their
// segments (the reassembly fixture): every byte comes back through
// retransmissions, out of order, and both exchanges come out whole.
TEST(FlowsPcap, LossyConnectionStillYieldsWholeExchanges) {
  std::string big, upload;
  for (int i = 0; i < 1000000; ++i) big += static_cast<char>('a' + ((i * 31 + i / 97) % 26));
  for (int i = 0; i < 30000; ++i) upload += static_cast<char>('A' + (i * 7 % 26));
  FlowHarness h(1);
  ASSERT_TRUE(h.FeedPcap(fixture("reasm_http_download.pcap")).Empty());
  h.Finish();
  ASSERT_EQ(h.records.size(), 2u);
  const Http& get = h.records[0];
  EXPECT_EQ(get.method, kGet);
  EXPECT_EQ(get.uri, "/big");
  EXPECT_EQ(get.requestHeaders, (Headers{{"Host", "fixture"}, {"User-Agent", "reasm-peer"}}));
  EXPECT_EQ(get.httpStatusCode, 200);
  EXPECT_EQ(get.state, Http::RESP_BODY_COMPLETE);
  EXPECT_EQ(get.responseBody.size(), 1000000u);
  EXPECT_TRUE(text(get.responseBody) == big) << "body differs";
  const Http& post = h.records[1];
  EXPECT_EQ(post.method, kPost);
  EXPECT_EQ(post.uri, "/upload");
  EXPECT_EQ(post.requestBody.size(), 30000u);
  EXPECT_TRUE(text(post.requestBody) == upload) << "body differs";
  EXPECT_EQ(text(post.responseBody), "ok 30000\n");
  EXPECT_EQ(post.state, Http::RESP_BODY_COMPLETE);
}

// Workers run their managers on threads of their own; all of them share the
// parser's constants, instruments and tracer.
TEST(FlowsPcap, ManagersOnSeparateThreadsDeliverIndependently) {
  std::vector<net::RawPacket> frames;
  ASSERT_TRUE(FlowHarness::ReadPcap(fixture("flows_bench_keepalive.pcap"), frames).Empty());
  constexpr int kThreads = 4;
  std::vector<uint64_t> delivered(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<net::RawPacket> own = frames;
      FlowHarness h(1, false);
      h.Feed(own);
      h.Finish();
      delivered[t] = h.delivered;
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(delivered[t], 1000u) << "thread " << t;
}

}  // namespace
}  // namespace quarlin
