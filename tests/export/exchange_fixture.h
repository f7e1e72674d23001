// Exchanges for the export tests and benchmarks: the fields a record carries,
// set in one place so that each test names only what it is about.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/uuid.h"
#include "http/http_flows_manager.h"

namespace quarlin::testing {

inline std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Sets the two ends: the client fromIp:fromPort, the server toHost:toPort.
inline void set_endpoints(HttpFlowsManager::Http& h, std::string fromIp, uint16_t fromPort,
                          std::string toHost, uint16_t toPort) {
  h.fromIp = std::move(fromIp);
  h.fromPort = fromPort;
  h.toHost = std::move(toHost);
  h.toPort = toPort;
}

// n bytes of a repeated JSON line ending in CRLF: a typical text body.
inline std::vector<uint8_t> json_lines_body(size_t n) {
  const std::string line = "{\"user\":\"alice\",\"items\":[1,2,3],\"note\":\"plain text\"}\r\n";
  std::vector<uint8_t> b;
  b.reserve(n);
  while (b.size() < n) b.push_back(static_cast<uint8_t>(line[b.size() % line.size()]));
  return b;
}

// A POST answered 200 after 50 ms, with a fresh time-based id; no headers,
// no bodies.
inline HttpFlowsManager::Http bench_exchange(std::string uri) {
  HttpFlowsManager::Http h;
  generate_time_uuid(h.id);
  set_endpoints(h, "10.20.30.40", 51514, "10.20.30.50", 8080);
  h.method = 2;
  h.uri = std::move(uri);
  h.httpStatusCode = 200;
  h.reqTime = 1700000000123456789;
  h.respTime = 1700000000173456789;
  return h;
}

}  // namespace quarlin::testing
