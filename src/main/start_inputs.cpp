/*
 * Turns start-up text into typed settings: a Kafka security protocol name into its enum value, and
 * network texts into IPv4 networks appended to a list, each failure coming back as an Error.
 */
#include "main/start_inputs.h"

namespace quarlin {

Result<Kafka::SecurityProtocolType> parse_security_protocol(std::string_view text) {
  using Type = Kafka::SecurityProtocolType;
  if (text == "plaintext") return Type::Plaintext;
  if (text == "sasl_plaintext") return Type::SaslPlaintext;
  if (text == "ssl") return Type::Ssl;
  if (text == "sasl_ssl") return Type::SaslSsl;
  return make_error("unknown security protocol: '", text, "'");
}

Error parse_networks(std::vector<net::IPNetwork>& out, const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    // This is only a starting value, since fromString overwrites it when the text parses.
    net::IPNetwork network(net::IPv4Network(net::IPv4Address(), 32));
    if (!net::IPNetwork::fromString(text, network)) {
      return make_error("bad network address '", text, "'");
    }
    // Text that parses as a network but is not IPv4 is refused here.
    if (!network.isIPv4Network()) {
      return make_error("unsupported IP type '", text, "'");
    }
    out.push_back(network);
  }
  return Error();
}

}  // namespace quarlin
