/*
 * Finds bytes in a buffer, formats a layer's first line for display, and parses a saturating int,
 * using three independent functions that share no state.
 */
#include "http/http_text.h"

#include <climits>
#include <cstring>

namespace quarlin::net {

size_t find_bytes(const char* data, size_t dataLen, size_t from, const char* needle, size_t needleLen) {
  // Returns kNotFound for null data, a start past the end, an empty needle, or fewer bytes left
  // than the needle, so memmem always gets a valid range.
  if (data == nullptr || from > dataLen || needleLen == 0 || dataLen - from < needleLen) return kNotFound;
  const void* hit = memmem(data + from, dataLen - from, needle, needleLen);
  if (hit == nullptr) return kNotFound;
  return static_cast<size_t>(static_cast<const char*>(hit) - data);
}

std::string first_line_text(const char* prefix, const uint8_t* data, size_t dataLen, int firstLineSize) {
  constexpr int kMaxShown = 120;
  constexpr int kCutShown = 117;
  std::string result(prefix);
  // firstLineSize counts the two-byte line end, so 5 leaves 3 bytes of text.
  const int size = firstLineSize - 2;
  if (size <= 0 || data == nullptr) return result + "CORRUPT DATA";
  size_t take = static_cast<size_t>(size > kMaxShown ? kCutShown : size);
  if (take > dataLen) take = dataLen;
  const char* text = reinterpret_cast<const char*>(data);
  result.append(text, strnlen(text, take));
  if (size > kMaxShown) result += "...";
  return result;
}

int atoi_saturated(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  long long value = 0;
  for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Clamping at INT_MAX + 1 keeps long digit runs from overflowing and lets "-2147483648" map
    // exactly to INT_MIN.
    if (value > static_cast<long long>(INT_MAX) + 1) {
      value = static_cast<long long>(INT_MAX) + 1;
    }
  }
  if (negative) return value >= static_cast<long long>(INT_MAX) + 1 ? INT_MIN : static_cast<int>(-value);
  return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

}  // namespace quarlin::net
