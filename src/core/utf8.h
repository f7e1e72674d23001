// Well-formed UTF-8 (RFC 3629) at the byte level: continuation bytes
// 10xxxxxx, no overlong form, no surrogate, nothing above U+10FFFF.
//
// Inline for the byte loops of the body text test, the record writer and
// the OTLP encoder. Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarlin {

// 1 below 0x80, 2 for 0xC0..0xDF, 3 for 0xE0..0xEF, 4 for 0xF0..0xF7, else 0.
inline int utf8_sequence_length(uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC0 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  return 0;
}

// True when the `length` bytes at p are one well-formed sequence; false when
// fewer than `length` bytes remain. Reads only p[0, min(length, remaining)).
// REQUIRES: 2 <= length <= 4.
inline bool valid_utf8_sequence(const uint8_t* p, size_t remaining, int length) {
  if (remaining < static_cast<size_t>(length)) return false;
  for (int k = 1; k < length; ++k) {
    if ((p[k] & 0xC0) != 0x80) return false;
  }
  uint32_t cp;
  switch (length) {
    case 2:
      cp = (uint32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
      return cp > 0x7F;
    case 3:
      cp = (uint32_t(p[0] & 0x0F) << 12) | (uint32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
      return cp > 0x7FF && (cp < 0xD800 || cp > 0xDFFF);
    default:
      cp = (uint32_t(p[0] & 0x07) << 18) | (uint32_t(p[1] & 0x3F) << 12) |
           (uint32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
      return cp >= 0x10000 && cp <= 0x10FFFF;
  }
}

}  // namespace quarlin
