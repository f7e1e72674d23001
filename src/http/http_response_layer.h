// HttpResponseLayer: an HTTP response head inside a parsed packet, or over a
// header block the flow parser cut out of a reassembled stream; and
// HttpResponseFirstLine, its status line.
//
// Defines:
//   HttpResponseLayer       the layer (protocol HTTPResponse)
//   HttpResponseFirstLine   version, status code and reason text of the line
//   HttpResponseFirstLine::HttpResponseFirstLineException
//
// The status line is read at fixed positions: "HTTP/" at 0-4, the version at
// 5-7, the three digits at 9-11, the reason text from 13 up to the first line
// feed, less one carriage return before it. A line without a reason text, or
// with a code outside the status-code table, has an unsupported code
// (value above 599) and an empty reason text (getStatusCodeString).
//
// Ownership and lifetimes: as for HttpRequestLayer. A layer over received
// bytes of a packet neither copies nor owns them and lives as long as the
// packet; a layer without a packet frees its bytes when destroyed; a new
// response, and any copy, owns its bytes and has no packet.
// The layer owns its first line; getFirstLine() is valid as long as the layer.
//
// Thread rules: a layer is used only by the thread that made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "http/http_message.h"
#include "http/http_status_code.h"
#include "http/http_version.h"

namespace quarlin::net {

class HttpResponseFirstLine;

class HttpResponseLayer : public HttpMessage {
  friend class HttpResponseFirstLine;

 public:
  // Every object of the class is of these kinds (see layer_cast).
  static constexpr ProtocolTypeFamily kLayerProtocols = HTTPResponse;
  // Over received bytes (not copied, not owned): parses the status line, then
  // the header fields that follow it. Any bytes give a valid layer.
  HttpResponseLayer(uint8_t* data, size_t dataLen, Layer* prevLayer, Packet* packet);

  // A new response "HTTP/<version> <code> <text>\r\n" with no fields and no
  // packet; a non-empty statusCodeString is the reason text, else the code's
  // own message. Throws HttpResponseFirstLine::HttpResponseFirstLineException
  // for an unsupported code or HttpVersionUnknown; nothing leaks.
  HttpResponseLayer(HttpVersion version, const HttpResponseStatusCode& statusCode,
                    const std::string& statusCodeString);
  HttpResponseLayer(HttpVersion version, const HttpResponseStatusCode& statusCode);

  // Copies the header bytes (up to getHeaderLen()) and fields into bytes the
  // copy owns, with no packet, and parses the copied status line anew.
  HttpResponseLayer(const HttpResponseLayer& other);
  HttpResponseLayer& operator=(const HttpResponseLayer& other);
  ~HttpResponseLayer() override;

  // The status line; never null.
  HttpResponseFirstLine* getFirstLine() const { return m_FirstLine; }

  // The first "Content-Length" field (any letter case) read as atoi reads it
  // (saturated at the int range); 0 without such a field or without digits.
  int getContentLength() const;

  // Sets the "Content-Length" field to contentLength in decimal, adding it
  // after the field named prevFieldName (first when there is none) when it is
  // missing. Answers the field, or null when the insertion was refused.
  HeaderField* setContentLength(int contentLength, const std::string& prevFieldName = "");

  // "HTTP response, " followed by the status line without its line end (at
  // most 120 characters: 117 and "..."), cut at a zero byte; "CORRUPT DATA"
  // in its place when the line holds no more than its line end.
  std::string toString() const override;

 private:
  // The line lives inside the layer, so parsing a packet allocates nothing
  // for it; m_FirstLine points into m_FirstLineStorage and is owned.
  static constexpr size_t kFirstLineStorageBytes = 160;
  void destroyFirstLine();
  alignas(alignof(std::max_align_t)) unsigned char m_FirstLineStorage[kFirstLineStorageBytes];
  HttpResponseFirstLine* m_FirstLine = nullptr;
};

class HttpResponseFirstLine {
  friend class HttpResponseLayer;

 public:
  class HttpResponseFirstLineException : public std::exception {
   public:
    ~HttpResponseFirstLineException() noexcept override = default;
    const char* what() const noexcept override { return m_Message.c_str(); }
    void setMessage(const std::string& message) { m_Message = message; }

   private:
    std::string m_Message;
  };

  // The version of a status line at `data`: HttpVersionUnknown for null or
  // fewer than 8 bytes, bytes that do not begin with "HTTP/" (case-sensitive)
  // or a version text other than "0.9", "1.0", "1.1".
  static HttpVersion parseVersion(const char* data, size_t dataLen);

  // The status code of a status line at `data`, with the reason text from the
  // wire as its message; HttpStatusCodeUnknown without a message when the
  // digits, a line feed after byte 13 or the reason text is missing. The
  // version bytes are not examined.
  static HttpResponseStatusCode parseStatusCode(const char* data, size_t dataLen);
  // The three-digit number parseStatusCode reads (0-999), with the length of
  // the reason text that follows it at byte 13 in *reasonLen (when not
  // null); -1 where parseStatusCode answers HttpStatusCodeUnknown for want
  // of digits, a line feed or reason text. Builds no string.
  static int parseStatusNumber(const char* data, size_t dataLen, size_t* reasonLen);

  HttpVersion getVersion() const { return m_Version; }
  const HttpResponseStatusCode& getStatusCode() const { return m_StatusCode; }
  // The status value: a table code, 900001-900005 by class, or 999999.
  int getStatusCodeAsInt() const { return m_StatusCode.toInt(); }
  // Empty for an unsupported code, else the code's message (the wire's
  // reason text for a parsed line).
  std::string getStatusCodeString() const;
  // Offset just past the first line feed, or the layer's length.
  int getSize() const { return m_FirstLineEndOffset; }
  bool isComplete() const { return m_IsComplete; }

  // Editing in place; the layer's bytes grow or shrink and the header fields
  // move with them. A refused edit logs an error and answers false.
  bool setStatusCode(const HttpResponseStatusCode& newStatusCode);
  bool setStatusCode(const HttpResponseStatusCode& newStatusCode, const std::string& statusCodeString);
  // Overwrites bytes 5-7; nothing for HttpVersionUnknown, and an error line
  // and nothing else for a layer shorter than 8 bytes.
  void setVersion(HttpVersion newVersion);

 private:
  explicit HttpResponseFirstLine(HttpResponseLayer* httpResponse);
  HttpResponseFirstLine(HttpResponseLayer* httpResponse, HttpVersion version,
                        const HttpResponseStatusCode& statusCode);

  HttpResponseLayer* m_HttpResponse;
  HttpVersion m_Version = HttpVersionUnknown;
  HttpResponseStatusCode m_StatusCode{HttpResponseStatusCode::HttpStatusCodeUnknown};
  int32_t m_FirstLineEndOffset = 0;
  bool m_IsComplete = false;
  HttpResponseFirstLineException m_Exception;
};

}  // namespace quarlin::net
