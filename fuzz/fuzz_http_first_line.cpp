// The HTTP first-line parsers: the static method, version and status-code
// tests the TCP next-layer choice runs on every payload, and the request and
// response layers over the same bytes (first line, header fields, the
// getters the flow parser and the record use), with in-place edits on an
// owned copy chosen by the input's first byte.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_common.h"
#include "http/http_request_layer.h"
#include "http/http_response_layer.h"

namespace {

using quarlin::net::HttpRequestFirstLine;
using quarlin::net::HttpRequestLayer;
using quarlin::net::HttpResponseFirstLine;
using quarlin::net::HttpResponseLayer;

size_t sink = 0;

template <typename L>
void fields(const L& layer) {
  for (auto* f = layer.getFirstField(); f != nullptr; f = layer.getNextField(f)) {
    sink += f->getFieldName().size() + f->getFieldValue().size();
  }
  sink += layer.getFieldCount() + layer.getHeaderLen() + layer.toString().size();
  sink += layer.getFieldByName("host") != nullptr;
}

void request(uint8_t* bytes, size_t size, uint8_t edit) {
  std::string token;
  sink += HttpRequestFirstLine::parseMethod(reinterpret_cast<const char*>(bytes), size, &token);
  sink += token.size();
  HttpRequestLayer layer(bytes, size, nullptr, nullptr);
  HttpRequestFirstLine* line = layer.getFirstLine();
  sink += line->getMethod() + line->getVersion() + line->getSize() + line->isComplete();
  sink += line->getUri().size() + line->getUnknownMethod().size() + layer.getUrl().size();
  fields(layer);
  if (edit == 0) return;
  HttpRequestLayer copy(layer);
  fields(copy);
  switch (edit % 4) {
    case 0: sink += copy.getFirstLine()->setUri(std::string(edit % 37, 'u')); break;
    case 1: sink += copy.getFirstLine()->setMethod(static_cast<HttpRequestLayer::HttpMethod>(edit % 12)); break;
    case 2: copy.getFirstLine()->setVersion(static_cast<quarlin::net::HttpVersion>(edit % 4)); break;
    case 3: sink += copy.addField("X-Fuzz", std::string(edit % 17, 'v')) != nullptr; break;
  }
  fields(copy);
  sink += copy.getFirstLine()->getUri().size() + copy.getUrl().size();
}

void response(uint8_t* bytes, size_t size, uint8_t edit) {
  const char* text = reinterpret_cast<const char*>(bytes);
  sink += HttpResponseFirstLine::parseVersion(text, size);
  sink += HttpResponseFirstLine::parseStatusCode(text, size).toInt();
  HttpResponseLayer layer(bytes, size, nullptr, nullptr);
  HttpResponseFirstLine* line = layer.getFirstLine();
  sink += line->getVersion() + line->getStatusCodeAsInt() + line->getSize();
  sink += line->getStatusCodeString().size() + layer.getContentLength();
  fields(layer);
  if (edit == 0) return;
  HttpResponseLayer copy(layer);
  switch (edit % 3) {
    case 0: sink += copy.setContentLength(edit * 1000, "Date") != nullptr; break;
    case 1: sink += copy.removeField("Content-Length"); break;
    case 2: sink += copy.addField("Server", std::string(edit % 23, 's')) != nullptr; break;
  }
  fields(copy);
  sink += copy.getContentLength() + copy.getFirstLine()->getStatusCodeString().size();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quarlin::fuzz::fuzz_init_http();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 16384) return 0;
  const uint8_t edit = data[0];
  const size_t n = size - 1;
  // Each layer gets its own exact-size copy, so that a read past the end
  // hits a redzone. A layer without a packet owns its bytes and frees them.
  auto* a = new uint8_t[n == 0 ? 1 : n];
  auto* b = new uint8_t[n == 0 ? 1 : n];
  for (size_t i = 0; i < n; ++i) a[i] = b[i] = data[1 + i];
  request(a, n, edit);
  response(b, n, edit);
  return 0;
}
