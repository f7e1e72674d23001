#include "http/http_body.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

#include "core/log.h"
#include "http/hex_dump.h"
#include "http/parser_telemetry.h"

namespace quarlin {

namespace {

using Http = HttpFlowsManager::Http;

constexpr uint8_t kLastChunkSequence[] = {'\r', '\n', '0', '\r', '\n', '\r', '\n'};
constexpr uint8_t kEmptyLine[] = {'\r', '\n', '\r', '\n'};

// The texts that differ between the request and the response step.
struct Side {
  const char* missingEvent;
  const char* missingLine;
  const char* invalidLine;
};

constexpr Side kRequestSide{"REQ_CHUNK_MISSING_SIZE",
                            "Failed to get request chunk size, processing 'as is...'",
                            "Invalid request chunk size."};
constexpr Side kResponseSide{"CHUNK_MISSING_SIZE",
                             "Failed to get chunk size, processing 'as is...'",
                             "Invalid chunk size."};

void append(std::vector<uint8_t>& body, const uint8_t* from, size_t n) {
  body.insert(body.end(), from, from + n);
}

ParseResult need_more() { return not_enough_data(); }

// What the start of a chunked step leaves to do: the position where body bytes
// resume, or an early result.
struct ChunkStart {
  enum Outcome { kGoOn, kNeedMore, kEnded } outcome = kGoOn;
  const uint8_t* pos = nullptr;  // kGoOn: where body bytes resume; kEnded: the result
  bool framingLost = false;      // bytes from `pos` are kept as they are
};

// Handles the chunk-size line of a step that starts between two chunks.
ChunkStart start_chunk(uint32_t& chunkRemaining, Http& r, const Side& side, const uint8_t* begin,
                       const uint8_t* end) {
  ChunkStart out;
  const ChunkSizeLine line = read_chunk_size_line(begin, end);
  out.pos = line.pos;
  switch (line.kind) {
    case ChunkSizeLine::kNeedMore:
      out.outcome = ChunkStart::kNeedMore;
      break;
    case ChunkSizeLine::kMissing: {
      r.AddEvent(side.missingEvent);
      log_at(Log::Level::Error, side.missingLine);
      out.framingLost = true;
      break;
    }
    case ChunkSizeLine::kInvalid: {
      chunkRemaining = 0;
      log_at(Log::Level::Error, side.invalidLine, " Err: ", std::make_error_code(line.error).message(),
             hex_dump(line.sizeText));
      out.framingLost = true;
      break;
    }
    case ChunkSizeLine::kSize:
      chunkRemaining = line.size;
      break;
    case ChunkSizeLine::kLastChunk:
      out.outcome = ChunkStart::kEnded;
      break;
  }
  return out;
}

}  // namespace

ChunkSizeLine read_chunk_size_line(const uint8_t* begin, const uint8_t* end) {
  ChunkSizeLine out;
  const size_t n = static_cast<size_t>(end - begin);
  const uint8_t* pos = begin;
  if (n >= 2 && pos[0] == '\r' && pos[1] == '\n') pos += 2;
  out.pos = pos;

  const void* found = memmem(pos, static_cast<size_t>(end - pos), "\r\n", 2);
  if (found == nullptr) return out;  // kNeedMore: the line goes on
  const uint8_t* crlf = static_cast<const uint8_t*>(found);
  if (crlf == pos) {
    out.kind = ChunkSizeLine::kMissing;
    return out;
  }

  const char* text = reinterpret_cast<const char*>(pos);
  const char* textEnd = reinterpret_cast<const char*>(crlf);
  uint32_t size = 0;
  const auto [ptr, ec] = std::from_chars(text, textEnd, size, 16);
  (void)ptr;  // an extension after the digits is ignored
  if (ec != std::errc()) {
    out.kind = ChunkSizeLine::kInvalid;
    out.error = ec;
    out.sizeText = std::string_view(text, static_cast<size_t>(textEnd - text));
    return out;
  }
  if (size > 0) {
    out.kind = ChunkSizeLine::kSize;
    out.size = size;
    out.pos = crlf + 2;
    return out;
  }
  // The last chunk: its trailer section (possibly empty) ends at the first
  // empty line; the size line's own CR LF may begin it.
  const void* blank = memmem(crlf, static_cast<size_t>(end - crlf), kEmptyLine, sizeof(kEmptyLine));
  if (blank == nullptr) return out;  // kNeedMore
  out.kind = ChunkSizeLine::kLastChunk;
  out.pos = static_cast<const uint8_t*>(blank) + sizeof(kEmptyLine);
  return out;
}

namespace {

// The request is complete: REQ_HEADER_COMPLETE moves on; a request in a
// later state (interrupted, or answered early) only records its end.
void request_done(Http& r) {
  r.reqPhase = Http::kDone;
  if (r.state == Http::REQ_HEADER_COMPLETE) {
    r.SetState(Http::REQ_BODY_COMPLETE, "request complete");
  }
}

void response_done(Http& r, std::string_view reason) {
  r.respPhase = Http::kDone;
  if (r.state == Http::RESP_HEADER_COMPLETE) r.SetState(Http::RESP_BODY_COMPLETE, reason);
}

}  // namespace

ParseResult parse_request_body(Http& r, const uint8_t* begin, const uint8_t* end) {
  const uint8_t* pos = begin;
  if (r.reqBodyEnd == Http::kByChunks && r.reqChunkRemaining == 0) {
    ChunkStart start = start_chunk(r.reqChunkRemaining, r, kRequestSide, begin, end);
    if (start.outcome == ChunkStart::kNeedMore) return need_more();
    if (start.outcome == ChunkStart::kEnded) {
      request_done(r);
      return start.pos;
    }
    pos = start.pos;
    // Lost chunk framing: the body goes on until the server speaks.
    if (start.framingLost) r.reqBodyEnd = Http::kByClose;
  }
  const bool store = r.state != Http::INTERRUPTED && r.requestBody.size() <= kMaxBufferBytes;
  const size_t left = static_cast<size_t>(end - pos);
  size_t take = left;
  if (r.reqBodyEnd == Http::kByChunks) {
    take = std::min<size_t>(r.reqChunkRemaining, left);
    r.reqChunkRemaining -= static_cast<uint32_t>(take);
  } else if (r.reqBodyEnd == Http::kByLength) {
    take = static_cast<size_t>(std::min<uint64_t>(r.reqBodyLeft, left));
    r.reqBodyLeft -= take;
  }
  if (store) append(r.requestBody, pos, take);
  const uint8_t* stop = pos + take;
  if (stop == begin) stop = end;  // every step consumes something
  if (store && r.requestBody.size() > kMaxBufferBytes &&
      (r.state == Http::REQ_HEADER_COMPLETE || r.state == Http::REQ_BODY_COMPLETE)) {
    r.SetState(Http::REQ_INTERRUPTED, "max request body: " + std::to_string(r.requestBody.size()));
  }
  if (r.reqBodyEnd == Http::kByLength && r.reqBodyLeft == 0) request_done(r);
  return stop;
}

ParseResult parse_response_body(Http& r, const uint8_t* begin, const uint8_t* end) {
  const uint8_t* pos = begin;
  bool framingLost = false;
  if (r.respBodyEnd == Http::kByChunks && r.chunkRemaining == 0) {
    constexpr std::string_view kExhausted = "chunked exhausted and no new length - met (\\r\\n\\r\\n)";
    ChunkStart start = start_chunk(r.chunkRemaining, r, kResponseSide, begin, end);
    if (start.outcome == ChunkStart::kNeedMore) return need_more();
    if (start.outcome == ChunkStart::kEnded) {
      response_done(r, kExhausted);
      return start.pos;
    }
    pos = start.pos;
    framingLost = start.framingLost;
  }

  const bool store = r.state != Http::INTERRUPTED;
  const uint8_t* const appendedFrom = pos;
  const size_t left = static_cast<size_t>(end - pos);
  size_t take = left;
  if (r.respBodyEnd == Http::kByChunks && !framingLost) {
    take = std::min<size_t>(r.chunkRemaining, left);
    r.chunkRemaining -= static_cast<uint32_t>(take);
  } else if (r.respBodyEnd == Http::kByLength) {
    take = static_cast<size_t>(std::min<uint64_t>(r.respBodyLeft, left));
    r.respBodyLeft -= take;
  }
  if (store) append(r.responseBody, pos, take);
  const uint8_t* stop = pos + take;
  // Every step must consume something, or the caller's loop would not advance.
  if (stop == begin) stop = end;

  if (r.respBodyEnd == Http::kByLength && r.respBodyLeft == 0) {
    constexpr std::string_view kByLength = "complete by content-length";
    response_done(r, kByLength);
    return stop;
  }
  // Only where the framing could not be followed: a followed framing ends at
  // its own last chunk.
  if (framingLost && end - appendedFrom > 6 &&
      std::memcmp(end - sizeof(kLastChunkSequence), kLastChunkSequence,
                  sizeof(kLastChunkSequence)) == 0) {
    constexpr std::string_view kFallback = "chunked complete sequence met (fallback) (\\r\\n0\\r\\n\\r\\n)";
    response_done(r, kFallback);
    return end;
  }
  if (store && r.responseBody.size() > kMaxBufferBytes) {
    r.Interrupt("max response body: " + std::to_string(r.responseBody.size()));
  }
  return stop;
}

}  // namespace quarlin
