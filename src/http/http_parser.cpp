#include "http/http_parser.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/clock.h"
#include "core/log.h"
#include "http/hex_dump.h"
#include "http/http_body.h"
#include "http/http_filters.h"
#include "http/http_request_layer.h"
#include "http/http_response_layer.h"
#include "http/http_text.h"
#include "http/parser_telemetry.h"
#include "net/packet.h"
#include "net/protocol_type.h"
#include "otel/span.h"
#include "otel/telemetry.h"

namespace quarlin {

namespace {

using Http = HttpFlowsManager::Http;

// The reason of a header block's state change; only a recording span reads
// it, so nothing is formed for one that does not record.
std::string size_reason(const Http& r, const uint8_t* begin, const uint8_t* end) {
  if (!r.Recording()) return std::string();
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

// A field that a skip entry names drops the exchange.
[[gnu::noinline]] bool skipped_slow(Http& r, const std::vector<std::string>& skipHeaders,
                                    std::string_view name, std::string_view value) {
  if (!matches_skip_header(skipHeaders, name, value)) return false;
  std::string reason = "contains unwanted header ";
  reason.append(name).append(":").append(value);
  r.Interrupt(reason);
  return true;
}

// The skip test on one field; on a match the exchange is dropped.
inline bool skipped(Http& r, const std::vector<std::string>& skipHeaders, std::string_view name,
                    std::string_view value) {
  return !skipHeaders.empty() && skipped_slow(r, skipHeaders, name, value);
}

Error no_first_line() { return make_error("meet complete header without first line"); }

// `name` equals `lower` (a lower-case field name) but for the case of its
// letters. The caller has checked the sizes.
bool equals_lower(std::string_view name, std::string_view lower) {
  for (size_t i = 0; i < lower.size(); ++i) {
    const char c = lower[i];
    // A letter matches in either case; any other byte only itself.
    const char folded = (c >= 'a' && c <= 'z') ? static_cast<char>(name[i] | 0x20) : name[i];
    if (folded != c) return false;
  }
  return true;
}

// What the header fields say about a message's body (RFC 9112 section 6).
struct Framing {
  bool chunked = false;    // Transfer-Encoding names chunked (beats any length)
  bool hasLength = false;  // one valid Content-Length value (repeats agree)
  uint64_t length = 0;
  // The first Content-Length field's value as sent (valid or not).
  bool lengthField = false;
  std::string_view firstLength;
};

Framing framing_of(const net::TextBasedProtocolMessage& layer) {
  Framing f;
  bool lengthBad = false;
  for (const net::HeaderField* h = layer.getFirstField(); h != nullptr; h = h->getNextField()) {
    const std::string_view name = h->getFieldNameView();
    if (name.size() == 17 && equals_lower(name, "transfer-encoding")) {
      if (names_chunked(h->getFieldValueView())) f.chunked = true;
    } else if (name.size() == 14 && equals_lower(name, "content-length")) {
      std::string_view v = h->getFieldValueView();
      if (!f.lengthField) {
        f.lengthField = true;
        f.firstLength = v;
      }
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      uint64_t n = 0;
      bool ok = !v.empty() && v.size() <= 18;
      for (char c : v) {
        if (c < '0' || c > '9') {
          ok = false;
          break;
        }
        n = n * 10 + static_cast<uint64_t>(c - '0');
      }
      if (!ok || (f.hasLength && f.length != n)) {
        lengthBad = true;
      } else {
        f.hasLength = true;
        f.length = n;
      }
    }
  }
  if (lengthBad) f.hasLength = false;
  return f;
}

// Process-wide: at most one "header fields over limit" line per second.
std::atomic<int64_t> lastFieldLimitLog{0};

// A field past the per-message bounds: the exchange is interrupted.
[[gnu::noinline]] bool field_over_limit(Http& r, size_t count) {
  const char* what = count >= Http::kMaxHeaderFields ? "too many header fields" : "header fields over size limit";
  const int64_t now = wall_clock_ns();
  int64_t last = lastFieldLimitLog.load(std::memory_order_relaxed);
  if (now - last >= 1'000'000'000 &&
      lastFieldLimitLog.compare_exchange_strong(last, now, std::memory_order_relaxed)) {
    log_at(Log::Level::Error, "http header fields over limit: ", what, " (at most ", Http::kMaxHeaderFields,
           " fields and ", kMaxBufferBytes, " bytes per message), exchange dropped");
  }
  r.Interrupt(std::string("header limit: ") + what);
  return false;
}

// Counts one stored field against the per-message bounds; past either the
// exchange is interrupted. True when the field may be stored.
inline bool field_fits(Http& r, size_t count, std::string_view name, std::string_view value) {
  r.fieldBytes += name.size() + value.size() + Http::kFieldOverheadBytes;
  if (count < Http::kMaxHeaderFields && r.fieldBytes + r.tmpbuf.size() <= kMaxBufferBytes) return true;
  return field_over_limit(r, count);
}

// The three digits of a status line as sent, or -1.
int wire_status(const uint8_t* begin, const uint8_t* headerEnd) {
  if (headerEnd - begin < 12 || std::memcmp(begin, "HTTP/", 5) != 0) return -1;
  for (int i = 9; i < 12; ++i) {
    if (begin[i] < '0' || begin[i] > '9') return -1;
  }
  return (begin[9] - '0') * 100 + (begin[10] - '0') * 10 + (begin[11] - '0');
}

ParseResult header_block_step(Http& r, net::Packet* packet, bool serverSide, const uint8_t* begin,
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
    return not_enough_data();
  }

  if (!serverSide) return parse_request_header(r, packet, begin, headerEnd, end, skipHeaders);
  if (r.state == Http::UNKNOWN && r.reqPhase == Http::kHead) {
    // A response while no request was seen: its request was missed.
    r.method = net::HttpRequestLayer::HttpMethodUnknown;
    r.reqTime = 0;
    r.reqPhase = Http::kDone;
    // The dump goes only into a recording span's event: skip forming it
    // otherwise (with requests lost, this runs for every response).
    std::string reason = "request missed, forcing REQ_BODY_COMPLETE state ";
    if (r.Recording()) {
      reason += hex_dump(
          std::string_view(reinterpret_cast<const char*>(begin), static_cast<size_t>(end - begin)));
    }
    r.SetState(Http::REQ_BODY_COMPLETE, reason);
  }
  return parse_response_header(r, packet, begin, headerEnd, end, keepContentTypes, skipHeaders);
}

}  // namespace

const uint8_t* find_header_end(const uint8_t* begin, const uint8_t* end) {
  const uint8_t* p = begin;
#if defined(__SSE2__)
  // 16 places at a time: a place starts CR LF CR LF when the bytes at it and
  // the three after it match, read as four overlapping loads (a header block
  // has a CR every few dozen bytes, which makes a search by its first byte
  // stop often).
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  while (end - p >= 19) {
    const auto at = [p](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)); };
    const __m128i hit = _mm_and_si128(
        _mm_and_si128(_mm_cmpeq_epi8(at(0), cr), _mm_cmpeq_epi8(at(1), lf)),
        _mm_and_si128(_mm_cmpeq_epi8(at(2), cr), _mm_cmpeq_epi8(at(3), lf)));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask != 0) return p + __builtin_ctz(mask) + 4;
    p += 16;
  }
#endif
  const void* found = memmem(p, static_cast<size_t>(end - p), "\r\n\r\n", 4);
  return found == nullptr ? nullptr : static_cast<const uint8_t*>(found) + 4;
}

namespace {

// The rest of a request header step, over the block's layer.
ParseResult request_header_fields(Http& r, net::HttpRequestLayer* layer, const uint8_t* begin,
                                  const uint8_t* headerEnd, const uint8_t* end,
                                  const std::vector<std::string>& skipHeaders);
ParseResult response_header_fields(Http& r, net::HttpResponseLayer* layer, const uint8_t* begin,
                                   const uint8_t* headerEnd, const uint8_t* end,
                                   const std::vector<std::string>& keepContentTypes,
                                   const std::vector<std::string>& skipHeaders);

// A step over a layer of its own, out of line: the placeholder packet is
// large and cleared when made, which a step over the packet's own layer (the
// usual case) should not pay for.
template <typename LayerT, typename Rest>
[[gnu::noinline]] ParseResult with_own_layer(Http& r, const uint8_t* begin, const uint8_t* headerEnd,
                                             const Rest& rest) {
  OwnLayer<LayerT> own;
  LayerT* layer = own.Build(begin, headerEnd);
  // The bytes stay in tmpbuf's storage until the caller appends again.
  r.tmpbuf.Clear();
  return rest(layer);
}

}  // namespace

ParseResult parse_request_header(Http& r, net::Packet* packet, const uint8_t* begin,
                                 const uint8_t* headerEnd, const uint8_t* end,
                                 const std::vector<std::string>& skipHeaders) {
  net::HttpRequestLayer* layer =
      packet_layer<net::HttpRequestLayer>(packet, net::HTTPRequest, false, begin, headerEnd);
  if (layer != nullptr) {
    const net::RawPacket* raw = packet->getRawPacket();
    const bool whole = layer->getFirstLine() != nullptr && layer->getFirstLine()->isComplete();
    if (!whole && (raw == nullptr || raw->getRawDataLen() < end - begin)) layer = nullptr;
  }
  if (layer != nullptr) return request_header_fields(r, layer, begin, headerEnd, end, skipHeaders);
  return with_own_layer<net::HttpRequestLayer>(r, begin, headerEnd, [&](net::HttpRequestLayer* own) {
    return request_header_fields(r, own, begin, headerEnd, end, skipHeaders);
  });
}

ParseResult parse_response_header(Http& r, net::Packet* packet, const uint8_t* begin,
                                  const uint8_t* headerEnd, const uint8_t* end,
                                  const std::vector<std::string>& keepContentTypes,
                                  const std::vector<std::string>& skipHeaders) {
  net::HttpResponseLayer* layer =
      packet_layer<net::HttpResponseLayer>(packet, net::HTTPResponse, true, begin, headerEnd);
  if (layer != nullptr) {
    return response_header_fields(r, layer, begin, headerEnd, end, keepContentTypes, skipHeaders);
  }
  return with_own_layer<net::HttpResponseLayer>(r, begin, headerEnd, [&](net::HttpResponseLayer* own) {
    return response_header_fields(r, own, begin, headerEnd, end, keepContentTypes, skipHeaders);
  });
}

namespace {

ParseResult request_header_fields(Http& r, net::HttpRequestLayer* layer, const uint8_t* begin,
                                  const uint8_t* headerEnd, const uint8_t* end,
                                  const std::vector<std::string>& skipHeaders) {
  const net::HttpRequestFirstLine* line = layer->getFirstLine();
  if (line == nullptr) return no_first_line();
  r.method = static_cast<uint16_t>(line->getMethod());
  r.uri = line->getUri();

  // The framing holds whatever the fields below decide about the exchange.
  const Framing framing = framing_of(*layer);
  r.reqChunkRemaining = 0;
  r.reqBodyLeft = 0;
  if (framing.chunked) {
    r.reqBodyEnd = Http::kByChunks;
  } else {
    r.reqBodyEnd = Http::kByLength;
    r.reqBodyLeft = framing.hasLength ? framing.length : 0;
  }
  r.reqPhase = (framing.chunked || r.reqBodyLeft > 0) ? Http::kBody : Http::kDone;

  size_t count = 0;
  for (const net::HeaderField* f = layer->getFirstField(); f != nullptr; f = f->getNextField()) {
    const std::string_view name = f->getFieldNameView();
    const std::string_view value = f->getFieldValueView();
    if (name.empty() && value.empty()) continue;  // the empty line that ends the block
    if (skipped(r, skipHeaders, name, value)) return headerEnd;
    if (!field_fits(r, count++, name, value)) return headerEnd;
    r.requestHeaders.emplace_back(name, value);
    // The current message's flag, unless a response body in progress owns it.
    if (r.respPhase != Http::kBody && is_transfer_encoding_name(name) && names_chunked(value)) {
      r.chunked = true;
    }
  }
  r.SetState(Http::REQ_HEADER_COMPLETE, size_reason(r, begin, end));
  if (r.reqPhase == Http::kDone) {
    r.SetState(Http::REQ_BODY_COMPLETE, "request complete");
  }
  return headerEnd;
}

ParseResult response_header_fields(Http& r, net::HttpResponseLayer* layer, const uint8_t* begin,
                                   const uint8_t* headerEnd, const uint8_t* end,
                                   const std::vector<std::string>& keepContentTypes,
                                   const std::vector<std::string>& skipHeaders) {
  const net::HttpResponseFirstLine* line = layer->getFirstLine();
  const int wire = wire_status(begin, headerEnd);
  // The code as sent whenever it is a valid one, in the table or not.
  const bool versionKnown = line != nullptr && line->getVersion() != net::HttpVersionUnknown;
  const int code = versionKnown && wire >= 100 && wire <= 599
                       ? wire
                       : (line != nullptr ? line->getStatusCodeAsInt() : 0);
  if (line != nullptr && code >= 100 && code <= 199 && code != 101) {
    // An interim response: the final one is still to come, and so may be
    // more of the request's body (100 Continue).
    if (r.Recording()) {
      r.AddEvent("INTERIM_RESPONSE: " + std::to_string(code) + " discarded");
    }
    return headerEnd;
  }
  // Framing (RFC 9112 section 6.3): no body after HEAD, for 1xx, 204 and
  // 304; chunked beats Content-Length; otherwise until the connection ends.
  const Framing framing = framing_of(*layer);
  const bool recording = r.state != Http::INTERRUPTED;
  if (recording) {
    r.chunked = false;
    r.chunkRemaining = 0;
    if (r.contentLength == 0 && framing.lengthField) {
      // The first field as the C library would read it, kept as an
      // unsigned count: a negative value becomes a huge length.
      r.contentLength = static_cast<uint32_t>(net::atoi_saturated(framing.firstLength));
    }
    r.respTime = wall_clock_ns();
  }
  if (line == nullptr) return no_first_line();

  const uint16_t method = r.method;
  const bool tunnel = code == 101 || (method == net::HttpRequestLayer::HttpCONNECT && code >= 200 &&
                                      code <= 299);
  const bool noBody = tunnel || method == net::HttpRequestLayer::HttpHEAD ||
                      (code >= 100 && code <= 199) || code == 204 || code == 304 ||
                      (!framing.chunked && framing.hasLength && framing.length == 0);
  r.chunkRemaining = 0;
  r.respBodyLeft = 0;
  if (framing.chunked) {
    r.respBodyEnd = Http::kByChunks;
  } else if (framing.hasLength) {
    r.respBodyEnd = Http::kByLength;
    r.respBodyLeft = framing.length;
  } else {
    r.respBodyEnd = Http::kByClose;
  }
  r.respPhase = noBody ? Http::kDone : Http::kBody;
  r.tunnelNext = tunnel;
  if (!recording) return headerEnd;

  r.statusText = line->getStatusCodeString();
  // A valid code outside the table keeps the reason text sent with it.
  if (r.statusText.empty() && code == wire) r.statusText = line->getStatusCode().getMessage();
  r.httpStatusCode = code;

  const bool filtering = !keepContentTypes.empty();
  bool keptTypeSeen = false;
  size_t count = 0;
  for (const net::HeaderField* f = layer->getFirstField(); f != nullptr; f = f->getNextField()) {
    const std::string_view name = f->getFieldNameView();
    const std::string_view value = f->getFieldValueView();
    if (name.empty() && value.empty()) continue;
    if (skipped(r, skipHeaders, name, value)) return headerEnd;
    if (!field_fits(r, count++, name, value)) return headerEnd;
    r.responseHeaders.emplace_back(name, value);
    if (filtering && is_content_type_name(name)) {
      if (!content_type_kept(keepContentTypes, value)) {
        std::string reason = "doesn't fit content-type ";
        reason.append(value);
        r.Interrupt(reason);
        return headerEnd;
      }
      keptTypeSeen = true;
    }
    if (is_transfer_encoding_name(name) && names_chunked(value)) r.chunked = true;
  }
  r.chunked = framing.chunked;
  if (filtering && !keptTypeSeen) {
    // A filtered response that names no type cannot be shown to fit.
    r.Interrupt("doesn't fit content-type ");
    return headerEnd;
  }
  r.SetState(Http::RESP_HEADER_COMPLETE, size_reason(r, begin, end));
  if (noBody) {
    r.SetState(Http::RESP_BODY_COMPLETE, tunnel ? "tunnel established" : "response without body");
  }
  return headerEnd;
}

}  // namespace

bool parses_server_side(const Http& r, const net::Packet* packet) {
  if (r.parsing != Http::kSideByState) return r.parsing == Http::kServerSide;
  switch (r.state) {
    case Http::UNKNOWN:
      return packet != nullptr && packet->isPacketOfType(net::HTTPResponse);
    case Http::REQ_HEADER_COMPLETE:
      return false;
    case Http::REQ_INTERRUPTED:
      // The server's first bytes move the record on before they are parsed,
      // so what arrives here is more of the request, unless recognised.
      return packet != nullptr && packet->isPacketOfType(net::HTTPResponse);
    case Http::INTERRUPTED:
      return r.reqPhase == Http::kDone ||
             (packet != nullptr && packet->isPacketOfType(net::HTTPResponse));
    default:
      return true;
  }
}

ParseResult parse_http(const std::shared_ptr<otel::Span>& parent, Http& record,
                       net::Packet* packet, const uint8_t* begin, const uint8_t* end,
                       const HttpFlowsManager::Handler& handler,
                       const std::vector<std::string>& keepContentTypes,
                       const std::vector<std::string>& skipHeaders) {
  (void)handler;
  // Ended when the step returns. The no-op tracer's spans serve nothing.
  std::shared_ptr<otel::Span> span;
  const std::shared_ptr<otel::Tracer>& tracer = Telemetry::Instance().tracer;
  if (tracer->Enabled()) {
    otel::StartSpanOptions options;
    if (parent) options.parent = parent->GetContext();
    span = tracer->StartSpan("parse", options);
  }

  if (record.skipRest) return end;
  if (parses_server_side(record, packet)) {
    switch (record.respPhase) {
      case Http::kHead:
        return header_block_step(record, packet, true, begin, end, keepContentTypes, skipHeaders);
      case Http::kBody:
        return parse_response_body(record, begin, end);
      default:
        return end;  // a response already complete: nothing more belongs to it
    }
  }
  switch (record.reqPhase) {
    case Http::kHead:
      return header_block_step(record, packet, false, begin, end, keepContentTypes, skipHeaders);
    case Http::kBody:
      return parse_request_body(record, begin, end);
    default:
      return end;  // the caller queues a following request
  }
}

}  // namespace quarlin
