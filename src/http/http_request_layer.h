// HttpRequestLayer: an HTTP request head inside a parsed packet, or over a
// header block the flow parser cut out of a reassembled stream; and
// HttpRequestFirstLine, its request line.
//
// Defines:
//   HttpRequestLayer                 the layer (protocol HTTPRequest)
//   HttpRequestLayer::HttpMethod     GET 0 ... PATCH 8, TRACK 9,
//                                    HttpMethodUnknown 10, HttpMethodInvalid 11
//   HttpRequestFirstLine             method, URI and version of the line
//   HttpRequestFirstLine::HttpRequestFirstLineException
//   methodNameTable, methodByNameTable
//
// Recognition rules that differ from a strict parser:
//   - A token outside the method table is accepted as HttpMethodUnknown when
//     " HTTP/" and three more bytes follow it anywhere in the layer; the raw
//     token is kept (getUnknownMethod).
//   - Without such a marker an unknown token is demoted to HttpMethodInvalid
//     inside the line; the raw token stays available.
//   - parseMethod answers HttpMethodInvalid only when there is no usable token
//     at all, which is exactly the TCP layer's request test.
//
// Ownership and lifetimes: a layer over received bytes neither copies nor
// owns them while it has a packet; it lives as long as that packet and the
// bytes must outlive it. A layer without a packet owns its bytes and frees
// them (delete[]) when destroyed, so a header-block layer over bytes it must
// not free needs a packet (the parser gives it a placeholder one). A layer
// built from a method, URI and version, and any copy, owns its bytes and has
// no packet. The layer
// owns its first line; getFirstLine() is valid as long as the layer.
// A parsed first line is a snapshot of the bytes: it follows its own edits
// only.
//
// Thread rules: a layer is used only by the thread that made it. The method
// tables are constant from static initialisation on and read without locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "http/http_message.h"
#include "http/http_version.h"

namespace quarlin::net {

class HttpRequestFirstLine;

class HttpRequestLayer : public HttpMessage {
  friend class HttpRequestFirstLine;

 public:
  // Every object of the class is of these kinds (see layer_cast).
  static constexpr ProtocolTypeFamily kLayerProtocols = HTTPRequest;
  enum HttpMethod {
    HttpGET = 0,
    HttpHEAD = 1,
    HttpPOST = 2,
    HttpPUT = 3,
    HttpDELETE = 4,
    HttpTRACE = 5,
    HttpOPTIONS = 6,
    HttpCONNECT = 7,
    HttpPATCH = 8,
    HttpTRACK = 9,
    HttpMethodUnknown = 10,
    HttpMethodInvalid = 11,
  };

  // Over received bytes (not copied, not owned): parses the first line, then
  // the header fields that follow it. Any bytes give a valid layer.
  HttpRequestLayer(uint8_t* data, size_t dataLen, Layer* prevLayer, Packet* packet);

  // A new request "<method> <uri> HTTP/<version>\r\n" with no fields and no
  // packet. Throws HttpRequestFirstLine::HttpRequestFirstLineException for
  // HttpMethodUnknown, HttpMethodInvalid or HttpVersionUnknown; nothing leaks.
  HttpRequestLayer(HttpMethod method, const std::string& uri, HttpVersion version);

  // Copies the header bytes (up to getHeaderLen()) and fields into bytes the
  // copy owns, with no packet, and parses the copied first line anew.
  HttpRequestLayer(const HttpRequestLayer& other);
  HttpRequestLayer& operator=(const HttpRequestLayer& other);
  ~HttpRequestLayer() override;

  // The request line; never null.
  HttpRequestFirstLine* getFirstLine() const { return m_FirstLine; }

  // The value of the "Host" field (any letter case) followed by the URI, or
  // the URI alone when there is no such field. No scheme is added.
  std::string getUrl() const;

  // "HTTP request, " followed by the first line without its line end (at
  // most 120 characters: 117 and "..."), cut at a zero byte; "CORRUPT DATA"
  // in its place when the line holds no more than its line end.
  std::string toString() const override;

 private:
  // The line lives inside the layer, so parsing a packet allocates nothing
  // for it; m_FirstLine points into m_FirstLineStorage and is owned.
  static constexpr size_t kFirstLineStorageBytes = 160;
  void destroyFirstLine();
  alignas(alignof(std::max_align_t)) unsigned char m_FirstLineStorage[kFirstLineStorageBytes];
  HttpRequestFirstLine* m_FirstLine = nullptr;
};

// Texts of the method values 0 to 9, in enumeration order.
extern const std::string_view methodNameTable[10];
// Token -> method for the same ten pairs; exact, case-sensitive.
extern const std::unordered_map<std::string_view, HttpRequestLayer::HttpMethod> methodByNameTable;

// The method text for values 0 to 9; empty for the others.
std::string_view http_method_text(HttpRequestLayer::HttpMethod method);

class HttpRequestFirstLine {
  friend class HttpRequestLayer;

 public:
  class HttpRequestFirstLineException : public std::exception {
   public:
    ~HttpRequestFirstLineException() noexcept override = default;
    const char* what() const noexcept override { return m_Message.c_str(); }
    void setMessage(const std::string& message) { m_Message = message; }

   private:
    std::string m_Message;
  };

  // The method of the token that starts `data`: HttpMethodInvalid when data
  // is null, shorter than 4 bytes, has no space or starts with one; a table
  // method when the bytes before the first space are its exact text;
  // otherwise HttpMethodUnknown, and then `token` (when not null) receives
  // the token's bytes. No line feed is looked for. Allocates only when it
  // fills `token`.
  static HttpRequestLayer::HttpMethod parseMethod(const char* data, size_t dataLen, std::string* token);

  HttpRequestLayer::HttpMethod getMethod() const { return m_Method; }
  HttpVersion getVersion() const { return m_Version; }
  // Offset just past the line feed that ends the line, or the layer's length.
  int getSize() const { return m_FirstLineEndOffset; }
  // A version marker was found and a line feed follows it.
  bool isComplete() const { return m_IsComplete; }
  // The raw token of an unknown method (kept after demotion to invalid);
  // empty otherwise.
  const std::string& getUnknownMethod() const { return m_UnknownMethod; }

  // The bytes between the method's space and " HTTP/"; empty when the line
  // has no method or no version marker.
  std::string getUri() const;

  // Editing in place; the layer's bytes grow or shrink and the header fields
  // move with them. A refused edit logs an error, answers false and changes
  // nothing.
  bool setMethod(HttpRequestLayer::HttpMethod newMethod);
  // A URI not starting with '/' gets one in front ("" becomes "/").
  bool setUri(std::string newUri);
  // Overwrites the three version characters; nothing for HttpVersionUnknown
  // or a line without a version marker.
  void setVersion(HttpVersion newVersion);

 private:
  explicit HttpRequestFirstLine(HttpRequestLayer* httpRequest);
  HttpRequestFirstLine(HttpRequestLayer* httpRequest, HttpRequestLayer::HttpMethod method,
                       HttpVersion version, const std::string& uri);

  void parseVersion();

  HttpRequestLayer* m_HttpRequest;
  HttpRequestLayer::HttpMethod m_Method = HttpRequestLayer::HttpMethodInvalid;
  std::string m_UnknownMethod;
  HttpVersion m_Version = HttpVersionUnknown;
  int32_t m_VersionOffset = -1;
  int32_t m_UriOffset = -1;
  int32_t m_FirstLineEndOffset = 0;
  bool m_IsComplete = false;
  HttpRequestFirstLineException m_Exception;
};

}  // namespace quarlin::net
