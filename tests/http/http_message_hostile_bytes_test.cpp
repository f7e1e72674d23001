// The HTTP layers over hostile bytes: every prefix of a few messages, and the
// messages with one byte replaced by a delimiter, parsed as requests and as
// responses (over buffers of exactly their size, so a sanitizer build sees
// any read past the end), with every read accessor called.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/http_request_layer.h"
#include "http/http_response_layer.h"
#include "http/tcp_next_layer.h"
#include "http_layer_test_util.h"
#include "net/packet.h"

namespace quarlin::net {
namespace {

using testing::standalone;

// Four inputs: a well-formed request with a body, a well-formed response, a request with bare LF
// line ends and an unknown method token, and a byte string built with an explicit length of 15 so
// its embedded zero byte is kept.
const std::vector<std::string>& samples() {
  static const std::vector<std::string> s = {
      "GET /a?b=c HTTP/1.1\r\nHost: example\r\nContent-Length: 12\r\n\r\nbody",
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nServer: s\r\n\r\nhello",
      "FOO /x HTTP/1.0\nHost:\n\n",
      std::string("\x16\x03\x01\x00\x20 \r\n:\0HTTP/", 15),
  };
  return s;
}

// Parses the same bytes both as a request and as a response, so each layer also meets the other
// kind's message.
void read_everything(const std::string& bytes) {
  auto request = standalone<HttpRequestLayer>(bytes);
  const HttpRequestFirstLine* line = request->getFirstLine();
  // The first line can never claim more bytes than the buffer holds; getSize returns int, hence
  // the cast.
  EXPECT_LE(line->getSize(), static_cast<int>(bytes.size()));
  EXPECT_LE(line->getUri().size(), bytes.size());
  (void)request->getUrl();
  // rfind at position 0 tests for a prefix: equal to 0 only when the string starts with it.
  EXPECT_EQ(request->toString().rfind("HTTP request, ", 0), 0u);
  EXPECT_LE(request->getHeaderLen(), bytes.size());
  for (HeaderField* f = request->getFirstField(); f != nullptr; f = f->getNextField()) {
    (void)f->getFieldName();
    (void)f->getFieldValue();
  }
  // A copy must parse within its own data length, just as the original does.
  HttpRequestLayer requestCopy(*request);
  EXPECT_LE(requestCopy.getFirstLine()->getSize(), static_cast<int>(requestCopy.getDataLen()));
  (void)requestCopy.getFirstLine()->getUri();

  auto response = standalone<HttpResponseLayer>(bytes);
  EXPECT_LE(response->getFirstLine()->getSize(), static_cast<int>(bytes.size()));
  (void)response->getFirstLine()->getStatusCodeString();
  (void)response->getContentLength();
  EXPECT_EQ(response->toString().rfind("HTTP response, ", 0), 0u);
  HttpResponseLayer responseCopy(*response);
  (void)responseCopy.getFirstLine()->getStatusCodeAsInt();

  // And through the TCP layer's choice, in both directions.
  RawPacket toServer = testing::raw_packet_of(testing::tcp_frame(5000, 80, bytes));
  Packet requestPacket(&toServer);
  RawPacket fromServer = testing::raw_packet_of(testing::tcp_frame(80, 5000, bytes));
  Packet responsePacket(&fromServer);
  (void)requestPacket.toString();
  (void)responsePacket.toString();
}

TEST(HttpLayerHostileBytes, EveryPrefixAndDelimiterReplacement) {
  install_http_next_layer();
  const char delimiters[] = {' ', '\r', '\n', ':', '\0', '/'};
  for (const std::string& sample : samples()) {
    // len runs up to and including the size, so the empty buffer and the whole message are both
    // parsed; standalone allocates one byte for an empty input.
    for (size_t len = 0; len <= sample.size(); ++len) read_everything(sample.substr(0, len));
    // Each position takes each of the six delimiters in turn: a 60-byte sample gives 360 mutated
    // messages.
    for (size_t at = 0; at < sample.size(); ++at) {
      for (char d : delimiters) {
        std::string mutated = sample;
        mutated[at] = d;
        read_everything(mutated);
      }
    }
  }
}

TEST(HttpLayerHostileBytes, EditsRefusedWhereTheLineHasNoPlaceForThem) {
  // Routes the logger's lines into the capture while the test runs.
  testing::LogCapture log;
  struct Case {
    std::string bytes;
    bool methodAccepted;
    bool uriAccepted;
    const char* why;
  };
  const Case cases[] = {
      {"\x01\x02\x03\x04", false, false, "no method token"},
      {"FOO /x\r\n", false, false, "unknown token demoted to invalid"},
      {"GET /x", true, false, "no version marker: the URI has no known end"},
      {"FOO /x HTTP/1.1\r\n", true, true, "unknown token is replaced whole"},
  };
  for (const auto& c : cases) {
    auto layer = standalone<HttpRequestLayer>(c.bytes);
    const std::string before = testing::layer_bytes(layer->getData(), layer->getDataLen());
    const bool method = layer->getFirstLine()->setMethod(HttpRequestLayer::HttpGET);
    EXPECT_EQ(method, c.methodAccepted) << c.why;
    const std::string afterMethod = testing::layer_bytes(layer->getData(), layer->getDataLen());
    // Only a refused edit must leave the bytes as they were; an accepted one rewrites them.
    if (!method) {
      EXPECT_EQ(afterMethod, before) << c.why;
    }
    const bool uri = layer->getFirstLine()->setUri("/new");
    EXPECT_EQ(uri, c.uriAccepted) << c.why;
    if (!uri) {
      // setUri ran on the bytes after setMethod, so those are the baseline here.
      EXPECT_EQ(testing::layer_bytes(layer->getData(), layer->getDataLen()), afterMethod) << c.why;
    }
  }
  auto unknown = standalone<HttpRequestLayer>("FOO /x HTTP/1.1\r\n");
  ASSERT_TRUE(unknown->getFirstLine()->setMethod(HttpRequestLayer::HttpOPTIONS));
  // The three-byte unknown token gives way to the seven bytes of OPTIONS, and the rest of the line
  // follows unchanged.
  EXPECT_EQ(testing::layer_bytes(unknown->getData(), unknown->getDataLen()), "OPTIONS /x HTTP/1.1\r\n");
  EXPECT_EQ(unknown->getFirstLine()->getUnknownMethod(), "");
  // The invalid method is refused as a target even on a line that accepts edits.
  EXPECT_FALSE(unknown->getFirstLine()->setMethod(HttpRequestLayer::HttpMethodInvalid));
}

}  // namespace
}  // namespace quarlin::net
