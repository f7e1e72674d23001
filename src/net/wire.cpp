#include "net/wire.h"

namespace quarlin::net::wire {

uint32_t checksum_add(uint32_t sum, const uint8_t* data, size_t len) {
  // Fold as we go so that no length can overflow the 32-bit sum.
  size_t i = 0;
  for (; i + 1 < len; i += 2) {
    sum += load_be16(data + i);
    if (sum & 0x80000000u) sum = (sum & 0xFFFF) + (sum >> 16);
  }
  if (i < len) sum += static_cast<uint32_t>(data[i]) << 8;
  return sum;
}

uint16_t checksum_fold(uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum & 0xFFFF);
}

uint16_t internet_checksum(const uint8_t* data, size_t len) { return checksum_fold(checksum_add(0, data, len)); }

}  // namespace quarlin::net::wire
