// JSON string text, written the way the JSON library's dump writes it with
// ASCII escaping off: '"' and '\\' escaped, \b \t \n \f \r by name, the other
// bytes below 0x20 as \u00xx (lower-case hex), every other byte (DEL and
// 0x80 and above included) as is. Nothing here checks UTF-8: callers that
// take hostile text validate or replace it first.
//
// Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace quarlin {

// Appends `s` escaped, without the surrounding quotes.
void append_json_escaped(std::string& out, std::string_view s);

// Appends `s` as a quoted JSON string.
void append_json_string(std::string& out, std::string_view s);

namespace json_text {

// True when none of the 8 bytes at p needs escaping (below 0x20, '"', '\\').
// Each test answers "any byte?" exactly, for every byte value.
// REQUIRES: 8 readable bytes at p.
inline bool clean8(const unsigned char* p) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  uint64_t x;
  std::memcpy(&x, p, sizeof x);
  const uint64_t control = (x - kOnes * 0x20) & ~x & kHighs;
  const uint64_t q = x ^ (kOnes * '"');
  const uint64_t quote = (q - kOnes) & ~q & kHighs;
  const uint64_t b = x ^ (kOnes * '\\');
  const uint64_t backslash = (b - kOnes) & ~b & kHighs;
  return (control | quote | backslash) == 0;
}

// How each byte is written: kind 0 as is (`first` is the byte), 1 a named
// two-byte escape (`first` '\\', then `second`), 2 a \u00xx escape. Writers
// that copy `first` and `second` and advance by 1 + kind stay branch-free
// for kinds 0 and 1.
constexpr uint8_t kAsIs = 0;
constexpr uint8_t kNamed = 1;
constexpr uint8_t kHexEscape = 2;

struct EscapeTable {
  uint8_t kind[256];
  uint8_t first[256];
  uint8_t second[256];
};

constexpr EscapeTable make_escape_table() {
  EscapeTable t{};
  for (int c = 0; c < 256; ++c) {
    t.kind[c] = c < 0x20 ? kHexEscape : kAsIs;
    t.first[c] = static_cast<uint8_t>(c);
    t.second[c] = 0;
  }
  const char named[][2] = {{'"', '"'}, {'\\', '\\'}, {0x08, 'b'}, {0x09, 't'},
                           {0x0A, 'n'}, {0x0C, 'f'},  {0x0D, 'r'}};
  for (const auto& e : named) {
    const auto c = static_cast<unsigned char>(e[0]);
    t.kind[c] = kNamed;
    t.first[c] = '\\';
    t.second[c] = static_cast<uint8_t>(e[1]);
  }
  return t;
}

inline constexpr EscapeTable kEscape = make_escape_table();

// Writes byte c as the table says at dst (room for 6 bytes); returns the
// count written. Branch-free for kinds 0 and 1: \u00xx is rare.
inline size_t write_escaped_byte(char* dst, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  const uint8_t kind = kEscape.kind[c];
  if (kind == kHexEscape) {
    std::memcpy(dst, "\\u00", 4);
    dst[4] = kHex[c >> 4];
    dst[5] = kHex[c & 0xF];
    return 6;
  }
  dst[0] = static_cast<char>(kEscape.first[c]);
  dst[1] = static_cast<char>(kEscape.second[c]);
  return 1u + kind;
}

// Makes sure `out` has `need` bytes of room after offset w; returns the
// (possibly moved) buffer start.
inline char* make_room(std::string& out, size_t w, size_t need) {
  if (out.size() - w < need) out.resize(out.size() * 2 + need);
  return &out[0];
}

}  // namespace json_text
}  // namespace quarlin
