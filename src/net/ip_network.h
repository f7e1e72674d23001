// IPv4Network, IPv6Network and IPNetwork: address ranges written as
// address/prefix-length or address/netmask.
//
// Texts: "10.0.0.0/8", "192.168.1.0/255.255.255.0", "fd00::/8",
// "fd00::/ff00::". A bare address without '/' is not a network. The host bits
// of the address are cleared ("10.1.2.3/8" is 10.0.0.0/8). A netmask must be
// contiguous ones followed by zeros. The string constructors throw
// std::invalid_argument on a bad text; the noexcept `fromString` forms do not.
// Networks are plain values.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "net/ip_address.h"

namespace quarlin::net {

class IPv4Network {
 public:
  // REQUIRES nothing; throws std::invalid_argument when prefixLen > 32.
  IPv4Network(const IPv4Address& address, uint8_t prefixLen);
  // Throws std::invalid_argument when `netmask` is not a contiguous IPv4 mask.
  IPv4Network(const IPv4Address& address, const std::string& netmask);
  // "address/prefix" or "address/netmask"; throws std::invalid_argument.
  explicit IPv4Network(const std::string& addressAndNetmask);
  // A single-address network (/32).
  explicit IPv4Network(const IPv4Address& address) : IPv4Network(address, 32) {}

  static bool fromString(const std::string& text, IPv4Network& out) noexcept;

  uint8_t getPrefixLen() const { return m_PrefixLen; }
  // Dotted decimal mask ("255.0.0.0").
  std::string getNetmask() const;
  IPv4Address getNetworkPrefix() const { return m_Prefix; }
  IPv4Address getLowestAddress() const;   // the prefix itself (no host-part games)
  IPv4Address getHighestAddress() const;
  uint64_t getTotalAddressCount() const { return uint64_t{1} << (32 - m_PrefixLen); }
  bool includes(const IPv4Address& address) const;
  // True when every address of `network` lies in this network.
  bool includes(const IPv4Network& network) const;
  // "10.0.0.0/8"
  std::string toString() const;

  bool operator==(const IPv4Network& rhs) const {
    return m_Prefix == rhs.m_Prefix && m_PrefixLen == rhs.m_PrefixLen;
  }
  bool operator!=(const IPv4Network& rhs) const { return !(*this == rhs); }

 private:
  IPv4Network() = default;
  IPv4Address m_Prefix;
  uint8_t m_PrefixLen = 32;
};

class IPv6Network {
 public:
  // Throws std::invalid_argument when prefixLen > 128.
  IPv6Network(const IPv6Address& address, uint8_t prefixLen);
  // Throws std::invalid_argument when `netmask` is not a contiguous IPv6 mask.
  IPv6Network(const IPv6Address& address, const std::string& netmask);
  explicit IPv6Network(const std::string& addressAndNetmask);
  explicit IPv6Network(const IPv6Address& address) : IPv6Network(address, 128) {}

  static bool fromString(const std::string& text, IPv6Network& out) noexcept;

  uint8_t getPrefixLen() const { return m_PrefixLen; }
  // The mask as an IPv6 address text ("ff00::").
  std::string getNetmask() const;
  IPv6Address getNetworkPrefix() const { return m_Prefix; }
  IPv6Address getLowestAddress() const;
  IPv6Address getHighestAddress() const;
  // Saturates at UINT64_MAX for prefixes shorter than /64.
  uint64_t getTotalAddressCount() const;
  bool includes(const IPv6Address& address) const;
  bool includes(const IPv6Network& network) const;
  // "fd00::/8"
  std::string toString() const;

  bool operator==(const IPv6Network& rhs) const {
    return m_Prefix == rhs.m_Prefix && m_PrefixLen == rhs.m_PrefixLen;
  }
  bool operator!=(const IPv6Network& rhs) const { return !(*this == rhs); }

 private:
  IPv6Network() = default;
  IPv6Address m_Prefix;
  uint8_t m_PrefixLen = 128;
};

// Either an IPv4 or an IPv6 network.
class IPNetwork {
 public:
  IPNetwork(const IPv4Network& network) : m_IsIPv4(true), m_IPv4(network) {}  // NOLINT
  IPNetwork(const IPv6Network& network) : m_IsIPv4(false), m_IPv6(network) {}  // NOLINT
  // Tries an IPv4 network first, then an IPv6 network; throws
  // std::invalid_argument when neither parses (a bare address included).
  explicit IPNetwork(const std::string& addressAndNetmask);
  // Throws std::invalid_argument when prefixLen is too long for the family.
  IPNetwork(const IPAddress& address, uint8_t prefixLen);

  static bool fromString(const std::string& text, IPNetwork& out) noexcept;

  bool isIPv4Network() const { return m_IsIPv4; }
  bool isIPv6Network() const { return !m_IsIPv4; }
  // REQUIRES: isIPv4Network() (resp. isIPv6Network()).
  const IPv4Network& getIPv4Network() const { return m_IPv4; }
  const IPv6Network& getIPv6Network() const { return m_IPv6; }

  uint8_t getPrefixLen() const { return m_IsIPv4 ? m_IPv4.getPrefixLen() : m_IPv6.getPrefixLen(); }
  std::string getNetmask() const { return m_IsIPv4 ? m_IPv4.getNetmask() : m_IPv6.getNetmask(); }
  IPAddress getNetworkPrefix() const;
  IPAddress getLowestAddress() const;
  IPAddress getHighestAddress() const;
  uint64_t getTotalAddressCount() const;
  // False across families.
  bool includes(const IPAddress& address) const;
  bool includes(const IPNetwork& network) const;
  // "prefix/length"
  std::string toString() const { return m_IsIPv4 ? m_IPv4.toString() : m_IPv6.toString(); }

  bool operator==(const IPNetwork& rhs) const;
  bool operator!=(const IPNetwork& rhs) const { return !(*this == rhs); }

 private:
  bool m_IsIPv4 = true;
  IPv4Network m_IPv4{IPv4Address(), 32};
  IPv6Network m_IPv6{IPv6Address(), 128};
};

std::ostream& operator<<(std::ostream& os, const IPv4Network& network);
std::ostream& operator<<(std::ostream& os, const IPv6Network& network);
std::ostream& operator<<(std::ostream& os, const IPNetwork& network);

}  // namespace quarlin::net
