// The key=value configuration file and its boolean values.
//
// Main thread, start-up only. The file lies over the built-in defaults and
// under the command line. Format: one setting per line, key=value with exactly
// one '='; key and value trimmed of " \t\n\v\f\r"; keys matched without regard
// to letter case; lines that are empty or start with '#' skipped; a later line
// wins. Values cannot be empty and cannot hold '='.
#pragma once

#include <string>
#include <string_view>

#include "core/config.h"
#include "core/error.h"

namespace quarlin {

// Reads `path` into `config`. Returns the first error ("Error opening file: "
// path, or "Line #" n ": " reason); settings read before it stay in `config`.
// The key "verbose" also sets quarlin::verbose at once. Numbers are read as
// 32-bit signed integers from their leading digits (saturated at the 32-bit
// limits, 0 without digits), then widened with their sign, so -1 becomes the
// largest 64-bit count.
[[nodiscard]] Error read_config_file(Config& config, const std::string& path);

// "true"/"false" in any letter case, and exactly "on", "yes", "1", "no",
// "off", "0". Anything else gives false and writes "Can't recognize boolean."
// into `error`; a recognised text leaves `error` untouched.
bool parse_bool(std::string_view text, Error& error);

}  // namespace quarlin
