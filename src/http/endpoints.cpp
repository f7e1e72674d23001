/*
 * Names the two sides of a packet's connection: tcp_ports packs the TCP layer's two ports into one
 * value, and ip_addresses finds the first IP layer and writes both of its addresses, IPv4 by its
 * own dotted-decimal loop.
 */
#include "http/endpoints.h"

#include <string>

#include "net/ip_layer.h"
#include "net/ipv4_layer.h"
#include "net/ipv6_layer.h"
#include "net/tcp_layer.h"

namespace quarlin {

uint32_t tcp_ports(const net::Packet& packet) {
  const auto* tcp = packet.getLayerOfType<net::TcpLayer>(true);
  if (tcp == nullptr) return 0;
  // Source port 443 and destination port 51000 give 443 | (51000 << 16).
  return static_cast<uint32_t>(tcp->getSrcPort()) | (static_cast<uint32_t>(tcp->getDstPort()) << 16);
}

namespace {

// The text inet_ntop gives an IPv4 address (dotted decimal, no leading
// zeros), without its formatted printing; IPv6 keeps the library's form.
std::string address_text(const net::IPAddress& address) {
  if (!address.isIPv4()) return address.toString();
  const uint8_t* b = address.getIPv4().toBytes();
  char text[16];
  size_t n = 0;
  for (int i = 0; i < 4; ++i) {
    if (i != 0) text[n++] = '.';
    const unsigned v = b[i];
    if (v >= 100) text[n++] = static_cast<char>('0' + v / 100);
    // For 205 this writes 2, 0, 5: the tens digit is written whenever v >= 10, even when it is
    // zero.
    if (v >= 10) text[n++] = static_cast<char>('0' + v / 10 % 10);
    text[n++] = static_cast<char>('0' + v % 10);
  }
  return std::string(text, n);
}

}  // namespace

std::pair<std::string, std::string> ip_addresses(const net::Packet& packet) {
  for (net::Layer* layer = packet.getFirstLayer(); layer != nullptr; layer = layer->getNextLayer()) {
    // Both IPv4 and IPv6 layers match here; any later IP layer is ignored.
    if (const auto* ip = dynamic_cast<const net::IPLayer*>(layer)) {
      return {address_text(ip->getSrcIPAddress()), address_text(ip->getDstIPAddress())};
    }
  }
  return {};
}

}  // namespace quarlin
