#include "export/body_text.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "export/utf8_blocks.h"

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

// True when all 8 bytes at p are printable ASCII (0x20..0x7E): the common
// case of text bodies, taken 8 bytes at a time.
inline bool all_printable8(const uint8_t* p) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  uint64_t x;
  std::memcpy(&x, p, sizeof x);
  if ((x & kHighs) != 0) return false;
  // With every byte below 0x80 these tests have no false answers.
  const uint64_t below20 = (x - kOnes * 0x20) & ~x & kHighs;
  const uint64_t y = x ^ (kOnes * 0x7F);
  const uint64_t isDel = (y - kOnes) & ~y & kHighs;
  return (below20 | isDel) == 0;
}

#if defined(__SSE2__)
// Bits set in a 16-bit mask, without relying on a POPCNT instruction.
inline unsigned popcount16(unsigned m) {
  m = m - ((m >> 1) & 0x5555u);
  m = (m & 0x3333u) + ((m >> 2) & 0x3333u);
  m = (m + (m >> 4)) & 0x0F0Fu;
  return (m + (m >> 8)) & 0x1Fu;
}
#endif

#if QUARLIN_UTF8_BLOCKS
using namespace utf8_blocks;

__attribute__((target("ssse3"))) bool is_valid_utf8_ssse3(const uint8_t* p, size_t n) {
  __m128i faults = _mm_setzero_si128();
  __m128i prev = _mm_setzero_si128();
  __m128i open = _mm_setzero_si128();
  size_t i = 0;
  alignas(16) uint8_t last[16] = {};
  for (;;) {
    __m128i in;
    if (n - i >= 16) {
      in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    } else if (i < n) {
      // The tail padded with zeros (ASCII), which end any open sequence
      // with a fault as the end of the text would.
      std::memcpy(last, p + i, n - i);
      in = _mm_load_si128(reinterpret_cast<const __m128i*>(last));
    } else {
      break;
    }
    if (_mm_movemask_epi8(in) == 0) {
      // ASCII: only a sequence left open by the block before can fail here.
      faults = _mm_or_si128(faults, open);
      open = _mm_setzero_si128();
    } else {
      faults = _mm_or_si128(faults, utf8_block_faults(in, prev));
      open = utf8_open_at_end(in);
    }
    prev = in;
    i += 16;
    if (i >= n) break;
    // Binary bytes show a fault at once: no need to read on.
    if ((i & 0x3F0) == 0 && _mm_movemask_epi8(_mm_cmpeq_epi8(faults, _mm_setzero_si128())) != 0xFFFF) {
      return false;
    }
  }
  faults = _mm_or_si128(faults, open);
  return _mm_movemask_epi8(_mm_cmpeq_epi8(faults, _mm_setzero_si128())) == 0xFFFF;
}


__attribute__((target("avx2"))) bool is_valid_utf8_avx2(const uint8_t* p, size_t n) {
  __m256i faults = _mm256_setzero_si256();
  __m256i prev = _mm256_setzero_si256();
  __m256i open = _mm256_setzero_si256();
  size_t i = 0;
  alignas(32) uint8_t last[32] = {};
  for (;;) {
    __m256i in;
    if (n - i >= 32) {
      in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    } else if (i < n) {
      // Zeros after the tail, as in the 16-byte test.
      std::memcpy(last, p + i, n - i);
      in = _mm256_load_si256(reinterpret_cast<const __m256i*>(last));
    } else {
      break;
    }
    if (_mm256_movemask_epi8(in) == 0) {
      faults = _mm256_or_si256(faults, open);
      open = _mm256_setzero_si256();
    } else {
      faults = _mm256_or_si256(faults, utf8_block_faults_avx2(in, prev));
      open = utf8_open_at_end_avx2(in);
    }
    prev = in;
    i += 32;
    if (i >= n) break;
    if ((i & 0x3E0) == 0 && !_mm256_testz_si256(faults, faults)) return false;
  }
  faults = _mm256_or_si256(faults, open);
  return _mm256_testz_si256(faults, faults) != 0;
}

#endif

bool is_valid_utf8_scalar(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    if (n - i >= 8) {
      uint64_t x;
      std::memcpy(&x, p + i, sizeof x);
      if ((x & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const int len = utf8_sequence_length(p[i]);
    if (len == 0 || !valid_utf8_sequence(p + i, n - i, len)) return false;
    i += static_cast<size_t>(len);
  }
  return true;
}

}  // namespace

bool is_text_byte(uint8_t b) { return b >= 0x80 || kAsciiText[b] != 0; }

bool is_valid_utf8_at(const std::vector<uint8_t>& bytes, size_t index, int length) {
  if (length < 1 || length > 4) return false;
  // Compare lengths, not sums: index may be anything.
  if (index > bytes.size() || bytes.size() - index < static_cast<size_t>(length)) return false;
  if (length == 1) return true;
  return valid_utf8_sequence(bytes.data() + index, bytes.size() - index, length);
}

bool is_valid_utf8(std::string_view text) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data());
#if QUARLIN_UTF8_BLOCKS
  if (text.size() >= 64 && utf8_blocks::cpu_has_avx2()) return is_valid_utf8_avx2(p, text.size());
  if (text.size() >= 16 && utf8_blocks::cpu_has_ssse3()) return is_valid_utf8_ssse3(p, text.size());
#endif
  return is_valid_utf8_scalar(p, text.size());
}

bool looks_like_text(const std::vector<uint8_t>& body, double threshold) {
  const size_t n = body.size();
  if (n == 0) return true;
  const uint8_t* p = body.data();
  uint64_t text = 0;
  uint64_t valid = 0;
  size_t i = 0;
  // One step at p[i]: a byte below 0x80, or a high byte with the sequence
  // it may lead.
  auto step = [&] {
    const uint8_t b = p[i];
    if (b < 0x80) {
      // A one-byte sequence is always well-formed, control bytes included.
      text += kAsciiText[b];
      ++valid;
      ++i;
      return;
    }
    ++text;
    const int len = utf8_sequence_length(b);
    if (len != 0 && valid_utf8_sequence(p + i, n - i, len)) {
      i += static_cast<size_t>(len);
      valid += static_cast<uint64_t>(len);
    } else {
      ++i;
    }
  };
#if defined(__SSE2__)
  // 16 bytes at a time while they are ASCII: each one is valid, and text
  // unless it is a control byte other than TAB, LF and CR.
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i del = _mm_set1_epi8(0x7F);
  const __m128i tab = _mm_set1_epi8(0x09);
  const __m128i lf = _mm_set1_epi8(0x0A);
  const __m128i cr = _mm_set1_epi8(0x0D);
  while (n - i >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(x));
    // Signed: below 0x20 catches the high bytes too; only bytes before the
    // first high one are counted from this mask.
    const __m128i control = _mm_or_si128(_mm_cmplt_epi8(x, space), _mm_cmpeq_epi8(x, del));
    const __m128i allowed =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, tab), _mm_cmpeq_epi8(x, lf)), _mm_cmpeq_epi8(x, cr));
    const unsigned bad = static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(allowed, control)));
    if (high == 0) {
      text += bad == 0 ? 16 : 16 - popcount16(bad);
      valid += 16;
      i += 16;
      continue;
    }
    const unsigned k = static_cast<unsigned>(__builtin_ctz(high));
    const unsigned prefixBad = bad & ((1u << k) - 1);
    text += k - (prefixBad == 0 ? 0 : popcount16(prefixBad));
    valid += k;
    i += k;
    step();
  }
#else
  while (i < n) {
    if (n - i >= 8 && all_printable8(p + i)) {
      text += 8;
      valid += 8;
      i += 8;
      continue;
    }
    step();
  }
#endif
  while (i < n) step();
  BodyTextCounts counts;
  counts.size = n;
  counts.text = text;
  counts.valid = valid;
  return counts.LooksLikeText(threshold);
}

bool BodyTextCounts::LooksLikeText(double threshold) const {
  if (size == 0) return true;
  const double n = static_cast<double>(size);
  return static_cast<double>(text) / n >= threshold ||
         static_cast<double>(valid) / n >= threshold;
}

std::string sanitize_utf8(const std::vector<uint8_t>& body) {
  std::string out;
  const size_t n = body.size();
  if (n == 0) return out;
  // The one reservation: output no longer than the input needs no other.
  // Each replacement grows the output by two bytes, so the room is checked
  // before every write and grows only after replacements.
  out.resize(n);
  size_t cap = n;
  size_t w = 0;
  char* dst = &out[0];
  const uint8_t* p = body.data();
  size_t i = 0;
  auto reserve = [&](size_t need) {
    if (cap - w < need) {
      cap = std::max(cap * 2, w + need);
      out.resize(cap);
      dst = &out[0];
    }
  };
  while (i < n) {
    if (n - i >= 8 && all_printable8(p + i)) {
      reserve(8);
      std::memcpy(dst + w, p + i, 8);
      w += 8;
      i += 8;
      continue;
    }
    const uint8_t b = p[i];
    if (b < 0x80) {
      if (kAsciiText[b] != 0) {
        reserve(1);
        dst[w++] = static_cast<char>(b);
        ++i;
        continue;
      }
      reserve(3);
    } else {
      reserve(4);
      const int len = utf8_sequence_length(b);
      if (len != 0 && valid_utf8_sequence(p + i, n - i, len)) {
        for (int k = 0; k < len; ++k) dst[w + k] = static_cast<char>(p[i + k]);
        w += static_cast<size_t>(len);
        i += static_cast<size_t>(len);
        continue;
      }
    }
    dst[w] = kReplacement[0];
    dst[w + 1] = kReplacement[1];
    dst[w + 2] = kReplacement[2];
    w += 3;
    ++i;
  }
  out.resize(w);
  return out;
}

std::pair<bool, std::string> text_if_looks_like_text(const std::vector<uint8_t>& body,
                                                     double threshold) {
  if (!looks_like_text(body, threshold)) return {false, std::string()};
  return {true, sanitize_utf8(body)};
}

}  // namespace quarlin
