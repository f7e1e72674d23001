/*
 * Tests the UTF-8 and text-detection helpers: byte classes, checking one sequence at an index,
 * checking a whole string, the text-likeness ratio test, replacing bad bytes with U+FFFD, and the
 * combined call. Table cases fix exact results at code-point boundaries. Byte-by-byte reference
 * functions are built only from utf8_sequence_length, is_valid_utf8_at and is_text_byte. They are
 * compared with sanitize_utf8, looks_like_text and is_valid_utf8 on pseudo-random long inputs, so
 * the single-sequence helpers must be right for those comparisons to mean anything.
 */
#include "export/body_text.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace quarlin {
namespace {

// Copies each char into a byte vector, so escapes such as "\xC3" keep their byte value.
std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The three-byte UTF-8 encoding of U+FFFD, the replacement character that sanitize_utf8 emits.
const std::string kFFFD = "\xEF\xBF\xBD";

// The caller passes the length; the cases show that lengths 0 and 5 are rejected, as are overlong
// forms, surrogates, values above U+10FFFF and sequences running past the end.
TEST(IsValidUtf8At, WellFormednessAndBounds) {
  struct Case {
    std::string input;
    size_t index;
    int length;
    bool expected;
    const char* why;
  } cases[] = {
      {"a", 0, 1, true, "one byte is always a sequence"},
      {"a", 1, 1, false, "past the end"},
      {"a", 5, 1, false, "index far past the end"},
      {"", 0, 1, false, "empty input"},
      {"\xC3\xA9", 0, 2, true, "U+00E9"},
      {"\xC3", 0, 2, false, "truncated two-byte sequence"},
      {"\xC3\x41", 0, 2, false, "second byte not a continuation"},
      {"\xC0\x80", 0, 2, false, "overlong NUL"},
      {"\xC1\xBF", 0, 2, false, "overlong U+007F"},
      {"\xC2\x80", 0, 2, true, "U+0080, the smallest two-byte value"},
      {"\xE0\x9F\xBF", 0, 3, false, "overlong U+07FF"},
      {"\xE0\xA0\x80", 0, 3, true, "U+0800"},
      {"\xED\x9F\xBF", 0, 3, true, "U+D7FF, just below the surrogates"},
      {"\xED\xA0\x80", 0, 3, false, "U+D800, a surrogate"},
      {"\xED\xBF\xBF", 0, 3, false, "U+DFFF, a surrogate"},
      {"\xEE\x80\x80", 0, 3, true, "U+E000, just above the surrogates"},
      {"\xE2\x82", 0, 3, false, "truncated euro sign"},
      {"\xF0\x8F\xBF\xBF", 0, 4, false, "overlong U+FFFF"},
      {"\xF0\x90\x80\x80", 0, 4, true, "U+10000"},
      {"\xF4\x8F\xBF\xBF", 0, 4, true, "U+10FFFF, the largest"},
      {"\xF4\x90\x80\x80", 0, 4, false, "beyond U+10FFFF"},
      {"x\xE2\x82\xAC", 1, 3, true, "euro sign at an offset"},
      {"\xC3\xA9", 0, 0, false, "length 0"},
      {"\xC3\xA9xxx", 0, 5, false, "length 5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8_at(bytes(c.input), c.index, c.length), c.expected) << c.why;
  }
  // SIZE_MAX + 2 wraps to 1, which is inside a 2-byte input, so a bounds check done only on the
  // sum would wrongly pass here.
  EXPECT_FALSE(is_valid_utf8_at(bytes("ab"), SIZE_MAX, 2)) << "index + length wraps";
}

// The rule the cases pin: an empty body passes; otherwise it passes if text/n or valid/n reaches
// the threshold. Example {1 x5, 0xFF x5}: the 0xFF bytes give text 5 of 10, the ASCII gives valid
// 5 of 10, so 0.5 passes and 0.51 fails. For 01 01 01 E2 82, E2 counts as text but is truncated,
// so the scan moves one byte on and 82 counts as text again, while valid stays 3.
TEST(LooksLikeText, CountsTextAndWellFormedBytes) {
  struct Case {
    std::vector<uint8_t> body;
    double threshold;
    bool expected;
    const char* why;
  } cases[] = {
      {{}, 0.9, true, "empty body"},
      {bytes(std::string("abc\0", 4)), 0.9, true, "valid = 4 of 4 though NUL is not text"},
      {std::vector<uint8_t>(100, 0x00), 0.9, true, "all NUL: valid 1.0, text 0"},
      {bytes("\xC3\xA9"), 0.9, true, "one two-byte character"},
      {bytes("aaaaaaaaa\xFF"), 0.9, true, "text = 10 of 10: a stray 0xFF counts as text"},
      {{1, 1, 1, 1, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0.9, false, "text 0.5, valid 0.5"},
      {{1, 1, 1, 1, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0.5, true, "equality passes"},
      {{1, 1, 1, 1, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0.51, false, "just above both ratios"},
      {{0xC0, 0x80, 0x01, 0x01}, 0.9, false, "overlong pair: text 2, valid 2 of 4"},
      {{0xC0, 0x80, 0x01, 0x01}, 0.5, true, "the same at 0.5"},
      {{0xE2, 0x82, 0xAC, 0x01}, 0.9, true, "valid 4 of 4; text is only 1 of 4"},
      {{0xE2, 0x82, 0xAC, 0x01}, 0.26, true, "text 1 of 4 would fail, valid passes"},
      {{0x01, 0x01, 0x01, 0xE2, 0x82}, 0.9, false,
       "truncated sequence: the continuation is looked at again, text 2, valid 3 of 5"},
      {{0x01, 0x01, 0x01, 0xE2, 0x82}, 0.6, true, "valid 3 of 5 = 0.6"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(looks_like_text(c.body, c.threshold), c.expected) << c.why;
  }
}

// A byte that is neither a text ASCII byte nor the start of a well-formed sequence becomes one
// U+FFFD, and the scan moves by one byte, so a bad three-byte surrogate gives three replacements.
TEST(SanitizeUtf8, ReplacesEachBadByteOnce) {
  struct Case {
    std::string input;
    std::string expected;
    const char* why;
  } cases[] = {
      {"", "", "empty body"},
      {"hello, world", "hello, world", "plain ASCII"},
      {std::string("abc\0", 4), "abc" + kFFFD, "NUL is a control byte"},
      {"a\tb\nc\rd", "a\tb\nc\rd", "TAB, LF and CR pass"},
      {"\x7F", kFFFD, "DEL is a control byte"},
      {"\x01\x1F", kFFFD + kFFFD, "other control bytes"},
      {"caf\xC3\xA9", "caf\xC3\xA9", "well-formed two-byte sequence"},
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", "\xE2\x82\xAC\xF0\x9F\x98\x80", "three- and four-byte"},
      {"\xC0\x80", kFFFD + kFFFD, "overlong NUL: one per byte"},
      {"\xED\xA0\x80", kFFFD + kFFFD + kFFFD, "surrogate"},
      {"\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD, "beyond U+10FFFF"},
      {"x\xE2\x82", "x" + kFFFD + kFFFD, "truncated euro sign at the end"},
      {"\xFF", kFFFD, "never a lead"},
      {"\xF8\x88\x80\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD + kFFFD, "five-byte form"},
      {"\x80" "abc", kFFFD + "abc", "stray continuation, then text"},
      {"\xE2\x82" "A", kFFFD + kFFFD + "A", "bad sequence followed by ASCII"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_utf8(bytes(c.input)), c.expected) << c.why;
  }
}

// Builds 768 bytes, then rescans the output one sequence at a time, requiring a nonzero lead
// length, well-formedness and no control byte left.
TEST(SanitizeUtf8, OutputIsAlwaysValidUtf8) {
  // Every byte value at every position of a short window, bad and good mixed.
  std::vector<uint8_t> body;
  for (int a = 0; a < 256; ++a) {
    body.push_back(static_cast<uint8_t>(a));
    // Always in 0x80..0xBF, so a continuation byte follows each byte value.
    body.push_back(0x80 | (a & 0x3F));
    body.push_back(static_cast<uint8_t>(255 - a));
  }
  const std::string out = sanitize_utf8(body);
  std::vector<uint8_t> again(out.begin(), out.end());
  for (size_t i = 0; i < again.size();) {
    const int len = utf8_sequence_length(again[i]);
    ASSERT_NE(len, 0) << "at " << i;
    ASSERT_TRUE(is_valid_utf8_at(again, i, len)) << "at " << i;
    if (len == 1) {
      ASSERT_TRUE(is_text_byte(again[i])) << "control byte left at " << i;
    }
    i += static_cast<size_t>(len);
  }
}

// The rules spelled out byte by byte, without the 8-byte fast path, to check
// the fast path on long bodies where blocks and odd bytes alternate.
std::string reference_sanitize(const std::vector<uint8_t>& b) {
  std::string out;
  for (size_t i = 0; i < b.size();) {
    const uint8_t c = b[i];
    const int len = utf8_sequence_length(c);
    // ASCII text bytes are copied as they are.
    if (c < 0x80 && is_text_byte(c)) {
      out += static_cast<char>(c);
      ++i;
    } else if (c >= 0x80 && len != 0 && is_valid_utf8_at(b, i, len)) {
      out.append(reinterpret_cast<const char*>(&b[i]), static_cast<size_t>(len));
      i += static_cast<size_t>(len);
    } else {
      out += kFFFD;
      ++i;
    }
  }
  return out;
}

// Returns (text, valid) counts as looks_like_text is expected to form them in the cases above.
std::pair<uint64_t, uint64_t> reference_counts(const std::vector<uint8_t>& b) {
  uint64_t text = 0, valid = 0;
  for (size_t i = 0; i < b.size();) {
    const uint8_t c = b[i];
    if (c < 0x80) {
      text += is_text_byte(c) ? 1 : 0;
      ++valid;
      ++i;
      continue;
    }
    // Each high byte where a sequence is tried counts once as text. A well-formed sequence is then
    // skipped whole, so C3 A9 gives text 1 and valid 2.
    ++text;
    const int len = utf8_sequence_length(c);
    if (len != 0 && is_valid_utf8_at(b, i, len)) {
      i += static_cast<size_t>(len);
      valid += static_cast<uint64_t>(len);
    } else {
      ++i;
    }
  }
  return {text, valid};
}

TEST(BodyText, LongBodiesAgreeWithTheByteByByteRules) {
  uint32_t seed = 12345;
  // A fixed-seed linear congruential generator, so every run builds the same bodies; unsigned
  // wrap-around is well defined.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  const std::string pieces[] = {"abcdefghijklmnop", "\t", "\n", "\r", std::string(1, '\0'),
                                "\x7F", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                "\xE2\x82", "\xFF", "\x80", "\xED\xA0\x80", "0123456"};
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> body;
    // From 0 to 63 parts, so empty bodies occur too.
    const size_t parts = next() % 64;
    for (size_t k = 0; k < parts; ++k) {
      // Shifting drops the low bits, which in a power-of-two-modulus generator repeat with short
      // periods.
      const std::string& p = pieces[(next() >> 8) % (sizeof pieces / sizeof pieces[0])];
      body.insert(body.end(), p.begin(), p.end());
    }
    ASSERT_EQ(sanitize_utf8(body), reference_sanitize(body)) << "round " << round;
    const auto [text, valid] = reference_counts(body);
    const double n = static_cast<double>(body.size());
    for (double threshold : {0.5, 0.9}) {
      // The same rule as in the table cases: empty passes, otherwise either ratio at or above the
      // threshold.
      const bool expected = body.empty() || text / n >= threshold || valid / n >= threshold;
      ASSERT_EQ(looks_like_text(body, threshold), expected) << "round " << round;
    }
  }
}

TEST(LooksLikeText, CountsInsideBlocksOfSixteenBytes) {
  // Bodies of ten equal 16-byte blocks; the thresholds sit on either side of
  // the counts worked out per block, so a miscount of one byte per block
  // shows.
  auto repeat = [](const std::string& block) {
    std::vector<uint8_t> b;
    for (int k = 0; k < 10; ++k) b.insert(b.end(), block.begin(), block.end());
    return b;
  };
  // The literals are split after \x escapes because a following hex letter such as b would
  // otherwise be read into the escape. Last case: 01 02 7F 1F twice gives valid 8 and text 0, C3
  // A9 adds text 1 and valid 2, and six stray 0x80 add text 6. That makes text 7 and valid 10 of
  // 16, and 10/16 = 0.625 lies between 0.62 and 0.63.
  const struct {
    std::string block;
    double below;  // the test holds at this threshold
    double above;  // and fails at this one
    const char* why;
  } cases[] = {
      {std::string(3, '\x01') + std::string(12, 'a') + "\xFF", 0.93, 0.94,
       "controls, ASCII, stray high byte: text 13, valid 15 of 16"},
      {"aaaaa\x01\x01\xC3\x28" "bbbbbbb", 0.93, 0.94,
       "bad two-byte lead after controls: text 14, valid 15"},
      {"\x01\x01\x01\x01\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 0.68, 0.69,
       "text 11 (high bytes count once each), valid 5"},
      {"\x01\x02\x7F\x1F\xC3\xA9\x01\x02\x7F\x1F\x80\x80\x80\x80\x80\x80", 0.62, 0.63,
       "text 7, valid 10: the character's two bytes are valid, controls too"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Guards the per-block counts, which assume exactly 16 bytes.
    ASSERT_EQ(c.block.size(), 16u);
    const std::vector<uint8_t> body = repeat(c.block);
    EXPECT_TRUE(looks_like_text(body, c.below));
    EXPECT_FALSE(looks_like_text(body, c.above));
  }
}

// Well-formedness by the sequence rules, one sequence after another.
bool reference_valid(const std::string& s) {
  const std::vector<uint8_t> b = bytes(s);
  for (size_t i = 0; i < b.size();) {
    const int len = utf8_sequence_length(b[i]);
    if (len == 0 || !is_valid_utf8_at(b, i, len)) return false;
    i += static_cast<size_t>(len);
  }
  return true;
}

TEST(IsValidUtf8, AgreesWithTheSequenceRulesAtEveryPlace) {
  // Texts are tested in blocks of 16 bytes (from 16 bytes on) or 32 bytes
  // (from 64 on, as two halves of 16), each block against the three bytes
  // before it: the bytes under test sit at places inside a block, at its
  // end, across its boundary and at the end of the text, in texts of both
  // lengths.
  const std::vector<size_t> everyPlace = {0, 13, 14, 15, 16, 30, 31, 47, 62, 63, 78, 79};
  // A shorter list for the large lead loops below, to keep the number of calls down.
  const std::vector<size_t> edgePlaces = {0, 13, 14, 15, 31, 62, 63, 79};
  auto check = [&](const std::string& piece, const std::vector<size_t>& places) {
    for (size_t at : places) {
      for (bool more : {false, true}) {
        // With more set, 20 'z' bytes follow the piece, so each place is checked both mid-text and
        // at the very end.
        const std::string s = std::string(at, 'a') + piece + (more ? std::string(20, 'z') : "");
        ASSERT_EQ(is_valid_utf8(s), reference_valid(s))
            << "at " << at << (more ? " with text after" : " at the end") << ": "
            << testing::PrintToString(piece);
      }
    }
  };
  // Every byte alone, then every pair of bytes.
  for (int a = 0; a < 0x100; ++a) check({static_cast<char>(a)}, everyPlace);
  // An ASCII first byte is a whole sequence by itself, so only high first bytes can combine with
  // the second byte.
  for (int a = 0x80; a < 0x100; ++a) {
    for (int b = 0; b < 0x100; ++b) check({static_cast<char>(a), static_cast<char>(b)}, everyPlace);
  }
  // Three- and four-byte leads with every second byte around the
  // continuation range, and third and fourth bytes on its edges.
  const int edges[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC3};
  // Leads E0..F7 cover every three- and four-byte lead, and F8 has length 0. Second bytes
  // 0x70..0xC4 cross both ends of 0x80..0xBF and the 0x9F/0xA0 and 0x8F/0x90 limits that E0, ED,
  // F0 and F4 impose.
  for (int lead = 0xE0; lead <= 0xF8; ++lead) {
    for (int second = 0x70; second <= 0xC4; ++second) {
      for (int third : edges) {
        check({static_cast<char>(lead), static_cast<char>(second), static_cast<char>(third)},
              edgePlaces);
        // Four-byte pieces are built only for leads from F0 on.
        if (lead < 0xF0) continue;
        for (int fourth : edges) {
          check({static_cast<char>(lead), static_cast<char>(second), static_cast<char>(third),
                 static_cast<char>(fourth)},
                edgePlaces);
        }
      }
    }
  }
  // Mixed texts of up to a few KiB, one bad piece at most in most of them,
  // so that a fault late in a long text is found too.
  uint32_t seed = 99;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  const std::string good[] = {"abcdefghijklmnop", "\n", "\xC3\xA9", "\xE2\x82\xAC",
                              "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xED\x9F\xBF", "0"};
  const std::string bad[] = {"\xE2\x82", "\xFF", "\x80", "\xED\xA0\x80", "\xC0\x80",
                             "\xF4\x90\x80\x80", "\xF0\x9F\x98", "\xE0\x9F\xBF"};
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    // Every tenth round allows up to 1499 parts, for texts of a few KiB.
    const size_t parts = next() % (round % 10 == 0 ? 1500 : 60);
    // When badAt is at or past parts, no bad piece is inserted and the whole text is valid.
    const size_t badAt = next() % (parts + 3);
    for (size_t k = 0; k < parts; ++k) {
      s += k == badAt ? bad[(next() >> 8) % std::size(bad)] : good[(next() >> 8) % std::size(good)];
    }
    ASSERT_EQ(is_valid_utf8(s), reference_valid(s)) << "round " << round;
  }
}

// C0 and C1 still report length 2, though is_valid_utf8_at rejects them as overlong. Every byte
// from 0x80 up counts as text, and among ASCII controls only TAB, LF and CR do.
TEST(ByteClasses, LeadLengthsAndTextBytes) {
  struct Case {
    uint8_t byte;
    int length;
    bool text;
  } cases[] = {
      {0x00, 1, false}, {0x08, 1, false}, {0x09, 1, true},  {0x0A, 1, true},
      {0x0B, 1, false}, {0x0D, 1, true},  {0x1F, 1, false}, {0x20, 1, true},
      {0x7E, 1, true},  {0x7F, 1, false}, {0x80, 0, true},  {0xBF, 0, true},
      {0xC0, 2, true},  {0xDF, 2, true},  {0xE0, 3, true},  {0xEF, 3, true},
      {0xF0, 4, true},  {0xF7, 4, true},  {0xF8, 0, true},  {0xFF, 0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_sequence_length(c.byte), c.length) << int(c.byte);
    EXPECT_EQ(is_text_byte(c.byte), c.text) << int(c.byte);
  }
}

// When the test holds, the sanitized body is returned, so the NUL in "abc\0" becomes U+FFFD. When
// it fails, the result is false with an empty string.
TEST(TextIfLooksLikeText, SanitisedOnlyWhenTheTestHolds) {
  EXPECT_EQ(text_if_looks_like_text(bytes(std::string("abc\0", 4)), 0.9),
            std::make_pair(true, "abc" + kFFFD));
  EXPECT_EQ(text_if_looks_like_text({1, 1, 1, 1, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0.9),
            std::make_pair(false, std::string()));
}

}  // namespace
}  // namespace quarlin
