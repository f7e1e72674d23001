// The capture part of main: interfaces, capture sources, Kafka producer,
// workers, the capture loops and the orderly shutdown.
//
// Main thread only, once, after start_up. Returns only after everything it
// built has been released and the interfaces' settings are restored.
#pragma once

#include "core/config.h"

namespace quarlin {

// Runs the capture with `config` until the first SIGINT or until every
// capture loop has ended. Returns the exit status: 0, or 1 after a start-up
// failure or a capture loop that ended with an error.
[[nodiscard]] int run_capture(const Config& config);

}  // namespace quarlin
