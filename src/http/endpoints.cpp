#include "http/endpoints.h"

#include "net/ip_layer.h"
#include "net/ipv4_layer.h"
#include "net/ipv6_layer.h"
#include "net/tcp_layer.h"

namespace quarlin {

uint32_t tcp_ports(const net::Packet& packet) {
  const auto* tcp = packet.getLayerOfType<net::TcpLayer>(true);
  if (tcp == nullptr) return 0;
  return static_cast<uint32_t>(tcp->getSrcPort()) | (static_cast<uint32_t>(tcp->getDstPort()) << 16);
}

std::pair<std::string, std::string> ip_addresses(const net::Packet& packet) {
  for (net::Layer* layer = packet.getFirstLayer(); layer != nullptr; layer = layer->getNextLayer()) {
    if (const auto* ip = dynamic_cast<const net::IPLayer*>(layer)) {
      return {ip->getSrcIPAddress().toString(), ip->getDstIPAddress().toString()};
    }
  }
  return {};
}

}  // namespace quarlin
