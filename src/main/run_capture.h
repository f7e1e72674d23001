// The capture part of main: interfaces, capture sources, Kafka producer,
// workers, the capture loop and the orderly shutdown.
//
// Main thread only, once, after start_up. Returns only after everything it
// built has been released and the host's settings are restored, on every
// path: a stop signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT) at any moment, a
// failure, or an exception.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/error.h"

namespace quarlin {

// Catches the stop signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT) from now on;
// one that comes before the capture run is kept, and the run then restores
// whatever it created and ends with status 0. First thing in main, before
// anything is written to the host.
void arm_stop_signals();

// Sets the environment the capture sources need (LIBXDP_SKIP_DISPATCHER=1
// unless set, and LIBXDP_OBJECT_PATH to quarlin's own kernel program objects,
// replacing an inherited value) while
// the process still has one thread. Does nothing without interfaces; a
// failure is left for the capture source, which repeats the steps and
// reports it.
void prepare_capture_environment(const Config& config);

// Checks the interface names (nothing is changed when one is too long, not
// present or listed twice), then captures on every interface at once until
// the first stop signal or until every interface's capture has ended.
// Returns the exit status: 0 (also after a stop signal during start-up), or
// 1 after a start-up failure, a capture that ended with an error, or an
// exception.
[[nodiscard]] int run_capture(const Config& config);

// The stop signal callback: logs "Interrupted. Stopping." and stops every
// non-null sniffer of the std::vector<Sniffer*> that `cookie` points to.
void on_interrupted(void* cookie);

// An error when `workers` queues of `queueSize` entries, each filled by a
// backlog (which backs every buffer), and their flow managers cannot fit the
// machine's physical memory.
[[nodiscard]] Error check_worker_memory(uint64_t workers, uint64_t queueSize);

// The HTTP port set from the http-ports items: each read as atoi reads it;
// an item whose number is not from 1 to 65535 is logged ("Wrong http ports
// item: <item>") and left out; repeated ports count once.
std::set<uint16_t> parse_http_ports(const std::vector<std::string>& items);

}  // namespace quarlin
