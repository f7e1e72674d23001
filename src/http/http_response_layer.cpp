/*
 * Reads and edits an HTTP status line at fixed byte offsets, kept inside the response layer. A
 * parsing layer placement-constructs its HttpResponseFirstLine in the layer's own storage. The
 * line reads the version, reads the status code only when the version is known, and then finds the
 * first line feed. The layer then starts its header fields at that line end. A built response
 * instead formats the whole line and hands it to the layer as its bytes. Edits write straight into
 * the layer's bytes and adjust the stored end offset, so the line object and the bytes must change
 * together.
 */
#include "http/http_response_layer.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "http/http_layer_log.h"
#include "http/http_text.h"

namespace quarlin::net {

// This guards the placement new below, which builds the line in the layer's 160-byte, max-aligned
// storage; a larger HttpResponseFirstLine would overrun that storage.
static_assert(sizeof(HttpResponseFirstLine) <= 160 && alignof(HttpResponseFirstLine) <= alignof(std::max_align_t),
              "the first line must fit the layer's storage for it");

using Code = HttpResponseStatusCode;

namespace {

constexpr size_t kVersionPos = 5;
constexpr size_t kCodePos = 9;
constexpr size_t kReasonPos = 13;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// ---------------------------------------------------------------------------
// HttpResponseFirstLine

HttpVersion HttpResponseFirstLine::parseVersion(const char* data, size_t dataLen) {
  if (data == nullptr || dataLen < 8) {
    HTTP_LAYER_LOG_DEBUG("HTTP response length < 8, cannot identify version");
    return HttpVersionUnknown;
  }
  if (std::memcmp(data, "HTTP/", 5) != 0) {
    HTTP_LAYER_LOG_DEBUG("HTTP response does not begin with 'HTTP/'");
    return HttpVersionUnknown;
  }
  return http_version_from_text(data + kVersionPos, 3);
}

int HttpResponseFirstLine::parseStatusNumber(const char* data, size_t dataLen, size_t* reasonLen) {
  if (data == nullptr || dataLen < 12) return -1;
  if (!is_digit(data[9]) || !is_digit(data[10]) || !is_digit(data[11])) return -1;
  // The reason phrase may be empty (RFC 9112 section 4): "HTTP/1.1 200 \r\n",
  // and, leniently, the line may end right after the code.
  if (dataLen < 13) return -1;
  const int number = (data[9] - '0') * 100 + (data[10] - '0') * 10 + (data[11] - '0');
  // When the line ends right after the code, as in "HTTP/1.1 204\n" (line feed at 12) or "HTTP/1.1
  // 204\r\n" (line feed at 13), the number is answered with an empty reason. The dataLen > 13 test
  // keeps data[13] in range.
  if (data[12] == '\n' || (data[12] == '\r' && dataLen > 13 && data[13] == '\n')) {
    if (reasonLen != nullptr) *reasonLen = 0;
    return number;
  }
  if (dataLen < 14) return -1;
  // The search starts at byte 13, so the reason runs from there to the first line feed. With no
  // line feed after it the line is incomplete and -1 is answered.
  const void* lineFeed = std::memchr(data + kReasonPos, '\n', dataLen - kReasonPos);
  if (lineFeed == nullptr) return -1;
  // For "HTTP/1.1 404 Not Found\r\n" the line feed is at 23, so len = 23 - 13 = 10. The carriage
  // return at 22 is then dropped, leaving 9, which is "Not Found".
  size_t len = static_cast<size_t>(static_cast<const char*>(lineFeed) - data) - kReasonPos;
  if (len > 0 && data[kReasonPos + len - 1] == '\r') --len;
  if (reasonLen != nullptr) *reasonLen = len;
  return number;
}

HttpResponseStatusCode HttpResponseFirstLine::parseStatusCode(const char* data, size_t dataLen) {
  size_t reasonLen = 0;
  const int number = parseStatusNumber(data, dataLen, &reasonLen);
  // A failed parse gives the unknown code with no message. An empty reason goes through the int
  // constructor and keeps the table's message. Otherwise the wire text becomes the customised
  // message, so getStatusCodeString later echoes the wire.
  if (number < 0) return Code(Code::HttpStatusCodeUnknown);
  if (reasonLen == 0) return Code(number);
  return Code(number, std::string(data + kReasonPos, reasonLen));
}

HttpResponseFirstLine::HttpResponseFirstLine(HttpResponseLayer* httpResponse) : m_HttpResponse(httpResponse) {
  const char* data = reinterpret_cast<const char*>(m_HttpResponse->getData());
  const size_t dataLen = m_HttpResponse->getDataLen();

  m_Version = parseVersion(data, dataLen);
  if (m_Version != HttpVersionUnknown) m_StatusCode = parseStatusCode(data, dataLen);

  // The line end is searched from byte 0, independently of the status parse, so even a line whose
  // code failed to parse gets a size, and the fields start after it.
  const void* lineFeed = data != nullptr ? std::memchr(data, '\n', dataLen) : nullptr;
  if (lineFeed != nullptr) {
    // For "HTTP/1.1 404 Not Found\r\n" the line feed is at 23, so the size is 24.
    m_FirstLineEndOffset = static_cast<int32_t>(static_cast<const char*>(lineFeed) - data) + 1;
    m_IsComplete = true;
  } else {
    m_FirstLineEndOffset = static_cast<int32_t>(dataLen);
    m_IsComplete = false;
  }

  HTTP_LAYER_LOG_DEBUG("Version='" << http_version_log_text(m_Version) << "'; Status code="
                                   << (m_StatusCode == Code::HttpStatusCodeUnknown ? 0 : m_StatusCode.toInt())
                                   << " '" << getStatusCodeString() << "'");
}

HttpResponseFirstLine::HttpResponseFirstLine(HttpResponseLayer* httpResponse, HttpVersion version,
                                             const HttpResponseStatusCode& statusCode)
    : m_HttpResponse(httpResponse) {
  // Both checks throw before any member or layer byte changes. The member exception object is
  // thrown by copy.
  if (statusCode.isUnsupportedCode()) {
    m_Exception.setMessage("Status code supplied was " + http_status_code_text(statusCode.getValue()));
    throw m_Exception;
  }
  const char* versionText = http_version_text(version);
  if (versionText == nullptr) {
    m_Exception.setMessage("Version supplied was HttpVersionUnknown");
    throw m_Exception;
  }
  m_StatusCode = statusCode;
  m_Version = version;
  std::string line = "HTTP/";
  // The call toString supplies the digits. With HTTP/1.1 and 404 and no custom text this builds
  // "HTTP/1.1 404 Not Found\r\n", and the length of that line becomes the first line's size.
  line.append(versionText).append(" ").append(statusCode.toString()).append(" ");
  line.append(m_StatusCode.getMessage()).append("\r\n");
  m_FirstLineEndOffset = static_cast<int32_t>(line.size());
  m_IsComplete = true;
  m_HttpResponse->takeOwnedCopy(line);
}

std::string HttpResponseFirstLine::getStatusCodeString() const {
  if (m_StatusCode.isUnsupportedCode()) return {};
  return m_StatusCode.getMessage();
}

bool HttpResponseFirstLine::setStatusCode(const HttpResponseStatusCode& newStatusCode) {
  const std::string digits = newStatusCode.toString();
  // Only a three-digit table code fits the fixed code positions.
  if (newStatusCode.isUnsupportedCode() || digits.size() != 3) {
    HTTP_LAYER_LOG_ERROR("Requested status code is " << newStatusCode.toInt() << ":"
                                                     << http_status_code_text(newStatusCode.getValue()));
    return false;
  }
  const std::string newText = newStatusCode.getMessage();
  const std::string currentText = getStatusCodeString();
  // The difference comes from the stored message, not from the bytes. Replacing "OK" (2) with "Not
  // Found" (9) gives 7: the layer gains 7 bytes at offset 13, the new text covers 13-21, and the
  // old line end follows it.
  const int difference = static_cast<int>(newText.size()) - static_cast<int>(currentText.size());
  // The reason text starts at byte 13: a shorter layer is not a status line
  // that can be edited in place.
  if (m_HttpResponse->getDataLen() < kReasonPos || !m_HttpResponse->resizeAt(kReasonPos, difference)) {
    HTTP_LAYER_LOG_ERROR("Cannot change layer size");
    return false;
  }
  uint8_t* data = m_HttpResponse->getData();
  std::memcpy(data + kReasonPos, newText.data(), newText.size());
  std::memcpy(data + kCodePos, digits.data(), 3);
  m_StatusCode = newStatusCode;
  // This keeps getSize pointing just past the line feed, which moved by the difference.
  m_FirstLineEndOffset += difference;
  return true;
}

bool HttpResponseFirstLine::setStatusCode(const HttpResponseStatusCode& newStatusCode,
                                          const std::string& statusCodeString) {
  // The two-argument form only joins the value with the text and leaves every check to the
  // single-argument form. An empty text falls back to the table message through getMessage.
  return setStatusCode(HttpResponseStatusCode(newStatusCode.getValue(), statusCodeString));
}

void HttpResponseFirstLine::setVersion(HttpVersion newVersion) {
  const char* text = http_version_text(newVersion);
  if (text == nullptr) return;
  // The version sits at bytes 5-7: a shorter layer has no place for it.
  if (m_HttpResponse->getDataLen() < 8) {
    HTTP_LAYER_LOG_ERROR("Cannot set the version of a status line shorter than 8 bytes");
    return;
  }
  std::memcpy(m_HttpResponse->getData() + kVersionPos, text, 3);
  m_Version = newVersion;
}

// ---------------------------------------------------------------------------
// HttpResponseLayer

HttpResponseLayer::HttpResponseLayer(uint8_t* data, size_t dataLen, Layer* prevLayer, Packet* packet)
    : HttpMessage(data, dataLen, prevLayer, packet, HTTPResponse) {
  // The line is placement-constructed in the layer's storage, so parsing allocates nothing for it,
  // and destroyFirstLine must call the destructor explicitly.
  m_FirstLine = new (m_FirstLineStorage) HttpResponseFirstLine(this);
  startFieldsAt(m_FirstLine->getSize());
}

HttpResponseLayer::HttpResponseLayer(HttpVersion version, const HttpResponseStatusCode& statusCode,
                                     const std::string& statusCodeString)
    : HttpResponseLayer(version, HttpResponseStatusCode(statusCode.getValue(), statusCodeString)) {}

HttpResponseLayer::HttpResponseLayer(HttpVersion version, const HttpResponseStatusCode& statusCode)
    : HttpMessage(HTTPResponse) {
  m_FirstLine = new (m_FirstLineStorage) HttpResponseFirstLine(this, version, statusCode);
  setFieldsOffsetOnly(m_FirstLine->getSize());
}

HttpResponseLayer::HttpResponseLayer(const HttpResponseLayer& other) : HttpMessage(other) {
  // The line is parsed again from the copied bytes rather than copied, so m_HttpResponse refers to
  // this layer and the offsets match this layer's own bytes.
  m_FirstLine = new (m_FirstLineStorage) HttpResponseFirstLine(this);
}

HttpResponseLayer& HttpResponseLayer::operator=(const HttpResponseLayer& other) {
  if (this == &other) return *this;
  HttpMessage::operator=(other);
  // The old line's destructor must run before its storage is reused, or its strings would never be
  // freed. The base assignment runs first so that the new parse reads the new bytes.
  destroyFirstLine();
  m_FirstLine = new (m_FirstLineStorage) HttpResponseFirstLine(this);
  return *this;
}

HttpResponseLayer::~HttpResponseLayer() { destroyFirstLine(); }

void HttpResponseLayer::destroyFirstLine() {
  if (m_FirstLine == nullptr) return;
  m_FirstLine->~HttpResponseFirstLine();
  m_FirstLine = nullptr;
}

int HttpResponseLayer::getContentLength() const {
  HeaderField* field = getFieldByName("content-length");
  if (field == nullptr) return 0;
  return atoi_saturated(field->getFieldValue());
}

HeaderField* HttpResponseLayer::setContentLength(int contentLength, const std::string& prevFieldName) {
  const std::string text = std::to_string(contentLength);
  HeaderField* field = getFieldByName("Content-Length");
  if (field != nullptr) {
    field->setFieldValue(text);
    return field;
  }
  HeaderField* prevField = getFieldByName(prevFieldName);
  return insertField(prevField, "Content-Length", text);
}

std::string HttpResponseLayer::toString() const {
  return first_line_text("HTTP response, ", getData(), getDataLen(), m_FirstLine->getSize());
}

}  // namespace quarlin::net
