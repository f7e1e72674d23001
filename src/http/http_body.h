// The body steps of the HTTP parser: request and response bodies, chunk
// framing removal, the end of a response and the body size limits.
//
// A request body has no end of its own (it ends when the server speaks); a
// response ends by its Content-Length, its last chunk, or - where the chunk
// framing was lost - by the bytes of a step ending with CR LF 0 CR LF CR LF.
// Bad framing is logged and its bytes are kept as body; the steps never fail
// with anything but notEnoughData, which asks for more bytes (a chunk-size
// line or the last chunk's empty line cut by the end of the data).
//
// Thread rules: the flow manager's thread; the record is the caller's.
#pragma once

#include <cstdint>
#include <string_view>
#include <system_error>

#include "http/http_flows_manager.h"
#include "http/http_parse_result.h"

namespace quarlin {

// A chunk-size line must end (CR LF included) within this many bytes of the
// start of the step.
inline constexpr size_t kChunkSizeWindow = 15;

// What the bytes at the start of a chunked step say about the next chunk.
struct ChunkSizeLine {
  enum Kind {
    kNeedMore,      // the line (or the last chunk's empty line) is cut by the end
    kMissing,       // no CR LF within the window, or an empty size text
    kInvalid,       // size text without hex digits or above 32 bits
    kSize,          // a chunk of `size` > 0 bytes; data start at `pos`
    kLastChunk,     // size 0 followed by CR LF CR LF; the message ends at `pos`
    kLastTrailers,  // size 0 followed by something else; body resumes at `pos`
  };
  Kind kind = kNeedMore;
  // kMissing, kInvalid: first byte to keep as body (after the skipped CR LF);
  // kSize: first data byte; kLastChunk: after the empty line; kLastTrailers:
  // after the size line.
  const uint8_t* pos = nullptr;
  uint32_t size = 0;
  std::errc error{};          // kInvalid: invalid_argument or result_out_of_range
  std::string_view sizeText;  // kInvalid: the text before the CR LF
};

// Reads a chunk-size line at [begin, end): skips one leading CR LF (the end of
// the previous chunk's data), then expects hex digits, anything up to CR LF
// (an extension), CR LF, all within kChunkSizeWindow bytes of `begin`.
// A line not yet ended when the data end before the window does is kNeedMore,
// so the result does not depend on where the stream was cut.
// REQUIRES: begin <= end.
ChunkSizeLine read_chunk_size_line(const uint8_t* begin, const uint8_t* end);

// Request body step, run in REQ_HEADER_COMPLETE. Appends to requestBody
// (framing removed when chunked); a body above kMaxBufferBytes moves the
// record to REQ_INTERRUPTED ("max request body: <size>").
// REQUIRES: begin < end.
ParseResult parse_request_body(HttpFlowsManager::Http& r, const uint8_t* begin,
                               const uint8_t* end);

// Response body step, run in RESP_HEADER_COMPLETE. Appends to responseBody
// and moves the record to RESP_BODY_COMPLETE when the response ends, or to
// INTERRUPTED when the body passes kMaxBufferBytes.
// REQUIRES: begin < end.
ParseResult parse_response_body(HttpFlowsManager::Http& r, const uint8_t* begin,
                                const uint8_t* end);

}  // namespace quarlin
