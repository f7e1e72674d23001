/*
 * Manages the lifetime of one Http exchange record. The constructor gives it a time-based id and,
 * only when the tracer is enabled, a span. Open takes the endpoints from the first packet.
 * SetState moves the state and records each transition on a recording span. Reset readies the
 * record for the next exchange on the connection, and Interrupt drops the buffers of an exchange
 * that will not be delivered. SwapRequest trades the request half with a PendingRequest.
 */
#include <array>
#include <chrono>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/uuid.h"
#include "http/endpoints.h"
#include "http/http_flows_manager.h"
#include "net/packet.h"
#include "net/protocol_type.h"
#include "otel/span.h"
#include "otel/telemetry.h"

namespace quarlin {

namespace {

using Http = HttpFlowsManager::Http;

// Buffers above this size are released at a reset instead of kept.
constexpr size_t kKeptStorageBytes = 1 << 20;

// Indexed by the State value, so the names must follow the order of the enumeration.
constexpr std::array<std::string_view, Http::kStateCount> kStateNames{
    "UNKNOWN",          "REQ_HEADER_COMPLETE", "REQ_BODY_COMPLETE", "REQ_INTERRUPTED",
    "RESP_HEADER_COMPLETE", "RESP_BODY_COMPLETE",  "INTERRUPTED"};

}  // namespace

Http::Http() : stateNames(kStateNames) {
  generate_time_uuid(id);
  const std::shared_ptr<otel::Tracer>& tracer = Telemetry::Instance().tracer;
  // The no-op tracer's span would serve nothing.
  if (tracer->Enabled()) span = tracer->StartSpan("Http");
}

void Http::Open(const net::Packet& packet, const std::string& managerName,
                const std::string& session) {
  if (span) {
    span->SetAttribute("manager", managerName);
    span->SetAttribute("session", session);
  }
  // The low 16 bits are taken as the packet's source port and the high 16 as its destination.
  const uint32_t ports = tcp_ports(packet);
  fromPort = static_cast<uint16_t>(ports & 0xFFFF);
  toPort = static_cast<uint16_t>(ports >> 16);
  auto addresses = ip_addresses(packet);
  fromIp = std::move(addresses.first);
  toHost = std::move(addresses.second);
  // A flow opened by a response is turned around, so that from* always names the client and to*
  // the server.
  if (packet.isPacketOfType(net::HTTPResponse)) {
    std::swap(fromIp, toHost);
    std::swap(fromPort, toPort);
  }
  reqTime = wall_clock_ns();
}

void Http::SetState(State next, std::string_view reason) {
  // Reset zeroes reqTime, so the next exchange's first REQ_HEADER_COMPLETE stamps its start here.
  if (next == REQ_HEADER_COMPLETE && reqTime == 0) reqTime = wall_clock_ns();
  // The state changes before the recording check, so records without a recording span still track
  // it.
  const State from = state;
  state = next;
  // A span the sampler dropped (or a no-op one) records none of it.
  if (!Recording()) return;
  const std::string_view to = StateName(next);
  const std::string_view fromName = StateName(from);
  std::string event;
  event.reserve(to.size() + fromName.size() + reason.size() + 4);
  // Gives, for example, "REQ_BODY_COMPLETE<-REQ_HEADER_COMPLETE: request complete". The extra 4
  // reserved bytes cover "<-" and ": ".
  event.append(to).append("<-").append(fromName).append(": ").append(reason);
  span->AddEvent(event);
  // OpenTelemetry keeps a status message for errors only: the state goes
  // into an attribute.
  span->SetStatus(otel::StatusCode::kOk);
  span->SetAttribute("state", to);
}

bool Http::Recording() const { return span && span->IsRecording(); }

// Buffers are cleared first, which keeps their capacity; only those above 1 MiB are then replaced
// with empty ones.
void Http::Reset() {
  generate_time_uuid(id);
  tmpbuf.Clear();
  state = UNKNOWN;
  chunked = false;
  chunkRemaining = 0;
  requestBody.clear();
  requestHeaders.clear();
  responseBody.clear();
  responseHeaders.clear();
  requestCounters = SideCounters();
  responseCounters = SideCounters();
  uri.clear();
  method = 0;
  statusText.clear();
  httpStatusCode = 0;
  contentLength = 0;
  reqTime = 0;
  respTime = 0;
  reqPhase = kHead;
  reqBodyEnd = kByLength;
  reqChunkRemaining = 0;
  reqBodyLeft = 0;
  respPhase = kHead;
  respBodyEnd = kByClose;
  respBodyLeft = 0;
  tunnelNext = false;
  fieldBytes = 0;
  // Storage is kept for the next exchange, but not a rare huge one.
  if (tmpbuf.data.capacity() > kKeptStorageBytes) tmpbuf.data = std::vector<uint8_t>();
  if (requestBody.capacity() > kKeptStorageBytes) requestBody = std::vector<uint8_t>();
  if (responseBody.capacity() > kKeptStorageBytes) responseBody = std::vector<uint8_t>();
  // Only the text buffer is measured; the list of field views is kept whatever its size.
  if (requestHeaders.TextCapacity() > kKeptStorageBytes) requestHeaders = HeaderFields();
  if (responseHeaders.TextCapacity() > kKeptStorageBytes) responseHeaders = HeaderFields();
}

// Swapping with empty objects frees the capacity, which clear() would keep. fieldBytes is zeroed
// together with the headers it counts.
void Http::Interrupt(std::string_view reason) {
  SetState(INTERRUPTED, reason);
  // Never delivered: nothing of it needs to stay.
  std::vector<uint8_t>().swap(requestBody);
  std::vector<uint8_t>().swap(responseBody);
  HeaderFields().swap(requestHeaders);
  HeaderFields().swap(responseHeaders);
  fieldBytes = 0;
}

// Every member is swapped rather than copied, so a second call with the same PendingRequest
// restores both sides. The state and fieldBytes travel with the request.
void Http::SwapRequest(PendingRequest& p) {
  std::swap(uri, p.uri);
  std::swap(method, p.method);
  std::swap(requestHeaders, p.headers);
  std::swap(requestBody, p.body);
  std::swap(reqTime, p.reqTime);
  std::swap(requestCounters, p.counters);
  std::swap(reqPhase, p.phase);
  std::swap(reqBodyEnd, p.bodyEnd);
  std::swap(reqChunkRemaining, p.chunkRemaining);
  std::swap(reqBodyLeft, p.bodyLeft);
  std::swap(state, p.state);
  std::swap(fieldBytes, p.fieldBytes);
}

void Http::AddEvent(std::string_view name) {
  if (span) span->AddEvent(name);
}

std::string_view Http::StateName(State s) const {
  // Values at or past kStateCount read as "?" instead of indexing outside the array.
  return s < kStateCount ? stateNames[s] : std::string_view("?");
}

std::string Http::IdText() const {
  // 36 characters of text plus the terminator written by uuid_unparse_lower.
  char text[37];
  uuid_unparse_lower(id, text);
  return std::string(text, 36);
}

}  // namespace quarlin
