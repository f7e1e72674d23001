#include "export/body_text.h"

#include <array>

namespace quarlin {

namespace {

// 1 for the ASCII text bytes: TAB, LF, CR and 0x20..0x7E.
constexpr std::array<uint8_t, 128> kAsciiText = [] {
  std::array<uint8_t, 128> t{};
  for (int b = 0x20; b <= 0x7E; ++b) t[b] = 1;
  t[0x09] = t[0x0A] = t[0x0D] = 1;
  return t;
}();

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Same test as is_valid_utf8_at without the vector, for the hot loops.
// REQUIRES: 2 <= length <= 4.
inline bool valid_sequence(const uint8_t* p, size_t remaining, int length) {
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

}  // namespace

int utf8_sequence_length(uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC0 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  return 0;
}

bool is_text_byte(uint8_t b) { return b >= 0x80 || kAsciiText[b] != 0; }

bool is_valid_utf8_at(const std::vector<uint8_t>& bytes, size_t index, int length) {
  if (length < 1 || length > 4) return false;
  // Compare lengths, not sums: index may be anything.
  if (index > bytes.size() || bytes.size() - index < static_cast<size_t>(length)) return false;
  if (length == 1) return true;
  return valid_sequence(bytes.data() + index, bytes.size() - index, length);
}

bool looks_like_text(const std::vector<uint8_t>& body, double threshold) {
  const size_t n = body.size();
  if (n == 0) return true;
  const uint8_t* p = body.data();
  uint64_t text = 0;
  uint64_t valid = 0;
  size_t i = 0;
  while (i < n) {
    const uint8_t b = p[i];
    if (b < 0x80) {
      // A one-byte sequence is always well-formed, control bytes included.
      text += kAsciiText[b];
      ++valid;
      ++i;
      continue;
    }
    ++text;
    const int len = utf8_sequence_length(b);
    if (len != 0 && valid_sequence(p + i, n - i, len)) {
      i += static_cast<size_t>(len);
      valid += static_cast<uint64_t>(len);
    } else {
      ++i;
    }
  }
  const double size = static_cast<double>(n);
  return static_cast<double>(text) / size >= threshold ||
         static_cast<double>(valid) / size >= threshold;
}

std::string sanitize_utf8(const std::vector<uint8_t>& body) {
  std::string out;
  const size_t n = body.size();
  if (n == 0) return out;
  out.reserve(n);
  const uint8_t* p = body.data();
  size_t i = 0;
  while (i < n) {
    // Copy a run of text bytes in one append.
    size_t run = i;
    while (run < n && p[run] < 0x80 && kAsciiText[p[run]] != 0) ++run;
    if (run > i) {
      out.append(reinterpret_cast<const char*>(p + i), run - i);
      i = run;
      if (i == n) break;
    }
    const uint8_t b = p[i];
    if (b >= 0x80) {
      const int len = utf8_sequence_length(b);
      if (len != 0 && valid_sequence(p + i, n - i, len)) {
        out.append(reinterpret_cast<const char*>(p + i), static_cast<size_t>(len));
        i += static_cast<size_t>(len);
        continue;
      }
    }
    out.append(kReplacement, 3);
    ++i;
  }
  return out;
}

std::pair<bool, std::string> text_if_looks_like_text(const std::vector<uint8_t>& body,
                                                     double threshold) {
  if (!looks_like_text(body, threshold)) return {false, std::string()};
  return {true, sanitize_utf8(body)};
}

}  // namespace quarlin
