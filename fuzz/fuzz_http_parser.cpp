// quarlin::parse_http over a two-way byte stream cut into pieces at
// positions taken from the input, driven by the flow manager's own block
// handling (direction changes, tmpbuf for incomplete input, the parse loop,
// pipelining, delivery and reset), with every delivered exchange rendered as
// the JSON record.
//
// Input: byte 0 holds the options (bit 0: content-type filter on, bit 1: a
// skip-list entry, bit 2: the first piece comes from the server, bits 3-5:
// the number of cuts); then two bytes per cut (top bit: the piece after the
// cut comes from the server; the rest: its position in the stream); then
// the stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "export/access_log.h"
#include "fuzz_common.h"
#include "http/http_flows_manager.h"
#include "http/http_parser.h"
#include "http/http_stream.h"
#include "http/parser_telemetry.h"

namespace {

using Http = quarlin::HttpFlowsManager::Http;

constexpr uint16_t kClientPort = 40000;
constexpr uint16_t kServerPort = 80;

size_t sink = 0;

struct Connection {
  Http r;
  std::vector<std::string> keepContentTypes;
  std::vector<std::string> skipHeaders;

  quarlin::HttpFlowsManager::Handler handler = [](const Http& exchange) {
    auto json = quarlin::to_access_log_json(exchange, -1);
    if (json.index() == 1) sink += std::get<1>(json).size();
    return quarlin::Error();
  };

  // The flow manager's own block handling: direction, tmpbuf, the parse
  // loop (which checks that every step advances), delivery and reset.
  void Feed(bool fromClient, const uint8_t* bytes, size_t length) {
    quarlin::BlockContext ctx;
    ctx.span = r.span;
    ctx.handler = &handler;
    ctx.keepContentTypes = &keepContentTypes;
    ctx.skipHeaders = &skipHeaders;
    quarlin::handle_block(r, fromClient ? Http::kClientSide : Http::kServerSide, bytes, length, ctx);
    if (r.tmpbuf.data.capacity() > r.tmpbuf.limit) std::abort();
  }

  void End() {
    quarlin::BlockContext ctx;
    ctx.handler = &handler;
    quarlin::deliver_at_end(r, ctx);
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quarlin::fuzz::fuzz_init_http();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 17) return 0;
  quarlin::fuzz::Reader in(data, size);
  const uint8_t options = in.U8();
  const size_t cutCount = (options >> 3) & 7;
  std::vector<std::pair<size_t, bool>> cuts;  // position, from server
  for (size_t i = 0; i < cutCount; ++i) {
    const uint16_t c = in.U16();
    cuts.emplace_back(c & 0x7fff, (c & 0x8000) != 0);
  }
  const std::vector<uint8_t> stream = in.Take(in.Left());
  if (stream.empty()) return 0;
  for (auto& cut : cuts) cut.first %= stream.size();
  std::stable_sort(cuts.begin(), cuts.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  Connection c;
  c.r.fromIp = "10.0.0.1";
  c.r.fromPort = kClientPort;
  c.r.toHost = "10.0.0.2";
  c.r.toPort = kServerPort;
  if (options & 1) c.keepContentTypes = {"text/html", "application/json"};
  if (options & 2) c.skipHeaders = {"X-Skip: yes"};

  bool fromServer = (options & 4) != 0;
  size_t start = 0;
  for (const auto& [position, server] : cuts) {
    if (position > start) {
      // Each piece in a block of its own, as the reassembly hands it over.
      std::vector<uint8_t> piece(stream.begin() + start, stream.begin() + position);
      c.Feed(!fromServer, piece.data(), piece.size());
      start = position;
    }
    fromServer = server;
  }
  std::vector<uint8_t> last(stream.begin() + start, stream.end());
  c.Feed(!fromServer, last.data(), last.size());
  c.End();
  return 0;
}
