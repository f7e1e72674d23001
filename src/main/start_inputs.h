// Start-up converters that need types from other folders: the Kafka security
// protocol and the management/filter network lists.
//
// Main thread, start-up only. Failures come back as Errors; main logs them and
// goes on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "export/kafka.h"
#include "net/ip_network.h"

namespace quarlin {

// "plaintext", "sasl_plaintext", "ssl", "sasl_ssl", matched exactly
// (letter case included); anything else gives
// "unknown security protocol: '<text>'".
[[nodiscard]] Result<Kafka::SecurityProtocolType> parse_security_protocol(std::string_view text);

// Appends the network of each text to `out`, in order; never clears `out`.
// Stops at the first text that is not a network ("bad network address
// '<text>'") or is an IPv6 network ("unsupported IP type '<text>'"); the
// networks appended before it stay.
[[nodiscard]] Error parse_networks(std::vector<net::IPNetwork>& out, const std::vector<std::string>& texts);

}  // namespace quarlin
