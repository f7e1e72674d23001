/*
 * Parses, builds and queries IPv4 and IPv6 networks, each held as a masked prefix address plus a
 * prefix length. Each public constructor ends in the (address, prefixLen) form, which clears the
 * host bits with apply_mask, so equality, includes and getLowestAddress can use m_Prefix directly.
 * Text forms split on the first '/', then read the rest as a decimal length or, failing that, as a
 * mask that mask_to_prefix_len turns into a length. IPNetwork holds one network of each family
 * plus a flag, and forwards every query to the one the flag selects.
 */
#include "net/ip_network.h"

#include <limits>
#include <stdexcept>

namespace quarlin::net {
namespace {

// Decimal prefix length with no sign, no spaces, at most 3 digits.
bool parse_prefix_len(const std::string& text, unsigned maxLen, uint8_t& out) {
  // Three digits are enough for 128 and keep v far from overflow. Leading zeros pass, so "08"
  // reads as 8.
  if (text.empty() || text.size() > 3) return false;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  // For IPv4, "33" fails here, so the caller then tries it as a mask, which also fails.
  if (v > maxLen) return false;
  out = static_cast<uint8_t>(v);
  return true;
}

// Prefix length of a mask of `n` bytes, or -1 when the ones are not contiguous.
int mask_to_prefix_len(const uint8_t* mask, size_t n) {
  int len = 0;
  bool zeroSeen = false;
  for (size_t i = 0; i < n; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      bool one = (mask[i] >> bit) & 1;
      if (one && zeroSeen) return -1;
      if (one) ++len; else zeroSeen = true;
    }
  }
  return len;
}

template <size_t N>
std::array<uint8_t, N> mask_bytes(uint8_t prefixLen) {
  std::array<uint8_t, N> m{};
  for (size_t i = 0; i < N; ++i) {
    // bits is how many mask ones fall in byte i. For prefixLen 20 and N 4, byte 0 gets 20 (0xFF),
    // byte 1 gets 12 (0xFF), byte 2 gets 4 (0xFF << 4 cut to 0xF0) and byte 3 gets -4 (0), giving
    // 255.255.240.0.
    int bits = static_cast<int>(prefixLen) - static_cast<int>(i * 8);
    m[i] = bits >= 8 ? 0xFF : bits <= 0 ? 0 : static_cast<uint8_t>(0xFF << (8 - bits));
  }
  return m;
}

template <size_t N>
std::array<uint8_t, N> apply_mask(const std::array<uint8_t, N>& addr, uint8_t prefixLen, bool highest) {
  std::array<uint8_t, N> m = mask_bytes<N>(prefixLen);
  std::array<uint8_t, N> r{};
  for (size_t i = 0; i < N; ++i) r[i] = highest ? (addr[i] | static_cast<uint8_t>(~m[i])) : (addr[i] & m[i]);
  return r;
}

bool split_network_text(const std::string& text, std::string& addr, std::string& rest) {
  // Only the first '/' splits. A text without one, such as a bare address, is refused.
  size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  addr = text.substr(0, slash);
  rest = text.substr(slash + 1);
  return true;
}

}  // namespace

IPv4Network::IPv4Network(const IPv4Address& address, uint8_t prefixLen) {
  if (prefixLen > 32) throw std::invalid_argument("prefixLen must be an integer between 0 and 32");
  m_PrefixLen = prefixLen;
  // The stored prefix has its host bits cleared here, and includes and operator== rely on that.
  m_Prefix = IPv4Address(apply_mask<4>(address.toByteArray(), prefixLen, false));
}

IPv4Network::IPv4Network(const IPv4Address& address, const std::string& netmask) {
  IPv4Address mask;
  int len = -1;
  // A mask that does not parse and a mask with a gap both leave len at -1 and reach the same
  // throw.
  if (IPv4Address::fromString(netmask, mask)) len = mask_to_prefix_len(mask.toBytes(), 4);
  if (len < 0) throw std::invalid_argument("Netmask is not valid IPv4 format: " + netmask);
  *this = IPv4Network(address, static_cast<uint8_t>(len));
}

bool IPv4Network::fromString(const std::string& text, IPv4Network& out) noexcept {
  std::string a, rest;
  IPv4Address addr;
  if (!split_network_text(text, a, rest) || !IPv4Address::fromString(a, addr)) return false;
  uint8_t len = 0;
  if (!parse_prefix_len(rest, 32, len)) {
    IPv4Address mask;
    if (!IPv4Address::fromString(rest, mask)) return false;
    int l = mask_to_prefix_len(mask.toBytes(), 4);
    if (l < 0) return false;
    len = static_cast<uint8_t>(l);
  }
  // Both paths keep len at or below 32, so the range check in this constructor does not throw.
  out = IPv4Network(addr, len);
  return true;
}

IPv4Network::IPv4Network(const std::string& addressAndNetmask) {
  // fromString assigns to *this only on success; otherwise the constructor throws.
  if (!fromString(addressAndNetmask, *this))
    throw std::invalid_argument("Not a valid IPv4 network: " + addressAndNetmask);
}

std::string IPv4Network::getNetmask() const { return IPv4Address(mask_bytes<4>(m_PrefixLen)).toString(); }
IPv4Address IPv4Network::getLowestAddress() const { return m_Prefix; }
IPv4Address IPv4Network::getHighestAddress() const {
  return IPv4Address(apply_mask<4>(m_Prefix.toByteArray(), m_PrefixLen, true));
}

bool IPv4Network::includes(const IPv4Address& address) const {
  // An address is inside when masking it to this length reproduces the stored prefix.
  return apply_mask<4>(address.toByteArray(), m_PrefixLen, false) == m_Prefix.toByteArray();
}

bool IPv4Network::includes(const IPv4Network& network) const {
  return network.m_PrefixLen >= m_PrefixLen && includes(network.m_Prefix);
}

std::string IPv4Network::toString() const { return m_Prefix.toString() + "/" + std::to_string(m_PrefixLen); }

// Mirrors the IPv4 form, with 16 bytes and a limit of 128.
IPv6Network::IPv6Network(const IPv6Address& address, uint8_t prefixLen) {
  if (prefixLen > 128) throw std::invalid_argument("prefixLen must be an integer between 0 and 128");
  m_PrefixLen = prefixLen;
  m_Prefix = IPv6Address(apply_mask<16>(address.toByteArray(), prefixLen, false));
}

IPv6Network::IPv6Network(const IPv6Address& address, const std::string& netmask) {
  IPv6Address mask;
  int len = -1;
  if (IPv6Address::fromString(netmask, mask)) len = mask_to_prefix_len(mask.toBytes(), 16);
  if (len < 0) throw std::invalid_argument("Netmask is not valid IPv6 format: " + netmask);
  *this = IPv6Network(address, static_cast<uint8_t>(len));
}

bool IPv6Network::fromString(const std::string& text, IPv6Network& out) noexcept {
  std::string a, rest;
  IPv6Address addr;
  if (!split_network_text(text, a, rest) || !IPv6Address::fromString(a, addr)) return false;
  uint8_t len = 0;
  if (!parse_prefix_len(rest, 128, len)) {
    IPv6Address mask;
    if (!IPv6Address::fromString(rest, mask)) return false;
    int l = mask_to_prefix_len(mask.toBytes(), 16);
    if (l < 0) return false;
    len = static_cast<uint8_t>(l);
  }
  out = IPv6Network(addr, len);
  return true;
}

IPv6Network::IPv6Network(const std::string& addressAndNetmask) {
  if (!fromString(addressAndNetmask, *this))
    throw std::invalid_argument("Not a valid IPv6 network: " + addressAndNetmask);
}

std::string IPv6Network::getNetmask() const { return IPv6Address(mask_bytes<16>(m_PrefixLen)).toString(); }
IPv6Address IPv6Network::getLowestAddress() const { return m_Prefix; }
IPv6Address IPv6Network::getHighestAddress() const {
  return IPv6Address(apply_mask<16>(m_Prefix.toByteArray(), m_PrefixLen, true));
}

uint64_t IPv6Network::getTotalAddressCount() const {
  // 2^64 does not fit in uint64_t, so /64 and every shorter prefix saturate. /120 gives 1 << 8 =
  // 256, and /128 gives 1.
  if (m_PrefixLen <= 64) return std::numeric_limits<uint64_t>::max();
  return uint64_t{1} << (128 - m_PrefixLen);
}

bool IPv6Network::includes(const IPv6Address& address) const {
  return apply_mask<16>(address.toByteArray(), m_PrefixLen, false) == m_Prefix.toByteArray();
}

bool IPv6Network::includes(const IPv6Network& network) const {
  return network.m_PrefixLen >= m_PrefixLen && includes(network.m_Prefix);
}

std::string IPv6Network::toString() const { return m_Prefix.toString() + "/" + std::to_string(m_PrefixLen); }

bool IPNetwork::fromString(const std::string& text, IPNetwork& out) noexcept {
  // The default constructors are private, so placeholders are built to receive the result. IPv4 is
  // tried first.
  IPv4Network v4(IPv4Address(), 32);
  if (IPv4Network::fromString(text, v4)) {
    out = IPNetwork(v4);
    return true;
  }
  IPv6Network v6(IPv6Address(), 128);
  if (IPv6Network::fromString(text, v6)) {
    out = IPNetwork(v6);
    return true;
  }
  return false;
}

IPNetwork::IPNetwork(const std::string& addressAndNetmask) {
  if (!fromString(addressAndNetmask, *this))
    throw std::invalid_argument("Not a valid IP network: " + addressAndNetmask);
}

IPNetwork::IPNetwork(const IPAddress& address, uint8_t prefixLen) {
  // The family follows the address. The inner constructor throws when prefixLen is over 32 or 128,
  // and the other member keeps its default.
  if (address.isIPv4()) {
    m_IsIPv4 = true;
    m_IPv4 = IPv4Network(address.getIPv4(), prefixLen);
  } else {
    m_IsIPv4 = false;
    m_IPv6 = IPv6Network(address.getIPv6(), prefixLen);
  }
}

IPAddress IPNetwork::getNetworkPrefix() const {
  return m_IsIPv4 ? IPAddress(m_IPv4.getNetworkPrefix()) : IPAddress(m_IPv6.getNetworkPrefix());
}
IPAddress IPNetwork::getLowestAddress() const {
  return m_IsIPv4 ? IPAddress(m_IPv4.getLowestAddress()) : IPAddress(m_IPv6.getLowestAddress());
}
IPAddress IPNetwork::getHighestAddress() const {
  return m_IsIPv4 ? IPAddress(m_IPv4.getHighestAddress()) : IPAddress(m_IPv6.getHighestAddress());
}
uint64_t IPNetwork::getTotalAddressCount() const {
  return m_IsIPv4 ? m_IPv4.getTotalAddressCount() : m_IPv6.getTotalAddressCount();
}

bool IPNetwork::includes(const IPAddress& address) const {
  // An address of the other family never matches.
  if (address.isIPv4() != m_IsIPv4) return false;
  return m_IsIPv4 ? m_IPv4.includes(address.getIPv4()) : m_IPv6.includes(address.getIPv6());
}

bool IPNetwork::includes(const IPNetwork& network) const {
  if (network.m_IsIPv4 != m_IsIPv4) return false;
  return m_IsIPv4 ? m_IPv4.includes(network.m_IPv4) : m_IPv6.includes(network.m_IPv6);
}

bool IPNetwork::operator==(const IPNetwork& rhs) const {
  // Networks of different families are never equal, whatever the unused member holds.
  if (m_IsIPv4 != rhs.m_IsIPv4) return false;
  return m_IsIPv4 ? m_IPv4 == rhs.m_IPv4 : m_IPv6 == rhs.m_IPv6;
}

std::ostream& operator<<(std::ostream& os, const IPv4Network& network) { return os << network.toString(); }
std::ostream& operator<<(std::ostream& os, const IPv6Network& network) { return os << network.toString(); }
std::ostream& operator<<(std::ostream& os, const IPNetwork& network) { return os << network.toString(); }

}  // namespace quarlin::net
