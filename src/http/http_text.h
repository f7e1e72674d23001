// Byte-level helpers shared by the HTTP request and response layers.
// Internal to the HTTP message layer; not for other modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarlin::net {

constexpr size_t kNotFound = static_cast<size_t>(-1);

// Position of the first `needle` in data[from, dataLen), or kNotFound. Never
// reads outside data[0, dataLen).
size_t find_bytes(const char* data, size_t dataLen, size_t from, const char* needle, size_t needleLen);

// The text form of a layer: `prefix`, then its first line without the line
// end: "CORRUPT DATA" when the line holds no more than 2 bytes, its first 117
// bytes and "..." when longer than 120, else the whole line; the copied bytes
// end early at a zero byte.
std::string first_line_text(const char* prefix, const uint8_t* data, size_t dataLen, int firstLineSize);

// The value as the C library's atoi reads it (leading white space, optional
// sign, decimal digits up to the first other byte; 0 without digits), but
// saturated at the int range instead of overflowing.
int atoi_saturated(std::string_view text);
inline int atoi_saturated(const std::string& text) { return atoi_saturated(std::string_view(text)); }

}  // namespace quarlin::net
