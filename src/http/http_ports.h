// httpPorts: the process-wide set of TCP ports on which payloads are
// recognised as HTTP (requests by destination port, responses by source
// port).
//
// Holds 80 and 8080 from static initialisation on. main may replace it, once,
// with the ports of the http-ports setting, after the worker threads have
// started and before the first packet is queued to them; afterwards it is
// only read, by the TCP next-layer choice, without locks.
//
// One instance for the whole program (a single definition), alive from
// static initialisation until after main returns.
#pragma once

#include <cstdint>
#include <set>

namespace quarlin {

extern std::set<uint16_t> httpPorts;

}  // namespace quarlin
