/*
 * Renders at most kHexDumpMaxBytes of the data as lines, each with an offset, sixteen hex cells
 * and a column of printable characters. When the data was cut, a trailer follows that gives the
 * full size. append_hex writes both the offsets and that size. The output is reserved once, from
 * the number of lines.
 */
#include "http/hex_dump.h"

#include <algorithm>
#include <cstdint>

namespace quarlin {

namespace {
constexpr char kDigits[] = "0123456789abcdef";
constexpr size_t kBytesPerLine = 16;
// Offset (8) + 2 spaces + 16 cells of 3 + 1 space + 16 chars + line feed.
constexpr size_t kLineChars = 8 + 2 + kBytesPerLine * 3 + 1 + kBytesPerLine + 1;

// Digits go into buf lowest first, are padded with '0' up to minDigits, then are copied out
// reversed: value 0x1a0 with minDigits 8 gives "000001a0". The do-while makes zero print as "0".
void append_hex(std::string& out, uint64_t value, int minDigits) {
  char buf[16];
  int n = 0;
  do {
    buf[n++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0 && n < 16);
  while (n < minDigits) buf[n++] = '0';
  while (n > 0) out.push_back(buf[--n]);
}
}  // namespace

std::string hex_dump(std::string_view data) {
  const size_t size = data.size();
  const size_t n = std::min(size, kHexDumpMaxBytes);
  std::string out;
  // With kLineChars = 76, 20 bytes need 2 lines, so 1 + 152 + 48 bytes are reserved.
  out.reserve(1 + (n + kBytesPerLine - 1) / kBytesPerLine * kLineChars + 48);
  out.push_back('\n');
  for (size_t offset = 0; offset < n; offset += kBytesPerLine) {
    append_hex(out, offset, 8);
    out.append("  ");
    for (size_t i = 0; i < kBytesPerLine; ++i) {
      if (offset + i < n) {
        const auto byte = static_cast<uint8_t>(data[offset + i]);
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 0xF]);
        out.push_back(' ');
      } else {
        // Blank cells on a short last line keep its character column under those of the full
        // lines.
        out.append("   ");
      }
    }
    out.push_back(' ');
    // Unlike the hex cells, the character column stops at the data and is not padded.
    for (size_t i = 0; i < kBytesPerLine && offset + i < n; ++i) {
      const auto byte = static_cast<uint8_t>(data[offset + i]);
      out.push_back(byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte) : '.');
    }
    out.push_back('\n');
  }
  // Uses size, not n, so the total counts every byte: 4096 bytes of data end with "1000>".
  if (size > kHexDumpMaxBytes) {
    out.append("<THERE IS MORE DATA, TOTAL: ");
    append_hex(out, size, 1);
    out.push_back('>');
  }
  return out;
}

}  // namespace quarlin
