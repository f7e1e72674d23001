/*
 * Parses and prints the colon-separated hex text form of a 6-byte MacAddress; Zero is a
 * default-constructed, all-zero address.
 */
#include "net/mac_address.h"

#include <cstdio>
#include <stdexcept>

namespace quarlin::net {

const MacAddress MacAddress::Zero;

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Exactly 17 characters: byte i takes its hex digits at i*3 and i*3+1, with ':' at i*3+2 for the
// first five bytes; "0A:..." gives first byte 0*16+10 = 10.
MacAddress::MacAddress(const std::string& text) {
  if (text.size() != 17) throw std::invalid_argument("Not a valid MAC address: " + text);
  for (size_t i = 0; i < 6; ++i) {
    int hi = hex_value(text[i * 3]);
    int lo = hex_value(text[i * 3 + 1]);
    if (hi < 0 || lo < 0 || (i < 5 && text[i * 3 + 2] != ':')) throw std::invalid_argument("Not a valid MAC address: " + text);
    m_Bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
}

std::string MacAddress::toString() const {
  char buf[18];
  std::snprintf(buf, sizeof(buf), "%02x:%02x:%02x:%02x:%02x:%02x", m_Bytes[0], m_Bytes[1], m_Bytes[2], m_Bytes[3],
                m_Bytes[4], m_Bytes[5]);
  return buf;
}

}  // namespace quarlin::net
