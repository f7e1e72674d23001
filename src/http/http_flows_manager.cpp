#include "http/http_flows_manager.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "http/endpoints.h"
#include "http/hex_dump.h"
#include "http/http_filters.h"
#include "http/http_flows_manager_impl.h"
#include "http/http_parser.h"
#include "http/parser_telemetry.h"
#include "http/tcp_next_layer.h"
#include "net/flow_text.h"
#include "net/hash.h"
#include "net/packet.h"
#include "net/protocol_type.h"
#include "net/raw_packet.h"
#include "otel/span.h"
#include "otel/telemetry.h"

namespace quarlin {

namespace {

// Out-of-order segments one side may keep before the reassembly gives up on
// the gap and delivers what it holds. A sender that never fills its gap
// would otherwise grow a connection without bound; loss recovery on real
// links needs far fewer (8192 full segments are ~12 MB in flight).
constexpr uint32_t kMaxKeptSegmentsPerSide = 8192;

using Http = HttpFlowsManager::Http;
using Impl = HttpFlowsManager::HttpFlowsManagerImpl;

void log_error(std::string_view a, std::string_view b = {}) {
  auto* log = Log::Instance();
  log->Flush(log->Begin(Log::Level::Error).stream << a << b);
}

// The text of notEnoughData, read once. Its what() writes a cache inside
// the shared constant, which several workers must not do at once.
const std::string& not_enough_data_text() {
  static const std::string text = notEnoughData.Text();
  return text;
}

// Counts go to the client side until the response head was accepted.
Http::SideCounters& side_counters(Http& r) {
  return r.state < Http::RESP_HEADER_COMPLETE ? r.requestCounters : r.responseCounters;
}

// "src:port->dst:port" of the connection in its own direction (its first
// source first), in the form net::flow_to_string gives a packet.
std::string connection_text(const net::ConnectionData& c) {
  return c.srcIP.toString() + ":" + std::to_string(c.srcPort) + "->" + c.dstIP.toString() + ":" +
         std::to_string(c.dstPort);
}

// The packet's flow text for the span attribute "session".
std::string session_text(const net::Packet& packet) { return net::flow_to_string(packet); }

// The fed packet when it travels the way the block does (its own payload,
// or kept bytes of its side released behind it), otherwise null: bytes of
// the other side must not be read as that packet's HTTP message.
net::Packet* packet_of_side(net::Packet* packet, uint16_t sourcePort) {
  if (packet == nullptr) return nullptr;
  return static_cast<uint16_t>(tcp_ports(*packet) & 0xFFFF) == sourcePort ? packet : nullptr;
}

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

}  // namespace

// --- handle -----------------------------------------------------------------

HttpFlowsManager::HttpFlowsManager() : impl(std::make_shared<HttpFlowsManagerImpl>()) {}

HttpFlowsManager::~HttpFlowsManager() = default;

void HttpFlowsManager::SetHandler(const Handler& handler) { impl->handler = handler; }

Error HttpFlowsManager::OnPacket(net::Packet* packet, uint32_t flowKey) {
  impl->OnPacket(packet, flowKey);
  return Error();
}

Error HttpFlowsManager::Cleanup() {
  impl->Cleanup();
  return Error();
}

uint32_t flow_key(net::Packet* packet, const bool& directionUnique) {
  return net::hash5Tuple(packet, directionUnique);
}

uint32_t flow_key_of_connection(const net::ConnectionData& connection) { return connection.flowKey; }

void on_connection_start(const net::ConnectionData&, void*) {}

// --- implementation -----------------------------------------------------------

Impl::HttpFlowsManagerImpl()
    : reassembly(&Impl::OnMessageReady, this, &on_connection_start, &Impl::OnConnectionEnd,
                 net::TcpReassemblyConfiguration(true, 5, 30, kMaxKeptSegmentsPerSide)),
      clock(&wall_clock_ns) {
  // Flows open only on packets that the TCP layer recognised as HTTP.
  install_http_next_layer();
  char text[2 + 2 * sizeof(void*) + 1];
  std::snprintf(text, sizeof(text), "%p", static_cast<const void*>(this));
  name = text;
  lastCleanup = clock();
}

Impl::~HttpFlowsManagerImpl() {
  reassembly.closeAllConnections();
  if (handler) {
    for (const auto& [key, record] : flows) {
      if (record.state == Http::INTERRUPTED) continue;
      if (record.method == 0 && record.reqTime == 0) continue;
      DeliverAtEnd(record);
    }
  }
}

void Impl::DeliverAtEnd(const Http& record) {
  Error err = handler(record);
  if (!err.Empty()) log_error("handler returned error: ", err.what());
}

void Impl::OnPacket(net::Packet* packet, uint32_t flowKey) {
  if (packet == nullptr) return;
  const uint32_t key = flowKey != 0 ? flowKey : flow_key(packet, false);
  auto it = flows.find(key);
  if (it == flows.end()) {
    if (!packet->isPacketOfType(net::HTTPRequest) && !packet->isPacketOfType(net::HTTPResponse)) return;
    it = flows.emplace(key, Http()).first;
    it->second.Open(*packet, name, session_text(*packet));
  }
  current = &it->second;
  currentKey = key;
  ++side_counters(*current).packets;
  current->lastSeen = clock();

  currentPacket = packet;
  (void)reassembly.reassemblePacket(*packet);
  current = nullptr;
  currentPacket = nullptr;
}

void Impl::Cleanup() {
  const int64_t now = clock();
  if (now < lastCleanup + cleanupPeriod) return;
  lastCleanup = now;

  std::vector<uint32_t> idle;
  for (const auto& [key, record] : flows) {
    if (record.lastSeen + flowTimeout <= now) idle.push_back(key);
  }
  const auto& connections = reassembly.getConnectionInformation();
  for (uint32_t key : idle) {
    auto conn = connections.find(key);
    if (conn != connections.end() && reassembly.isConnectionOpen(conn->second) != 0) {
      // Delivers through OnConnectionEnd, which erases the flow.
      reassembly.closeConnection(key);
    } else {
      flows.erase(key);
    }
  }
  activeSessionsGauge->Record(static_cast<int64_t>(flows.size()), {{kHttpManagerAttribute, name}});
}

void Impl::OnConnectionEnd(const net::ConnectionData& connection, net::TcpReassembly::ConnectionEndReason,
                           void* cookie) {
  auto* self = static_cast<HttpFlowsManagerImpl*>(cookie);
  uint32_t key = self->currentKey;
  Http* record = self->current;
  if (record == nullptr) {
    key = flow_key_of_connection(connection);
    auto it = self->flows.find(key);
    if (it != self->flows.end()) record = &it->second;
  }
  if (record == nullptr) {
    log_error("attempt to process tcp message without active flow");
    return;
  }
  if (!(record->method == 0 && record->reqTime == 0)) {
    record->lastSeen = self->clock();
    if (self->handler && record->state != Http::INTERRUPTED) self->DeliverAtEnd(*record);
  }
  self->flows.erase(key);
  self->current = nullptr;
  self->currentPacket = nullptr;
}

void Impl::OnMessageReady(int8_t side, const net::TcpStreamData& data, void* cookie) {
  auto* self = static_cast<HttpFlowsManagerImpl*>(cookie);
  const otel::KeyValue attribute[] = {{kHttpManagerAttribute, self->name}};
  const otel::KeyValueSpan attributes(attribute, 1);
  reassembledFramesCounter->Add(1, attributes);

  const net::ConnectionData& connection = data.getConnectionData();
  Http* found = self->current;
  if (found == nullptr) {
    auto it = self->flows.find(flow_key_of_connection(connection));
    if (it != self->flows.end()) found = &it->second;
  }
  if (found == nullptr) {
    log_error("attempt to process tcp message without active flow");
    return;
  }
  Http& r = *found;
  activeSessionsGauge->Record(static_cast<int64_t>(self->flows.size()), attributes);

  otel::StartSpanOptions child;
  if (r.span) child.parent = r.span->GetContext();
  const std::shared_ptr<otel::Span> span = Telemetry::Instance().tracer->StartSpan("reassembly", child);

  const uint8_t* bytes = data.getData();
  const size_t length = data.getDataLength();
  Http::SideCounters& counters = side_counters(r);
  ++counters.messages;
  counters.bytes += length;
  r.lastSeen = self->clock();
  if (data.isBytesMissing()) counters.missingBytes += data.getMissingByteCount();

  // The sender of the block is the side's end of the connection (side 0 sent
  // the first packet the reassembly saw). For a block the fed packet carries
  // this is that packet's source port; it also holds for kept bytes released
  // behind another packet and for bytes released while no packet is fed.
  const uint16_t sourcePort = side == 0 ? connection.srcPort : connection.dstPort;
  net::Packet* packet = packet_of_side(self->currentPacket, sourcePort);

  switch (r.state) {
    case Http::UNKNOWN:
    case Http::REQ_HEADER_COMPLETE:
    case Http::REQ_INTERRUPTED:
      if (sourcePort != r.fromPort) {
        if (!r.tmpbuf.empty()) {
          r.AddEvent("DROP_BUFFER: unexpected direction change");
          r.tmpbuf.Clear();
        }
        r.SetState(Http::REQ_BODY_COMPLETE, "direction changed");
      }
      break;
    case Http::RESP_HEADER_COMPLETE:
    case Http::RESP_BODY_COMPLETE:
      if (sourcePort == r.fromPort) {
        if (!r.tmpbuf.empty()) {
          r.AddEvent("DROP_BUFFER: unexpected direction change");
          r.tmpbuf.Clear();
        }
        if (self->handler && !(r.method == 0 && r.reqTime == 0)) {
          Error err = self->handler(r);
          if (!err.Empty()) r.AddEvent(std::string("HANDLER_ERROR: ") + err.what());
        }
        r.AddEvent("CLEAR: direction change");
        r.Reset();
        r.SetState(Http::UNKNOWN, "direction changed");
      }
      break;
    default:
      break;
  }

  const uint8_t* pos = bytes;
  const uint8_t* end = bytes + length;
  if (!r.tmpbuf.empty()) {
    if (r.tmpbuf.size() + length > r.tmpbuf.limit) {
      log_error("http tmpbuf overflow");
      r.SetState(Http::INTERRUPTED, "tmpbuf overflow");
      r.tmpbuf.Clear();
      return;
    }
    (void)r.tmpbuf.Append(std::string_view(reinterpret_cast<const char*>(bytes), length));
    pos = r.tmpbuf.begin();
    end = r.tmpbuf.end();
  }

  while (pos < end) {
    httpFramesCounter->Add(1, attributes);
    ParseResult result =
        parse_http(span, r, packet, pos, end, self->handler, keepContentTypes, skipHeaders);
    if (result.index() == 0) {
      const Error& err = std::get<0>(result);
      if (err.Text() == not_enough_data_text()) {
        if (r.tmpbuf.empty()) keep_rest(r.tmpbuf, pos, end);
        return;
      }
      const std::string packetText = self->currentPacket != nullptr ? self->currentPacket->toString(true)
                                                                    : connection_text(connection);
      auto* log = Log::Instance();
      log->Flush(log->Begin(Log::Level::Error).stream
                 << "HTTP parse failed" << ", message: " << err.what() << ", packet: " << packetText
                 << ", dump: "
                 << hex_dump(std::string_view(reinterpret_cast<const char*>(pos),
                                              static_cast<size_t>(end - pos))));
      return;
    }
    const uint8_t* next = std::get<1>(result);
    // The bytes stay in tmpbuf's storage until the loop ends.
    r.tmpbuf.Clear();
    if (r.state == Http::RESP_BODY_COMPLETE) {
      if (self->handler && !(r.method == 0 && r.reqTime == 0)) {
        httpFramesCounter->Add(1, attributes);
        Error err = self->handler(r);
        if (!err.Empty()) r.AddEvent(std::string("HANDLER_ERROR: ") + err.what());
      }
      r.AddEvent("CLEAR: RESP_BODY_COMPLETE state after parse");
      r.Reset();
    }
    // A step always consumes something; guard against a broken promise
    // rather than spin on hostile bytes.
    if (next <= pos || next > end) break;
    pos = next;
  }
}

}  // namespace quarlin
