// The start of main after the command line: verbose flag, log file,
// configuration dump, version line, telemetry.
//
// Main thread only, once per process.
#pragma once

#include "core/config.h"

namespace quarlin {

// Sets quarlin::verbose from `config`, switches logging to the configured
// log file, logs the configuration dump (verbose only) and "quarlin <version>",
// and sets telemetry up with the configured endpoint and sampling ratio
// (with an endpoint, the parser's instruments then export through it).
// Returns 0 to go on, or the exit status after writing one line on standard
// error (a log file that cannot be used: 1).
[[nodiscard]] int start_up(const Config& config);

}  // namespace quarlin
