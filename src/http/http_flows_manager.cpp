#include "http/http_flows_manager.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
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
#include "http/http_stream.h"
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

}  // namespace

// --- handle -----------------------------------------------------------------

HttpFlowsManager::HttpFlowsManager() : impl(std::make_shared<HttpFlowsManagerImpl>()) {}

HttpFlowsManager::~HttpFlowsManager() = default;

void HttpFlowsManager::SetHandler(const Handler& handler) { impl->handler = handler; }

Error HttpFlowsManager::OnPacket(net::Packet* packet, uint32_t flowKey) {
  impl->OnPacket(packet, flowKey);
  return Error();
}

void HttpFlowsManager::SetMaxFlows(size_t maxFlows) { impl->maxFlows = maxFlows; }

uint64_t HttpFlowsManager::FlowsRefused() const { return impl->flowsRefused.load(std::memory_order_relaxed); }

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

namespace {

// The manager's "now": the wall clock at the kernel tick's resolution (a few
// ms), read from the vDSO without the time source, at a third of the cost
// of the exact clock. Flow ages are seconds; the records' times are read
// exactly elsewhere.
int64_t coarse_wall_clock_ns() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

Impl::HttpFlowsManagerImpl()
    : reassembly(&Impl::OnMessageReady, this, &on_connection_start, &Impl::OnConnectionEnd,
                 net::TcpReassemblyConfiguration(true, 5, 30, kMaxKeptSegmentsPerSide)),
      clock(&coarse_wall_clock_ns) {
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
    for (auto& [key, record] : flows) DeliverAtEnd(record);
  }
}

void Impl::DeliverAtEnd(Http& record) {
  BlockContext ctx;
  ctx.handler = &handler;
  ctx.logHandlerErrors = true;
  deliver_at_end(record, ctx);
}

void Impl::OnPacket(net::Packet* packet, uint32_t flowKey) {
  if (packet == nullptr) return;
  const uint32_t key = flowKey != 0 ? flowKey : flow_key(packet, false);
  auto it = flows.find(key);
  if (it == flows.end()) {
    if (!packet->isPacketOfType(net::HTTPRequest) && !packet->isPacketOfType(net::HTTPResponse)) return;
    if (flows.size() >= maxFlows) {
      // At most one forced pass per gap: under a flood every packet of a new
      // connection lands here, and a pass walks the whole table.
      const int64_t now = clock();
      if (now - lastCleanup >= kFullTableCleanupGapNs) CleanupNow(now);
      if (flows.size() >= maxFlows) {
        flowsRefused.fetch_add(1, std::memory_order_relaxed);
        return;
      }
    }
    it = flows.try_emplace(key).first;
    // The flow text only goes to the span: not formed for one that records
    // nothing (no telemetry endpoint, or not sampled).
    const Http& opened = it->second;
    const bool recording = opened.span && opened.span->IsRecording();
    it->second.Open(*packet, name, recording ? session_text(*packet) : std::string());
  }
  current = &it->second;
  currentKey = key;
  ++side_counters(*current).packets;
  current->lastSeen = clock();
  currentSeen = current->lastSeen;

  currentPacket = packet;
  (void)reassembly.reassemblePacket(*packet, key);
  current = nullptr;
  currentPacket = nullptr;
}

void Impl::Cleanup() {
  const int64_t now = clock();
  if (now < lastCleanup + cleanupPeriod) return;
  CleanupNow(now);
}

void Impl::CleanupNow(int64_t now) {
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
    log_at(Log::Level::Error, "attempt to process tcp message without active flow");
    return;
  }
  if (!(record->method == 0 && record->reqTime == 0) || !record->pipeline.empty()) {
    record->lastSeen = self->clock();
    if (self->handler) self->DeliverAtEnd(*record);
  }
  self->flows.erase(key);
  self->current = nullptr;
  self->currentPacket = nullptr;
}

Http* Impl::FindFlow(const net::ConnectionData& connection) {
  if (current != nullptr) return current;
  auto it = flows.find(flow_key_of_connection(connection));
  return it != flows.end() ? &it->second : nullptr;
}

Http::ParseSide Impl::SideOf(const Http& r, uint16_t sourcePort) const {
  // Equal ports cannot tell the sides apart: the state and packet decide.
  if (r.fromPort == r.toPort) return Http::kSideByState;
  return sourcePort == r.fromPort ? Http::kClientSide : Http::kServerSide;
}

void Impl::ReportParseFailure(const BlockContext& ctx, const net::ConnectionData& connection) const {
  if (ctx.failedAt == nullptr) {
    log_at(Log::Level::Error, ctx.error.Text());
    return;
  }
  const std::string packetText =
      currentPacket != nullptr ? currentPacket->toString(true) : connection_text(connection);
  const std::string_view failed(reinterpret_cast<const char*>(ctx.failedAt),
                               static_cast<size_t>(ctx.failedEnd - ctx.failedAt));
  log_at(Log::Level::Error, "HTTP parse failed, message: ", ctx.error.Text(), ", packet: ", packetText,
         ", dump: ", hex_dump(failed));
}

void Impl::OnMessageReady(int8_t side, const net::TcpStreamData& data, void* cookie) {
  auto* self = static_cast<HttpFlowsManagerImpl*>(cookie);
  const otel::KeyValue attribute[] = {{kHttpManagerAttribute, self->name}};
  const otel::KeyValueSpan attributes(attribute, 1);
  reassembledFramesCounter->Add(1, attributes);

  // The flow.
  const net::ConnectionData& connection = data.getConnectionData();
  Http* found = self->FindFlow(connection);
  if (found == nullptr) {
    log_at(Log::Level::Error, "attempt to process tcp message without active flow");
    return;
  }
  Http& r = *found;
  activeSessionsGauge->Record(static_cast<int64_t>(self->flows.size()), attributes);

  BlockContext ctx;
  // The no-op tracer's spans serve nothing: none is started.
  const std::shared_ptr<otel::Tracer>& tracer = Telemetry::Instance().tracer;
  if (tracer->Enabled()) {
    otel::StartSpanOptions child;
    if (r.span) child.parent = r.span->GetContext();
    ctx.span = tracer->StartSpan("reassembly", child);
  }
  ctx.handler = &self->handler;
  ctx.keepContentTypes = &keepContentTypes;
  ctx.skipHeaders = &skipHeaders;
  ctx.attributes = &attributes;

  const size_t length = data.getDataLength();
  Http::SideCounters& counters = side_counters(r);
  ++counters.messages;
  counters.bytes += length;
  // Inside OnPacket the packet's own time, read there; otherwise (kept bytes
  // released by a clean-up or at the end) now.
  r.lastSeen = self->current != nullptr ? self->currentSeen : self->clock();
  if (data.isBytesMissing()) counters.missingBytes += data.getMissingByteCount();

  // The direction. The sender of the block is the side's end of the
  // connection (side 0 sent the first packet the reassembly saw). For a block
  // the fed packet carries this is that packet's source port; it also holds
  // for kept bytes released behind another packet and for bytes released
  // while no packet is fed.
  const uint16_t sourcePort = side == 0 ? connection.srcPort : connection.dstPort;
  ctx.packet = packet_of_side(self->currentPacket, sourcePort);

  // Staging, the parse loop and the deliveries.
  handle_block(r, self->SideOf(r, sourcePort), data.getData(), length, ctx);
  if (!ctx.error.Empty()) self->ReportParseFailure(ctx, connection);
}

}  // namespace quarlin
