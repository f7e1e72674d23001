// A test driver for parse_http: plays the flow manager's part for one
// connection over blocks of bytes given directly (the same block handling:
// direction, tmpbuf, the parse loop, delivery and reset), so that parser tests can feed a stream
// cut anywhere without the TCP reassembly.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/http_flows_manager.h"
#include "http/http_parser.h"
#include "http/http_stream.h"
#include "http/parser_telemetry.h"
#include "net/packet.h"

namespace quarlin {
namespace testing {

class ParserDriver {
 public:
  using Http = HttpFlowsManager::Http;

  // One block of in-order bytes of one direction, through the flow
  // manager's own block handling.
  void Feed(bool fromClient, std::string_view block, net::Packet* packet = nullptr) {
    BlockContext ctx;
    ctx.span = record.span;
    ctx.handler = &collector;
    ctx.keepContentTypes = &keepContentTypes;
    ctx.skipHeaders = &skipHeaders;
    ctx.packet = packet;
    collector = [this](const Http& r) {
      ++deliveries;
      if (keepDeliveries) delivered.push_back(r);
      return handler ? handler(r) : Error();
    };
    handle_block(record, fromClient ? Http::kClientSide : Http::kServerSide,
                 reinterpret_cast<const uint8_t*>(block.data()), block.size(), ctx);
    steps += static_cast<int>(ctx.steps);
    if (!ctx.error.Empty()) errors.push_back(ctx.error.Text());
  }

  // The connection's end: what is pending is delivered.
  void End() {
    BlockContext ctx;
    ctx.handler = &collector;
    collector = [this](const Http& r) {
      ++deliveries;
      if (keepDeliveries) delivered.push_back(r);
      return Error();
    };
    deliver_at_end(record, ctx);
  }

  Http record;
  std::vector<Http> delivered;
  std::vector<std::string> errors;
  std::vector<std::string> keepContentTypes;
  std::vector<std::string> skipHeaders;
  HttpFlowsManager::Handler handler;
  int steps = 0;
  // Off: deliveries are only counted (benchmarks), not copied.
  bool keepDeliveries = true;
  int deliveries = 0;

 private:
  HttpFlowsManager::Handler collector;
};

inline std::string text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace testing
}  // namespace quarlin
