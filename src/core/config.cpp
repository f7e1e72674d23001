/*
 * Provides the comma and pipe splitter used by the option parser and formats Config as text for
 * logging. ToString writes one labelled entry per setting, separated by the caller's separator. It
 * leaves out optional lists that are empty and replaces inline TLS key text with its length.
 */
#include "core/config.h"

#include <filesystem>
#include <sstream>

namespace quarlin {

// Prefixes the item count. For example, {"a", "b"} gives "(2): a, b" and an empty list gives "(0):
// ".
std::string list_to_string(std::vector<std::string> items) {
  std::string out = "(" + std::to_string(items.size()) + "): ";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += ", ";
    out += items[i];
  }
  return out;
}

// Empty pieces are dropped: "a,,b," gives {"a", "b"}, and "" gives no items. The <= condition lets
// the last piece after the final delimiter be read. Once start passes text.size(), the loop ends.
std::vector<std::string> split(const std::string& text, char delimiter) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(delimiter, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.emplace_back(text, start, end - start);
    start = end + 1;
  }
  return out;
}

std::string redact_pem_text(const std::string& setting) {
  // The reader takes a setting that names no existing file as the PEM text
  // itself, so exactly those settings are key material and stay out of logs.
  std::error_code ec;
  // Without an error_code, exists could throw. If the existence check fails, the setting is
  // treated as inline text and hidden; an empty setting is shown as it is.
  if (setting.empty() || std::filesystem::exists(setting, ec)) return setting;
  return "(PEM text, " + std::to_string(setting.size()) + " bytes)";
}

std::string Config::ToString(const std::string& separator) const {
  std::ostringstream out;
  const std::string& s = separator;
  out << "Iface: " << list_to_string(interfaces) << s;
  out << "SKB mode: " << (xdpSkbMode ? "1" : "0") << s;
  out << "Workers: " << workers << s;
  out << "Per worker queue size: " << workerQueueSize << s;
  // The interface and HTTP port lists are always printed, while the four optional lists appear
  // only when they are set.
  if (!managementNetworks.empty()) out << "Management " << list_to_string(managementNetworks) << s;
  if (!keepContentTypes.empty()) out << "Keep Content-Type: " << list_to_string(keepContentTypes) << s;
  if (!skipHeaders.empty()) out << "Skip headers: " << list_to_string(skipHeaders) << s;
  if (!filterNetworks.empty()) out << "Filter " << list_to_string(filterNetworks) << s;
  out << "Http ports: " << list_to_string(httpPorts) << s;
  out << "Kafka: " << s;
  out << "  Server: " << kafkaServer << s;
  out << "  Topic: " << kafkaTopic << s;
  out << "  Security Model: " << kafkaSecurity << s;
  out << "  SASL mechanism: " << kafkaSaslMechanism << s;
  out << "  Credentials file: " << kafkaCreds << s;
  out << "  TLS ca file: " << kafkaTlsCa << s;
  out << "  TLS cert file: " << kafkaTlsCert << s;
  // Only the key setting goes through redaction; the CA and certificate settings are printed as
  // given.
  out << "  TLS key file: " << redact_pem_text(kafkaTlsKey) << s;
  out << "XDP: " << s;
  out << "  IP defragmentation ring size: " << ipDefragRingSize << s;
  out << "  UMEM frame size: " << xdpUmemFrameSize << s;
  out << "  UMEM frame count: " << xdpUmemFrameCount << s;
  out << "  RX queue size: " << xdpRxQueueSize << s;
  out << "  Batch size: " << xdpBatchSize << s;
  out << "  FillRing size: " << xdpFillRingSize << s;
  return out.str();
}

}  // namespace quarlin
