// quarlin::handle_block: one block of in-order bytes of one side of a
// connection, through the parse loop, into delivered exchanges.
//
// The steps, in order: the direction (the server's first bytes end a request
// still open by the connection's rule; the client's bytes deliver a response
// that only the connection's end could close), staging (bytes left over from
// the previous block of the same side are in tmpbuf, which is cleared on
// every change of side), the parse loop (quarlin::parse_http, or a request
// queued behind the current exchange when the current request is complete),
// and delivery: an exchange whose response ended is handed to the handler
// (unless INTERRUPTED), the record is reset and the oldest queued request
// becomes the current exchange. After a tunnel opens (2xx to CONNECT, 101)
// the rest of the connection is skipped without buffering.
//
// Thread rules: the flow manager's thread; the record is the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "http/http_flows_manager.h"
#include "otel/attributes.h"

namespace quarlin {

namespace net {
class Packet;
}  // namespace net

struct BlockContext {
  const HttpFlowsManager::Handler* handler = nullptr;  // may be null or empty
  const std::vector<std::string>* keepContentTypes = nullptr;
  const std::vector<std::string>* skipHeaders = nullptr;
  // Parent of the parse steps' spans ("reassembly").
  std::shared_ptr<otel::Span> span;
  // The HTTP frames counter is recorded with these when set.
  const otel::KeyValueSpan* attributes = nullptr;
  // The packet being fed when it carries this block's side, or null.
  net::Packet* packet = nullptr;

  // Out: parse steps made, exchanges handed to the handler.
  // Handler failures are logged ("handler returned error: ...") instead of
  // added to the span (the deliveries at a connection's end).
  bool logHandlerErrors = false;
  uint64_t steps = 0;
  uint64_t deliveries = 0;
  // Out: a parse failure other than missing bytes ends the block; `error`
  // holds it and [failedAt, failedEnd) the bytes not parsed (readable until
  // the record's tmpbuf is appended to again).
  Error error;
  const uint8_t* failedAt = nullptr;
  const uint8_t* failedEnd = nullptr;
};

// Handles `length` bytes sent by the client (`side` kClientSide) or the
// server (kServerSide); kSideByState lets the state and the packet decide
// (a connection whose two ports are equal).
void handle_block(HttpFlowsManager::Http& r, HttpFlowsManager::Http::ParseSide side,
                  const uint8_t* bytes, size_t length, BlockContext& ctx);

// Hands the record to the handler when it has a request or a response to
// show; a failure becomes the span event "HANDLER_ERROR: <text>". A delivery
// of a response a parse step `completed` counts one more HTTP frame.
void deliver_exchange(HttpFlowsManager::Http& r, BlockContext& ctx, bool completed = false);

// The connection's end: the current exchange (unless INTERRUPTED) and then
// every queued request, without a response, in order.
void deliver_at_end(HttpFlowsManager::Http& r, BlockContext& ctx);

}  // namespace quarlin
