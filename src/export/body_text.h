// Byte-level text tests for HTTP bodies.
//
// Defines:
//   is_valid_utf8_at       one well-formed UTF-8 sequence (RFC 3629) at an index
//   is_valid_utf8          a whole text well-formed
//   looks_like_text        the exporter's "is this body text?" test
//   sanitize_utf8          a body as valid UTF-8, bad bytes as U+FFFD
//   utf8_sequence_length   lead byte -> sequence length (from core/utf8.h)
//   is_text_byte           printable ASCII, TAB, LF, CR, or any byte >= 0x80
//   text_if_looks_like_text  the test and the sanitised body in one call
//
// Bodies are raw captured bytes and may hold anything; every function reads
// only inside the vector. All are free functions without state: any thread.
//
// Text bytes are 0x20..0x7E, TAB, LF and CR; the other bytes below 0x80
// (DEL included) are control bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/utf8.h"

namespace quarlin {

// True when bytes[index, index + length) is one well-formed UTF-8 sequence of
// that length: continuation bytes 10xxxxxx, no overlong form, no surrogate,
// nothing above U+10FFFF. A length of 1 is always well-formed. False when the
// sequence would run past the end, or for a length outside 1..4.
bool is_valid_utf8_at(const std::vector<uint8_t>& bytes, size_t index, int length);

// True when the body counts as text: empty, or at least `threshold` of its
// bytes are text (each multi-byte character and each stray high byte counted
// once), or at least `threshold` of its bytes belong to well-formed UTF-8
// sequences (ASCII control bytes included). One pass, no allocation.
bool looks_like_text(const std::vector<uint8_t>& body, double threshold);

// What looks_like_text decides on: the body's size, its text count and its
// count of bytes in well-formed sequences, as defined there.
struct BodyTextCounts {
  uint64_t size = 0;
  uint64_t text = 0;
  uint64_t valid = 0;
  // looks_like_text's answer for these figures.
  bool LooksLikeText(double threshold) const;
};

// The body as valid UTF-8: text bytes and well-formed multi-byte sequences
// copied, every other byte (control byte, stray or bad lead, continuation)
// replaced by its own U+FFFD (EF BF BD). One pass; reserves body.size() once.
std::string sanitize_utf8(const std::vector<uint8_t>& body);

// True when all of `text` is well-formed UTF-8 by the rules of
// is_valid_utf8_at; "" is valid.
bool is_valid_utf8(std::string_view text);

// True for a text byte and for every byte of 0x80 and above.
bool is_text_byte(uint8_t b);

// {true, sanitize_utf8(body)} when looks_like_text(body, threshold) holds,
// otherwise {false, ""}.
std::pair<bool, std::string> text_if_looks_like_text(const std::vector<uint8_t>& body,
                                                     double threshold);

}  // namespace quarlin
