// The end points of a packet: the address texts equal what inet_ntop gives
// for every byte value in every place, and the ports come from the TCP layer.
#include "http/endpoints.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "http_layer_test_util.h"
#include "net/packet.h"

namespace quarlin {
namespace {

std::string ntop(const uint8_t bytes[4]) {
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, bytes, text, sizeof text);
  return text;
}

TEST(Endpoints, Ipv4TextsEqualInetNtopForEveryByteInEveryPlace) {
  std::vector<uint8_t> frame = net::testing::tcp_frame(40000, 80, "GET / HTTP/1.1\r\n\r\n");
  uint8_t* addrs = frame.data() + 14 + 12;  // source, then destination
  for (int place = 0; place < 4; ++place) {
    for (int v = 0; v < 256; ++v) {
      // The other bytes vary too, so that one- two- and three-digit
      // neighbours are all seen.
      const uint8_t src[4] = {static_cast<uint8_t>(v * 7), static_cast<uint8_t>(255 - v), 0,
                              static_cast<uint8_t>(v / 3)};
      std::memcpy(addrs, src, 4);
      addrs[place] = static_cast<uint8_t>(v);
      const uint8_t dst[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v),
                              static_cast<uint8_t>(v)};
      std::memcpy(addrs + 4, dst, 4);
      net::RawPacket raw = net::testing::raw_packet_of(frame);
      net::Packet packet(&raw, false);
      const auto [from, to] = ip_addresses(packet);
      EXPECT_EQ(from, ntop(addrs)) << place << " " << v;
      EXPECT_EQ(to, ntop(addrs + 4)) << v;
      EXPECT_EQ(tcp_ports(packet), 40000u | (80u << 16));
    }
  }
}

TEST(Endpoints, NoIpLayerGivesEmptyTexts) {
  std::vector<uint8_t> frame = net::testing::tcp_frame(1, 2, "");
  frame.resize(14);
  frame[12] = 0x88;  // not an IP ether type
  frame[13] = 0xB5;
  net::RawPacket raw = net::testing::raw_packet_of(frame);
  net::Packet packet(&raw, false);
  const auto [from, to] = ip_addresses(packet);
  EXPECT_EQ(from, "");
  EXPECT_EQ(to, "");
  EXPECT_EQ(tcp_ports(packet), 0u);
}

}  // namespace
}  // namespace quarlin
