// The parser and the record with real packets: the record's end points from
// the opening packet, the missed request, and header blocks that do not start
// at the fed packet's HTTP layer (the layer must then not be used).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "http/endpoints.h"
#include "http/hex_dump.h"
#include "http/http_request_layer.h"
#include "http/http_response_layer.h"
#include "http/tcp_next_layer.h"
#include "flow_frames.h"
#include "otel/telemetry_testing.h"
#include "parser_driver.h"

namespace quarlin {
namespace {

using Http = HttpFlowsManager::Http;
using testing::ParserDriver;

constexpr uint16_t kClientPort = 40000;
constexpr uint16_t kServerPort = 80;

// An Ethernet / IPv4 / TCP frame carrying `payload`, parsed in full, and
// where that payload lies in it.
class Frame {
 public:
  explicit Frame(std::unique_ptr<testing::Frame> frame) : testFrame(std::move(frame)) {}
  net::Packet* packet() const { return testFrame->get(); }
  const uint8_t* payload() const { return testFrame->bytes.data() + 54; }
  size_t payloadSize() const { return testFrame->bytes.size() - 54; }

 private:
  std::unique_ptr<testing::Frame> testFrame;
};

Frame frame(const char* src, const char* dst, uint16_t sport, uint16_t dport, std::string_view payload) {
  install_http_next_layer();
  return Frame(testing::make_frame(src, dst, sport, dport, 0, 0, testing::kPsh | testing::kAck, payload));
}
Frame client_frame(std::string_view payload) {
  return frame("10.1.0.1", "10.1.0.2", kClientPort, kServerPort, payload);
}
Frame server_frame(std::string_view payload) {
  return frame("10.1.0.2", "10.1.0.1", kServerPort, kClientPort, payload);
}

std::string attribute(const otel::sdk::SpanData& span, const char* key) {
  const auto* v = span.attributes.Find(key);
  return v != nullptr && std::holds_alternative<std::string>(*v) ? std::get<std::string>(*v) : "";
}

// One step with the side left to the state and the packet, as on a
// connection whose two ports are equal.
ParseResult parse(ParserDriver& d, net::Packet* packet, const uint8_t* begin, const uint8_t* end) {
  d.record.parsing = Http::kSideByState;
  return parse_http(d.record.span, d.record, packet, begin, end, d.handler, d.keepContentTypes,
                    d.skipHeaders);
}

TEST(ParserPackets, FramesCarryTheLayersTheTestsRelyOn) {
  Frame request = client_frame("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
  Frame response = server_frame("HTTP/1.1 200 OK\r\n\r\n");
  EXPECT_TRUE(request.packet()->isPacketOfType(net::HTTPRequest));
  EXPECT_TRUE(response.packet()->isPacketOfType(net::HTTPResponse));
  EXPECT_EQ(tcp_ports(*request.packet()), kClientPort | (uint32_t{kServerPort} << 16));
  EXPECT_EQ(ip_addresses(*request.packet()), std::make_pair(std::string("10.1.0.1"), std::string("10.1.0.2")));
  net::Packet empty;
  EXPECT_EQ(tcp_ports(empty), 0u);
  EXPECT_EQ(ip_addresses(empty), std::make_pair(std::string(), std::string()));
}

TEST(ParserPackets, RecordNamesTheClientWhicheverPacketOpensTheFlow) {
  ScopedTestTracer tracer;
  {
    Frame request = client_frame("GET /a HTTP/1.1\r\n\r\n");
    Http r;
    r.Open(*request.packet(), "0x1234", "10.1.0.1:40000 -> 10.1.0.2:80");
    EXPECT_EQ(r.fromIp, "10.1.0.1");
    EXPECT_EQ(r.fromPort, kClientPort);
    EXPECT_EQ(r.toHost, "10.1.0.2");
    EXPECT_EQ(r.toPort, kServerPort);
    EXPECT_NE(r.reqTime, 0) << "the first exchange carries the flow's creation time";

    Frame response = server_frame("HTTP/1.1 200 OK\r\n\r\n");
    Http s;
    s.Open(*response.packet(), "0x1234", "10.1.0.2:80 -> 10.1.0.1:40000");
    EXPECT_EQ(s.fromIp, "10.1.0.1") << "swapped for a response";
    EXPECT_EQ(s.fromPort, kClientPort);
    EXPECT_EQ(s.toHost, "10.1.0.2");
    EXPECT_EQ(s.toPort, kServerPort);
  }
  const auto spans = tracer.data->GetSpans("Http");
  ASSERT_EQ(spans.size(), 2u);  // in end order: the second record's first
  EXPECT_EQ(attribute(*spans[1], "manager"), "0x1234");
  EXPECT_EQ(attribute(*spans[1], "session"), "10.1.0.1:40000 -> 10.1.0.2:80");
  EXPECT_EQ(attribute(*spans[0], "session"), "10.1.0.2:80 -> 10.1.0.1:40000")
      << "the session text keeps the opening packet's own direction";
  EXPECT_FALSE(spans[1]->parentSpanId.IsValid()) << "the span Http is a root";
}

TEST(ParserPackets, ResponseWithoutARequestForcesTheRequestComplete) {
  ScopedTestTracer tracer;
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n";
  Frame response = server_frame(head + "ok");
  auto d = std::make_unique<ParserDriver>();
  d->record.reqTime = 42;
  ParseResult r = parse(*d, response.packet(), response.payload(),
                        response.payload() + response.payloadSize());
  ASSERT_EQ(r.index(), 1u);
  EXPECT_EQ(std::get<1>(r), response.payload() + head.size());
  EXPECT_EQ(d->record.method, net::HttpRequestLayer::HttpMethodUnknown);
  EXPECT_EQ(d->record.state, Http::RESP_HEADER_COMPLETE) << "the same step parses the response head";
  EXPECT_EQ(d->record.httpStatusCode, 200);
  EXPECT_EQ(d->record.contentLength, 2u);
  EXPECT_EQ(d->record.reqTime, 0) << "no request was seen";
  d.reset();
  const auto events = tracer.data->GetSpans("Http").at(0)->EventNames();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "REQ_BODY_COMPLETE<-UNKNOWN: request missed, forcing REQ_BODY_COMPLETE state " +
                           hex_dump(head + "ok"));
  EXPECT_EQ(events[1], "RESP_HEADER_COMPLETE<-REQ_BODY_COMPLETE: size: 40");
}

TEST(ParserPackets, ResponsePacketAfterTheRequestLimitIsTheResponseHead) {
  // On a connection whose two ports are equal no direction change is seen;
  // a packet recognised as a response still opens the response.
  ParserDriver d;
  d.Feed(true, "POST / HTTP/1.1\r\n\r\n");
  d.record.SetState(Http::REQ_INTERRUPTED, "max request body: 104857601");
  Frame response = server_frame("HTTP/1.1 204 No Content\r\n\r\n");
  ParseResult r = parse(d, response.packet(), response.payload(),
                        response.payload() + response.payloadSize());
  ASSERT_EQ(r.index(), 1u);
  EXPECT_EQ(d.record.state, Http::RESP_BODY_COMPLETE) << "a 204 has no body";
  EXPECT_EQ(d.record.httpStatusCode, 204);
}

TEST(ParserPackets, PacketLayerOverItsOwnBytesIsUsed) {
  ParserDriver d;
  Frame request = client_frame("POST /own HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nbody");
  d.Feed(true, std::string_view(reinterpret_cast<const char*>(request.payload()), request.payloadSize()),
         request.packet());
  EXPECT_EQ(d.record.uri, "/own");
  EXPECT_EQ(d.record.requestHeaders, (Http::HeaderFields{{"Host", "h"}, {"Content-Length", "4"}}));
  EXPECT_EQ(testing::text(d.record.requestBody), "body");
}

TEST(ParserPackets, HeadCompletedInTmpbufIsNotReadThroughTheFedPacketsLayer) {
  // The second segment of a request head was kept out of order; it is
  // released while the first is fed, behind the first's bytes in tmpbuf. The
  // fed packet's layer holds a complete request line but only "Ho" of the
  // fields.
  const std::string first = "GET /a HTTP/1.1\r\nHo";
  const std::string second = "st: x\r\nAccept: */*\r\n\r\n";
  Frame firstFrame = client_frame(first);
  ASSERT_TRUE(firstFrame.packet()->getLayerOfType<net::HttpRequestLayer>()->getFirstLine()->isComplete());
  ParserDriver d;
  d.Feed(true, first, firstFrame.packet());
  EXPECT_EQ(d.record.tmpbuf.size(), first.size());
  d.Feed(true, second, firstFrame.packet());
  EXPECT_EQ(d.record.uri, "/a");
  EXPECT_EQ(d.record.requestHeaders, (Http::HeaderFields{{"Host", "x"}, {"Accept", "*/*"}}));
  EXPECT_TRUE(d.record.tmpbuf.empty());
}

TEST(ParserPackets, ReleasedSegmentIsNotReadThroughTheFedPacketsLayer) {
  // A reordered pair of request heads: while the packet of the first request
  // is fed, the reassembly releases the kept second request behind it. After
  // the first exchange the second head must come from its own bytes.
  // The second head is shorter, so it would fit inside the first's layer.
  Frame firstFrame = client_frame("GET /first-with-a-longer-uri HTTP/1.1\r\nHost: one\r\n\r\n");
  const std::string second = "GET /second HTTP/1.1\r\nHost: two\r\n\r\n";
  ParserDriver d;
  d.record.SetState(Http::RESP_BODY_COMPLETE, "test");
  d.record.Reset();
  ParseResult r = parse(d, firstFrame.packet(), reinterpret_cast<const uint8_t*>(second.data()),
                        reinterpret_cast<const uint8_t*>(second.data()) + second.size());
  ASSERT_EQ(r.index(), 1u);
  EXPECT_EQ(d.record.uri, "/second");
  EXPECT_EQ(d.record.requestHeaders, (Http::HeaderFields{{"Host", "two"}}));
}

TEST(ParserPackets, ResponseHeadInTmpbufIsNotReadThroughTheFedPacketsLayer) {
  const std::string first = "HTTP/1.1 200 OK\r\nContent-Le";
  const std::string second = "ngth: 3\r\nServer: s\r\n\r\nabc";
  Frame firstFrame = server_frame(first);
  ASSERT_TRUE(firstFrame.packet()->isPacketOfType(net::HTTPResponse));
  ParserDriver d;
  d.Feed(true, "GET / HTTP/1.1\r\n\r\n");
  d.Feed(false, first, firstFrame.packet());
  d.Feed(false, second, firstFrame.packet());
  ASSERT_EQ(d.delivered.size(), 1u);
  EXPECT_EQ(d.delivered[0].responseHeaders,
            (Http::HeaderFields{{"Content-Length", "3"}, {"Server", "s"}}));
  EXPECT_EQ(d.delivered[0].contentLength, 3u);
  EXPECT_EQ(testing::text(d.delivered[0].responseBody), "abc");
}

}  // namespace
}  // namespace quarlin
