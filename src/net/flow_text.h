// flow_to_string: a packet's flow as "src:sport->dst:dport".
//
// Addresses come from the first IPv4 layer, replaced by the first IPv6
// layer's when there is one (IPv6 carried in IPv4 shows the inner addresses);
// ports from the first TCP layer in decimal. Missing parts stay empty, so a
// packet without IP and TCP gives ":->:".
#pragma once

#include <string>

namespace quarlin::net {

class Packet;

std::string flow_to_string(const Packet& packet);

}  // namespace quarlin::net
