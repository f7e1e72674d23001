// quarlin::Config: every setting of one run, and the list helpers that the
// readers and the dump share.
//
// main owns one Config as a local: built-in defaults, then the configuration
// file, then the command line fill it on the main thread; afterwards it is
// only read. Lists, ports, networks and the security protocol stay texts here
// and are converted where they are used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarlin {

// The broker list used when neither the file nor the command line names one.
inline constexpr const char* kDefaultKafkaServer = "localhost:9092";

struct Config {
  bool verbose = false;
  std::vector<std::string> interfaces;
  bool xdpSkbMode = false;
  std::uint64_t workers = 2;
  std::uint64_t workerQueueSize = 65535;
  std::vector<std::string> httpPorts = {"80", "8080"};
  std::string kafkaServer = kDefaultKafkaServer;
  std::string kafkaTopic = "quarlin-topic";
  std::string kafkaSecurity = "sasl_ssl";
  std::string kafkaSaslMechanism = "PLAIN";
  std::string kafkaCreds;
  std::string kafkaUser;
  std::string kafkaPassword;
  std::string kafkaTlsCa;
  std::string kafkaTlsCert;
  std::string kafkaTlsKey;
  std::string otelHttpEndpoint;
  double otelTraceSampling = 0.01;
  std::uint64_t ipDefragRingSize = 1024;
  std::uint64_t xdpUmemFrameSize = 4096;
  std::uint64_t xdpUmemFrameCount = 32768;
  std::uint64_t xdpRxQueueSize = 32768;
  std::uint64_t xdpBatchSize = 1024;
  std::uint64_t xdpFillRingSize = 32768;
  std::string logFile;
  std::uint64_t logRotationSize = 0;
  std::uint64_t logFilesCount = 0;
  std::vector<std::string> managementNetworks;
  std::vector<std::string> filterNetworks;
  std::vector<std::string> keepContentTypes;
  std::vector<std::string> skipHeaders;

  // The human-readable dump of the settings, every line ended by `separator`.
  // Never shows the verbose flag, the SASL user and password, the log file
  // settings or the telemetry settings. A TLS key given as PEM text (not as a
  // path) is shown as "(PEM text, N bytes)" so that no private key reaches a log.
  std::string ToString(const std::string& separator) const;
};

// "(" count "): " and the items joined by ", ".
std::string list_to_string(std::vector<std::string> items);

// Cuts `text` at every `delimiter` and keeps the non-empty pieces in order.
// Nothing is trimmed: "80, 8080" gives "80" and " 8080".
std::vector<std::string> split(const std::string& text, char delimiter);

// The text shown for a PEM setting that may hold a private key: the setting
// itself when it looks like a path, else "(PEM text, N bytes)".
std::string redact_pem_text(const std::string& setting);

}  // namespace quarlin
