// The body steps of the HTTP parser: request and response bodies, chunk
// framing removal, the end of a response and the body size limits.
//
// A request body is given by chunked coding or Content-Length (chunked wins),
// otherwise it is empty; a response's by chunked coding, Content-Length or
// the connection's end, or - where the chunk framing was lost - by the bytes
// of a step ending with CR LF 0 CR LF CR LF.
// Bad framing is logged and its bytes are kept as body; the steps never fail
// at all: NotEnoughData asks for more bytes (a chunk-size line or the last
// chunk's trailer section cut by the end of the data).
//
// Thread rules: the flow manager's thread; the record is the caller's.
#pragma once

#include <cstdint>
#include <string_view>
#include <system_error>

#include "http/http_flows_manager.h"
#include "http/http_parse_result.h"

namespace quarlin {

// What the bytes at the start of a chunked step say about the next chunk.
struct ChunkSizeLine {
  enum Kind {
    kNeedMore,   // the line, or the trailer section after the last chunk, is cut
    kMissing,    // an empty size text
    kInvalid,    // size text without hex digits or above 32 bits
    kSize,       // a chunk of `size` > 0 bytes; data start at `pos`
    kLastChunk,  // size 0 and its trailer section; the message ends at `pos`
  };
  Kind kind = kNeedMore;
  // kMissing, kInvalid: first byte to keep as body (after the skipped CR LF);
  // kSize: first data byte; kLastChunk: after the empty line that ends the
  // trailer section.
  const uint8_t* pos = nullptr;
  uint32_t size = 0;
  std::errc error{};          // kInvalid: invalid_argument or result_out_of_range
  std::string_view sizeText;  // kInvalid: the text before the CR LF
};

// Reads a chunk-size line at [begin, end): skips one leading CR LF (the end of
// the previous chunk's data), then expects hex digits, anything up to CR LF
// (an extension, of any length), CR LF. After a size of 0 the trailer
// section (fields, then an empty line) belongs to the framing, not the body.
// A line or trailer section not yet ended is kNeedMore, so the result does
// not depend on where the stream was cut.
// REQUIRES: begin <= end.
ChunkSizeLine read_chunk_size_line(const uint8_t* begin, const uint8_t* end);

// Request body step, run while the request's framing says its body goes on
// (reqPhase kBody). Appends to requestBody (framing removed when chunked)
// unless the exchange is INTERRUPTED; the body ends by its Content-Length or
// its last chunk, which sets reqPhase kDone and moves REQ_HEADER_COMPLETE to
// REQ_BODY_COMPLETE ("request complete"). A body above kMaxBufferBytes moves
// the record to REQ_INTERRUPTED ("max request body: <size>") and is not
// stored further.
// REQUIRES: begin < end.
ParseResult parse_request_body(HttpFlowsManager::Http& r, const uint8_t* begin,
                               const uint8_t* end);

// Response body step, run while respPhase is kBody. Appends to responseBody
// and, when the response ends, sets respPhase kDone and moves the record to
// RESP_BODY_COMPLETE; a body passing kMaxBufferBytes interrupts the exchange.
// An INTERRUPTED exchange's body is followed to its end but not stored.
// REQUIRES: begin < end.
ParseResult parse_response_body(HttpFlowsManager::Http& r, const uint8_t* begin,
                                const uint8_t* end);

}  // namespace quarlin
