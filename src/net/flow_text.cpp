/*
 * Renders a parsed packet's addresses and ports as one line of text, looking up each layer kind on
 * the packet.
 */
#include "net/flow_text.h"

#include "net/ipv4_layer.h"
#include "net/ipv6_layer.h"
#include "net/packet.h"
#include "net/tcp_layer.h"

namespace quarlin::net {

std::string flow_to_string(const Packet& packet) {
  std::string src, dst, srcPort, dstPort;
  if (auto* v4 = static_cast<IPv4Layer*>(packet.getLayerOfType(IPv4))) {
    src = v4->getSrcIPv4Address().toString();
    dst = v4->getDstIPv4Address().toString();
  }
  // This runs after the IPv4 lookup, so an IPv6 layer's addresses overwrite any IPv4 ones.
  if (auto* v6 = static_cast<IPv6Layer*>(packet.getLayerOfType(IPv6))) {
    src = v6->getSrcIPv6Address().toString();
    dst = v6->getDstIPv6Address().toString();
  }
  if (auto* tcp = static_cast<TcpLayer*>(packet.getLayerOfType(TCP))) {
    srcPort = std::to_string(tcp->getSrcPort());
    dstPort = std::to_string(tcp->getDstPort());
  }
  return src + ":" + srcPort + "->" + dst + ":" + dstPort;
}

}  // namespace quarlin::net
