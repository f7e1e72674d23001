// Frames of real HTTP traffic (curl against python's http.server between two
// network namespaces, tests/data/gen_net_fixtures.sh): the layer chain of
// every frame, and a pcap round trip.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "net/eth_layer.h"
#include "net/ipv4_layer.h"
#include "net/ipv6_layer.h"
#include "net/packet.h"
#include "net/pcap_file.h"
#include "net/payload_layer.h"
#include "net/tcp_layer.h"

namespace quarlin::net {
namespace {

// The fixture path is joined at static initialisation from the build-time data directory, so each
// test here reads the same 64-frame capture.
const std::string kFixture = std::string(QUARLIN_TEST_DATA_DIR) + "/net_http_curl.pcap";

// Walks the layer list from the first layer through getNextLayer and joins one name per layer with
// commas, giving "?" for protocols outside the five named here; an IPv4 SYN gives "Eth,IPv4,TCP".
std::string chain(const Packet& p) {
  std::string s;
  for (Layer* l = p.getFirstLayer(); l != nullptr; l = l->getNextLayer()) {
    if (!s.empty()) s += ",";
    switch (l->getProtocol()) {
      case Ethernet: s += "Eth"; break;
      case IPv4: s += "IPv4"; break;
      case IPv6: s += "IPv6"; break;
      case TCP: s += "TCP"; break;
      case GenericPayload: s += "Payload"; break;
      default: s += "?"; break;
    }
  }
  return s;
}

// Each frame's expected chain is derived from its own IP length field rather than listed by hand,
// so the test follows the fixture frame by frame.
TEST(RealTraffic, EveryFrameIsEthernetIpTcpWithPayloadWhenItCarriesBytes) {
  std::vector<RawPacket> frames;
  Error e = read_pcap_file(kFixture, frames);
  ASSERT_TRUE(e.Empty()) << e.what();
  // The frame count is a property of the fixture file; regenerating the capture changes it.
  ASSERT_EQ(frames.size(), 64u);
  std::map<std::string, int> chains;
  int requests = 0, responses = 0;
  for (RawPacket& f : frames) {
    Packet p(&f);
    auto* tcp = p.getLayerOfType<TcpLayer>();
    ASSERT_NE(tcp, nullptr) << p.toString();
    auto* eth = p.getLayerOfType<EthLayer>();
    // The IP family is taken from the EtherType, because the chain and the server port both depend
    // on it.
    bool v6 = eth->getEtherType() == kEtherTypeIPv6;
    std::string ip = v6 ? "IPv6" : "IPv4";
    // Total length from the IP header decides whether TCP carries bytes.
    size_t ipPayload = v6 ? be16toh(p.getLayerOfType<IPv6Layer>()->getIPv6Header()->payloadLength)
                          : be16toh(p.getLayerOfType<IPv4Layer>()->getIPv4Header()->totalLength) - 20u;
    // Subtracting the TCP header length leaves the TCP payload size. For example, an IPv4
    // totalLength of 52 gives 52 - 20 = 32, and a 32-byte TCP header leaves 0, so no Payload layer
    // is expected.
    size_t tcpPayload = ipPayload - tcp->getHeaderLen();
    std::string expected = "Eth," + ip + ",TCP" + (tcpPayload > 0 ? ",Payload" : "");
    EXPECT_EQ(chain(p), expected) << p.toString();
    if (tcpPayload > 0) {
      auto* pl = p.getLayerOfType<PayloadLayer>();
      EXPECT_EQ(pl->getPayloadLen(), tcpPayload);
      // std::min keeps the read inside payloads shorter than five bytes; five is the length of the
      // longest prefix compared below.
      std::string head(reinterpret_cast<char*>(pl->getPayload()), std::min<size_t>(pl->getPayloadLen(), 5));
      if (head == "GET /" || head == "POST ") ++requests;
      if (head == "HTTP/") ++responses;
    }
    // Tallies chain shapes so the end of the test can require that both a data-carrying IPv6 frame
    // and a bare IPv4 segment appeared.
    ++chains[chain(p)];
    // Per the port checks here, the IPv6 server in the fixture listens on 8080 and the IPv4 one on
    // 80; every frame must touch that port on one side.
    uint16_t server = v6 ? 8080 : 80;
    EXPECT_TRUE(tcp->getSrcPort() == server || tcp->getDstPort() == server);
  }
  EXPECT_EQ(requests, 5) << "four IPv4 requests and one IPv6 request";
  EXPECT_EQ(responses, 5);
  EXPECT_GT(chains["Eth,IPv6,TCP,Payload"], 0);
  EXPECT_GT(chains["Eth,IPv4,TCP"], 0);
}

// Reads the fixture, writes it out with write_pcap_file and reads the copy back, then compares
// every frame field by field with the original.
TEST(RealTraffic, PcapRoundTripKeepsBytesTimesAndLengths) {
  std::vector<RawPacket> frames;
  ASSERT_TRUE(read_pcap_file(kFixture, frames).Empty());
  // The process id in the name keeps parallel runs of the suite from writing over each other's
  // temporary file.
  std::string path = ::testing::TempDir() + "/net_roundtrip_" + std::to_string(getpid()) + ".pcap";
  ASSERT_TRUE(write_pcap_file(path, frames).Empty());
  std::vector<RawPacket> again;
  ASSERT_TRUE(read_pcap_file(path, again).Empty());
  // The file is removed before the size ASSERT, so a failing assertion below still leaves no
  // temporary file behind.
  std::remove(path.c_str());
  ASSERT_EQ(again.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(again[i].getRawDataLen(), frames[i].getRawDataLen());
    EXPECT_EQ(0, std::memcmp(again[i].getRawData(), frames[i].getRawData(), static_cast<size_t>(frames[i].getRawDataLen())));
    EXPECT_EQ(again[i].getPacketTimeStamp().tv_sec, frames[i].getPacketTimeStamp().tv_sec);
    // Nanoseconds are compared as well, so a writer that dropped sub-second precision would fail
    // here.
    EXPECT_EQ(again[i].getPacketTimeStamp().tv_nsec, frames[i].getPacketTimeStamp().tv_nsec);
    EXPECT_EQ(again[i].getLinkLayerType(), LINKTYPE_ETHERNET);
  }
}

// A hand-made pcapng file: section header, one Ethernet interface
// (microsecond times), one enhanced packet block holding 5 of 7 bytes.
TEST(RealTraffic, PcapngFilesAreReadToo) {
  // Both helpers append in host byte order; the byte-order magic in the section header lets a
  // pcapng reader detect that order.
  auto u16 = [](std::string& s, uint16_t v) { s.append(reinterpret_cast<const char*>(&v), 2); };
  auto u32 = [](std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); };
  std::string f;
  // Section header block, 28 bytes: type, total length, byte-order magic, version 1.0 as two
  // 16-bit halves, section length -1 (unknown) as two 32-bit words, then the total length
  // repeated.
  u32(f, 0x0A0D0D0A); u32(f, 28); u32(f, 0x1A2B3C4D); u16(f, 1); u16(f, 0);
  u32(f, 0xFFFFFFFF); u32(f, 0xFFFFFFFF); u32(f, 28);
  // Interface description block, 20 bytes: type 1, length, link type 1, a reserved half, snap
  // length 0, trailing length. It carries no resolution option, so timestamps use the pcapng
  // default of microseconds.
  u32(f, 1); u32(f, 20); u16(f, 1); u16(f, 0); u32(f, 0); u32(f, 20);
  uint64_t us = 1700000000ull * 1000000ull + 123456ull;
  // Enhanced packet block head: type 6, total length 40, interface 0, then the timestamp split
  // into its high and low 32-bit words.
  u32(f, 6); u32(f, 40); u32(f, 0); u32(f, static_cast<uint32_t>(us >> 32)); u32(f, static_cast<uint32_t>(us));
  // Captured length 5 and original length 7, with five data bytes padded to 8 for 32-bit
  // alignment. The block sums to 20 + 8 + 8 + 4 = 40, matching its stated length.
  u32(f, 5); u32(f, 7); f += std::string("abcde\0\0\0", 8); u32(f, 40);
  std::string path = ::testing::TempDir() + "/net_pcapng_" + std::to_string(getpid()) + ".pcapng";
  FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite(f.data(), 1, f.size(), out);
  std::fclose(out);
  std::vector<RawPacket> frames;
  Error e = read_pcap_file(path, frames);
  // The file is removed before the first ASSERT, so a failed read does not leave the file in the
  // temp directory.
  std::remove(path.c_str());
  ASSERT_TRUE(e.Empty()) << e.what();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(frames[0].getRawData()), 5), "abcde");
  // getFrameLength returns the original length from the block (7), while getRawData holds only the
  // 5 captured bytes.
  EXPECT_EQ(frames[0].getFrameLength(), 7) << "the length on the wire";
  EXPECT_EQ(frames[0].getPacketTimeStamp().tv_sec, 1700000000);
  EXPECT_EQ(frames[0].getPacketTimeStamp().tv_nsec, 123456000);
  EXPECT_EQ(frames[0].getLinkLayerType(), LINKTYPE_ETHERNET);
}

TEST(RealTraffic, MissingFileIsAnError) {
  std::vector<RawPacket> frames;
  Error e = read_pcap_file("/nonexistent/x.pcap", frames);
  EXPECT_FALSE(e.Empty());
  // The error text must name the path it failed to open.
  EXPECT_NE(std::string(e.what()).find("cannot open pcap file '/nonexistent/x.pcap'"), std::string::npos);
}

}  // namespace
}  // namespace quarlin::net
