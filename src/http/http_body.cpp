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

ParseResult need_more() { return ParseResult(std::in_place_index<0>, notEnoughData); }

// What the start of a chunked step leaves to do: the position where body bytes
// resume, or an early result.
struct ChunkStart {
  enum Outcome { kGoOn, kNeedMore, kEnded } outcome = kGoOn;
  const uint8_t* pos = nullptr;  // kGoOn: where body bytes resume; kEnded: the result
  bool framingLost = false;      // bytes from `pos` are kept as they are
};

// Handles the chunk-size line of a step that starts between two chunks.
// A last chunk closed by its empty line ends the message: `lastChunkDone` runs
// (the response's completion) and the step ends after the empty line.
template <typename OnLastChunk>
ChunkStart start_chunk(Http& r, const Side& side, const uint8_t* begin, const uint8_t* end,
                       OnLastChunk lastChunkDone) {
  ChunkStart out;
  const ChunkSizeLine line = read_chunk_size_line(begin, end);
  out.pos = line.pos;
  switch (line.kind) {
    case ChunkSizeLine::kNeedMore:
      out.outcome = ChunkStart::kNeedMore;
      break;
    case ChunkSizeLine::kMissing: {
      r.AddEvent(side.missingEvent);
      auto* log = Log::Instance();
      log->Flush(log->Begin(Log::Level::Error).stream << side.missingLine);
      out.framingLost = true;
      break;
    }
    case ChunkSizeLine::kInvalid: {
      r.chunkRemaining = 0;
      auto* log = Log::Instance();
      log->Flush(log->Begin(Log::Level::Error).stream
                 << side.invalidLine << " Err: " << std::make_error_code(line.error).message()
                 << hex_dump(line.sizeText));
      out.framingLost = true;
      break;
    }
    case ChunkSizeLine::kSize:
      r.chunkRemaining = line.size;
      break;
    case ChunkSizeLine::kLastChunk:
      lastChunkDone();
      out.outcome = ChunkStart::kEnded;
      break;
    case ChunkSizeLine::kLastTrailers:
      // Trailer fields are not parsed; they become body bytes.
      out.framingLost = true;
      break;
  }
  return out;
}

}  // namespace

ChunkSizeLine read_chunk_size_line(const uint8_t* begin, const uint8_t* end) {
  ChunkSizeLine out;
  const size_t n = static_cast<size_t>(end - begin);
  const bool windowCut = n < kChunkSizeWindow;
  const uint8_t* windowEnd = begin + (windowCut ? n : kChunkSizeWindow);
  const uint8_t* pos = begin;
  if (n >= 2 && pos[0] == '\r' && pos[1] == '\n') pos += 2;
  out.pos = pos;

  const uint8_t* crlf = nullptr;
  for (const uint8_t* p = pos; windowEnd - p >= 2; ++p) {
    if (p[0] == '\r' && p[1] == '\n') {
      crlf = p;
      break;
    }
  }
  if (crlf == nullptr) {
    // Cut before the window ends: the rest of the line may still come.
    out.kind = windowCut ? ChunkSizeLine::kNeedMore : ChunkSizeLine::kMissing;
    return out;
  }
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
  const size_t left = static_cast<size_t>(end - crlf);
  if (left >= sizeof(kEmptyLine)) {
    if (std::memcmp(crlf, kEmptyLine, sizeof(kEmptyLine)) == 0) {
      out.kind = ChunkSizeLine::kLastChunk;
      out.pos = crlf + sizeof(kEmptyLine);
    } else {
      out.kind = ChunkSizeLine::kLastTrailers;
      out.pos = crlf + 2;
    }
    return out;
  }
  // "0\r\n" with the empty line not complete yet: wait unless what follows
  // already differs from it.
  if (std::memcmp(crlf, kEmptyLine, left) == 0) {
    out.kind = ChunkSizeLine::kNeedMore;
  } else {
    out.kind = ChunkSizeLine::kLastTrailers;
    out.pos = crlf + 2;
  }
  return out;
}

ParseResult parse_request_body(Http& r, const uint8_t* begin, const uint8_t* end) {
  const uint8_t* pos = begin;
  if (r.chunked && r.chunkRemaining == 0) {
    // A request's last chunk ends the body but not the request: the server's
    // first bytes do that.
    ChunkStart start = start_chunk(r, kRequestSide, begin, end, [] {});
    if (start.outcome == ChunkStart::kNeedMore) return need_more();
    if (start.outcome == ChunkStart::kEnded) return start.pos;
    pos = start.pos;
  }
  const uint8_t* stop = end;
  if (r.chunkRemaining > 0) {
    const size_t take = std::min<size_t>(r.chunkRemaining, static_cast<size_t>(end - pos));
    append(r.requestBody, pos, take);
    r.chunkRemaining -= static_cast<uint32_t>(take);
    stop = pos + take;
  } else {
    append(r.requestBody, pos, static_cast<size_t>(end - pos));
  }
  if (r.requestBody.size() > kMaxBufferBytes) {
    r.SetState(Http::REQ_INTERRUPTED, "max request body: " + std::to_string(r.requestBody.size()));
  }
  return stop;
}

ParseResult parse_response_body(Http& r, const uint8_t* begin, const uint8_t* end) {
  const uint8_t* pos = begin;
  bool framingLost = false;
  if (r.chunked && r.chunkRemaining == 0) {
    static const std::string kExhausted = "chunked exhausted and no new length - met (\\r\\n\\r\\n)";
    ChunkStart start = start_chunk(r, kResponseSide, begin, end, [&r] {
      r.SetState(Http::RESP_BODY_COMPLETE, kExhausted);
    });
    if (start.outcome == ChunkStart::kNeedMore) return need_more();
    if (start.outcome == ChunkStart::kEnded) return start.pos;
    pos = start.pos;
    framingLost = start.framingLost;
  }

  const uint8_t* const appendedFrom = pos;
  const size_t left = static_cast<size_t>(end - pos);
  const uint8_t* stop = end;
  if (r.chunkRemaining > 0) {
    const size_t take = std::min<size_t>(r.chunkRemaining, left);
    append(r.responseBody, pos, take);
    r.chunkRemaining -= static_cast<uint32_t>(take);
    stop = pos + take;
  } else if (r.contentLength > 0) {
    const size_t have = r.responseBody.size();
    const size_t missing = have < r.contentLength ? r.contentLength - have : 0;
    const size_t take = std::min(missing, left);
    append(r.responseBody, pos, take);
    stop = pos + take;
  } else {
    append(r.responseBody, pos, left);
  }
  // Every step must consume something, or the caller's loop would not advance.
  if (stop == begin) stop = end;

  if (r.contentLength > 0 && r.responseBody.size() >= r.contentLength) {
    static const std::string kByLength = "complete by content-length";
    r.SetState(Http::RESP_BODY_COMPLETE, kByLength);
    return stop;
  }
  // Only where the framing could not be followed: a followed framing ends at
  // its own last chunk, and testing the tail of all the data here would end
  // the response after the first of several chunks carried together.
  if (r.chunked && framingLost && end - appendedFrom > 6 &&
      std::memcmp(end - sizeof(kLastChunkSequence), kLastChunkSequence,
                  sizeof(kLastChunkSequence)) == 0) {
    static const std::string kFallback = "chunked complete sequence met (fallback) (\\r\\n0\\r\\n\\r\\n)";
    r.SetState(Http::RESP_BODY_COMPLETE, kFallback);
    return end;
  }
  if (r.responseBody.size() > kMaxBufferBytes) {
    r.SetState(Http::INTERRUPTED, "max response body: " + std::to_string(r.responseBody.size()));
  }
  return stop;
}

}  // namespace quarlin
