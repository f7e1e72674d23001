/*
 * Defines the process-wide HTTP port set, initially ports 80 and 8080.
 */
#include "http/http_ports.h"

namespace quarlin {

std::set<uint16_t> httpPorts{80, 8080};

}  // namespace quarlin
