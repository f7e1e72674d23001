#include "export/access_log.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/json_text.h"
#include "core/uuid.h"
#include "export/body_text.h"
#include "export/record_buffer.h"
#include "export/utf8_blocks.h"

namespace quarlin {

const std::array<const char*, 11> methodNames = {
    "GET", "HEAD", "POST", "PUT", "DELETE", "TRACE", "OPTIONS", "CONNECT", "PATCH", "TRACK",
    "UNKNOWN",
};

const char* method_name(uint16_t method) {
  return methodNames[std::min<size_t>(method, methodNames.size() - 1)];
}

nlohmann::json headers_to_json(const HttpFlowsManager::Http::HeaderFields& headers) {
  nlohmann::json array = nlohmann::json::array();
  array.get_ref<nlohmann::json::array_t&>().reserve(headers.size());
  for (const auto& [name, value] : headers) {
    nlohmann::json field = nlohmann::json::object();
    field.emplace(name, value);
    array.push_back(std::move(field));
  }
  return array;
}

std::string format_time(int64_t nanoseconds) {
  // Floor division, so that a time before the epoch still gives a proper
  // date and three non-negative digits; for later times this is the plain
  // truncating division.
  int64_t seconds = nanoseconds / 1000000000;
  int64_t rest = nanoseconds % 1000000000;
  if (rest < 0) {
    --seconds;
    rest += 1000000000;
  }
  const int millis = static_cast<int>(rest / 1000000);
  const time_t t = static_cast<time_t>(seconds);
  std::tm tm{};
  char text[32];
  size_t len = 0;
  if (gmtime_r(&t, &tm) != nullptr) {
    len = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  }
  char out[48];
  const int n = std::snprintf(out, sizeof out, "%.*s.%03d", static_cast<int>(len), text,
                              millis);
  return std::string(out, n > 0 ? std::min<size_t>(static_cast<size_t>(n), sizeof out - 1) : 0);
}

namespace {

template <typename Int>
void append_decimal(RecordBuffer& out, Int value) {
  char text[24];
  const auto r = std::to_chars(text, text + sizeof text, value);
  out.Append(text, static_cast<size_t>(r.ptr - text));
}

// Days since 1970-01-01 -> proleptic Gregorian year, month, day (the
// well-known era-based conversion; exact for every int64 day count here).
void civil_from_days(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

// format_time(nanoseconds) appended, without the C library's breakdown and
// formatting for the years 0 to 9999 (every time a record carries); other
// years take format_time itself.
void append_time(RecordBuffer& out, int64_t nanoseconds) {
  int64_t seconds = nanoseconds / 1000000000;
  int64_t rest = nanoseconds % 1000000000;
  if (rest < 0) {
    --seconds;
    rest += 1000000000;
  }
  int64_t days = seconds / 86400;
  int64_t secondOfDay = seconds % 86400;
  if (secondOfDay < 0) {
    --days;
    secondOfDay += 86400;
  }
  int64_t year;
  unsigned month, day;
  civil_from_days(days, year, month, day);
  if (year < 0 || year > 9999) {
    out.Append(format_time(nanoseconds));
    return;
  }
  const unsigned millis = static_cast<unsigned>(rest / 1000000);
  const unsigned hour = static_cast<unsigned>(secondOfDay / 3600);
  const unsigned minute = static_cast<unsigned>(secondOfDay / 60 % 60);
  const unsigned second = static_cast<unsigned>(secondOfDay % 60);
  char t[23];
  auto two = [&t](size_t at, unsigned v) {
    t[at] = static_cast<char>('0' + v / 10);
    t[at + 1] = static_cast<char>('0' + v % 10);
  };
  const unsigned y = static_cast<unsigned>(year);
  two(0, y / 100);
  two(2, y % 100);
  t[4] = '-';
  two(5, month);
  t[7] = '-';
  two(8, day);
  t[10] = ' ';
  two(11, hour);
  t[13] = ':';
  two(14, minute);
  t[16] = ':';
  two(17, second);
  t[19] = '.';
  t[20] = static_cast<char>('0' + millis / 100);
  two(21, millis % 100);
  out.Append(t, sizeof t);
}

using json_text::clean8;
using json_text::kEscape;

// Per body byte: the escape kinds of kEscape for the text bytes (TAB, LF and CR
// named), kReplace for the control bytes, kHigh for 0x80 and above.
constexpr uint8_t kReplace = 3;
constexpr uint8_t kHigh = 4;
struct BodyTable {
  uint8_t kind[256];
};

constexpr BodyTable make_body_table() {
  BodyTable t{};
  for (int c = 0; c < 256; ++c) {
    if (c >= 0x80) {
      t.kind[c] = kHigh;
    } else if ((c >= 0x20 && c <= 0x7E) || c == 0x09 || c == 0x0A || c == 0x0D) {
      t.kind[c] = kEscape.kind[c];
    } else {
      t.kind[c] = kReplace;
    }
  }
  return t;
}

constexpr BodyTable kBody = make_body_table();

// One step of the body writer at p[i]: a byte written as is, escaped or
// replaced, or a whole well-formed multi-byte sequence copied. Writes at most
// 6 bytes at dst + w.
// Counts what looks_like_text needs on the way: `nonText` grows by 1 for an
// ASCII control byte and by len - 1 for a well-formed sequence of len bytes
// (counted once as text), `invalid` by 1 for a high byte leading none.
inline void body_step(const std::vector<uint8_t>& body, size_t& i, char* dst, size_t& w,
                      uint64_t& nonText, uint64_t& invalid) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  const unsigned char* p = body.data();
  const unsigned char c = p[i];
  const uint8_t kind = kBody.kind[c];
  if (kind <= 1) {
    dst[w] = static_cast<char>(kEscape.first[c]);
    dst[w + 1] = static_cast<char>(kEscape.second[c]);
    w += 1u + kind;
    ++i;
    return;
  }
  if (kind == kHigh) {
    const int len = utf8_sequence_length(c);
    if (len != 0 && valid_utf8_sequence(p + i, body.size() - i, len)) {
      for (int k = 0; k < len; ++k) dst[w + k] = static_cast<char>(p[i + k]);
      w += static_cast<size_t>(len);
      i += static_cast<size_t>(len);
      nonText += static_cast<uint64_t>(len - 1);
      return;
    }
    ++invalid;
  } else {
    ++nonText;
  }
  std::memcpy(dst + w, kReplacement, 3);
  w += 3;
  ++i;
}

#if QUARLIN_UTF8_BLOCKS

// For each mask of the 8 bytes of half a block that take a two-byte escape:
// the shuffle that spreads the 8 bytes (lanes 0 to 7) over their places in
// the output, with lane 8 (which expand8 fills with the reverse solidus)
// before each escaped one and 0xFF (zero, unused) after the last, and the
// length of the half's output.
struct ExpandTable {
  uint8_t shuffle[256][16];
  uint8_t length[256];
};

constexpr ExpandTable make_expand_table() {
  ExpandTable t{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned j = 0;
    for (unsigned b = 0; b < 8; ++b) {
      if ((m >> b) & 1u) t.shuffle[m][j++] = 8;
      t.shuffle[m][j++] = static_cast<uint8_t>(b);
    }
    t.length[m] = static_cast<uint8_t>(j);
    for (; j < 16; ++j) t.shuffle[m][j] = 0xFF;
  }
  return t;
}

alignas(16) constexpr ExpandTable kExpand = make_expand_table();

// One byte of a well-formed body at dst + w: a high byte as it is (part of
// a character), the others as body_step writes them. Returns the new w.
inline size_t write_well_formed_byte(char* dst, size_t w, unsigned char c, uint64_t& replaced) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  if (c >= 0x80) {
    dst[w] = static_cast<char>(c);
    return w + 1;
  }
  const uint8_t kind = kBody.kind[c];
  if (kind <= 1) {
    dst[w] = static_cast<char>(kEscape.first[c]);
    dst[w + 1] = static_cast<char>(kEscape.second[c]);
    return w + 1 + kind;
  }
  ++replaced;
  std::memcpy(dst + w, kReplacement, 3);
  return w + 3;
}

// The low 8 bytes of `t` at dst + w, a reverse solidus before each byte
// whose bit is set in `mask` (t holding the escapes' second bytes). One
// 16-byte store; returns the new w.
__attribute__((target("ssse3"), always_inline)) inline size_t expand8(char* dst, size_t w,
                                                                      __m128i t, unsigned mask) {
  const __m128i s = _mm_load_si128(reinterpret_cast<const __m128i*>(kExpand.shuffle[mask]));
  const __m128i bytes = _mm_unpacklo_epi64(t, _mm_set1_epi8('\\'));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + w), _mm_shuffle_epi8(bytes, s));
  return w + kExpand.length[mask];
}

// One block of 16 bytes of a well-formed body at dst + w: a block whose
// only bytes to escape take a two-byte escape ('"', '\\', TAB, LF, CR) is
// spread out by two shuffles, one with a control byte or DEL goes byte by
// byte. Writes at most 48 bytes, or two 16-byte stores; returns the new w.
// `q` is where the block's bytes are, `replaced` counts the control bytes.
__attribute__((target("ssse3"), always_inline)) inline size_t write_block16(
    char* dst, size_t w, const unsigned char* q, __m128i x, uint64_t& replaced) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  // The escape letter of TAB, LF and CR by their low four bits.
  const __m128i letters = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 't', 'n', 0, 0, 'r', 0, 0);
  const __m128i control =
      _mm_andnot_si128(_mm_cmplt_epi8(x, zero), _mm_cmplt_epi8(x, _mm_set1_epi8(0x20)));
  const __m128i named =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, tab), _mm_cmpeq_epi8(x, lf)), _mm_cmpeq_epi8(x, cr));
  const unsigned replace = static_cast<unsigned>(_mm_movemask_epi8(
      _mm_or_si128(_mm_andnot_si128(named, control), _mm_cmpeq_epi8(x, _mm_set1_epi8(0x7F)))));
  if (replace != 0) {
    for (size_t k = 0; k < 16; ++k) w = write_well_formed_byte(dst, w, q[k], replaced);
    return w;
  }
  const __m128i escaped = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, backslash)), named);
  // No branch on whether there is an escape at all: the shuffles of an
  // empty mask copy the block, and a guess that fails costs more.
  const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(escaped));
  // The second byte of each escape: TAB, LF and CR become their letters.
  const __m128i t = _mm_or_si128(_mm_andnot_si128(named, x),
                                 _mm_and_si128(named, _mm_shuffle_epi8(letters, x)));
  w = expand8(dst, w, t, mask & 0xFFu);
  return expand8(dst, w, _mm_srli_si128(t, 8), mask >> 8);
}

// Room for `need` bytes at out[w..] while `left` body bytes are still to be
// written: grows by what the rest of the body may take.
inline char* room_for(RecordBuffer& out, size_t w, size_t need, size_t left) {
  if (out.capacity() - w < need) return out.Room(w, need + left + left / 4);
  return out.data();
}

// The body writer for a body that is well-formed UTF-8 as a whole (so every
// high byte is copied as it is), 16 bytes at a time (write_block16). Appends
// at out[w..] (growing `out` as needed) and returns the new end. `nonText`
// gets looks_like_text's count of non-text bytes: every continuation byte
// (each character counts once) and every control byte.
__attribute__((target("ssse3"))) size_t write_well_formed_body_ssse3(RecordBuffer& out, size_t w,
                                                                    const unsigned char* p,
                                                                    size_t n, uint64_t& nonText) {
  char* dst = out.data();
  size_t cap = out.capacity();
  uint64_t continuations = 0;
  uint64_t replaced = 0;
  const __m128i zero = _mm_setzero_si128();
  const __m128i top2 = _mm_set1_epi8(static_cast<char>(0xC0));
  const __m128i continuation = _mm_set1_epi8(static_cast<char>(0x80));
  __m128i counted = zero;
  unsigned blocks = 0;
  auto flush = [&] {
    const __m128i sums = _mm_sad_epu8(counted, zero);
    continuations += static_cast<uint64_t>(_mm_cvtsi128_si32(sums)) +
                     static_cast<uint64_t>(_mm_extract_epi16(sums, 4));
    counted = zero;
    blocks = 0;
  };
  size_t i = 0;
  while (n - i >= 16) {
    // A block writes at most 16 * 3 bytes, or two 16-byte stores.
    if (cap - w < 64) {
      dst = room_for(out, w, 64, n - i);
      cap = out.capacity();
    }
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Each lane counts its continuation bytes (a match is -1); the lanes
    // are summed before one could pass 255.
    counted = _mm_sub_epi8(counted, _mm_cmpeq_epi8(_mm_and_si128(x, top2), continuation));
    if (++blocks == 255) flush();
    w = write_block16(dst, w, p + i, x, replaced);
    i += 16;
  }
  flush();
  if (cap - w < 48) dst = room_for(out, w, 48, 0);
  for (; i < n; ++i) {
    continuations += (p[i] & 0xC0) == 0x80 ? 1 : 0;
    w = write_well_formed_byte(dst, w, p[i], replaced);
  }
  nonText = continuations + replaced;
  return w;
}


// The writer of write_well_formed_body_ssse3 for any body of 32 bytes or
// more, 32 bytes at a time with the UTF-8 test in the same pass: a block
// without bytes to escape (the usual block of text) is stored as it is, the
// others go as two write_block16 halves. Returns false when the body is not
// well-formed UTF-8 (found at the latest 1 KiB after the fault): what it
// wrote at out[w..] is then to be thrown away. On true, as the SSSE3 writer.
// The bytes the AVX2 writer does not copy as they are, told apart by two
// lookups, on the high and on the low four bits of each byte, whose results
// are and'ed: a class holds the bytes whose high and low halves both carry
// its bit. A byte of 0x80 or above looks up zero in the low table.
constexpr uint8_t kClassControl0 = 1 << 0;  // 0x00..0x0F but TAB, LF, CR
constexpr uint8_t kClassControl1 = 1 << 1;  // 0x10..0x1F
constexpr uint8_t kClassDel = 1 << 2;       // 0x7F
constexpr uint8_t kClassNamed = 1 << 3;     // TAB, LF, CR
constexpr uint8_t kClassQuote = 1 << 4;     // '"'
constexpr uint8_t kClassBackslash = 1 << 5; // '\\'
constexpr uint8_t kClassReplace = kClassControl0 | kClassControl1 | kClassDel;

struct ByteClassTables {
  uint8_t high[16];
  uint8_t low[16];
};

constexpr ByteClassTables make_byte_class_tables() {
  ByteClassTables t{};
  t.high[0x0] = kClassControl0 | kClassNamed;
  t.high[0x1] = kClassControl1;
  t.high[0x2] = kClassQuote;
  t.high[0x5] = kClassBackslash;
  t.high[0x7] = kClassDel;
  for (int l = 0; l < 16; ++l) {
    const bool named = l == 0x9 || l == 0xA || l == 0xD;
    t.low[l] = static_cast<uint8_t>(kClassControl1 | (named ? kClassNamed : kClassControl0) |
                                    (l == 0x2 ? kClassQuote : 0) |
                                    (l == 0xC ? kClassBackslash : 0) | (l == 0xF ? kClassDel : 0));
  }
  return t;
}

constexpr ByteClassTables kByteClass = make_byte_class_tables();

// Blocks with at most this many two-byte escapes are patched (one store
// per escape) rather than spread by the shuffles.
constexpr int kSparseEscapes = 3;

__attribute__((target("avx2,popcnt"))) bool write_body_avx2(RecordBuffer& out, size_t& end,
                                                            const unsigned char* p, size_t n,
                                                            uint64_t& nonText) {
  using namespace utf8_blocks;
  // A local end: stores through dst may alias a referenced one.
  size_t w = end;
  char* dst = out.data();
  size_t cap = out.capacity();
  uint64_t continuations = 0;
  uint64_t replaced = 0;
  const __m256i top2 = _mm256_set1_epi8(static_cast<char>(0xC0));
  const __m256i continuation = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i replaceBits = _mm256_set1_epi8(kClassReplace);
  const __m256i namedBit = _mm256_set1_epi8(kClassNamed);
  const __m256i classHigh = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kByteClass.high)));
  const __m256i classLow = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kByteClass.low)));
  const __m256i letters = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 't', 'n', 0, 0, 'r', 0, 0,
                                           0, 0, 0, 0, 0, 0, 0, 0, 0, 't', 'n', 0, 0, 'r', 0, 0);
  __m256i faults = _mm256_setzero_si256();
  __m256i prev = _mm256_setzero_si256();
  __m256i open = _mm256_setzero_si256();
  size_t i = 0;
  while (n - i >= 32) {
    // A block writes at most 32 * 3 bytes, plus a 16-byte store's slack; a
    // patched one up to 32 + kSparseEscapes bytes past its end.
    static_assert(63 + kSparseEscapes <= 112, "room for a patched block");
    if (cap - w < 112) {
      dst = room_for(out, w, 112, n - i);
      cap = out.capacity();
    }
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const unsigned high = static_cast<unsigned>(_mm256_movemask_epi8(x));
    if (high == 0) {
      faults = _mm256_or_si256(faults, open);
      open = _mm256_setzero_si256();
    } else {
      faults = _mm256_or_si256(faults, utf8_block_faults_avx2(x, prev));
      open = utf8_open_at_end_avx2(x);
      continuations += static_cast<unsigned>(__builtin_popcount(static_cast<unsigned>(
          _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(x, top2), continuation)))));
    }
    prev = x;
    // Each byte's class bits (kByteClass): none for a byte copied as it is.
    const __m256i special = _mm256_and_si256(
        _mm256_shuffle_epi8(classHigh, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble)),
        _mm256_shuffle_epi8(classLow, x));
    if (_mm256_testz_si256(special, special)) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + w), x);
      w += 32;
    } else {
      const unsigned replace = ~static_cast<unsigned>(_mm256_movemask_epi8(
          _mm256_cmpeq_epi8(_mm256_and_si256(special, replaceBits), zero)));
      // The rest of `special` takes a two-byte escape.
      const unsigned mask =
          ~static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(special, zero))) & ~replace;
      if (replace == 0 && __builtin_popcount(mask) <= kSparseEscapes && n - i >= 64) {
        // Few escapes (a line break or a quoted word in text): the block as
        // it is, then from each escape on the body's next 32 bytes one place
        // further right, the escape's two bytes in front. Each store
        // overwrites only what is still to be shifted; what lands past the
        // block's end is written over by the next block or the tail.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + w), x);
        unsigned m = mask;
        do {
          const unsigned k = static_cast<unsigned>(__builtin_ctz(m));
          const unsigned char* s = p + i + k;
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + w + k + 1),
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)));
          const uint16_t pair = static_cast<uint16_t>('\\' | (kEscape.second[*s] << 8));
          std::memcpy(dst + w + k, &pair, 2);
          ++w;
          m &= m - 1;
        } while (m != 0);
        w += 32;
      } else {
        // write_block16's work for both halves at once, up to the shuffles.
        const __m256i named =
            _mm256_cmpeq_epi8(_mm256_and_si256(special, namedBit), namedBit);
        const __m256i t = _mm256_or_si256(_mm256_andnot_si256(named, x),
                                          _mm256_and_si256(named, _mm256_shuffle_epi8(letters, x)));
        for (unsigned half = 0; half < 2; ++half) {
          const unsigned char* q = p + i + 16 * half;
          if (((replace >> (16 * half)) & 0xFFFFu) != 0) {
            for (size_t k = 0; k < 16; ++k) w = write_well_formed_byte(dst, w, q[k], replaced);
            continue;
          }
          const __m128i th = half == 0 ? _mm256_castsi256_si128(t) : _mm256_extracti128_si256(t, 1);
          const unsigned m = mask >> (16 * half);
          w = expand8(dst, w, th, m & 0xFFu);
          w = expand8(dst, w, _mm_srli_si128(th, 8), (m >> 8) & 0xFFu);
        }
      }
    }
    i += 32;
    // Binary bytes show a fault at once: no need to read on.
    if ((i & 0x3E0) == 0 && !_mm256_testz_si256(faults, faults)) return false;
  }
  if (i < n) {
    // The tail: tested padded with zeros, written byte by byte.
    alignas(32) unsigned char last[32] = {};
    std::memcpy(last, p + i, n - i);
    const __m256i x = _mm256_load_si256(reinterpret_cast<const __m256i*>(last));
    faults = _mm256_or_si256(faults, utf8_block_faults_avx2(x, prev));
    open = utf8_open_at_end_avx2(x);
    if (cap - w < 96) dst = room_for(out, w, 96, 0);
    for (; i < n; ++i) {
      continuations += (p[i] & 0xC0) == 0x80 ? 1 : 0;
      w = write_well_formed_byte(dst, w, p[i], replaced);
    }
  }
  faults = _mm256_or_si256(faults, open);
  if (!_mm256_testz_si256(faults, faults)) return false;
  nonText = continuations + replaced;
  end = w;
  return true;
}
#endif

// Appends sanitize_utf8(body) as a JSON string, in one pass and without the
// intermediate string: the same bytes as append_json_string of the
// sanitised text. Fills `counts` with the body's looks_like_text figures,
// which the same pass finds: only the bytes the writer looks at one by one
// can lower them. Both figures only fall as the pass goes on, so once the
// figures so far fail looks_like_text(threshold) the whole body does: the
// pass stops there and returns false, `out` holding a cut text.
bool append_body_json(RecordBuffer& out, const std::vector<uint8_t>& body, double threshold,
                      BodyTextCounts& counts) {
  const unsigned char* p = body.data();
  const size_t n = body.size();
  uint64_t nonText = 0;
  uint64_t invalid = 0;
  counts.size = n;
  // Checked once in 64 blocks that held bytes to escape or replace.
  unsigned blocks = 0;
  auto failsAlready = [&] {
    if ((nonText | invalid) == 0 || ++blocks % 64 != 0) return false;
    counts.text = n - nonText;
    counts.valid = n - invalid;
    return !counts.LooksLikeText(threshold);
  };
  size_t w = out.size();
  char* dst = out.Room(w, n + n / 8 + 64);
  size_t cap = out.capacity();
  dst[w++] = '"';
#if QUARLIN_UTF8_BLOCKS
  // The usual text body: well-formed as a whole, which one quick pass
  // tells; the figures then follow from the bytes alone (no byte is
  // invalid, each character counts once as text).
  if (n >= 32 && utf8_blocks::cpu_has_avx2()) {
    const size_t start = w;
    if (write_body_avx2(out, w, p, n, nonText)) {
      dst = out.Room(w, 1);
      dst[w++] = '"';
      out.SetSize(w);
      counts.text = n - nonText;
      counts.valid = n;
      return true;
    }
    // Not well-formed: the byte walk below, from the start.
    w = start;
    nonText = 0;
    dst = out.data();
    cap = out.capacity();
  } else if (n >= 16 && utf8_blocks::cpu_has_ssse3() &&
             is_valid_utf8(std::string_view(reinterpret_cast<const char*>(p), n))) {
    w = write_well_formed_body_ssse3(out, w, p, n, nonText);
    dst = out.Room(w, 1);
    dst[w++] = '"';
    out.SetSize(w);
    counts.text = n - nonText;
    counts.valid = n;
    return true;
  }
#endif
  size_t i = 0;
#if defined(__SSE2__)
  // 16 bytes at a time. The bytes that go out as they are (printable ASCII
  // but '"' and '\\') are copied with 16-byte stores; the others, found by
  // one mask per block, are escaped or replaced in place, and a high byte
  // takes the whole sequence it leads.
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i del = _mm_set1_epi8(0x7F);
  while (n - i >= 16) {
    // A block writes at most 16 * 3 bytes, plus the slack of a 16-byte store
    // and a 4-byte sequence reaching past the block.
    if (cap - w < 96) {
      dst = out.Room(w, 96);
      cap = out.capacity();
    }
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Signed compare: "below 0x20" also holds for every byte of 0x80 and up.
    const __m128i care =
        _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(x, space), _mm_cmpeq_epi8(x, quote)),
                     _mm_or_si128(_mm_cmpeq_epi8(x, backslash), _mm_cmpeq_epi8(x, del)));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(care));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + w), x);
    if (mask == 0) {
      w += 16;
      i += 16;
      continue;
    }
    // The block from `pos` on is still to be written. The first run is in
    // place already (the store above); later runs are copied from the body,
    // with one 16-byte store where 16 bytes can be read.
    auto copyRun = [&](unsigned from, unsigned to) {
      if (n - i - from >= 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + w),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + from)));
      } else {
        std::memcpy(dst + w, p + i + from, to - from);
      }
      w += to - from;
    };
    unsigned pos = 0;
    while (mask != 0) {
      const unsigned k = static_cast<unsigned>(__builtin_ctz(mask));
      if (k > pos) {
        if (pos == 0) {
          w += k;
        } else {
          copyRun(pos, k);
        }
      }
      const unsigned char c = p[i + k];
      const uint8_t kind = kBody.kind[c];
      if (kind <= 1) {
        dst[w] = static_cast<char>(kEscape.first[c]);
        dst[w + 1] = static_cast<char>(kEscape.second[c]);
        w += 1u + kind;
        pos = k + 1;
      } else if (kind == kHigh) {
        // A multi-byte character, the usual high byte, copied in place:
        // body_step's work for it without the call.
        const unsigned char* q = p + i + k;
        const int len = utf8_sequence_length(c);
        if (len != 0 && valid_utf8_sequence(q, n - i - k, len)) {
          if (n - i - k >= 4) {
            std::memcpy(dst + w, q, 4);
          } else {
            for (int b = 0; b < len; ++b) dst[w + b] = static_cast<char>(q[b]);
          }
          w += static_cast<size_t>(len);
          nonText += static_cast<uint64_t>(len - 1);
          pos = k + static_cast<unsigned>(len);
        } else {
          size_t at = i + k;
          body_step(body, at, dst, w, nonText, invalid);
          pos = static_cast<unsigned>(at - i);
        }
      } else {
        size_t at = i + k;
        body_step(body, at, dst, w, nonText, invalid);
        pos = static_cast<unsigned>(at - i);
      }
      mask = pos >= 16 ? 0 : mask & (~0u << pos);
    }
    if (pos < 16) {
      copyRun(pos, 16);
      pos = 16;
    }
    i += pos;
    if (failsAlready()) {
      out.SetSize(w);
      return false;
    }
  }
#endif
  while (i < n) {
    if (cap - w < 48) {
      dst = out.Room(w, 48);
      cap = out.capacity();
    }
    if (n - i >= 8 && clean8(p + i)) {
      uint64_t x;
      std::memcpy(&x, p + i, sizeof x);
      const uint64_t y = x ^ 0x7F7F7F7F7F7F7F7FULL;
      const bool del = ((y - 0x0101010101010101ULL) & ~y & 0x8080808080808080ULL) != 0;
      if ((x & 0x8080808080808080ULL) == 0 && !del) {
        std::memcpy(dst + w, p + i, 8);
        w += 8;
        i += 8;
        continue;
      }
    }
    // At most 8 steps of at most 4 output bytes each: within the 48 made.
    const size_t blockEnd = std::min(n, i + 8);
    while (i < blockEnd) body_step(body, i, dst, w, nonText, invalid);
    if (failsAlready()) {
      out.SetSize(w);
      return false;
    }
  }
  if (cap - w < 1) dst = out.Room(w, 1);
  dst[w++] = '"';
  out.SetSize(w);
  counts.text = n - nonText;
  counts.valid = n - invalid;
  return true;
}

// True when no byte of `s` takes a JSON escape: append_json_escaped would
// copy it as it is.
inline bool json_clean(std::string_view s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (n - i >= 8 && clean8(p + i)) i += 8;
  while (i < n && kEscape.kind[p[i]] == json_text::kAsIs) ++i;
  return i == n;
}

// is_valid_utf8(s), answered inline for ASCII text (nearly every header
// name and value), which is always well-formed.
inline bool valid_text(std::string_view s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  uint64_t high = 0;
  size_t i = 0;
  for (; n - i >= 8; i += 8) {
    uint64_t x;
    std::memcpy(&x, p + i, sizeof x);
    high |= x;
  }
  for (; i < n; ++i) high |= p[i];
  return (high & 0x8080808080808080ULL) == 0 || is_valid_utf8(s);
}

// What copy_text finds in a text.
constexpr unsigned kTextHigh = 1;    // a byte of 0x80 or above
constexpr unsigned kTextEscape = 2;  // a byte that takes a JSON escape

// Copies the n bytes at src to dst and tells what they hold (kTextHigh,
// kTextEscape), in one pass: each byte is loaded once, tested and stored.
// Reads and writes only those n bytes.
__attribute__((always_inline)) inline unsigned copy_text(char* dst, const char* src, size_t n) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i below20 = _mm_set1_epi8(0x1F);
  __m128i all;
  __m128i escape;
  auto escapes = [&](__m128i x) {
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                        _mm_cmpeq_epi8(_mm_min_epu8(x, below20), x));
  };
  if (n >= 16) {
    // 16 bytes at a time, the last 16 overlapping the ones before.
    all = _mm_setzero_si128();
    escape = _mm_setzero_si128();
    for (size_t i = 0; i + 16 < n; i += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), x);
      all = _mm_or_si128(all, x);
      escape = _mm_or_si128(escape, escapes(x));
    }
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + n - 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n - 16), x);
    all = _mm_or_si128(all, x);
    escape = _mm_or_si128(escape, escapes(x));
  } else {
    // Two overlapping pieces cover the text; the lanes left over hold 'a',
    // which is neither high nor escaped.
    constexpr uint32_t kFill = 0x61616161u;
    if (n >= 8) {
      const __m128i head = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src));
      const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + n - 8));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), head);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + n - 8), tail);
      all = _mm_unpacklo_epi64(head, tail);
    } else if (n >= 4) {
      uint32_t head;
      uint32_t tail;
      std::memcpy(&head, src, 4);
      std::memcpy(&tail, src + n - 4, 4);
      std::memcpy(dst, &head, 4);
      std::memcpy(dst + n - 4, &tail, 4);
      all = _mm_set_epi32(static_cast<int>(kFill), static_cast<int>(kFill), static_cast<int>(tail),
                          static_cast<int>(head));
    } else if (n > 0) {
      // Bytes 0, n / 2 and n - 1 are all of a text of 1 to 3 bytes.
      const unsigned char a = static_cast<unsigned char>(src[0]);
      const unsigned char b = static_cast<unsigned char>(src[n / 2]);
      const unsigned char c = static_cast<unsigned char>(src[n - 1]);
      dst[0] = static_cast<char>(a);
      dst[n / 2] = static_cast<char>(b);
      dst[n - 1] = static_cast<char>(c);
      all = _mm_set_epi32(static_cast<int>(kFill), static_cast<int>(kFill), static_cast<int>(kFill),
                          static_cast<int>(a | (b << 8) | (c << 16) | (0x61u << 24)));
    } else {
      return 0;
    }
    escape = escapes(all);
  }
  return (_mm_movemask_epi8(all) != 0 ? kTextHigh : 0) |
         (_mm_movemask_epi8(escape) != 0 ? kTextEscape : 0);
#else
  std::memcpy(dst, src, n);
  const std::string_view s(src, n);
  unsigned flags = json_clean(s) ? 0 : kTextEscape;
  for (size_t i = 0; i < n; ++i) {
    if (static_cast<unsigned char>(src[i]) >= 0x80) return flags | kTextHigh;
  }
  return flags;
#endif
}

// append_json_escaped's bytes for the n bytes at src, written at dst, which
// has room for 6 * n; returns the count written.
size_t write_json_escaped(char* dst, const char* src, size_t n) {
  size_t w = 0;
  for (size_t i = 0; i < n; ++i) {
    w += json_text::write_escaped_byte(dst + w, static_cast<unsigned char>(src[i]));
  }
  return w;
}

// append_json_string into the record buffer when `s` is valid UTF-8;
// false, and nothing written, when it is not.
bool append_text_json(RecordBuffer& out, std::string_view s) {
  const size_t w = out.size();
  char* dst = out.Room(w, s.size() + 2);
  const unsigned found = copy_text(dst + w + 1, s.data(), s.size());
  if ((found & kTextHigh) != 0 && !is_valid_utf8(s)) return false;
  if ((found & kTextEscape) == 0) {
    dst[w] = '"';
    dst[w + 1 + s.size()] = '"';
    out.SetSize(w + s.size() + 2);
    return true;
  }
  dst = out.Room(w, 6 * s.size() + 2);
  dst[w] = '"';
  const size_t end = w + 1 + write_json_escaped(dst + w + 1, s.data(), s.size());
  dst[end] = '"';
  out.SetSize(end + 1);
  return true;
}

// The header list as a JSON array of one-member objects; false, `out` then
// holding part of it, at the first name or value that is not valid UTF-8.
// Only iterates the list and reads each text's data() and size().
bool append_headers(RecordBuffer& out, const HttpFlowsManager::Http::HeaderFields& headers) {
  // Each field is copied into room made once for all of them, its texts
  // tested as they are copied; the rare field with a byte to escape is
  // written again over that copy, with room made for its escapes.
  // The room the brackets and the fields not written yet take as they are.
  size_t rest = 2;
  for (const auto& [name, value] : headers) rest += name.size() + value.size() + 8;
  size_t w = out.size();
  char* dst = out.Room(w, rest);
  dst[w++] = '[';
  bool first = true;
  for (const auto& [name, value] : headers) {
    rest -= name.size() + value.size() + 8;
    const bool comma = !first;
    first = false;
    size_t at = w;
    if (comma) dst[at++] = ',';
    std::memcpy(dst + at, "{\"", 2);
    at += 2;
    const unsigned inName = copy_text(dst + at, name.data(), name.size());
    at += name.size();
    std::memcpy(dst + at, "\":\"", 3);
    at += 3;
    const unsigned inValue = copy_text(dst + at, value.data(), value.size());
    at += value.size();
    std::memcpy(dst + at, "\"}", 2);
    at += 2;
    if ((inName & kTextHigh) != 0 && !is_valid_utf8(std::string_view(name.data(), name.size()))) {
      return false;
    }
    if ((inValue & kTextHigh) != 0 &&
        !is_valid_utf8(std::string_view(value.data(), value.size()))) {
      return false;
    }
    if (((inName | inValue) & kTextEscape) != 0) {
      dst = out.Room(w, 6 * (name.size() + value.size()) + 8 + rest);
      at = w;
      if (comma) dst[at++] = ',';
      std::memcpy(dst + at, "{\"", 2);
      at += 2;
      at += write_json_escaped(dst + at, name.data(), name.size());
      std::memcpy(dst + at, "\":\"", 3);
      at += 3;
      at += write_json_escaped(dst + at, value.data(), value.size());
      std::memcpy(dst + at, "\"}", 2);
      at += 2;
    }
    w = at;
  }
  dst[w++] = ']';
  out.SetSize(w);
  return true;
}

bool headers_valid(const HttpFlowsManager::Http::HeaderFields& headers) {
  for (const auto& [name, value] : headers) {
    if (!valid_text(std::string_view(name.data(), name.size())) ||
        !valid_text(std::string_view(value.data(), value.size()))) {
      return false;
    }
  }
  return true;
}

size_t headers_size(const HttpFlowsManager::Http::HeaderFields& headers) {
  size_t n = 2;
  for (const auto& [name, value] : headers) n += name.size() + value.size() + 8;
  return n;
}

// How the writing of a record ended.
enum class Written {
  kWhole,        // the whole record
  kNotText,      // stopped at a body that fails the text test (a cut record)
  kInvalidText,  // stopped at a text outside the bodies that is not UTF-8
};

// The compact record written directly, byte for byte what the JSON
// library's compact dump of the same object gives, at a fraction of its
// cost (no map of members, no per-byte decoder; the bodies are sanitised
// while they are written). The texts outside the bodies are tested for
// UTF-8 as they are copied; the first that fails ends the writing.
// With a threshold above 0 the writing stops at the first body found not to
// look like text (see append_body_json), leaving a cut record.
Written compact_record(RecordBuffer& out, const HttpFlowsManager::Http& http, double threshold,
                       BodyTextCounts& request, BodyTextCounts& response) {
  char id[37];
  format_uuid(http.id, id);
  const size_t bodies = http.requestBody.size() + http.responseBody.size();
  out.Room(out.size(), 400 + http.fromIp.size() + http.toHost.size() + http.uri.size() +
                          bodies + bodies / 8 + headers_size(http.requestHeaders) +
                          headers_size(http.responseHeaders));
  out.Append("{\"accessLog\":{\"fromIp\":");
  if (!append_text_json(out, http.fromIp)) return Written::kInvalidText;
  out.Append(",\"fromPort\":");
  append_decimal(out, http.fromPort);
  out.Append(",\"httpStatusCode\":");
  append_decimal(out, std::min<int32_t>(http.httpStatusCode, 999));
  out.Append(",\"id\":\"");
  out.Append(id, 36);
  out.Append("\",\"method\":\"");
  out.Append(method_name(http.method));
  out.Append("\",\"reqTime\":\"");
  append_time(out, http.reqTime);
  out.Append("\",\"requestBody\":");
  if (!append_body_json(out, http.requestBody, threshold, request)) return Written::kNotText;
  out.Append(",\"requestHeaders\":");
  if (!append_headers(out, http.requestHeaders)) return Written::kInvalidText;
  out.Append(",\"respTime\":\"");
  append_time(out, http.respTime);
  out.Append("\",\"responseBody\":");
  if (!append_body_json(out, http.responseBody, threshold, response)) return Written::kNotText;
  out.Append(",\"responseHeaders\":");
  if (!append_headers(out, http.responseHeaders)) return Written::kInvalidText;
  out.Append(",\"toHost\":");
  if (!append_text_json(out, http.toHost)) return Written::kInvalidText;
  out.Append(",\"toPort\":");
  append_decimal(out, http.toPort);
  out.Append(",\"uri\":");
  if (!append_text_json(out, http.uri)) return Written::kInvalidText;
  out.Append("}}");
  return Written::kWhole;
}

}  // namespace

bool record_texts_valid(const HttpFlowsManager::Http& http) {
  return is_valid_utf8(http.uri) && is_valid_utf8(http.fromIp) && is_valid_utf8(http.toHost) &&
         headers_valid(http.requestHeaders) && headers_valid(http.responseHeaders);
}

Error append_access_log_json(std::string& out, const HttpFlowsManager::Http& http) {
  BodyTextCounts request;
  BodyTextCounts response;
  return append_access_log_json(out, http, 0.0, request, response);
}

Error append_access_log_json(std::string& out, const HttpFlowsManager::Http& http,
                             double textThreshold, BodyTextCounts& request,
                             BodyTextCounts& response) {
  RecordBuffer record;
  bool textsValid = true;
  Error err = append_access_log_json(record, http, textThreshold, request, response, textsValid);
  if (!err.Empty()) return err;
  try {
    out.append(record.data(), record.size());
  } catch (const std::exception& e) {
    return make_error("json dump failed: ", e.what());
  }
  return Error();
}

Error append_access_log_json(RecordBuffer& out, const HttpFlowsManager::Http& http,
                             double textThreshold, BodyTextCounts& request,
                             BodyTextCounts& response, bool& textsValid) {
  const size_t before = out.size();
  textsValid = true;
  // Writing the record is the serialisation step: running out of memory
  // there (two bodies near their limit) fails this record, as the library's
  // dump would, instead of throwing into the flow manager.
  try {
    textsValid = compact_record(out, http, textThreshold, request, response) !=
                 Written::kInvalidText;
  } catch (const std::exception& e) {
    out.SetSize(before);
    return make_error("json dump failed: ", e.what());
  }
  return Error();
}

Result<std::string> to_access_log_json(const HttpFlowsManager::Http& http, int indent) {
  if (indent < 0 && record_texts_valid(http)) {
    std::string out;
    Error err = append_access_log_json(out, http);
    if (!err.Empty()) return err;
    return out;
  }

  // The JSON library's own path: the indented form, and every record that
  // fails, so that the error text is the library's.

  char id[37];
  format_uuid(http.id, id);
  nlohmann::json record = nlohmann::json::object();
  nlohmann::json& log = record["accessLog"];
  log = nlohmann::json::object();
  log["fromIp"] = http.fromIp;
  log["fromPort"] = http.fromPort;
  log["httpStatusCode"] = std::min<int32_t>(http.httpStatusCode, 999);
  log["id"] = id;
  log["method"] = method_name(http.method);
  log["reqTime"] = format_time(http.reqTime);
  log["requestBody"] = sanitize_utf8(http.requestBody);
  log["requestHeaders"] = headers_to_json(http.requestHeaders);
  log["respTime"] = format_time(http.respTime);
  log["responseBody"] = sanitize_utf8(http.responseBody);
  log["responseHeaders"] = headers_to_json(http.responseHeaders);
  log["toHost"] = http.toHost;
  log["toPort"] = http.toPort;
  log["uri"] = http.uri;

  try {
    return record.dump(indent, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return make_error("json dump failed: ", e.what());
  }
}

}  // namespace quarlin
