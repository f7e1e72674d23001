// The outcome of parsing must not depend on where the TCP stream was cut:
// every exchange below is fed whole, cut once at every position of every
// segment, and one byte at a time, and must give the same records.
#include <gtest/gtest.h>

#include <random>

#include <string>
#include <utility>
#include <vector>

#include "parser_driver.h"

namespace quarlin {
namespace {

using Http = HttpFlowsManager::Http;
using Fields = Http::HeaderFields;
using testing::ParserDriver;
using testing::text;

struct Segment {
  bool fromClient;
  std::string bytes;
};

struct ExpectedRecord {
  uint16_t method;
  std::string uri;
  Fields requestHeaders;
  std::string requestBody;
  int32_t status;
  std::string statusText;
  Fields responseHeaders;
  std::string responseBody;
  Http::State stateAtDelivery;
};

struct Exchange {
  const char* name;
  std::vector<Segment> segments;
  std::vector<ExpectedRecord> expected;
  Http::State finalState;  // of the record after the last segment
};

const std::vector<Exchange>& exchanges() {
  static const std::vector<Exchange> kExchanges = {
      {"get with content-length",
       {{true, "GET /index.html?q=1 HTTP/1.1\r\nHost: example.test\r\nUser-Agent: curl/8.0\r\n"
               "Accept: */*\r\n\r\n"},
        {false, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 10\r\n\r\n0123456789"}},
       {{0, "/index.html?q=1",
         {{"Host", "example.test"}, {"User-Agent", "curl/8.0"}, {"Accept", "*/*"}}, "", 200, "OK",
         {{"Content-Type", "text/html"}, {"Content-Length", "10"}}, "0123456789",
         Http::RESP_BODY_COMPLETE}},
       Http::UNKNOWN},
      {"post with a body and a chunked response of several chunks",
       {{true, "POST /submit HTTP/1.1\r\nHost: h\r\nContent-Length: 11\r\n\r\nhello world"},
        {false, "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n"
                "5\r\nhello\r\n1;ext=1\r\n \r\n6\r\nworld!\r\n0\r\n\r\n"}},
       {{2, "/submit", {{"Host", "h"}, {"Content-Length", "11"}}, "hello world", 201, "Created",
         {{"Transfer-Encoding", "chunked"}}, "hello world!", Http::RESP_BODY_COMPLETE}},
       Http::UNKNOWN},
      {"chunked request body",
       {{true, "PUT /up HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n"},
        {false, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}},
       {{3, "/up", {{"Transfer-Encoding", "gzip, chunked"}}, "abcd", 200, "OK",
         {{"Content-Length", "2"}}, "ok", Http::RESP_BODY_COMPLETE}},
       Http::UNKNOWN},
      {"keep-alive: unmarked response ended by the next request, then a 304 ended by its head",
       {{true, "GET /stream HTTP/1.0\r\n\r\n"},
        {false, "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nraw body bytes"},
        {true, "GET /again HTTP/1.1\r\nIf-None-Match: \"abc\"\r\n\r\n"},
        {false, "HTTP/1.1 304 Not Modified\r\nETag: \"abc\"\r\n\r\n"}},
       {{0, "/stream", {}, "", 200, "OK", {{"Server", "x"}}, "raw body bytes",
         Http::RESP_HEADER_COMPLETE},
        {0, "/again", {{"If-None-Match", "\"abc\""}}, "", 304, "Not Modified", {{"ETag", "\"abc\""}},
         "", Http::RESP_BODY_COMPLETE}},
       Http::UNKNOWN},
  };
  return kExchanges;
}

// Feeds the segments, each cut into the given blocks (cuts[i] = positions in
// segment i), then ends the connection.
std::unique_ptr<ParserDriver> run(const Exchange& x, const std::vector<std::vector<size_t>>& cuts) {
  auto driver = std::make_unique<ParserDriver>();
  for (size_t i = 0; i < x.segments.size(); ++i) {
    const Segment& s = x.segments[i];
    size_t from = 0;
    for (size_t cut : cuts[i]) {
      driver->Feed(s.fromClient, std::string_view(s.bytes).substr(from, cut - from));
      from = cut;
    }
    driver->Feed(s.fromClient, std::string_view(s.bytes).substr(from));
  }
  return driver;
}

void check(const Exchange& x, ParserDriver& d, const std::string& how) {
  SCOPED_TRACE(std::string(x.name) + ", " + how);
  const Http::State finalState = d.record.state;
  d.End();
  EXPECT_TRUE(d.errors.empty()) << d.errors.front();
  EXPECT_EQ(finalState, x.finalState);
  ASSERT_EQ(d.delivered.size(), x.expected.size());
  for (size_t i = 0; i < x.expected.size(); ++i) {
    const ExpectedRecord& e = x.expected[i];
    const Http& r = d.delivered[i];
    EXPECT_EQ(r.method, e.method);
    EXPECT_EQ(r.uri, e.uri);
    EXPECT_EQ(r.requestHeaders, e.requestHeaders);
    EXPECT_EQ(text(r.requestBody), e.requestBody);
    EXPECT_EQ(r.httpStatusCode, e.status);
    EXPECT_EQ(r.statusText, e.statusText);
    EXPECT_EQ(r.responseHeaders, e.responseHeaders);
    EXPECT_EQ(text(r.responseBody), e.responseBody);
    EXPECT_EQ(r.state, e.stateAtDelivery);
    EXPECT_NE(r.reqTime, 0);
    EXPECT_NE(r.respTime, 0);
  }
}

TEST(ParseSplit, WholeSegmentsGiveTheExpectedRecords) {
  for (const Exchange& x : exchanges()) {
    auto d = run(x, std::vector<std::vector<size_t>>(x.segments.size()));
    check(x, *d, "whole");
  }
}

TEST(ParseSplit, OneCutAtEveryPositionGivesTheSameRecords) {
  for (const Exchange& x : exchanges()) {
    for (size_t i = 0; i < x.segments.size(); ++i) {
      for (size_t cut = 1; cut < x.segments[i].bytes.size(); ++cut) {
        std::vector<std::vector<size_t>> cuts(x.segments.size());
        cuts[i] = {cut};
        auto d = run(x, cuts);
        check(x, *d, "segment " + std::to_string(i) + " cut at " + std::to_string(cut));
        if (::testing::Test::HasFailure()) return;  // one failing cut says enough
      }
    }
  }
}

TEST(ParseSplit, OneByteAtATimeGivesTheSameRecords) {
  for (const Exchange& x : exchanges()) {
    std::vector<std::vector<size_t>> cuts(x.segments.size());
    for (size_t i = 0; i < x.segments.size(); ++i) {
      for (size_t cut = 1; cut < x.segments[i].bytes.size(); ++cut) cuts[i].push_back(cut);
    }
    auto d = run(x, cuts);
    check(x, *d, "byte by byte");
  }
}

TEST(ParseSplit, MutatedStreamsCutAnywhereAlwaysAdvanceAndStayInBounds) {
  // Hostile variants of the exchanges: bytes replaced by framing characters
  // and digits, segments cut at random places. Every step must consume
  // something (or ask for more and end the block), and only the two header
  // errors may come back.
  std::mt19937 random(20261216);
  const std::string alphabet = "\r\n0123456789abcdefABCDEF:; /HTTP";
  for (int round = 0; round < 3000; ++round) {
    const Exchange& x = exchanges()[random() % exchanges().size()];
    ParserDriver d;
    if (round % 3 == 0) d.keepContentTypes = {"text"};
    if (round % 5 == 0) d.skipHeaders = {"Host: h"};
    size_t totalBytes = 0;
    size_t blocks = 0;
    for (const Segment& segment : x.segments) {
      std::string bytes = segment.bytes;
      for (int m = static_cast<int>(random() % 6); m > 0; --m) {
        bytes[random() % bytes.size()] = alphabet[random() % alphabet.size()];
      }
      size_t at = 0;
      while (at < bytes.size()) {
        const size_t n = 1 + random() % (bytes.size() - at);
        d.Feed(segment.fromClient, std::string_view(bytes).substr(at, n));
        at += n;
        ++blocks;
      }
      totalBytes += bytes.size();
    }
    d.End();
    for (const std::string& e : d.errors) {
      EXPECT_TRUE(e == "unexpected status 5" || e == "meet complete header without first line") << e;
    }
    ASSERT_LE(static_cast<size_t>(d.steps), totalBytes + blocks) << "round " << round;
    ASSERT_LE(d.record.tmpbuf.size(), totalBytes);
  }
}

TEST(FindHeaderEnd, FirstEmptyLineAtEveryPlaceAmongNearMisses) {
  // The search reads 16 places at a time with overlapping loads: the end of
  // a header block at every offset around those edges and at the end of the
  // bytes, behind near misses, must be found exactly where the plain search
  // finds it, and a block cut anywhere inside CR LF CR LF not at all.
  const std::string decoys[] = {"", "\r", "\r\n", "\r\n\r", "\n\r\n", "\r\r\n\n", "\r\n\n\r\n",
                                "\n\n\n\n", "\r\n\r\r\n"};
  for (const std::string& decoy : decoys) {
    for (size_t before = 0; before <= 40; ++before) {
      for (size_t after : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{40}}) {
        const std::string text = std::string(before, 'h') + decoy + "\r\n\r\n" + std::string(after, 'b');
        SCOPED_TRACE(::testing::PrintToString(text));
        const auto* b = reinterpret_cast<const uint8_t*>(text.data());
        const auto* e = b + text.size();
        const size_t want = text.find("\r\n\r\n") + 4;
        ASSERT_EQ(find_header_end(b, e), b + want);
        for (size_t cut = 0; cut < want; ++cut) {
          ASSERT_EQ(find_header_end(b, b + cut), nullptr) << "cut at " << cut;
        }
      }
    }
  }
}

}  // namespace
}  // namespace quarlin
