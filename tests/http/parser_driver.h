// A test driver for parse_http: plays the flow manager's part for one
// connection (direction changes, tmpbuf, the parse loop, delivery and reset)
// over blocks of bytes given directly, so that parser tests can feed a stream
// cut anywhere without the TCP reassembly.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/http_flows_manager.h"
#include "http/http_parser.h"
#include "http/parser_telemetry.h"
#include "net/packet.h"

namespace quarlin {
namespace testing {

class ParserDriver {
 public:
  using Http = HttpFlowsManager::Http;

  // One block of in-order bytes of one direction.
  void Feed(bool fromClient, std::string_view block, net::Packet* packet = nullptr) {
    if (record.state != Http::INTERRUPTED) {
      const bool requestOpen = record.state == Http::UNKNOWN ||
                               record.state == Http::REQ_HEADER_COMPLETE ||
                               record.state == Http::REQ_INTERRUPTED;
      const bool responseOpen = record.state == Http::RESP_HEADER_COMPLETE ||
                                record.state == Http::RESP_BODY_COMPLETE;
      if (!fromClient && requestOpen) {
        DropBuffer();
        record.SetState(Http::REQ_BODY_COMPLETE, "direction changed");
      } else if (fromClient && responseOpen) {
        DropBuffer();
        Deliver();
        record.AddEvent("CLEAR: direction change");
        record.Reset();
        record.SetState(Http::UNKNOWN, "direction changed");
      }
    }
    const uint8_t* pos = reinterpret_cast<const uint8_t*>(block.data());
    const uint8_t* end = pos + block.size();
    if (!record.tmpbuf.empty()) {
      if (!record.tmpbuf.Append(block).Empty()) {
        record.SetState(Http::INTERRUPTED, "tmpbuf overflow");
        record.tmpbuf.Clear();
        return;
      }
      pos = record.tmpbuf.begin();
      end = record.tmpbuf.end();
    }
    while (pos < end) {
      ++steps;
      ParseResult result =
          parse_http(record.span, record, packet, pos, end, handler, keepContentTypes, skipHeaders);
      if (result.index() == 0) {
        const Error& error = std::get<0>(result);
        if (error.Text() == notEnoughData.Text()) {
          if (record.tmpbuf.empty()) {
            (void)record.tmpbuf.Append(
                std::string_view(reinterpret_cast<const char*>(pos), static_cast<size_t>(end - pos)));
          }
          return;
        }
        errors.push_back(error.Text());
        return;
      }
      pos = std::get<1>(result);
      record.tmpbuf.Clear();
      if (record.state == Http::RESP_BODY_COMPLETE) {
        Deliver();
        record.AddEvent("CLEAR: RESP_BODY_COMPLETE state after parse");
        record.Reset();
      }
    }
  }

  // The connection's end: what is pending is delivered.
  void End() {
    if (record.state == Http::INTERRUPTED) return;
    if (record.method == 0 && record.reqTime == 0) return;
    Deliver();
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
  void Deliver() {
    ++deliveries;
    if (keepDeliveries) delivered.push_back(record);
  }

  void DropBuffer() {
    if (record.tmpbuf.empty()) return;
    record.AddEvent("DROP_BUFFER: unexpected direction change");
    record.tmpbuf.Clear();
  }
};

inline std::string text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace testing
}  // namespace quarlin
