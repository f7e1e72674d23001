// quarlin::HttpFlowsManager and its exchange record quarlin::HttpFlowsManager::Http.
//
// Defines:
//   HttpFlowsManager::Http           - one connection's current HTTP exchange
//   HttpFlowsManager::Http::State    - the parser state (one byte)
//   HttpFlowsManager::Http::SideCounters - per-direction counters
//   HttpFlowsManager::Handler        - the exchange handler type
//   kMaxBufferBytes                  - the size limit of bodies and tmpbuf
//   HttpFlowsManager                 - one worker's flows: TCP reassembly,
//                                      parse loop, delivery to the handler
//   flow_key, flow_key_of_connection - the direction-independent flow key
//   on_connection_start              - the reassembly's start callback (no-op)
//
// Thread rules: a manager and its records are worker thread only: OnPacket,
// Cleanup and every reassembly callback run on the thread that calls them,
// without locks. The last handle's destruction (the final deliveries) may run
// on another thread once the worker is joined. The handler gets a constant
// reference to a record during the call and must not keep it afterwards.
#pragma once

#include <uuid/uuid.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "http/bounded_buffer.h"
#include "http/header_fields.h"

namespace quarlin {

namespace otel {
class Span;
}  // namespace otel

namespace net {
class Packet;
struct ConnectionData;
}  // namespace net

// Request body, response body and a flow's incomplete-input buffer are each
// limited to this many bytes (100 MiB).
inline constexpr uint64_t kMaxBufferBytes = 104857600;

class HttpFlowsManager {
 public:
  // The record of one TCP connection's current HTTP exchange. The parser fills
  // it step by step; after each delivered exchange it is Reset and reused for
  // the next exchange on the same connection. It lives as long as the flow.
  struct Http {
    // Counters of one direction. A packet or message counts for the client
    // side while the state is below RESP_HEADER_COMPLETE, for the server side
    // from then on, whichever way it actually travelled.
    struct SideCounters {
      uint64_t packets = 0;       // packets fed to the reassembly
      uint64_t messages = 0;      // reassembled messages
      uint64_t bytes = 0;         // bytes of those messages
      uint64_t missingBytes = 0;  // bytes the reassembly reported missing
    };

    // Unscoped so that both Http::UNKNOWN and Http::State::UNKNOWN read well.
    enum State : uint8_t {
      UNKNOWN = 0,               // no request since creation or the last reset
      REQ_HEADER_COMPLETE = 1,   // request head parsed; client bytes are body
      REQ_BODY_COMPLETE = 2,     // request over; next header block is the response's
      REQ_INTERRUPTED = 3,       // request body passed its limit
      RESP_HEADER_COMPLETE = 4,  // response head accepted; bytes are body
      RESP_BODY_COMPLETE = 5,    // response complete; delivered and reset next
      INTERRUPTED = 6,           // exchange dropped; never delivered
    };
    static constexpr size_t kStateCount = 7;

    // (name, value) pairs of views, in one buffer per message (http/header_fields.h).
    using HeaderFields = quarlin::HeaderFields;

    // How far one message of the exchange has come (RFC 9112 section 6).
    enum Phase : uint8_t {
      kHead = 0,  // header block awaited
      kBody = 1,  // body in progress
      kDone = 2,  // message complete
    };
    // What ends a message body.
    enum BodyEnd : uint8_t {
      kByLength = 0,  // Content-Length bytes
      kByChunks = 1,  // the last chunk and the trailer section
      kByClose = 2,   // a response: the connection's end; a request whose
                      // chunk framing was lost: the server's first bytes
    };

    // A request that follows a complete request before the response to the
    // earlier one: the request part of a later exchange, waiting in order.
    struct PendingRequest {
      std::string uri;
      uint16_t method = 0;
      HeaderFields headers;
      std::vector<uint8_t> body;
      int64_t reqTime = 0;
      SideCounters counters;
      Phase phase = kHead;
      BodyEnd bodyEnd = kByLength;
      uint32_t chunkRemaining = 0;
      uint64_t bodyLeft = 0;
      State state = UNKNOWN;  // UNKNOWN, REQ_HEADER_COMPLETE, REQ_BODY_COMPLETE,
                              // REQ_INTERRUPTED or INTERRUPTED (skip list)
      uint64_t fieldBytes = 0;
    };
    // At most this many requests wait behind the current exchange; one more
    // delivers the oldest waiting request without a response.
    static constexpr size_t kMaxPipelined = 32;
    // At most this many header fields per message.
    static constexpr size_t kMaxHeaderFields = 1000;
    // Counted per stored header field besides its name and value.
    static constexpr uint64_t kFieldOverheadBytes = 64;

    // Every field empty or 0, state UNKNOWN, a fresh time-based id, tmpbuf
    // limited to kMaxBufferBytes, and the span "Http" started on the
    // process-wide tracer (fetched with the default telemetry arguments);
    // no span (null) when that tracer is the no-op one.
    Http();
    Http(const Http&) = default;
    Http& operator=(const Http&) = default;
    Http(Http&&) noexcept = default;
    Http& operator=(Http&&) noexcept = default;
    ~Http() = default;

    // Fills the record from the packet that opens its flow, once the record
    // sits where it will stay (in the flow table): span attributes "manager"
    // (= managerName) and "session" (= session, the packet's flow text:
    // quarlin::Packet::FlowToString), the end points (from the last TCP layer
    // and the first IP layer, swapped when the packet carries an HTTP response
    // so that "from" always names the client) and reqTime = now.
    void Open(const net::Packet& packet, const std::string& managerName,
              const std::string& session);

    // The only way besides Reset to change `state`. Stamps reqTime when moving
    // to REQ_HEADER_COMPLETE with reqTime 0; on a recording span adds the
    // event "{}<-{}: {}" of the new state's name, the old state's name and
    // the reason, sets the status Ok and the attribute "state" to the new
    // state's name (a span that does not record is left alone, so the reason
    // is read only then). Never refuses.
    void SetState(State next, std::string_view reason);

    // True when the record's span records: texts meant only for its events
    // need to be formed only then.
    bool Recording() const;

    // Prepares the record for the next exchange on the same connection: new
    // id, tmpbuf cleared, state UNKNOWN without an event, chunk state,
    // bodies, headers, counters, uri, method, status, contentLength and both
    // times cleared. Keeps span, end points, lastSeen, stateNames, tmpbuf limit.
    void Reset();

    // Adds an event named `name` to the record's span (nothing without one).
    void AddEvent(std::string_view name);

    // Name of a state value ("UNKNOWN" ... "INTERRUPTED"); "?" past the table.
    std::string_view StateName(State s) const;

    // The id in its 36-character lower-case text form.
    std::string IdText() const;

    // --- fields, in declaration order ---
    std::shared_ptr<otel::Span> span;  // "Http" of this flow, or null; kept across resets
    uuid_t id{};                       // time-based id of the current exchange
    SideCounters requestCounters;      // client side
    SideCounters responseCounters;     // server side
    std::string uri;                   // request URI
    uint16_t method = 0;               // request method value of the HTTP layer
    std::string statusText;            // reason text of the status line
    int32_t httpStatusCode = 0;        // 0 while no response head was parsed
    std::string fromIp;                // client address text
    uint16_t fromPort = 0;             // client port, host order
    std::string toHost;                // server address text
    uint16_t toPort = 0;               // server port, host order
    uint32_t contentLength = 0;        // first non-zero response Content-Length
    bool chunked = false;              // current message is chunked
    uint32_t chunkRemaining = 0;       // bytes still expected of this chunk
    int64_t reqTime = 0;               // ns since the epoch; 0 after a reset
    int64_t respTime = 0;              // ns since the epoch; 0 while none
    int64_t lastSeen = 0;              // ns since the epoch; not reset
    HeaderFields requestHeaders;       // arrival order, duplicates kept
    std::vector<uint8_t> requestBody;  // chunk framing removed
    HeaderFields responseHeaders;      // arrival order, duplicates kept
    std::vector<uint8_t> responseBody; // chunk framing removed
    std::array<std::string_view, kStateCount> stateNames;  // static texts
    State state = UNKNOWN;
    BoundedBuffer tmpbuf{kMaxBufferBytes};  // incomplete header block or size line

    // --- message framing, pipelining and tunnels ---
    // Framing of the current request: its phase, what ends its body, the
    // bytes of its current chunk and of its Content-Length still to come.
    Phase reqPhase = kHead;
    BodyEnd reqBodyEnd = kByLength;
    uint32_t reqChunkRemaining = 0;
    uint64_t reqBodyLeft = 0;
    // Framing of the current response (chunk state in chunked/chunkRemaining).
    Phase respPhase = kHead;
    BodyEnd respBodyEnd = kByClose;
    uint64_t respBodyLeft = 0;
    // The response accepted opens a tunnel (2xx to CONNECT, 101): once it is
    // delivered the rest of the connection is skipped.
    bool tunnelNext = false;
    // Kept by Reset: every later byte of the connection is skipped (a tunnel,
    // or a stream whose framing could not be recovered).
    bool skipRest = false;
    // The side whose bytes are being parsed, set by the block handling; when
    // kSideByState the parser infers it from the state (direct callers).
    enum ParseSide : uint8_t { kSideByState = 0, kClientSide = 1, kServerSide = 2 };
    ParseSide parsing = kSideByState;
    // Stored size of the current message's header fields (names, values and
    // kFieldOverheadBytes each), counted against kMaxBufferBytes.
    uint64_t fieldBytes = 0;
    // Requests after the current one, oldest first (at most kMaxPipelined;
    // a vector, which allocates nothing while empty, as almost always).
    std::vector<PendingRequest> pipeline;

    // Moves the record into INTERRUPTED with `reason` and releases the
    // storage of what will never be delivered (bodies, header fields).
    void Interrupt(std::string_view reason);
    // Exchanges the request part of the record with `p` (fields, framing,
    // counters and state), without an event.
    void SwapRequest(PendingRequest& p);
  };

  // The exchange handler: called with a finished exchange; a returned Error
  // with a non-empty message is a failed delivery (reported, not retried).
  using Handler = std::function<Error(const Http&)>;

  // The shared implementation (http/http_flows_manager_impl.h).
  struct HttpFlowsManagerImpl;

  // A new manager: empty flow table, no handler, its own TCP reassembly.
  HttpFlowsManager();
  // Copies share one implementation; the last one to go destroys it, which
  // closes every connection still open and hands each pending exchange to
  // the handler (on the destroying thread).
  HttpFlowsManager(const HttpFlowsManager&) = default;
  HttpFlowsManager& operator=(const HttpFlowsManager&) = default;
  HttpFlowsManager(HttpFlowsManager&&) noexcept = default;
  HttpFlowsManager& operator=(HttpFlowsManager&&) noexcept = default;
  ~HttpFlowsManager();

  // Replaces the exchange handler (an empty one drops finished exchanges).
  // REQUIRES: the worker does not run yet.
  void SetHandler(const Handler& handler);

  // Feeds one fully parsed packet (in the system a quarlin::Packet, whose
  // FlowToString names a new flow's span). `flowKey` 0 makes the manager compute the
  // packet's flow key; a non-zero key must be that key. Packets of unknown
  // connections open a flow only when they carry an HTTP request or response
  // layer; others are ignored. The handler may run inside this call. The
  // packet and its bytes need to live only for the call. Always succeeds.
  Error OnPacket(net::Packet* packet, uint32_t flowKey = 0);

  // Closes connections idle for 30 s (delivering what they hold) at most
  // once per second; call it as often as convenient. Always succeeds.
  Error Cleanup();

  // The flow table holds at most this many flows (default 1,000,000); a new
  // flow beyond it first runs the idle clean-up and, when the table is still
  // full, is not created. REQUIRES: the worker does not run yet.
  void SetMaxFlows(size_t maxFlows);
  // New flows refused because the table was full.
  uint64_t FlowsRefused() const;

  // The implementation, for tests and tools that look inside (flow table,
  // clock). Worker thread only, like the manager itself.
  const std::shared_ptr<HttpFlowsManagerImpl>& Impl() const { return impl; }

 private:
  std::shared_ptr<HttpFlowsManagerImpl> impl;
};

// The direction-independent 5-tuple hash of the packet (directionUnique is
// false everywhere in the system): the key of its worker, its flow and its
// reassembly connection.
uint32_t flow_key(net::Packet* packet, const bool& directionUnique);

// The key under which the reassembly keeps `connection`.
uint32_t flow_key_of_connection(const net::ConnectionData& connection);

// The reassembly's connection-start callback: a flow starts with its first
// HTTP packet, not with the connection, so there is nothing to do.
void on_connection_start(const net::ConnectionData& connection, void* cookie);

}  // namespace quarlin
