/*
 * Checks how the TCP layer picks the layer after it once the HTTP factory is installed. A payload
 * sent to a port in httpPorts that passes a method test becomes a request layer. One sent from
 * such a port that passes the status line tests becomes a response layer. Anything else becomes a
 * generic payload layer. Packets are built from synthetic frames or read from a capture, parsed,
 * and classified by the dynamic type of the layer after TCP. The fixture saves httpPorts before
 * each test and restores it afterwards, because some tests replace that global set.
 */
#include "http/tcp_next_layer.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "http/http_ports.h"
#include "http/http_request_layer.h"
#include "http/http_response_layer.h"
#include "http_layer_test_util.h"
#include "net/packet.h"
#include "net/payload_layer.h"
#include "net/pcap_file.h"
#include "net/tcp_layer.h"

#ifndef QUARLIN_TEST_DATA_DIR
#error "QUARLIN_TEST_DATA_DIR must name tests/data"
#endif

namespace quarlin::net {
namespace {

// None covers a missing TCP layer, a missing next layer and a next layer of any other type, so a
// failing case cannot tell these apart.
enum class Next { None, Request, Response, Payload };

const char* next_name(Next n) {
  switch (n) {
    case Next::None: return "no next layer";
    case Next::Request: return "request layer";
    case Next::Response: return "response layer";
    case Next::Payload: return "payload layer";
  }
  // Reached only for a value outside the four enumerators, since the switch handles each of them.
  return "?";
}

// What follows the TCP layer of a parsed packet.
Next next_after_tcp(const Packet& packet) {
  auto* tcp = packet.getLayerOfType<TcpLayer>();
  // Frames with no TCP layer, or with nothing after it as in handshakes and acknowledgements,
  // classify as None.
  if (tcp == nullptr) return Next::None;
  Layer* next = tcp->getNextLayer();
  if (next == nullptr) return Next::None;
  if (dynamic_cast<HttpRequestLayer*>(next) != nullptr) return Next::Request;
  if (dynamic_cast<HttpResponseLayer*>(next) != nullptr) return Next::Response;
  if (dynamic_cast<PayloadLayer*>(next) != nullptr) return Next::Payload;
  return Next::None;
}

Next classify(uint16_t src, uint16_t dst, const std::string& payload) {
  // raw is declared before packet and outlives it, because the packet is given only its address.
  RawPacket raw = testing::raw_packet_of(testing::tcp_frame(src, dst, payload));
  Packet packet(&raw);
  return next_after_tcp(packet);
}

class TcpNextLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installing here means every test starts with the HTTP factory, even if an earlier test
    // removed it.
    install_http_next_layer();
    saved = httpPorts;
  }
  // Restoring the saved set keeps a replaced port set from leaking into later tests.
  void TearDown() override { httpPorts = saved; }
  std::set<uint16_t> saved;
};

TEST_F(TcpNextLayer, DefaultPortSet) { EXPECT_EQ(httpPorts, (std::set<uint16_t>{80, 8080})); }

TEST_F(TcpNextLayer, ChoosesByPortAndFirstLine) {
  const std::string get = "GET /a HTTP/1.1\r\nHost: h\r\n\r\n";
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  // A TLS handshake record header with no 0x20 byte: it fails both HTTP tests.
  const std::string tls("\x16\x03\x01\x00\x05\x01\x00\x00\x01\x00", 10);
  struct Case {
    uint16_t src;
    uint16_t dst;
    std::string payload;
    Next expected;
    const char* why;
  };
  // Direction decides which test runs: a destination in the set asks for a request and a source in
  // the set for a response. When both ports are in the set, the request test is tried first, so a
  // status line with a space becomes a request layer.
  const Case cases[] = {
      {5000, 80, "", Next::None, "no payload, no next layer"},
      {5000, 80, get, Next::Request, "GET to port 80"},
      {5000, 8080, get, Next::Request, "GET to port 8080"},
      {5000, 81, get, Next::Payload, "GET to a port outside the set"},
      {80, 5000, get, Next::Payload, "a request from an HTTP port is not a response"},
      {5000, 80, "FOO /x HTTP/1.1\r\n\r\n", Next::Request, "unknown token with a version"},
      {5000, 80, "FOO /x\r\n\r\n", Next::Request, "unknown token: the layer is made, the line demoted later"},
      {5000, 80, "GE", Next::Payload, "too short for a method"},
      {5000, 80, "GETX", Next::Payload, "no space"},
      {8080, 5000, ok, Next::Response, "status 200 from 8080"},
      {80, 5000, ok, Next::Response, "status 200 from 80"},
      {8080, 5000, "HTTP/1.1 299 Whatever\r\n\r\n", Next::Response, "a valid code outside the table"},
      {8080, 5000, "HTTP/1.1 200\r\n\r\n", Next::Response, "no reason text"},
      {8080, 5000, "HTTP/1.1 600 X\r\n\r\n", Next::Payload, "600 is not a status code"},
      {8080, 5000, "HTTP/2.0 200 OK\r\n\r\n", Next::Payload, "unknown version"},
      {8080, 5000, "HTTP/1.1 200 OK", Next::Payload, "status line without line feed"},
      {8081, 5000, ok, Next::Payload, "response from a port outside the set"},
      {80, 8080, "HTTP/1.1X200XOK\r\n\r\n", Next::Response, "fails the method test (no space), passes the response tests"},
      {80, 8080, ok, Next::Request, "a status line has a space, so it passes the method test first"},
      {443, 80, tls, Next::Payload, "TLS record fails both HTTP tests"},
      {40000, 40001, get, Next::Payload, "ports no test names"},
  };
  for (const auto& c : cases) {
    // classify runs a second time only to name the wrong result in the failure message.
    EXPECT_EQ(classify(c.src, c.dst, c.payload), c.expected)
        << c.why << " (got " << next_name(classify(c.src, c.dst, c.payload)) << ")";
  }
}

TEST_F(TcpNextLayer, OtherApplicationPortsGetPayloadLayers) {
  // The packet library has no TLS, SIP, BGP, SSH, DNS, Telnet, FTP, SOME/IP,
  // TPKT, SMTP, LDAP or GTPv2 layers: their payloads stay generic.
  const std::string bytes("\x16\x03\x01\x00\x05\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00", 16);
  // Each port is tried as the source with TLS-like bytes and as the destination with a SIP-like
  // request line; none is in httpPorts, so both must stay payload.
  for (uint16_t port : {443, 5060, 5061, 179, 22, 53, 5353, 5355, 23, 21, 20, 30490, 102, 25, 587, 389, 2123}) {
    EXPECT_EQ(classify(port, 40000, bytes), Next::Payload) << port;
    EXPECT_EQ(classify(40000, port, "INVITE sip:a SIP/2.0\r\n"), Next::Payload) << port;
  }
}

TEST_F(TcpNextLayer, ReplacedPortSet) {
  const std::string get = "GET / HTTP/1.1\r\n\r\n";
  const std::string ok = "HTTP/1.1 200 OK\r\n\r\n";
  // Assigning the global set replaces the defaults entirely, so 80 and 8080 lose HTTP handling
  // until TearDown restores them.
  httpPorts = std::set<uint16_t>{8000};
  EXPECT_EQ(classify(5000, 80, get), Next::Payload);
  EXPECT_EQ(classify(80, 5000, ok), Next::Payload);
  EXPECT_EQ(classify(5000, 8080, get), Next::Payload);
  EXPECT_EQ(classify(5000, 8000, get), Next::Request);
  EXPECT_EQ(classify(8000, 5000, ok), Next::Response);
}

TEST_F(TcpNextLayer, LayerCoversTheWholePayloadAndBodyFollows) {
  const std::string head = "POST /p HTTP/1.1\r\nContent-Length: 6\r\n\r\n";
  RawPacket raw = testing::raw_packet_of(testing::tcp_frame(5000, 80, head + "ping=1"));
  Packet packet(&raw);
  auto* request = packet.getLayerOfType<HttpRequestLayer>();
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->getPrevLayer(), packet.getLayerOfType<TcpLayer>());
  EXPECT_EQ(request->getPacket(), &packet);
  // The request layer's data length covers header and body, head plus 6 bytes, while the header
  // length stops at the blank line, so the body is also exposed as the payload layer that follows.
  EXPECT_EQ(request->getDataLen(), head.size() + 6);
  EXPECT_EQ(request->getHeaderLen(), head.size());
  EXPECT_TRUE(packet.isPacketOfType(HTTP));
  EXPECT_TRUE(packet.isPacketOfType(HTTPRequest));
  EXPECT_FALSE(packet.isPacketOfType(HTTPResponse));
  auto* body = dynamic_cast<PayloadLayer*>(request->getNextLayer());
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(testing::layer_bytes(body->getPayload(), body->getPayloadLen()), "ping=1");
}

// Frames of tests/data/http_layer_exchanges.pcap (made by
// http_layer_capture.sh): a GET answered 200 with a 19-byte body, then a POST
// answered 501 with an HTML body, each on its own connection to port 80.
struct FixtureFrame {
  int index;  // from 1, as tcpdump numbers them
  Next expected;
};
const FixtureFrame kFixtureFrames[] = {
    {4, Next::Request},   // GET /index.html
    {6, Next::Response},  // 200 OK
    {8, Next::Payload},   // the body, from port 80
    {16, Next::Request},  // POST /submit with its body
    {18, Next::Response}, // 501
    {20, Next::Payload},  // the HTML error body
};

std::vector<RawPacket> read_fixture() {
  std::vector<RawPacket> frames;
  const Error err = read_pcap_file(std::string(QUARLIN_TEST_DATA_DIR) + "/http_layer_exchanges.pcap", frames);
  // A read error is only recorded with EXPECT, so the caller's size assertion still reports the
  // empty or short vector.
  EXPECT_TRUE(err.Empty()) << err.what();
  return frames;
}

Next expected_for(int index) {
  for (const auto& f : kFixtureFrames) {
    if (f.index == index) return f.expected;
  }
  return Next::None;  // handshakes, acknowledgements and FINs carry no payload
}

TEST_F(TcpNextLayer, RealCaptureGetsHttpLayersOnTheExpectedFrames) {
  std::vector<RawPacket> frames = read_fixture();
  // The count is checked first, so the indices in kFixtureFrames still point at the intended
  // packets.
  ASSERT_EQ(frames.size(), 24u);
  for (size_t i = 0; i < frames.size(); ++i) {
    Packet packet(&frames[i]);
    // Indices count from 1 to match kFixtureFrames, which is why frames[3] below is frame 4, the
    // GET.
    const int index = static_cast<int>(i) + 1;
    EXPECT_EQ(next_after_tcp(packet), expected_for(index)) << "frame " << index;
  }

  Packet get(&frames[3]);
  auto* request = get.getLayerOfType<HttpRequestLayer>();
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->getFirstLine()->getMethod(), HttpRequestLayer::HttpGET);
  EXPECT_EQ(request->getFirstLine()->getUri(), "/index.html");
  EXPECT_EQ(request->getFirstLine()->getVersion(), OneDotOne);
  EXPECT_TRUE(request->getFirstLine()->isComplete());
  EXPECT_EQ(request->getUrl(), "10.77.5.2/index.html");
  ASSERT_NE(request->getFieldByName("x-probe"), nullptr);
  EXPECT_EQ(request->getFieldByName("x-probe")->getFieldValue(), "one");
  EXPECT_EQ(request->toString(), "HTTP request, GET /index.html HTTP/1.1");

  Packet ok(&frames[5]);
  auto* response = ok.getLayerOfType<HttpResponseLayer>();
  ASSERT_NE(response, nullptr);
  // The response line says 1.0 although the request said 1.1; each first line reports its own
  // version.
  EXPECT_EQ(response->getFirstLine()->getVersion(), OneDotZero);
  EXPECT_EQ(response->getFirstLine()->getStatusCodeAsInt(), 200);
  EXPECT_EQ(response->getFirstLine()->getStatusCodeString(), "OK");
  EXPECT_EQ(response->getContentLength(), 19);

  Packet post(&frames[15]);
  auto* postRequest = post.getLayerOfType<HttpRequestLayer>();
  ASSERT_NE(postRequest, nullptr);
  EXPECT_EQ(postRequest->getFirstLine()->getMethod(), HttpRequestLayer::HttpPOST);
  EXPECT_EQ(postRequest->getFirstLine()->getUri(), "/submit");
  auto* postBody = dynamic_cast<PayloadLayer*>(postRequest->getNextLayer());
  ASSERT_NE(postBody, nullptr);
  EXPECT_EQ(testing::layer_bytes(postBody->getPayload(), postBody->getPayloadLen()), "ping=1");

  Packet refused(&frames[17]);
  auto* notImplemented = refused.getLayerOfType<HttpResponseLayer>();
  ASSERT_NE(notImplemented, nullptr);
  EXPECT_EQ(notImplemented->getFirstLine()->getStatusCodeAsInt(), 501);
}

// Moves port 80 of both directions to `port` in an Ethernet/IPv4/TCP frame.
void move_port80(RawPacket& raw, uint16_t port) {
  std::vector<uint8_t> bytes(raw.getRawData(), raw.getRawData() + raw.getRawDataLen());
  // The IPv4 header length is the low nibble of its first byte, counted in 4-byte words after the
  // 14-byte Ethernet header; a nibble of 5 puts TCP at 14 + 20 = 34.
  const size_t tcp = 14 + static_cast<size_t>(bytes[14] & 0x0f) * 4;
  // Source port and then destination port, each big-endian; only a port of exactly 80 is
  // rewritten, so the client's port stays as it was.
  for (size_t at : {tcp, tcp + 2}) {
    if (bytes[at] == 0 && bytes[at + 1] == 80) {
      bytes[at] = static_cast<uint8_t>(port >> 8);
      bytes[at + 1] = static_cast<uint8_t>(port);
    }
  }
  // The frame is rebuilt from the edited copy, so the original capture bytes are not touched in
  // place.
  raw = testing::raw_packet_of(bytes);
}

TEST_F(TcpNextLayer, SameCaptureOnAnotherPortGetsPayloadLayers) {
  std::vector<RawPacket> frames = read_fixture();
  ASSERT_EQ(frames.size(), 24u);
  for (size_t i = 0; i < frames.size(); ++i) {
    move_port80(frames[i], 9090);
    Packet packet(&frames[i]);
    const int index = static_cast<int>(i) + 1;
    // Frames without payload stay None, and every frame that carried HTTP now gets only a payload
    // layer, because 9090 is outside the set.
    const Next expected = expected_for(index) == Next::None ? Next::None : Next::Payload;
    EXPECT_EQ(next_after_tcp(packet), expected) << "frame " << index;
  }
}

TEST_F(TcpNextLayer, FactoryCanBeInstalledAgainAndRemoved) {
  const std::string get = "GET / HTTP/1.1\r\n\r\n";
  // A null factory turns HTTP detection off entirely, so even a GET to port 80 stays a payload.
  set_tcp_next_layer_factory(nullptr);
  EXPECT_EQ(classify(5000, 80, get), Next::Payload);
  install_http_next_layer();
  // Installing twice must still leave the plain http_next_layer function as the factory, which the
  // next check compares by address.
  install_http_next_layer();
  EXPECT_EQ(get_tcp_next_layer_factory(), &http_next_layer);
  EXPECT_EQ(classify(5000, 80, get), Next::Request);
}

}  // namespace
}  // namespace quarlin::net
