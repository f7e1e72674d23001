// IPv4Address, IPv6Address and IPAddress: IP addresses as values.
//
// Addresses are kept in network byte order. The string constructors throw
// std::invalid_argument on a text that is not an address (callers that must
// not throw use the noexcept `fromString` forms); nothing else throws.
// All three types are small, trivially copyable values with no thread rules
// beyond those of a plain value.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

namespace quarlin::net {

class IPv4Network;
class IPv6Network;

class IPv4Address {
 public:
  // 0.0.0.0
  IPv4Address() = default;
  // `addrAsInt` in network byte order (as in a packet's header).
  IPv4Address(uint32_t addrAsInt) { std::memcpy(m_Bytes.data(), &addrAsInt, 4); }  // NOLINT: implicit like the header field
  // REQUIRES: `bytes` points to 4 readable bytes, network order.
  explicit IPv4Address(const uint8_t bytes[4]) { std::memcpy(m_Bytes.data(), bytes, 4); }
  explicit IPv4Address(const std::array<uint8_t, 4>& bytes) : m_Bytes(bytes) {}
  // Dotted decimal "a.b.c.d"; throws std::invalid_argument otherwise.
  explicit IPv4Address(const std::string& addrAsString);
  explicit IPv4Address(const char* addrAsString) : IPv4Address(std::string(addrAsString)) {}

  // False when `text` is not dotted decimal; `out` is then unchanged.
  static bool fromString(const std::string& text, IPv4Address& out) noexcept;
  static bool isValidIPv4Address(const std::string& text) noexcept;

  // Network byte order.
  uint32_t toInt() const {
    uint32_t v;
    std::memcpy(&v, m_Bytes.data(), 4);
    return v;
  }
  const uint8_t* toBytes() const { return m_Bytes.data(); }
  const std::array<uint8_t, 4>& toByteArray() const { return m_Bytes; }
  std::string toString() const;
  bool isMulticast() const { return m_Bytes[0] >= 224 && m_Bytes[0] <= 239; }
  bool isUnspecified() const { return toInt() == 0; }
  bool matchNetwork(const IPv4Network& network) const;

  bool operator==(const IPv4Address& rhs) const { return m_Bytes == rhs.m_Bytes; }
  bool operator!=(const IPv4Address& rhs) const { return !(*this == rhs); }
  // Orders by the address read as a big-endian number.
  bool operator<(const IPv4Address& rhs) const { return m_Bytes < rhs.m_Bytes; }

  static const IPv4Address Zero;
  static const IPv4Address MulticastRangeLowerBound;
  static const IPv4Address MulticastRangeUpperBound;

 private:
  std::array<uint8_t, 4> m_Bytes{};
};

class IPv6Address {
 public:
  // ::
  IPv6Address() = default;
  // REQUIRES: `bytes` points to 16 readable bytes, network order.
  explicit IPv6Address(const uint8_t bytes[16]) { std::memcpy(m_Bytes.data(), bytes, 16); }
  explicit IPv6Address(const std::array<uint8_t, 16>& bytes) : m_Bytes(bytes) {}
  // Any form inet_pton accepts (RFC 4291 text, no brackets, no zone);
  // throws std::invalid_argument otherwise.
  explicit IPv6Address(const std::string& addrAsString);
  explicit IPv6Address(const char* addrAsString) : IPv6Address(std::string(addrAsString)) {}

  static bool fromString(const std::string& text, IPv6Address& out) noexcept;
  static bool isValidIPv6Address(const std::string& text) noexcept;

  const uint8_t* toBytes() const { return m_Bytes.data(); }
  const std::array<uint8_t, 16>& toByteArray() const { return m_Bytes; }
  void copyTo(uint8_t* arr) const { std::memcpy(arr, m_Bytes.data(), 16); }
  // RFC 5952 form, lower case, without brackets ("fe80::1").
  std::string toString() const;
  bool isMulticast() const { return m_Bytes[0] == 0xFF; }
  bool isUnspecified() const { return *this == Zero; }
  bool matchNetwork(const IPv6Network& network) const;

  bool operator==(const IPv6Address& rhs) const { return m_Bytes == rhs.m_Bytes; }
  bool operator!=(const IPv6Address& rhs) const { return !(*this == rhs); }
  bool operator<(const IPv6Address& rhs) const { return m_Bytes < rhs.m_Bytes; }

  static const IPv6Address Zero;

 private:
  std::array<uint8_t, 16> m_Bytes{};
};

// Either an IPv4 or an IPv6 address. Default: the IPv4 address 0.0.0.0.
class IPAddress {
 public:
  enum AddressType : uint8_t { IPv4AddressType, IPv6AddressType };

  IPAddress() = default;
  IPAddress(const IPv4Address& addr) : m_Type(IPv4AddressType), m_IPv4(addr) {}  // NOLINT
  IPAddress(const IPv6Address& addr) : m_Type(IPv6AddressType), m_IPv6(addr) {}  // NOLINT
  // IPv4 text first, then IPv6; throws std::invalid_argument when neither.
  explicit IPAddress(const std::string& addrAsString);
  explicit IPAddress(const char* addrAsString) : IPAddress(std::string(addrAsString)) {}

  static bool fromString(const std::string& text, IPAddress& out) noexcept;

  AddressType getType() const { return m_Type; }
  bool isIPv4() const { return m_Type == IPv4AddressType; }
  bool isIPv6() const { return m_Type == IPv6AddressType; }
  // REQUIRES: isIPv4() (resp. isIPv6()); otherwise the zero address.
  const IPv4Address& getIPv4() const { return m_IPv4; }
  const IPv6Address& getIPv6() const { return m_IPv6; }
  std::string toString() const { return isIPv4() ? m_IPv4.toString() : m_IPv6.toString(); }
  bool isMulticast() const { return isIPv4() ? m_IPv4.isMulticast() : m_IPv6.isMulticast(); }

  bool operator==(const IPAddress& rhs) const;
  bool operator!=(const IPAddress& rhs) const { return !(*this == rhs); }
  // Every IPv4 address orders before every IPv6 address.
  bool operator<(const IPAddress& rhs) const;

 private:
  AddressType m_Type = IPv4AddressType;
  IPv4Address m_IPv4;
  IPv6Address m_IPv6;
};

std::ostream& operator<<(std::ostream& os, const IPv4Address& addr);
std::ostream& operator<<(std::ostream& os, const IPv6Address& addr);
std::ostream& operator<<(std::ostream& os, const IPAddress& addr);

}  // namespace quarlin::net
