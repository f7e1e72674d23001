// End points of a packet: the TCP ports and IP address texts that name the
// two sides of its connection.
//
// Thread rules: pure functions over a packet the caller owns.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "net/packet.h"

namespace quarlin {

// The source and destination ports of the packet's last TCP layer, in host
// order, as one value: source port in the low 16 bits, destination port in
// the high 16 bits. 0 when the packet has no TCP layer.
uint32_t tcp_ports(const net::Packet& packet);

// The source and destination address texts (IPv4 dotted or IPv6 text form)
// of the packet's first IP layer; both empty when it has none.
std::pair<std::string, std::string> ip_addresses(const net::Packet& packet);

}  // namespace quarlin
