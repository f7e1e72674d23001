// Body steps: chunk-size lines, chunk data, plain bodies, the end of a
// response, and what is logged for unreadable framing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/http_body.h"
#include "otel/telemetry_testing.h"
#include "parser_driver.h"

namespace quarlin {
namespace {

using Http = HttpFlowsManager::Http;
using testing::ParserDriver;
using testing::text;

// Each case checks the kind, the stop position unless more data is needed, and the size only for
// kSize. For example "\r\n5\r\nhello" skips the CR LF left from the previous chunk, reads 5 and
// stops at offset 5, before "hello", while "0\r\n\r\nnext" stops at 5, past the empty line, where
// the next message begins.
TEST(ChunkSizeLine, ReadsTheSizeLineAtTheStartOfAStep) {
  struct Case {
    std::string bytes;
    ChunkSizeLine::Kind kind;
    size_t pos;  // offset of `pos` from the start
    uint32_t size;
    const char* why;
  } cases[] = {
      {"5\r\nhello", ChunkSizeLine::kSize, 3, 5, "first chunk after the head"},
      {"\r\n5\r\nhello", ChunkSizeLine::kSize, 5, 5, "previous chunk's CR LF skipped"},
      {"1a;abcdefghi\r\nx", ChunkSizeLine::kSize, 14, 26, "extension after the digits ignored"},
      {"0000000A\r\n", ChunkSizeLine::kSize, 10, 10, "leading zeros and capitals"},
      {"ffffffff\r\n", ChunkSizeLine::kSize, 10, 4294967295u, "largest 32-bit size"},
      {"000000000001a\r\n", ChunkSizeLine::kSize, 15, 26, "many leading zeros"},
      {"1a;name=\"a rather long extension value\";other\r\nx", ChunkSizeLine::kSize, 47, 26,
       "an extension of any length"},
      {"\r\n00000000001a\r\n", ChunkSizeLine::kSize, 16, 26, "long line after the skipped CR LF"},
      {"no line end in fifteen bytes", ChunkSizeLine::kNeedMore, 0, 0, "the line goes on"},
      {"\r\n\r\nbody", ChunkSizeLine::kMissing, 2, 0, "empty size text; one CR LF skipped"},
      {"zz\r\nbody", ChunkSizeLine::kInvalid, 0, 0, "no hex digit"},
      {";x\r\nbody", ChunkSizeLine::kInvalid, 0, 0, "extension without a size"},
      {"100000000\r\nbody", ChunkSizeLine::kInvalid, 0, 0, "above 32 bits"},
      {"0\r\n\r\nnext", ChunkSizeLine::kLastChunk, 5, 0, "last chunk and empty line"},
      {"\r\n0;x\r\n\r\n", ChunkSizeLine::kLastChunk, 9, 0, "last chunk with an extension"},
      {"0\r\nTrailer: 1\r\n\r\nnext", ChunkSizeLine::kLastChunk, 17, 0, "trailer fields are framing"},
      {"0\r\nA: 1\r\nB: 2\r\n\r\n", ChunkSizeLine::kLastChunk, 17, 0, "two trailer fields"},
      {"0\r\nT", ChunkSizeLine::kNeedMore, 0, 0, "trailer section not ended yet"},
      {"0\r\nTrailer: 1\r\n", ChunkSizeLine::kNeedMore, 0, 0, "trailer's empty line not here yet"},
      {"\r\n", ChunkSizeLine::kNeedMore, 2, 0, "CR LF alone"},
      {"\r", ChunkSizeLine::kNeedMore, 0, 0, "cut inside the previous chunk's CR LF"},
      {"1", ChunkSizeLine::kNeedMore, 0, 0, "cut inside the size"},
      {"\r\n1a;ext", ChunkSizeLine::kNeedMore, 2, 0, "cut inside the extension"},
      {"1a\r", ChunkSizeLine::kNeedMore, 0, 0, "cut inside the line's CR LF"},
      {"0\r\n", ChunkSizeLine::kNeedMore, 0, 0, "empty line after the last chunk not here yet"},
      {"0\r\n\r", ChunkSizeLine::kNeedMore, 0, 0, "empty line cut in the middle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto* begin = reinterpret_cast<const uint8_t*>(c.bytes.data());
    const ChunkSizeLine line = read_chunk_size_line(begin, begin + c.bytes.size());
    EXPECT_EQ(line.kind, c.kind);
    if (c.kind != ChunkSizeLine::kNeedMore) {
      EXPECT_EQ(line.pos - begin, static_cast<long>(c.pos));
    }
    if (c.kind == ChunkSizeLine::kSize) {
      EXPECT_EQ(line.size, c.size);
    }
  }
}

// The errc from the number parse is kept, and sizeText is the line without the leading and ending
// CR LF but with its extension.
TEST(ChunkSizeLine, InvalidSizeCarriesTheErrorAndTheText) {
  const std::string range = "\r\n100000000;e\r\n";
  const auto* b = reinterpret_cast<const uint8_t*>(range.data());
  ChunkSizeLine line = read_chunk_size_line(b, b + range.size());
  EXPECT_EQ(line.error, std::errc::result_out_of_range);
  EXPECT_EQ(line.sizeText, "100000000;e");
  const std::string none = "xyz\r\n";
  b = reinterpret_cast<const uint8_t*>(none.data());
  line = read_chunk_size_line(b, b + none.size());
  EXPECT_EQ(line.error, std::errc::invalid_argument);
  EXPECT_EQ(line.sizeText, "xyz");
}

// Drives parse_http one step at a time on the driver's record, with a tracer that captures spans
// so the events added to the record's span can be read.
class BodyTest : public ::testing::Test {
 protected:
  // A record whose request is done and whose response head `head` was parsed.
  void Respond(const std::string& head) {
    d.Feed(true, "GET / HTTP/1.1\r\n\r\n");
    d.Feed(false, head);
    // The request has no body, so the record now waits in RESP_HEADER_COMPLETE, the state every
    // response body test starts from.
    ASSERT_EQ(d.record.state, Http::RESP_HEADER_COMPLETE);
  }
  // One step over `bytes`; the consumed count, or -1 for NotEnoughData.
  long Step(const std::string& bytes) {
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    // Index 0 of the result holds an error and index 1 the stop position; the stop minus the start
    // is the consumed count, and -2 marks an error.
    ParseResult r = parse_http(d.record.span, d.record, nullptr, b, b + bytes.size(), d.handler, {}, {});
    if (needs_more_data(r)) return -1;
    if (r.index() == 0) {
      ADD_FAILURE() << std::get<0>(r).Text();
      return -2;
    }
    return std::get<1>(r) - b;
  }
  std::vector<std::string> HttpEvents() {
    d.delivered.clear();
    d.record = Http();  // the old record's span ends
    auto spans = tracer.data->GetSpans("Http");
    // Only the first Http span's events are returned, or none if no such span was recorded.
    return spans.empty() ? std::vector<std::string>{} : spans.front()->EventNames();
  }

  ScopedTestTracer tracer;
  ParserDriver d;
};

TEST_F(BodyTest, ContentLengthBodyInTwoPiecesEndsWithTheSecond) {
  Respond("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
  // Ten bytes are announced: four leave the body open and the other six close it.
  EXPECT_EQ(Step("0123"), 4);
  EXPECT_EQ(d.record.state, Http::RESP_HEADER_COMPLETE);
  EXPECT_EQ(Step("456789"), 6);
  EXPECT_EQ(d.record.state, Http::RESP_BODY_COMPLETE);
  EXPECT_EQ(text(d.record.responseBody), "0123456789");
}

TEST_F(BodyTest, ContentLengthTakesOnlyTheMissingBytes) {
  Respond("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
  EXPECT_EQ(Step("0123"), 4);
  // Only 6 of the 23 bytes are taken, the 10 announced minus the 4 already read.
  EXPECT_EQ(Step("456789HTTP/1.1 200 OK\r\n"), 6) << "the next response starts at 6";
  EXPECT_EQ(text(d.record.responseBody), "0123456789");
}

TEST_F(BodyTest, ResponseWithoutLengthCollectsEverything) {
  Respond("HTTP/1.1 200 OK\r\n\r\n");
  EXPECT_EQ(Step("abc"), 3);
  // With neither a length nor chunked framing every byte is body and the response never completes,
  // even when the bytes look like a last chunk.
  EXPECT_EQ(Step("\r\n0\r\n\r\n"), 7) << "not chunked: no fallback test";
  EXPECT_EQ(d.record.state, Http::RESP_HEADER_COMPLETE);
  EXPECT_EQ(text(d.record.responseBody), "abc\r\n0\r\n\r\n");
}

TEST_F(BodyTest, OneChunkAndTheLastChunkInOnePieceEndByTheFraming) {
  Respond("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
  const std::string data = "5\r\nhello\r\n0\r\n\r\n";
  // The first step takes the 3-byte size line and 5 data bytes; the second takes the CR LF after
  // the data, "0\r\n" and the empty line, 2 + 3 + 2 = 7.
  EXPECT_EQ(Step(data), 8) << "size line and the 5 data bytes";
  EXPECT_EQ(d.record.state, Http::RESP_HEADER_COMPLETE)
      << "the framing is followed to its own end instead of the tail test";
  EXPECT_EQ(Step(data.substr(8)), 7);
  EXPECT_EQ(d.record.state, Http::RESP_BODY_COMPLETE);
  EXPECT_EQ(text(d.record.responseBody), "hello");
  EXPECT_EQ(HttpEvents().back(),
            "RESP_BODY_COMPLETE<-RESP_HEADER_COMPLETE: chunked exhausted and no new length - met "
            "(\\r\\n\\r\\n)");
}

TEST_F(BodyTest, SeveralChunksInOnePieceAllReachTheBody) {
  // Testing the tail of all the data after the first chunk would end the
  // response there and lose "-world" and "!".
  Respond("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
  // All three chunks and the last chunk reach one delivered record, so no step stopped early at
  // the first chunk.
  d.Feed(false, "5\r\nhello\r\n6\r\n-world\r\n1\r\n!\r\n0\r\n\r\n");
  ASSERT_EQ(d.delivered.size(), 1u);
  EXPECT_EQ(text(d.delivered[0].responseBody), "hello-world!");
  EXPECT_EQ(d.delivered[0].state, Http::RESP_BODY_COMPLETE);
}

TEST_F(BodyTest, ChunkDataSplitAcrossStepsKeepsTheRemainder) {
  Respond("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
  // The size line "1a;abcdefghi\r\n" is 14 bytes and 0x1a is 26; 10 data bytes follow, so 24 are
  // consumed and 16 remain.
  EXPECT_EQ(Step("1a;abcdefghi\r\n0123456789"), 24);
  EXPECT_EQ(d.record.chunkRemaining, 16u);
  // chunkRemaining limits this step to 16 bytes, leaving "XYZ" unconsumed.
  EXPECT_EQ(Step("abcdefghijklmnopXYZ"), 16) << "only the rest of the chunk";
  EXPECT_EQ(d.record.chunkRemaining, 0u);
  EXPECT_EQ(text(d.record.responseBody), "0123456789abcdefghijklmnop");
}

TEST_F(BodyTest, CrLfAloneWaitsForMoreData) {
  Respond("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
  // A lone CR LF may be the previous chunk's end with the size line still to come, so nothing is
  // consumed or added to the body.
  EXPECT_EQ(Step("\r\n"), -1);
  EXPECT_TRUE(d.record.responseBody.empty());
}

TEST_F(BodyTest, MissingSizeIsLoggedAndKeptAsBody) {
  Respond("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
  ::testing::internal::CaptureStderr();
  // One CR LF is skipped and the remaining 6 bytes become body: 2 + 6 = 8 consumed, and the
  // response stays open.
  EXPECT_EQ(Step("\r\n\r\nrest"), 8);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Failed to get chunk size, processing 'as is...'"), std::string::npos) << log;
  EXPECT_EQ(text(d.record.responseBody), "\r\nrest") << "one CR LF skipped, the rest kept";
  EXPECT_EQ(d.record.state, Http::RESP_HEADER_COMPLETE);
  const auto events = HttpEvents();
  EXPECT_NE(std::find(events.begin(), events.end(), "CHUNK_MISSING_SIZE"), events.end());
}

TEST_F(BodyTest, OutOfRangeSizeIsLoggedWithItsDumpAndKeptAsBody) {
  Respond("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
  ::testing::internal::CaptureStderr();
  // 0x100000000 needs 33 bits; all 14 bytes, the size line included, become body and no chunk is
  // counted.
  EXPECT_EQ(Step("100000000\r\nxyz"), 14);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Invalid chunk size. Err: Numerical result out of range\n"
                     "00000000  31 30 30 30 30 30 30 30 30 "),
            std::string::npos)
      << log;
  EXPECT_EQ(text(d.record.responseBody), "100000000\r\nxyz");
  EXPECT_EQ(d.record.chunkRemaining, 0u);
}

// A request whose chunk framing is lost keeps its bytes as body until the
// server speaks.
TEST_F(BodyTest, RequestChunkProblemsUseTheRequestTexts) {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  ::testing::internal::CaptureStderr();
  d.Feed(true, "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n");
  // The empty size line of the first request is logged as missing; one CR LF is skipped and
  // "\r\nab" plus "cd\r\n" are kept. The second request's "zz" is not hex, so the invalid-size
  // message with its dump is logged and "zz\r\n" kept. Each body ends when its response arrives.
  d.Feed(true, "\r\n\r\nab");
  d.Feed(true, "cd\r\n");
  d.Feed(false, ok);
  d.Feed(true, "POST /b HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
  d.Feed(false, ok);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Failed to get request chunk size, processing 'as is...'"), std::string::npos);
  EXPECT_NE(log.find("Invalid request chunk size. Err: Invalid argument\n00000000  7a 7a "),
            std::string::npos)
      << log;
  ASSERT_EQ(d.delivered.size(), 2u);
  EXPECT_EQ(text(d.delivered[0].requestBody), "\r\nabcd\r\n");
  EXPECT_EQ(text(d.delivered[1].requestBody), "zz\r\n");
  const auto events = HttpEvents();
  EXPECT_NE(std::find(events.begin(), events.end(), "REQ_CHUNK_MISSING_SIZE"), events.end());
}

TEST_F(BodyTest, RequestLastChunkEndsTheRequest) {
  d.Feed(true, "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n");
  // "3\r\nabc" is 6 bytes: a size line of 3 and the three data bytes.
  EXPECT_EQ(Step("3\r\nabc"), 6);
  EXPECT_EQ(d.record.state, Http::REQ_HEADER_COMPLETE);
  // 2 for the CR LF after the data, 3 for "0\r\n", 14 for "X-Trailer: t\r\n" and 2 for the empty
  // line make 21, leaving "after".
  EXPECT_EQ(Step("\r\n0\r\nX-Trailer: t\r\n\r\nafter"), 21);
  EXPECT_EQ(d.record.state, Http::REQ_BODY_COMPLETE);
  EXPECT_EQ(text(d.record.requestBody), "abc") << "trailer fields are not body";
}

TEST_F(BodyTest, RequestContentLengthEndsItsBody) {
  // Content-Length 2 takes "ab" and completes the request.
  d.Feed(true, "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nabGET");
  EXPECT_EQ(text(d.record.requestBody), "ab");
  EXPECT_EQ(d.record.state, Http::REQ_BODY_COMPLETE);
  EXPECT_EQ(text(d.record.tmpbuf.data), "GET") << "the start of the next request waits";
}

TEST_F(BodyTest, TrailersAfterTheLastChunkAreNotBody) {
  Respond("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
  // 3 for "0\r\n", 10 for "X-Sum: 1\r\n" and 2 for the empty line make 15.
  EXPECT_EQ(Step("0\r\nX-Sum: 1\r\n\r\n"), 15);
  EXPECT_EQ(text(d.record.responseBody), "");
  EXPECT_EQ(d.record.state, Http::RESP_BODY_COMPLETE);
}

}  // namespace
}  // namespace quarlin
