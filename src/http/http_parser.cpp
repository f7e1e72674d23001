#include "http/http_parser.h"

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "http/hex_dump.h"
#include "http/http_body.h"
#include "http/http_filters.h"
#include "http/http_request_layer.h"
#include "http/http_response_layer.h"
#include "http/parser_telemetry.h"
#include "net/packet.h"
#include "net/protocol_type.h"
#include "otel/span.h"
#include "otel/telemetry.h"

namespace quarlin {

namespace {

using Http = HttpFlowsManager::Http;

std::string size_reason(const uint8_t* begin, const uint8_t* end) {
  return "size: " + std::to_string(end - begin);
}

// The HTTP layer the packet library already made for the packet being fed,
// when it describes exactly this header block. The bytes handed to a step are
// not always that packet's payload (kept out-of-order segments released
// behind it, earlier bytes held in tmpbuf), so only a layer whose first byte
// is `begin` and which holds the whole block will do.
template <typename LayerT>
LayerT* packet_layer(net::Packet* packet, net::ProtocolType type, bool lastLayer,
                     const uint8_t* begin, const uint8_t* headerEnd) {
  if (packet == nullptr || !packet->isPacketOfType(type)) return nullptr;
  LayerT* layer = packet->getLayerOfType<LayerT>(lastLayer);
  if (layer == nullptr || layer->getData() != begin) return nullptr;
  if (static_cast<size_t>(headerEnd - begin) > layer->getDataLen()) return nullptr;
  return layer;
}

// A layer of the step's own over [begin, headerEnd), on a placeholder packet
// so that the layer neither copies nor frees the bytes. Destroyed with this
// object, layer first.
template <typename LayerT>
class OwnLayer {
 public:
  LayerT* Build(const uint8_t* begin, const uint8_t* headerEnd) {
    placeholder.emplace(1, net::LINKTYPE_ETHERNET);
    layer.emplace(const_cast<uint8_t*>(begin), static_cast<size_t>(headerEnd - begin), nullptr,
                  &*placeholder);
    return &*layer;
  }

 private:
  std::optional<net::Packet> placeholder;
  std::optional<LayerT> layer;
};

// The skip test on one field; on a match the exchange is dropped.
bool skipped(Http& r, const std::vector<std::string>& skipHeaders, std::string_view name,
             std::string_view value) {
  if (skipHeaders.empty() || !matches_skip_header(skipHeaders, name, value)) return false;
  std::string reason = "contains unwanted header ";
  reason.append(name).append(":").append(value);
  r.SetState(Http::INTERRUPTED, reason);
  return true;
}

Error no_first_line() { return make_error("meet complete header without first line"); }

ParseResult header_block_step(Http& r, net::Packet* packet, const uint8_t* begin,
                              const uint8_t* end, const std::vector<std::string>& keepContentTypes,
                              const std::vector<std::string>& skipHeaders) {
  // Bytes at the front of tmpbuf that an earlier step searched need not be
  // searched again (less three: the header end may straddle the old end).
  BoundedBuffer& kept = r.tmpbuf;
  const bool inKept = !kept.empty() && begin == kept.begin() && end == kept.end();
  const uint8_t* from = begin;
  if (inKept && kept.scannedBytes > 3 && kept.scannedBytes <= kept.size()) {
    from = begin + (kept.scannedBytes - 3);
  }
  const uint8_t* headerEnd = find_header_end(from, end);
  if (headerEnd == nullptr) {
    if (inKept) kept.scannedBytes = kept.size();
    return ParseResult(std::in_place_index<0>, notEnoughData);
  }

  switch (r.state) {
    case Http::UNKNOWN:
      if (packet != nullptr && packet->isPacketOfType(net::HTTPResponse)) {
        // The TCP layer recognised a response: its request was not seen.
        r.method = net::HttpRequestLayer::HttpMethodUnknown;
        r.SetState(Http::REQ_BODY_COMPLETE,
                   "request missed, forcing REQ_BODY_COMPLETE state " +
                       hex_dump(std::string_view(reinterpret_cast<const char*>(begin),
                                                 static_cast<size_t>(end - begin))));
        return parse_response_header(r, packet, begin, headerEnd, end, keepContentTypes,
                                     skipHeaders);
      }
      return parse_request_header(r, packet, begin, headerEnd, end, skipHeaders);
    case Http::REQ_BODY_COMPLETE:
    case Http::REQ_INTERRUPTED:
      return parse_response_header(r, packet, begin, headerEnd, end, keepContentTypes,
                                   skipHeaders);
    default:
      return make_error("unexpected status ", static_cast<int>(r.state));
  }
}

}  // namespace

const uint8_t* find_header_end(const uint8_t* begin, const uint8_t* end) {
  const void* found = memmem(begin, static_cast<size_t>(end - begin), "\r\n\r\n", 4);
  return found == nullptr ? nullptr : static_cast<const uint8_t*>(found) + 4;
}

ParseResult parse_request_header(Http& r, net::Packet* packet, const uint8_t* begin,
                                 const uint8_t* headerEnd, const uint8_t* end,
                                 const std::vector<std::string>& skipHeaders) {
  OwnLayer<net::HttpRequestLayer> own;
  net::HttpRequestLayer* layer =
      packet_layer<net::HttpRequestLayer>(packet, net::HTTPRequest, false, begin, headerEnd);
  if (layer != nullptr) {
    const net::RawPacket* raw = packet->getRawPacket();
    const bool whole = layer->getFirstLine() != nullptr && layer->getFirstLine()->isComplete();
    if (!whole && (raw == nullptr || raw->getRawDataLen() < end - begin)) layer = nullptr;
  }
  if (layer == nullptr) {
    layer = own.Build(begin, headerEnd);
    // The bytes stay in tmpbuf's storage until the caller appends again.
    r.tmpbuf.Clear();
  }
  const net::HttpRequestFirstLine* line = layer->getFirstLine();
  if (line == nullptr) return no_first_line();
  r.method = static_cast<uint16_t>(line->getMethod());
  r.uri = line->getUri();

  for (const net::HeaderField* f = layer->getFirstField(); f != nullptr; f = f->getNextField()) {
    const std::string_view name = f->getFieldNameView();
    const std::string_view value = f->getFieldValueView();
    if (name.empty() && value.empty()) continue;  // the empty line that ends the block
    if (skipped(r, skipHeaders, name, value)) return headerEnd;
    r.requestHeaders.emplace_back(name, value);
    if (is_transfer_encoding_name(name) && names_chunked(value)) r.chunked = true;
  }
  r.SetState(Http::REQ_HEADER_COMPLETE, size_reason(begin, end));
  return headerEnd;
}

ParseResult parse_response_header(Http& r, net::Packet* packet, const uint8_t* begin,
                                  const uint8_t* headerEnd, const uint8_t* end,
                                  const std::vector<std::string>& keepContentTypes,
                                  const std::vector<std::string>& skipHeaders) {
  r.chunked = false;
  r.chunkRemaining = 0;
  OwnLayer<net::HttpResponseLayer> own;
  net::HttpResponseLayer* layer =
      packet_layer<net::HttpResponseLayer>(packet, net::HTTPResponse, true, begin, headerEnd);
  if (layer == nullptr) {
    layer = own.Build(begin, headerEnd);
    r.tmpbuf.Clear();
  }
  if (r.contentLength == 0) {
    // Kept as an unsigned count: a negative value becomes a huge length that
    // the body limit ends.
    r.contentLength = static_cast<uint32_t>(layer->getContentLength());
  }
  r.respTime = wall_clock_ns();
  const net::HttpResponseFirstLine* line = layer->getFirstLine();
  if (line == nullptr) return no_first_line();
  r.statusText = line->getStatusCodeString();
  r.httpStatusCode = line->getStatusCodeAsInt();

  const bool filtering = !keepContentTypes.empty();
  bool keptTypeSeen = false;
  for (const net::HeaderField* f = layer->getFirstField(); f != nullptr; f = f->getNextField()) {
    const std::string_view name = f->getFieldNameView();
    const std::string_view value = f->getFieldValueView();
    if (name.empty() && value.empty()) continue;
    if (skipped(r, skipHeaders, name, value)) return headerEnd;
    r.responseHeaders.emplace_back(name, value);
    if (filtering && is_content_type_name(name)) {
      if (!content_type_kept(keepContentTypes, value)) {
        std::string reason = "doesn't fit content-type ";
        reason.append(value);
        r.SetState(Http::INTERRUPTED, reason);
        return headerEnd;
      }
      keptTypeSeen = true;
    }
    if (is_transfer_encoding_name(name) && names_chunked(value)) r.chunked = true;
  }
  if (!filtering || keptTypeSeen) {
    r.SetState(Http::RESP_HEADER_COMPLETE, size_reason(begin, end));
  } else {
    // A filtered response that names no type cannot be shown to fit.
    r.SetState(Http::INTERRUPTED, "doesn't fit content-type ");
  }
  return headerEnd;
}

ParseResult parse_http(const std::shared_ptr<otel::Span>& parent, Http& record,
                       net::Packet* packet, const uint8_t* begin, const uint8_t* end,
                       const HttpFlowsManager::Handler& handler,
                       const std::vector<std::string>& keepContentTypes,
                       const std::vector<std::string>& skipHeaders) {
  (void)handler;
  otel::StartSpanOptions options;
  if (parent) options.parent = parent->GetContext();
  const std::shared_ptr<otel::Span> span = Telemetry::Instance().tracer->StartSpan("parse", options);

  switch (record.state) {
    case Http::INTERRUPTED:
      return end;
    case Http::RESP_HEADER_COMPLETE:
      return parse_response_body(record, begin, end);
    case Http::REQ_HEADER_COMPLETE:
      return parse_request_body(record, begin, end);
    case Http::REQ_INTERRUPTED:
      // The server's first bytes move the record on before they are parsed,
      // so what arrives here is more request body past its limit.
      if (packet == nullptr || !packet->isPacketOfType(net::HTTPResponse)) return end;
      return header_block_step(record, packet, begin, end, keepContentTypes, skipHeaders);
    default:
      return header_block_step(record, packet, begin, end, keepContentTypes, skipHeaders);
  }
}

}  // namespace quarlin
