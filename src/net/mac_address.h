// MacAddress: a 6-byte Ethernet address as a value.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace quarlin::net {

class MacAddress {
 public:
  MacAddress() = default;
  // REQUIRES: `bytes` points to 6 readable bytes.
  explicit MacAddress(const uint8_t* bytes) { std::memcpy(m_Bytes.data(), bytes, 6); }
  MacAddress(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5) : m_Bytes{b0, b1, b2, b3, b4, b5} {}
  // "aa:bb:cc:dd:ee:ff" (either case); throws std::invalid_argument otherwise.
  explicit MacAddress(const std::string& text);

  const uint8_t* getRawData() const { return m_Bytes.data(); }
  void copyTo(uint8_t* arr) const { std::memcpy(arr, m_Bytes.data(), 6); }
  // Lower-case "aa:bb:cc:dd:ee:ff".
  std::string toString() const;

  bool operator==(const MacAddress& rhs) const { return m_Bytes == rhs.m_Bytes; }
  bool operator!=(const MacAddress& rhs) const { return !(*this == rhs); }

  static const MacAddress Zero;

 private:
  std::array<uint8_t, 6> m_Bytes{};
};

}  // namespace quarlin::net
