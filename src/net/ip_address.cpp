/*
 * Parses and prints IP addresses through inet_pton and inet_ntop, keeping the bytes in the network
 * order those calls give and take. The throwing string constructors all rest on the noexcept
 * fromString forms, and IPAddress tries IPv4 before IPv6.
 */
#include "net/ip_address.h"

#include <arpa/inet.h>

#include <stdexcept>

#include "net/ip_network.h"

namespace quarlin::net {

const IPv4Address IPv4Address::Zero;
const IPv4Address IPv4Address::MulticastRangeLowerBound(std::array<uint8_t, 4>{224, 0, 0, 0});
const IPv4Address IPv4Address::MulticastRangeUpperBound(std::array<uint8_t, 4>{239, 255, 255, 255});
const IPv6Address IPv6Address::Zero;

bool IPv4Address::fromString(const std::string& text, IPv4Address& out) noexcept {
  // inet_pton accepts exactly the dotted-quad form (no octal, no short forms).
  in_addr a{};
  if (text.size() > 15 || inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  // s_addr is already in network order, which is what the uint32_t constructor expects.
  out = IPv4Address(static_cast<uint32_t>(a.s_addr));
  return true;
}

bool IPv4Address::isValidIPv4Address(const std::string& text) noexcept {
  IPv4Address a;
  return fromString(text, a);
}

IPv4Address::IPv4Address(const std::string& addrAsString) {
  if (!fromString(addrAsString, *this)) throw std::invalid_argument("Not a valid IPv4 address: " + addrAsString);
}

std::string IPv4Address::toString() const {
  char buf[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, m_Bytes.data(), buf, sizeof(buf));
  return buf;
}

bool IPv4Address::matchNetwork(const IPv4Network& network) const { return network.includes(*this); }

bool IPv6Address::fromString(const std::string& text, IPv6Address& out) noexcept {
  in6_addr a{};
  // INET6_ADDRSTRLEN counts the terminating NUL, so text of that length or more cannot be an
  // address.
  if (text.size() >= INET6_ADDRSTRLEN || inet_pton(AF_INET6, text.c_str(), &a) != 1) return false;
  out = IPv6Address(a.s6_addr);
  return true;
}

bool IPv6Address::isValidIPv6Address(const std::string& text) noexcept {
  IPv6Address a;
  return fromString(text, a);
}

IPv6Address::IPv6Address(const std::string& addrAsString) {
  if (!fromString(addrAsString, *this)) throw std::invalid_argument("Not a valid IPv6 address: " + addrAsString);
}

std::string IPv6Address::toString() const {
  char buf[INET6_ADDRSTRLEN];
  inet_ntop(AF_INET6, m_Bytes.data(), buf, sizeof(buf));
  return buf;
}

bool IPv6Address::matchNetwork(const IPv6Network& network) const { return network.includes(*this); }

bool IPAddress::fromString(const std::string& text, IPAddress& out) noexcept {
  IPv4Address v4;
  // Dotted-quad text never parses as IPv6, so trying IPv4 first only saves a second parse. out is
  // left as it was when both parses fail.
  if (IPv4Address::fromString(text, v4)) {
    out = IPAddress(v4);
    return true;
  }
  IPv6Address v6;
  if (IPv6Address::fromString(text, v6)) {
    out = IPAddress(v6);
    return true;
  }
  return false;
}

IPAddress::IPAddress(const std::string& addrAsString) {
  if (!fromString(addrAsString, *this)) throw std::invalid_argument("Not a valid IP address: " + addrAsString);
}

bool IPAddress::operator==(const IPAddress& rhs) const {
  if (m_Type != rhs.m_Type) return false;
  return isIPv4() ? m_IPv4 == rhs.m_IPv4 : m_IPv6 == rhs.m_IPv6;
}

bool IPAddress::operator<(const IPAddress& rhs) const {
  // When the types differ, the left side is smaller exactly when it is IPv4, so v4 < v6 is true
  // and v6 < v4 is false.
  if (m_Type != rhs.m_Type) return isIPv4();
  return isIPv4() ? m_IPv4 < rhs.m_IPv4 : m_IPv6 < rhs.m_IPv6;
}

std::ostream& operator<<(std::ostream& os, const IPv4Address& addr) { return os << addr.toString(); }
std::ostream& operator<<(std::ostream& os, const IPv6Address& addr) { return os << addr.toString(); }
std::ostream& operator<<(std::ostream& os, const IPAddress& addr) { return os << addr.toString(); }

}  // namespace quarlin::net
