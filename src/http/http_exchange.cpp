#include <chrono>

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

// Status descriptions: the state's number as decimal text.
constexpr std::string_view kStateNumbers[Http::kStateCount] = {"0", "1", "2", "3", "4", "5", "6"};

}  // namespace

Http::Http()
    : stateNames{"UNKNOWN",           "REQ_HEADER_COMPLETE",  "REQ_BODY_COMPLETE",
                 "REQ_INTERRUPTED",   "RESP_HEADER_COMPLETE", "RESP_BODY_COMPLETE",
                 "INTERRUPTED"} {
  generate_time_uuid(id);
  span = Telemetry::Instance().tracer->StartSpan("Http");
}

void Http::Open(const net::Packet& packet, const std::string& managerName,
                const std::string& session) {
  if (span) {
    span->SetAttribute("manager", managerName);
    span->SetAttribute("session", session);
  }
  const uint32_t ports = tcp_ports(packet);
  fromPort = static_cast<uint16_t>(ports & 0xFFFF);
  toPort = static_cast<uint16_t>(ports >> 16);
  auto addresses = ip_addresses(packet);
  fromIp = std::move(addresses.first);
  toHost = std::move(addresses.second);
  if (packet.isPacketOfType(net::HTTPResponse)) {
    std::swap(fromIp, toHost);
    std::swap(fromPort, toPort);
  }
  reqTime = wall_clock_ns();
}

void Http::SetState(State next, const std::string& reason) {
  if (next == REQ_HEADER_COMPLETE && reqTime == 0) reqTime = wall_clock_ns();
  if (span) {
    // A span the sampler dropped records nothing: skip forming its text.
    if (span->IsRecording()) {
      const std::string& to = StateName(next);
      const std::string& from = StateName(state);
      std::string event;
      event.reserve(to.size() + from.size() + reason.size() + 4);
      event.append(to).append("<-").append(from).append(": ").append(reason);
      span->AddEvent(event);
    }
  }
  state = next;
  if (span) {
    span->SetStatus(otel::StatusCode::kOk,
                    next < kStateCount ? kStateNumbers[next] : std::string_view("?"));
  }
}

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
}

void Http::AddEvent(std::string_view name) {
  if (span) span->AddEvent(name);
}

const std::string& Http::StateName(State s) const {
  static const std::string kUnknownState = "?";
  return s < kStateCount ? stateNames[s] : kUnknownState;
}

std::string Http::IdText() const {
  char text[37];
  uuid_unparse_lower(id, text);
  return std::string(text, 36);
}

}  // namespace quarlin
