// UTF-8 well-formedness, 16 or 32 bytes at a time: the block steps that
// is_valid_utf8 and the record's body writer share, so that the writer can
// test a body in the same pass that copies it.
//
// Use: faults |= utf8_block_faults(in, prev) for each block (`prev` the block
// before it, zeros before the first), open = utf8_open_at_end(in) after it;
// an all-ASCII block may skip the lookups (faults |= open; open = 0). The
// text is well-formed when (faults | open) is zero after the last block. A
// tail shorter than a block is tested padded with zeros, which end an open
// sequence with a fault as the end of the text would.
//
// x86 only; the callers pick SSSE3 or AVX2 at run time. Pure functions.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#define QUARLIN_UTF8_BLOCKS 1
#include <immintrin.h>

namespace quarlin {
namespace utf8_blocks {

// What the CPU offers, asked once per process (the AVX2 users also count
// bits with POPCNT, which every AVX2 CPU has).
inline bool cpu_has_ssse3() {
  static const bool yes = __builtin_cpu_supports("ssse3");
  return yes;
}
inline bool cpu_has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  return yes;
}

// The well-formedness test 16 bytes at a time (the lookup method of
// Keiser and Lemire, "Validating UTF-8 In Less Than One Instruction Per
// Byte", 2021): three table lookups on the nibbles of each byte and of the
// byte before it name the faults a pair of bytes can show (a lead without
// its continuation, a continuation without a lead, overlong forms,
// surrogates, code points above U+10FFFF); the continuations that a three-
// or four-byte lead asks for are checked against the lead two and three
// bytes back. The faults of all blocks are or'ed together and tested once
// at the end, where a sequence still open counts as one more.
// Same answers as the byte walk of is_valid_utf8_scalar for every input.
inline constexpr uint8_t kTooShort = 1 << 0;   // 11______ then 0_______ or 11______
inline constexpr uint8_t kTooLong = 1 << 1;    // 0_______ then 10______
inline constexpr uint8_t kOverlong3 = 1 << 2;  // 11100000 100_____
inline constexpr uint8_t kTooLarge = 1 << 3;   // 11110100 1001____, 11110100 101_____, 11110101..
inline constexpr uint8_t kSurrogate = 1 << 4;  // 11101101 101_____
inline constexpr uint8_t kOverlong2 = 1 << 5;  // 1100000_ 10______
inline constexpr uint8_t kTooLarge1000 = 1 << 6;  // 11110101.. 1000____ and above
inline constexpr uint8_t kOverlong4 = 1 << 6;  // 11110000 1000____
inline constexpr uint8_t kTwoConts = 1 << 7;   // 10______ 10______
inline constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

__attribute__((target("ssse3"), always_inline)) inline __m128i table16(const uint8_t (&t)[16], __m128i index) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)), index);
}

inline constexpr uint8_t kByte1High[16] = {
    kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
    kTwoConts, kTwoConts, kTwoConts, kTwoConts,
    kTooShort | kOverlong2,
    kTooShort,
    kTooShort | kOverlong3 | kSurrogate,
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4,
};
inline constexpr uint8_t kByte1Low[16] = {
    kCarry | kOverlong3 | kOverlong2 | kOverlong4,
    kCarry | kOverlong2,
    kCarry,
    kCarry,
    kCarry | kTooLarge,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000 | kSurrogate,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
};
inline constexpr uint8_t kByte2High[16] = {
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooShort, kTooShort, kTooShort, kTooShort,
};

// The faults of block `in` given the block before it, `prev`.
__attribute__((target("ssse3"), always_inline)) inline __m128i utf8_block_faults(__m128i in, __m128i prev) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i prev1 = _mm_alignr_epi8(in, prev, 15);
  const __m128i b1High = table16(kByte1High, _mm_and_si128(_mm_srli_epi16(prev1, 4), nibble));
  const __m128i b1Low = table16(kByte1Low, _mm_and_si128(prev1, nibble));
  const __m128i b2High = table16(kByte2High, _mm_and_si128(_mm_srli_epi16(in, 4), nibble));
  const __m128i special = _mm_and_si128(_mm_and_si128(b1High, b1Low), b2High);
  // A byte two back of 111_____ or three back of 1111____ wants this byte
  // to be a continuation: exactly where kTwoConts (bit 7) was found.
  const __m128i prev2 = _mm_alignr_epi8(in, prev, 14);
  const __m128i prev3 = _mm_alignr_epi8(in, prev, 13);
  const __m128i third = _mm_subs_epu8(prev2, _mm_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  const __m128i fourth = _mm_subs_epu8(prev3, _mm_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  const __m128i must23 = _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(static_cast<char>(0x80)));
  return _mm_xor_si128(must23, special);
}

// Non-zero where the block's last bytes open a sequence it does not finish.
__attribute__((target("ssse3"), always_inline)) inline __m128i utf8_open_at_end(__m128i in) {
  const __m128i limit = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                      static_cast<char>(0xF0 - 1), static_cast<char>(0xE0 - 1),
                                      static_cast<char>(0xC0 - 1));
  return _mm_subs_epu8(in, limit);
}

// The same test 32 bytes at a time (AVX2: the lookups work on each 16-byte
// half, the bytes before a block come across the halves).
__attribute__((target("avx2"), always_inline)) inline __m256i table32(const uint8_t (&t)[16],
                                                                     __m256i index) {
  return _mm256_shuffle_epi8(
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t))), index);
}

__attribute__((target("avx2"), always_inline)) inline __m256i utf8_block_faults_avx2(__m256i in,
                                                                                    __m256i prev) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  // The 32 bytes before each byte's place: the last half of `prev`, then `in`.
  const __m256i back = _mm256_permute2x128_si256(prev, in, 0x21);
  const __m256i prev1 = _mm256_alignr_epi8(in, back, 15);
  const __m256i b1High = table32(kByte1High, _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble));
  const __m256i b1Low = table32(kByte1Low, _mm256_and_si256(prev1, nibble));
  const __m256i b2High = table32(kByte2High, _mm256_and_si256(_mm256_srli_epi16(in, 4), nibble));
  const __m256i special = _mm256_and_si256(_mm256_and_si256(b1High, b1Low), b2High);
  const __m256i prev2 = _mm256_alignr_epi8(in, back, 14);
  const __m256i prev3 = _mm256_alignr_epi8(in, back, 13);
  const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  const __m256i must23 =
      _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
  return _mm256_xor_si256(must23, special);
}

__attribute__((target("avx2"), always_inline)) inline __m256i utf8_open_at_end_avx2(__m256i in) {
  const __m256i limit = _mm256_setr_epi8(
      -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
      -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1), static_cast<char>(0xE0 - 1),
      static_cast<char>(0xC0 - 1));
  return _mm256_subs_epu8(in, limit);
}

}  // namespace utf8_blocks
}  // namespace quarlin
#else
#define QUARLIN_UTF8_BLOCKS 0
#endif
