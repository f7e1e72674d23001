// The 100 MiB limits of the request body, the response body and tmpbuf, at
// exactly 104,857,600 bytes and one more. One 100 MiB block of storage is
// allocated for the whole binary and handed from one buffer to the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "otel/telemetry_testing.h"
#include "parser_driver.h"

namespace quarlin {
namespace {

using Http = HttpFlowsManager::Http;
using testing::ParserDriver;

constexpr size_t kLimit = 104857600;

// Feeds `total` bytes of body to the record in 1 MiB steps from one source.
void feed_body(ParserDriver& d, size_t total) {
  static const std::string kMiB(1 << 20, 'x');
  while (total > 0) {
    const size_t n = std::min(total, kMiB.size());
    const auto* b = reinterpret_cast<const uint8_t*>(kMiB.data());
    ParseResult r = parse_http(d.record.span, d.record, nullptr, b, b + n, d.handler, {}, {});
    ASSERT_EQ(r.index(), 1u);
    ASSERT_EQ(std::get<1>(r), b + n);
    total -= n;
  }
}

bool has_event(const std::vector<std::string>& events, const std::string& name) {
  return std::find(events.begin(), events.end(), name) != events.end();
}

TEST(ParseLimits, BodiesAndBufferHoldExactlyTheLimitAndRefuseOneByteMore) {
  ScopedTestTracer tracer;
  auto d = std::make_unique<ParserDriver>();

  // Request body: kept in full up to the limit, interrupted one byte past it.
  d->Feed(true, "POST /big HTTP/1.1\r\nContent-Length: 104857700\r\n\r\n");
  d->record.requestBody.reserve(kLimit + 1);  // the binary's one large block
  feed_body(*d, kLimit);
  EXPECT_EQ(d->record.requestBody.size(), kLimit);
  EXPECT_EQ(d->record.state, Http::REQ_HEADER_COMPLETE);
  feed_body(*d, 1);
  EXPECT_EQ(d->record.state, Http::REQ_INTERRUPTED);
  // More client bytes of the body are not stored; the exchange goes on with
  // the response.
  d->Feed(true, "more");
  EXPECT_EQ(d->record.requestBody.size(), kLimit + 1);
  d->Feed(false, "HTTP/1.1 200 OK\r\n\r\n");
  EXPECT_EQ(d->record.state, Http::RESP_HEADER_COMPLETE);
  EXPECT_EQ(d->record.requestBody.size(), kLimit + 1) << "the request is delivered with the response";

  // Response body: the same block, now for the response (the interrupted
  // response releases it; the tmpbuf case below allocates anew).
  std::vector<uint8_t> storage = std::move(d->record.requestBody);
  storage.clear();
  d->record.requestBody.clear();
  d->record.responseBody = std::move(storage);
  feed_body(*d, kLimit);
  EXPECT_EQ(d->record.responseBody.size(), kLimit);
  EXPECT_EQ(d->record.state, Http::RESP_HEADER_COMPLETE);
  feed_body(*d, 1);
  EXPECT_EQ(d->record.state, Http::INTERRUPTED);

  // tmpbuf: full at exactly the limit; nothing more fits, nothing still does.
  storage = std::move(d->record.responseBody);
  storage.resize(kLimit);
  d->record.tmpbuf.data = std::move(storage);
  EXPECT_TRUE(d->record.tmpbuf.Append("").Empty());
  EXPECT_EQ(d->record.tmpbuf.Append("y").Text(), "overflow");
  EXPECT_EQ(d->record.tmpbuf.size(), kLimit);

  d.reset();
  const auto spans = tracer.data->GetSpans("Http");
  ASSERT_EQ(spans.size(), 1u);
  const auto events = spans[0]->EventNames();
  EXPECT_TRUE(has_event(events, "REQ_INTERRUPTED<-REQ_HEADER_COMPLETE: max request body: 104857601"));
  EXPECT_TRUE(has_event(events, "RESP_HEADER_COMPLETE<-REQ_BODY_COMPLETE: size: 19"));
  EXPECT_TRUE(has_event(events, "INTERRUPTED<-RESP_HEADER_COMPLETE: max response body: 104857601"));
}

}  // namespace
}  // namespace quarlin
