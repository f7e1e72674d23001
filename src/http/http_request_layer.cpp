/*
 * Parses and edits the first line of an HTTP request layer, and builds the first line of a new
 * request layer. HttpRequestFirstLine lives inside the layer's own storage, points back at the
 * layer, and keeps byte offsets into the layer's data: the URI start, the version bytes after "
 * HTTP/", and the end of the line. Parsing finds the method token by its first space, then looks
 * for the version marker from the URI on, then for the line feed. The setters resize the layer's
 * data around the part they replace and shift every later offset by the same difference, so the
 * offsets keep matching the bytes.
 */
#include "http/http_request_layer.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "http/http_layer_log.h"
#include "http/tcp_next_layer.h"
#include "http/http_text.h"

namespace quarlin::net {

// Both layer constructors placement-new the first line into m_FirstLineStorage, so a first-line
// type that outgrows 160 bytes or needs stricter alignment stops the build here instead of
// overrunning that storage.
static_assert(sizeof(HttpRequestFirstLine) <= 160 && alignof(HttpRequestFirstLine) <= alignof(std::max_align_t),
              "the first line must fit the layer's storage for it");

using Method = HttpRequestLayer::HttpMethod;

// A name's index is its enumerator's value: parseMethod returns static_cast<Method>(i) for a match
// and http_method_text indexes by the value, so this order must follow the enum.
const std::string_view methodNameTable[10] = {
    "GET", "HEAD", "POST", "PUT", "DELETE", "TRACE", "OPTIONS", "CONNECT", "PATCH", "TRACK",
};

const std::unordered_map<std::string_view, Method> methodByNameTable = {
    {methodNameTable[0], HttpRequestLayer::HttpGET},
    {methodNameTable[1], HttpRequestLayer::HttpHEAD},
    {methodNameTable[2], HttpRequestLayer::HttpPOST},
    {methodNameTable[3], HttpRequestLayer::HttpPUT},
    {methodNameTable[4], HttpRequestLayer::HttpDELETE},
    {methodNameTable[5], HttpRequestLayer::HttpTRACE},
    {methodNameTable[6], HttpRequestLayer::HttpOPTIONS},
    {methodNameTable[7], HttpRequestLayer::HttpCONNECT},
    {methodNameTable[8], HttpRequestLayer::HttpPATCH},
    {methodNameTable[9], HttpRequestLayer::HttpTRACK},
};

namespace {

// Bounds of the table tokens: anything outside is not looked up, so a long
// token from a non-HTTP payload costs no hashing.
constexpr size_t kShortestMethod = 3;
constexpr size_t kLongestMethod = 7;
// The leading space is the one that ends the URI; the length leaves out the terminating null,
// giving 6.
constexpr char kVersionMarker[] = " HTTP/";
constexpr size_t kVersionMarkerLen = sizeof(kVersionMarker) - 1;

// First offset at or after `from` where " HTTP/" starts, or kNotFound: the
// answer of a substring search, found by its first byte. The request line's
// one space after the URI is usually the first space looked at.
size_t find_version_marker(const char* data, size_t dataLen, size_t from) {
  size_t p = from;
  // Testing p <= dataLen first keeps dataLen - p from wrapping around.
  while (p <= dataLen && dataLen - p >= kVersionMarkerLen) {
    // Only offsets where the whole marker still fits are scanned: with dataLen 20 and p 4, memchr
    // looks at 11 bytes, offsets 4 to 14.
    const void* space = std::memchr(data + p, ' ', dataLen - p - kVersionMarkerLen + 1);
    if (space == nullptr) return kNotFound;
    const size_t at = static_cast<size_t>(static_cast<const char*>(space) - data);
    if (std::memcmp(data + at, kVersionMarker, kVersionMarkerLen) == 0) return at;
    // A space that does not start the marker, such as one inside the URI, is stepped over and the
    // scan resumes just after it.
    p = at + 1;
  }
  return kNotFound;
}

}  // namespace

std::string_view http_method_text(Method method) {
  int index = static_cast<int>(method);
  // Any value outside the ten table entries gives an empty view, which the building constructor
  // rejects as an invalid method.
  if (index < 0 || index >= 10) return {};
  return methodNameTable[index];
}

// ---------------------------------------------------------------------------
// HttpRequestFirstLine

Method HttpRequestFirstLine::parseMethod(const char* data, size_t dataLen, std::string* token) {
  // Four bytes is the least that holds a three-letter method and its space.
  if (data == nullptr || dataLen < 4) return HttpRequestLayer::HttpMethodInvalid;
  const void* space = std::memchr(data, ' ', dataLen);
  // No space, or a space at byte 0, means there is no method token at all.
  if (space == nullptr || space == data) return HttpRequestLayer::HttpMethodInvalid;
  size_t tokenLen = static_cast<size_t>(static_cast<const char*>(space) - data);
  // The same answer as a methodByNameTable lookup, without hashing: this
  // runs on every payload sent to an HTTP port.
  if (tokenLen >= kShortestMethod && tokenLen <= kLongestMethod) {
    for (int i = 0; i < 10; ++i) {
      const std::string_view name = methodNameTable[i];
      // The match is exact and case-sensitive, so "get" becomes HttpMethodUnknown with its token
      // kept.
      if (name.size() == tokenLen && std::memcmp(name.data(), data, tokenLen) == 0) {
        return static_cast<Method>(i);
      }
    }
  }
  // Only an unknown token is stored; a known method leaves *token as it was.
  if (token != nullptr) token->assign(data, tokenLen);
  return HttpRequestLayer::HttpMethodUnknown;
}

// Parses the layer's current bytes and sets every offset on each path; a line without a usable
// version marker is marked incomplete and ends at the layer's end.
HttpRequestFirstLine::HttpRequestFirstLine(HttpRequestLayer* httpRequest) : m_HttpRequest(httpRequest) {
  const char* data = reinterpret_cast<const char*>(m_HttpRequest->getData());
  const size_t dataLen = m_HttpRequest->getDataLen();
  const int32_t layerLen = static_cast<int32_t>(dataLen);

  m_Method = parseMethod(data, dataLen, &m_UnknownMethod);
  // Shared ending for lines not taken as complete requests: no version, and the first line spans
  // the whole layer.
  auto endIncomplete = [&] {
    m_IsComplete = false;
    m_Version = HttpVersionUnknown;
    m_VersionOffset = -1;
    m_FirstLineEndOffset = layerLen;
  };

  if (m_Method == HttpRequestLayer::HttpMethodInvalid) {
    m_UriOffset = -1;
    HTTP_LAYER_LOG_DEBUG("Couldn't resolve HTTP request method");
    endIncomplete();
    return;
  }
  if (m_Method == HttpRequestLayer::HttpMethodUnknown) {
    HTTP_LAYER_LOG_DEBUG("Unknown HTTP method: " << m_UnknownMethod);
    // The URI is taken to start right after a single space following the token.
    m_UriOffset = static_cast<int32_t>(m_UnknownMethod.size()) + 1;
  } else {
    m_UriOffset = static_cast<int32_t>(http_method_text(m_Method).size()) + 1;
  }

  parseVersion();

  // Without " HTTP/" an unknown token is demoted to invalid, so such a payload is not taken as a
  // request; a known method keeps its name and URI offset but stays incomplete.
  if (m_VersionOffset < 0) {
    if (m_Method == HttpRequestLayer::HttpMethodUnknown) {
      m_Method = HttpRequestLayer::HttpMethodInvalid;
      m_UriOffset = -1;
      HTTP_LAYER_LOG_DEBUG("Couldn't resolve HTTP request method");
      endIncomplete();
      return;
    }
    m_IsComplete = false;
    m_FirstLineEndOffset = layerLen;
    return;
  }

  // The line feed is searched from the version on, and the line end counts it: for "GET /a
  // HTTP/1.1\r\n" the URI offset is 4, the version offset 12 and the line end 17.
  const void* lineFeed = std::memchr(data + m_VersionOffset, '\n', dataLen - static_cast<size_t>(m_VersionOffset));
  if (lineFeed != nullptr) {
    m_FirstLineEndOffset = static_cast<int32_t>(static_cast<const char*>(lineFeed) - data) + 1;
    m_IsComplete = true;
  } else {
    m_FirstLineEndOffset = layerLen;
    m_IsComplete = false;
  }

  HTTP_LAYER_LOG_DEBUG("Method='"
                       << (m_Method == HttpRequestLayer::HttpMethodUnknown ? std::string_view("Unknown")
                                                                           : http_method_text(m_Method))
                       << "'; " << "HTTP version='" << http_version_log_text(m_Version) << "'; " << "URI='"
                       << getUri() << "'");
}

void HttpRequestFirstLine::parseVersion() {
  const char* data = reinterpret_cast<const char*>(m_HttpRequest->getData());
  const size_t dataLen = m_HttpRequest->getDataLen();
  // Reset first, so every early return below leaves the version unknown and its offset at -1.
  m_Version = HttpVersionUnknown;
  m_VersionOffset = -1;
  if (m_UriOffset < 0 || static_cast<size_t>(m_UriOffset) > dataLen) return;

  size_t q = data != nullptr ? find_version_marker(data, dataLen, static_cast<size_t>(m_UriOffset)) : kNotFound;
  // The marker counts only with three bytes after it.
  if (q == kNotFound || q + kVersionMarkerLen + 3 > dataLen) return;
  // The version offset points past "HTTP/", at the three bytes that setVersion overwrites.
  m_Version = http_version_from_text(data + q + kVersionMarkerLen, 3);
  m_VersionOffset = static_cast<int32_t>(q + kVersionMarkerLen);
}

std::string HttpRequestFirstLine::getUri() const {
  if (m_UriOffset < 0 || m_VersionOffset < 0) return {};
  // The URI runs from its offset to the start of the marker: 12 - 6 - 4 gives 2 bytes for "/a";
  // two spaces after the method give length 0 and an empty URI.
  int32_t len = m_VersionOffset - static_cast<int32_t>(kVersionMarkerLen) - m_UriOffset;
  if (len <= 0) return {};
  const size_t dataLen = m_HttpRequest->getDataLen();
  if (static_cast<size_t>(m_UriOffset) + static_cast<size_t>(len) > dataLen) return {};
  return std::string(reinterpret_cast<const char*>(m_HttpRequest->getData()) + m_UriOffset,
                     static_cast<size_t>(len));
}

bool HttpRequestFirstLine::setMethod(Method newMethod) {
  if (newMethod == HttpRequestLayer::HttpMethodUnknown) {
    HTTP_LAYER_LOG_ERROR("Requested method is HttpMethodUnknown");
    return false;
  }
  if (newMethod == HttpRequestLayer::HttpMethodInvalid) {
    HTTP_LAYER_LOG_ERROR("Requested method is HttpMethodInvalid");
    return false;
  }
  // A line without a method token has no place to write one.
  if (m_Method == HttpRequestLayer::HttpMethodInvalid || m_UriOffset < 1) {
    HTTP_LAYER_LOG_ERROR("Current method is HttpMethodInvalid");
    return false;
  }
  const std::string_view newText = http_method_text(newMethod);
  // The current token is whatever precedes the URI's space, known or unknown; GET to OPTIONS gives
  // a difference of 4, moving the URI offset from 4 to 8 and the later offsets with it.
  const size_t currentLen = static_cast<size_t>(m_UriOffset) - 1;
  const int difference = static_cast<int>(newText.size()) - static_cast<int>(currentLen);
  if (!m_HttpRequest->resizeAt(0, difference)) {
    HTTP_LAYER_LOG_ERROR("Cannot change layer size");
    return false;
  }
  std::memcpy(m_HttpRequest->getData(), newText.data(), newText.size());
  m_Method = newMethod;
  // The stored unknown token is dropped because the line now names a table method.
  m_UnknownMethod.clear();
  m_UriOffset += difference;
  if (m_VersionOffset >= 0) m_VersionOffset += difference;
  m_FirstLineEndOffset += difference;
  return true;
}

bool HttpRequestFirstLine::setUri(std::string newUri) {
  // An empty or relative URI gets a leading slash, so "a" is written as "/a".
  if (newUri.empty() || newUri[0] != '/') newUri.insert(newUri.begin(), '/');
  // Without the version marker the URI has no known end to replace up to.
  if (m_UriOffset < 0 || m_VersionOffset < 0) {
    HTTP_LAYER_LOG_ERROR("Cannot set the URI of a request line without method or version");
    return false;
  }
  // Only the URI span changes size and its offset stays; replacing "/a" with "/abc" moves the
  // version offset from 12 to 14.
  const int difference = static_cast<int>(newUri.size()) - static_cast<int>(getUri().size());
  if (!m_HttpRequest->resizeAt(m_UriOffset, difference)) {
    HTTP_LAYER_LOG_ERROR("Cannot change layer size");
    return false;
  }
  std::memcpy(m_HttpRequest->getData() + m_UriOffset, newUri.data(), newUri.size());
  m_VersionOffset += difference;
  m_FirstLineEndOffset += difference;
  return true;
}

void HttpRequestFirstLine::setVersion(HttpVersion newVersion) {
  // Writes exactly three bytes in place, so the layer's size and every offset stay the same; an
  // unknown version or a line without version bytes is left untouched with no report.
  const char* text = http_version_text(newVersion);
  if (text == nullptr || m_VersionOffset < 0) return;
  if (static_cast<size_t>(m_VersionOffset) + 3 > m_HttpRequest->getDataLen()) return;
  std::memcpy(m_HttpRequest->getData() + m_VersionOffset, text, 3);
  m_Version = newVersion;
}

// Builds "METHOD uri HTTP/version" plus CR LF for a new layer, using uri as given with no slash
// added; rejected arguments throw m_Exception before anything is written.
HttpRequestFirstLine::HttpRequestFirstLine(HttpRequestLayer* httpRequest, Method method, HttpVersion version,
                                           const std::string& uri)
    : m_HttpRequest(httpRequest) {
  if (method == HttpRequestLayer::HttpMethodUnknown) {
    m_Exception.setMessage("Method supplied was HttpMethodUnknown");
    throw m_Exception;
  }
  if (method == HttpRequestLayer::HttpMethodInvalid || http_method_text(method).empty()) {
    m_Exception.setMessage("Method supplied was HttpMethodInvalid");
    throw m_Exception;
  }
  const char* versionText = http_version_text(version);
  if (versionText == nullptr) {
    m_Exception.setMessage("Version supplied was HttpVersionUnknown");
    throw m_Exception;
  }
  const std::string_view methodText = http_method_text(method);
  std::string line;
  line.reserve(methodText.size() + uri.size() + 14);
  line.append(methodText).append(" ").append(uri).append(" HTTP/").append(versionText).append("\r\n");

  m_Method = method;
  m_Version = version;
  // Offsets come from the pieces' lengths rather than from parsing: GET with "/a" gives 4 and 12,
  // the same values the parsing constructor finds.
  m_UriOffset = static_cast<int32_t>(methodText.size()) + 1;
  m_VersionOffset = m_UriOffset + static_cast<int32_t>(uri.size()) + static_cast<int32_t>(kVersionMarkerLen);
  m_FirstLineEndOffset = static_cast<int32_t>(line.size());
  m_IsComplete = true;
  m_HttpRequest->takeOwnedCopy(line);
}

// ---------------------------------------------------------------------------
// HttpRequestLayer

HttpRequestLayer::HttpRequestLayer(uint8_t* data, size_t dataLen, Layer* prevLayer, Packet* packet)
    : HttpMessage(data, dataLen, prevLayer, packet, HTTPRequest) {
  // The first line parses the layer's bytes, and the header fields start at its size, right after
  // it.
  m_FirstLine = new (m_FirstLineStorage) HttpRequestFirstLine(this);
  startFieldsAt(m_FirstLine->getSize());
}

HttpRequestLayer::HttpRequestLayer(HttpMethod method, const std::string& uri, HttpVersion version)
    : HttpMessage(HTTPRequest) {
  m_FirstLine = new (m_FirstLineStorage) HttpRequestFirstLine(this, method, version, uri);
  setFieldsOffsetOnly(m_FirstLine->getSize());
}

HttpRequestLayer::HttpRequestLayer(const HttpRequestLayer& other) : HttpMessage(other) {
  // The first line points at its own layer, so a copy parses its own data instead of taking over
  // the other's first line, which points at the other layer.
  m_FirstLine = new (m_FirstLineStorage) HttpRequestFirstLine(this);
}

HttpRequestLayer& HttpRequestLayer::operator=(const HttpRequestLayer& other) {
  if (this == &other) return *this;
  HttpMessage::operator=(other);
  // The old first line was placement-constructed, so it is destroyed explicitly before a new one
  // is built over the assigned data.
  destroyFirstLine();
  m_FirstLine = new (m_FirstLineStorage) HttpRequestFirstLine(this);
  return *this;
}

HttpRequestLayer::~HttpRequestLayer() { destroyFirstLine(); }

void HttpRequestLayer::destroyFirstLine() {
  // The null check makes a second call harmless once the pointer has been cleared.
  if (m_FirstLine == nullptr) return;
  m_FirstLine->~HttpRequestFirstLine();
  m_FirstLine = nullptr;
}

std::string HttpRequestLayer::getUrl() const {
  // With a Host field the URL is its value followed by the URI, so Host h and "/a" give "h/a";
  // without one it is the URI alone.
  HeaderField* host = getFieldByName("Host");
  if (host == nullptr) return m_FirstLine->getUri();
  return host->getFieldValue() + m_FirstLine->getUri();
}

std::string HttpRequestLayer::toString() const {
  return first_line_text("HTTP request, ", getData(), getDataLen(), m_FirstLine->getSize());
}

}  // namespace quarlin::net

namespace {
// Programs that use the request layer get HTTP recognition even if they
// forget the explicit install; see tcp_next_layer.h.
[[maybe_unused]] const bool kNextLayerInstalled = (quarlin::install_http_next_layer(), true);
}  // namespace
