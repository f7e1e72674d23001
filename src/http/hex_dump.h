// quarlin::hex_dump: bytes as a classic hex dump for log lines and span events.
//
// The text starts with a line feed; each line holds an 8-digit offset, two
// spaces, sixteen cells ("xx " or three spaces past the data), one space and
// the printable characters of the line ('.' for bytes outside 0x20-0x7E):
//
//   hex_dump("abc") ==
//     "\n00000000  61 62 63 <39 spaces> abc\n"
//
// At most the first 1024 bytes are rendered; longer data end with
// "<THERE IS MORE DATA, TOTAL: " + size in lower-case hex + ">".
//
// Pure function: no state, no logging, safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace quarlin {

// Longest prefix of the data that is rendered.
inline constexpr size_t kHexDumpMaxBytes = 1024;

std::string hex_dump(std::string_view data);

}  // namespace quarlin
