// quarlin::parse_http: one step of the HTTP/1.x state machine of a connection.
//
// The flow manager calls it over a range of in-order bytes of one direction,
// again and again from the position it returns, until the range is used up
// or a step returns an error. By the record's state a step either consumes
// one complete header block (the request's or the response's) and records
// what it carries, or a piece of a body, or everything without effect:
//
//   side    phase of that side's message     step
//   client  reqPhase kHead                   request header block
//   client  reqPhase kBody                   request body (http_body.h)
//   server  respPhase kHead                  response header block
//   server  respPhase kBody                  response body (http_body.h)
//   either  done, or the rest skipped        consume all, record nothing
//
// The side is record.parsing (set by the block handling, http_stream.h) or,
// for direct callers, inferred from the state. The framing follows RFC 9112
// section 6: a request's body is given by chunked coding or Content-Length,
// otherwise empty, so a request ends by itself (REQ_BODY_COMPLETE, "request
// complete"); a response has no body after HEAD, for 1xx, 204 and 304, and
// otherwise ends by its chunks, its Content-Length or the connection's end.
// An interim response (1xx but 101) is discarded with a span event. An
// INTERRUPTED exchange's framing is still followed, without storing, so the
// exchange ends at its own end. A response while no request was seen gets
// method HttpMethodUnknown and reqTime 0.
//
// Every state change goes through Http::SetState, so the record's span "Http"
// gets one event per change. A step never delivers an exchange and never
// resets the record: the caller does both when a step leaves the record in
// RESP_BODY_COMPLETE. Each step runs under its own span "parse", a child of
// `parent`.
//
// Results: the position just after the consumed bytes (after `begin`, at most
// `end`), NotEnoughData when the bytes end inside a header block, a
// chunk-size line or a trailer section (nothing consumed; hand the same bytes
// again, with more behind them), or the Error "meet complete header without
// first line".
//
// Views: the step may leave the record's tmpbuf emptied; the bytes it held
// stay in its storage, so positions into it remain readable until the
// caller appends to it again.
//
// Thread rules: the flow manager's thread; no locks. keepContentTypes and
// skipHeaders are only read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "http/http_flows_manager.h"
#include "http/http_parse_result.h"

namespace quarlin {

namespace net {
class Packet;
}  // namespace net

// `packet` is the packet being fed to the reassembly, or null when the bytes
// were released without one. Its HTTP layer is reused for a header block that
// starts exactly at that layer's first byte and ends inside it; any other
// header block gets a layer of its own over [begin, header end).
// `handler` is not used by the step.
// REQUIRES: begin < end; [begin, end) readable until the step returns.
ParseResult parse_http(const std::shared_ptr<otel::Span>& parent, HttpFlowsManager::Http& record,
                       net::Packet* packet, const uint8_t* begin, const uint8_t* end,
                       const HttpFlowsManager::Handler& handler,
                       const std::vector<std::string>& keepContentTypes,
                       const std::vector<std::string>& skipHeaders);

// The header-block steps on their own, for the states that lead to them.
// The span "parse" is the caller's.
ParseResult parse_request_header(HttpFlowsManager::Http& record, net::Packet* packet,
                                 const uint8_t* begin, const uint8_t* headerEnd,
                                 const uint8_t* end, const std::vector<std::string>& skipHeaders);
ParseResult parse_response_header(HttpFlowsManager::Http& record, net::Packet* packet,
                                  const uint8_t* begin, const uint8_t* headerEnd,
                                  const uint8_t* end,
                                  const std::vector<std::string>& keepContentTypes,
                                  const std::vector<std::string>& skipHeaders);

// True when the step over `record` parses the server's bytes: record.parsing
// when the caller set it, otherwise inferred from the state (a response
// packet in UNKNOWN, any state past the request).
bool parses_server_side(const HttpFlowsManager::Http& record, const net::Packet* packet);

// Position just after the first CR LF CR LF in [begin, end), or null.
const uint8_t* find_header_end(const uint8_t* begin, const uint8_t* end);

}  // namespace quarlin
