#include "http/http_stream.h"

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "core/log.h"
#include "core/uuid.h"
#include "http/http_parser.h"
#include "http/parser_telemetry.h"
#include "otel/span.h"

namespace quarlin {

namespace {

using Http = HttpFlowsManager::Http;

bool recording(const Http& r) { return r.Recording(); }

// Puts [pos, end) into tmpbuf, which is empty. The bytes may already lie in
// tmpbuf's storage behind its cleared content (a step over tmpbuf consumed a
// prefix): they are moved to the front, overlap allowed.
void keep_rest(BoundedBuffer& buf, const uint8_t* pos, const uint8_t* end) {
  const size_t n = static_cast<size_t>(end - pos);
  if (n > buf.limit) return;
  uint8_t* storage = buf.data.data();
  if (storage != nullptr && pos >= storage && pos < storage + buf.data.capacity()) {
    std::memmove(storage, pos, n);
    // Same source and destination now: the insert only makes them the content.
    buf.data.insert(buf.data.end(), storage, storage + n);
    return;
  }
  (void)buf.Append(std::string_view(reinterpret_cast<const char*>(pos), n));
}

// Ends the current exchange: reset, then the oldest queued request becomes
// the current one. A tunnel the response opened skips the rest.
void next_exchange(Http& r) {
  const bool tunnel = r.tunnelNext;
  r.Reset();
  if (tunnel) {
    r.skipRest = true;
    r.pipeline.clear();
    return;
  }
  if (!r.pipeline.empty()) {
    Http::PendingRequest p = std::move(r.pipeline.front());
    r.pipeline.erase(r.pipeline.begin());
    r.SwapRequest(p);
    if (recording(r)) r.AddEvent("PIPELINE: next queued request is the current exchange");
  }
}

// Delivers the oldest waiting request without its response: the queue is
// full. The current exchange is the oldest when its response has not begun.
void deliver_oldest_unanswered(Http& r, BlockContext& ctx) {
  r.AddEvent("PIPELINE_FULL: oldest waiting request delivered without response");
  if (r.respPhase == Http::kHead) {
    if (r.state != Http::INTERRUPTED) deliver_exchange(r, ctx);
    next_exchange(r);
    return;
  }
  // The current exchange is being answered: the first queued request goes.
  Http::PendingRequest oldest = std::move(r.pipeline.front());
  r.pipeline.erase(r.pipeline.begin());
  if (oldest.state == Http::INTERRUPTED) return;
  Http::HeaderFields headers;
  std::vector<uint8_t> body;
  std::swap(headers, r.responseHeaders);
  std::swap(body, r.responseBody);
  const int32_t status = r.httpStatusCode;
  std::string statusText;
  std::swap(statusText, r.statusText);
  const int64_t respTime = r.respTime;
  uuid_t id;
  std::memcpy(id, r.id, sizeof(id));
  r.httpStatusCode = 0;
  r.respTime = 0;
  generate_time_uuid(r.id);
  r.SwapRequest(oldest);
  deliver_exchange(r, ctx);
  r.SwapRequest(oldest);
  std::memcpy(r.id, id, sizeof(id));
  r.respTime = respTime;
  std::swap(statusText, r.statusText);
  r.httpStatusCode = status;
  std::swap(body, r.responseBody);
  std::swap(headers, r.responseHeaders);
}

uint64_t queued_bytes(const Http& r) {
  uint64_t n = 0;
  for (const Http::PendingRequest& p : r.pipeline) n += p.body.size() + p.fieldBytes;
  return n;
}

// One step over client bytes that follow the current request: they belong
// to a request queued behind it (pipelining).
ParseResult queued_request_step(Http& r, const uint8_t* pos, const uint8_t* end, BlockContext& ctx) {
  if (r.pipeline.empty() || r.pipeline.back().phase == Http::kDone ||
      r.pipeline.back().state == Http::INTERRUPTED) {
    if (r.pipeline.size() >= Http::kMaxPipelined) deliver_oldest_unanswered(r, ctx);
    // The delivery may have made a queued request current; its request may
    // still be open, in which case the bytes are its.
    if (r.reqPhase != Http::kDone) {
      return parse_http(ctx.span, r, nullptr, pos, end, *ctx.handler, *ctx.keepContentTypes,
                        *ctx.skipHeaders);
    }
    if (r.pipeline.empty() || r.pipeline.back().phase == Http::kDone ||
        r.pipeline.back().state == Http::INTERRUPTED) {
      r.pipeline.emplace_back();
    }
  }
  Http::PendingRequest& p = r.pipeline.back();
  // The current exchange's response part stays out of the queued request's
  // reach (an interrupted request releases what it would have stored).
  Http::HeaderFields headers;
  std::vector<uint8_t> body;
  std::swap(headers, r.responseHeaders);
  std::swap(body, r.responseBody);
  const Http::Phase respPhase = r.respPhase;
  const bool chunked = r.chunked;
  r.respPhase = Http::kHead;
  r.SwapRequest(p);
  const bool opened = r.reqPhase == Http::kHead && r.state == Http::UNKNOWN;
  ParseResult result = parse_http(ctx.span, r, nullptr, pos, end, *ctx.handler,
                                  *ctx.keepContentTypes, *ctx.skipHeaders);
  if (opened && r.state != Http::UNKNOWN && recording(r)) {
    r.AddEvent("PIPELINE: request queued behind the current exchange");
  }
  r.SwapRequest(p);
  r.respPhase = respPhase;
  r.chunked = chunked;
  std::swap(body, r.responseBody);
  std::swap(headers, r.responseHeaders);
  // What the queue stores counts against one buffer limit: past it the
  // oldest waiting requests go without their responses.
  while (r.pipeline.size() > 1 && queued_bytes(r) > kMaxBufferBytes) {
    deliver_oldest_unanswered(r, ctx);
  }
  return result;
}

}  // namespace

void deliver_exchange(Http& r, BlockContext& ctx, bool completed) {
  if (ctx.handler == nullptr || !*ctx.handler) return;
  if (r.method == 0 && r.reqTime == 0) return;
  if (completed && ctx.attributes != nullptr) httpFramesCounter->Add(1, *ctx.attributes);
  ++ctx.deliveries;
  Error err = (*ctx.handler)(r);
  if (err.Empty()) return;
  if (ctx.logHandlerErrors) {
    log_at(Log::Level::Error, "handler returned error: ", err.Text());
  } else {
    r.AddEvent(std::string("HANDLER_ERROR: ") + err.what());
  }
}

void deliver_at_end(Http& r, BlockContext& ctx) {
  for (;;) {
    if (r.state != Http::INTERRUPTED) deliver_exchange(r, ctx);
    if (r.pipeline.empty()) break;
    r.tunnelNext = false;
    next_exchange(r);
  }
}

namespace {

// Direction: leftover bytes of one side never join the other side's message;
// the server's first bytes end a request still open by the connection's
// rule; the client speaking again ends a response only the close could end.
void handle_direction(Http& r, Http::ParseSide side, BlockContext& ctx) {
  if (r.parsing != side && r.parsing != Http::kSideByState && !r.tmpbuf.empty()) {
    r.AddEvent("DROP_BUFFER: unexpected direction change");
    r.tmpbuf.Clear();
  }
  r.parsing = side;
  if (side == Http::kServerSide) {
    if (r.state == Http::REQ_HEADER_COMPLETE || r.state == Http::REQ_INTERRUPTED) {
      // A request body whose chunk framing was lost ends here.
      if (r.reqPhase == Http::kBody && r.reqBodyEnd == Http::kByClose) r.reqPhase = Http::kDone;
      r.SetState(Http::REQ_BODY_COMPLETE, "direction changed");
    }
  } else if (r.reqPhase == Http::kDone && r.respPhase == Http::kBody &&
             r.respBodyEnd == Http::kByClose) {
    if (r.state != Http::INTERRUPTED) deliver_exchange(r, ctx);
    r.AddEvent("CLEAR: direction change");
    next_exchange(r);
    if (r.state == Http::UNKNOWN) r.SetState(Http::UNKNOWN, "direction changed");
  }
}

// Staging: the block is parsed where it lies unless earlier bytes of its side
// wait in tmpbuf; then it joins them. False when tmpbuf would overflow (the
// exchange is dropped and the rest of the connection skipped).
bool stage_input(Http& r, const uint8_t* bytes, size_t length, const uint8_t*& pos,
                 const uint8_t*& end, BlockContext& ctx) {
  pos = bytes;
  end = bytes + length;
  if (r.tmpbuf.empty()) return true;
  if (r.tmpbuf.size() + length > r.tmpbuf.limit) {
    r.Interrupt("tmpbuf overflow");
    r.tmpbuf.Clear();
    r.tmpbuf.data = std::vector<uint8_t>();
    // The stream's framing is lost for good.
    r.skipRest = true;
    ctx.error = make_error("http tmpbuf overflow");
    return false;
  }
  (void)r.tmpbuf.Append(std::string_view(reinterpret_cast<const char*>(bytes), length));
  pos = r.tmpbuf.begin();
  end = r.tmpbuf.end();
  return true;
}

// Delivery: once both messages of the current exchange are complete it is
// handed over (or, dropped, just ended) and the next exchange begins.
void deliver_if_done(Http& r, BlockContext& ctx) {
  if (r.respPhase != Http::kDone || r.reqPhase != Http::kDone) return;
  if (r.state == Http::INTERRUPTED) {
    r.AddEvent("CLEAR: interrupted exchange ended");
  } else {
    deliver_exchange(r, ctx, true);
    r.AddEvent("CLEAR: RESP_BODY_COMPLETE state after parse");
  }
  next_exchange(r);
}

// The parse loop over [pos, end), delivering as exchanges complete.
void parse_loop(Http& r, bool fromClient, const uint8_t* pos, const uint8_t* end, BlockContext& ctx) {
  while (pos < end && !r.skipRest) {
    ++ctx.steps;
    if (ctx.attributes != nullptr) httpFramesCounter->Add(1, *ctx.attributes);
    ParseResult result =
        fromClient && r.reqPhase == Http::kDone
            ? queued_request_step(r, pos, end, ctx)
            : parse_http(ctx.span, r, ctx.packet, pos, end, *ctx.handler, *ctx.keepContentTypes,
                         *ctx.skipHeaders);
    if (needs_more_data(result)) {
      if (r.tmpbuf.empty()) keep_rest(r.tmpbuf, pos, end);
      return;
    }
    if (result.index() == 0) {
      ctx.error = std::get<0>(result);
      ctx.failedAt = pos;
      ctx.failedEnd = end;
      return;
    }
    const uint8_t* next = std::get<1>(result);
    // The bytes stay in tmpbuf's storage until the loop ends.
    r.tmpbuf.Clear();
    deliver_if_done(r, ctx);
    // A step always consumes something; guard against a broken promise
    // rather than spin on hostile bytes.
    if (next <= pos || next > end) break;
    pos = next;
  }
}

}  // namespace

void handle_block(Http& r, Http::ParseSide side, const uint8_t* bytes, size_t length, BlockContext& ctx) {
  if (r.skipRest) {
    r.tmpbuf.Clear();
    return;
  }
  static const HttpFlowsManager::Handler kNoHandler;
  static const std::vector<std::string> kNone;
  if (ctx.handler == nullptr) ctx.handler = &kNoHandler;
  if (ctx.keepContentTypes == nullptr) ctx.keepContentTypes = &kNone;
  if (ctx.skipHeaders == nullptr) ctx.skipHeaders = &kNone;
  if (side == Http::kSideByState) {
    r.parsing = Http::kSideByState;
    side = parses_server_side(r, ctx.packet) ? Http::kServerSide : Http::kClientSide;
  }
  handle_direction(r, side, ctx);
  const uint8_t* pos = nullptr;
  const uint8_t* end = nullptr;
  if (!stage_input(r, bytes, length, pos, end, ctx)) return;
  parse_loop(r, side == Http::kClientSide, pos, end, ctx);
  if (r.skipRest) r.tmpbuf.Clear();
}

}  // namespace quarlin
