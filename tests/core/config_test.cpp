#include "core/config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarlin {
namespace {

using Strings = std::vector<std::string>;

TEST(ConfigTest, DefaultDump) {
  const std::string expected =
      "Iface: (0): \n"
      "SKB mode: 0\n"
      "Workers: 2\n"
      "Per worker queue size: 65535\n"
      "Http ports: (2): 80, 8080\n"
      "Kafka: \n"
      "  Server: localhost:9092\n"
      "  Topic: quarlin-topic\n"
      "  Security Model: sasl_ssl\n"
      "  SASL mechanism: PLAIN\n"
      "  Credentials file: \n"
      "  TLS ca file: \n"
      "  TLS cert file: \n"
      "  TLS key file: \n"
      "XDP: \n"
      "  IP defragmentation ring size: 1024\n"
      "  UMEM frame size: 4096\n"
      "  UMEM frame count: 32768\n"
      "  RX queue size: 32768\n"
      "  Batch size: 1024\n"
      "  FillRing size: 32768\n";
  EXPECT_EQ(Config().ToString("\n"), expected);
}

TEST(ConfigTest, DumpWithEverySetting) {
  Config c;
  c.verbose = true;
  c.interfaces = {"eth0", "eth1"};
  c.xdpSkbMode = true;
  c.workers = 4;
  c.workerQueueSize = 18446744073709551615ull;
  c.managementNetworks = {"10.0.0.0/8"};
  c.keepContentTypes = {"application/json", "text"};
  c.skipHeaders = {"Server: srv"};
  c.filterNetworks = {"192.168.0.0/16"};
  c.httpPorts = {"81"};
  c.kafkaServer = "k1:9092,k2:9092";
  c.kafkaTopic = "t";
  c.kafkaSecurity = "ssl";
  c.kafkaSaslMechanism = "SCRAM-SHA-512";
  c.kafkaCreds = "/etc/creds";
  c.kafkaUser = "secret-user";
  c.kafkaPassword = "secret-password";
  c.kafkaTlsCa = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  c.kafkaTlsCert = "/etc/c.crt";
  c.kafkaTlsKey = "/etc/passwd";  // an existing file: shown as a path
  c.otelHttpEndpoint = "http://otel";
  c.logFile = "/var/log/q.log";
  c.ipDefragRingSize = 1;
  c.xdpUmemFrameSize = 2;
  c.xdpUmemFrameCount = 3;
  c.xdpRxQueueSize = 4;
  c.xdpBatchSize = 5;
  c.xdpFillRingSize = 6;
  // Optional lines come in the order management, content types, skip
  // headers, filter; certificates are shown as configured, even as text.
  const std::string expected =
      "Iface: (2): eth0, eth1\n"
      "SKB mode: 1\n"
      "Workers: 4\n"
      "Per worker queue size: 18446744073709551615\n"
      "Management (1): 10.0.0.0/8\n"
      "Keep Content-Type: (2): application/json, text\n"
      "Skip headers: (1): Server: srv\n"
      "Filter (1): 192.168.0.0/16\n"
      "Http ports: (1): 81\n"
      "Kafka: \n"
      "  Server: k1:9092,k2:9092\n"
      "  Topic: t\n"
      "  Security Model: ssl\n"
      "  SASL mechanism: SCRAM-SHA-512\n"
      "  Credentials file: /etc/creds\n"
      "  TLS ca file: -----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n\n"
      "  TLS cert file: /etc/c.crt\n"
      "  TLS key file: /etc/passwd\n"
      "XDP: \n"
      "  IP defragmentation ring size: 1\n"
      "  UMEM frame size: 2\n"
      "  UMEM frame count: 3\n"
      "  RX queue size: 4\n"
      "  Batch size: 5\n"
      "  FillRing size: 6\n";
  EXPECT_EQ(c.ToString("\n"), expected);
}

TEST(ConfigTest, OptionalLinesAppearAlone) {
  struct Case {
    Strings Config::*field;
    std::string line;
  };
  const Case cases[] = {
      {&Config::managementNetworks, "Management (1): x"},
      {&Config::keepContentTypes, "Keep Content-Type: (1): x"},
      {&Config::skipHeaders, "Skip headers: (1): x"},
      {&Config::filterNetworks, "Filter (1): x"},
  };
  for (const Case& c : cases) {
    Config config;
    config.*c.field = {"x"};
    const std::string dump = config.ToString("|");
    EXPECT_NE(dump.find("|Per worker queue size: 65535|" + c.line + "|Http ports: "), std::string::npos) << dump;
  }
}

TEST(ConfigTest, TlsKeyGivenAsTextIsNotShown) {
  struct Case {
    std::string key;
    std::string shown;
    const char* why;
  };
  const std::string pem = "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n-----END PRIVATE KEY-----\n";
  const Case cases[] = {
      {"", "", "empty stays empty"},
      {"/etc/passwd", "/etc/passwd", "a path to an existing file is shown"},
      {"/etc/quarlin/no-such.key", "(PEM text, 24 bytes)", "a setting naming no file is read as PEM text, so it is hidden"},
      {"MIIEvQIBADANBgkqhkiG9w0BAQEFAASC", "(PEM text, 32 bytes)", "one-line base64 key material"},
      {pem, "(PEM text, 87 bytes)", "PEM text is replaced by its size"},
      {"-----BEGIN PRIVATE KEY----- MIIE -----END PRIVATE KEY-----", "(PEM text, 58 bytes)", "one-line PEM text"},
      {"MIIE\nAAAA", "(PEM text, 9 bytes)", "key material over several lines"},
  };
  for (const Case& c : cases) {
    Config config;
    config.kafkaTlsKey = c.key;
    const std::string dump = config.ToString("|");
    EXPECT_NE(dump.find("|  TLS key file: " + c.shown + "|XDP: |"), std::string::npos) << c.why << ": " << dump;
  }
}

TEST(ListTest, ListToString) {
  struct Case {
    Strings items;
    std::string text;
  };
  const Case cases[] = {
      {{}, "(0): "},
      {{"a"}, "(1): a"},
      {{"80", " 8080"}, "(2): 80,  8080"},
      {{"a", "", "c"}, "(3): a, , c"},
  };
  for (const Case& c : cases) EXPECT_EQ(list_to_string(c.items), c.text);
}

TEST(ListTest, SplitDropsEmptyPiecesAndTrimsNothing) {
  struct Case {
    std::string text;
    char delimiter;
    Strings pieces;
    const char* why;
  };
  const Case cases[] = {
      {"", ',', {}, "empty text"},
      {",", ',', {}, "a delimiter alone"},
      {"a,,b", ',', {"a", "b"}, "empty piece between"},
      {",a,", ',', {"a"}, "empty pieces at both ends"},
      {"80, 8080", ',', {"80", " 8080"}, "blanks kept"},
      {"eth0", ',', {"eth0"}, "no delimiter"},
      {"Server: srv|X-User: user", '|', {"Server: srv", "X-User: user"}, "other delimiter"},
      {"a,b|c", '|', {"a,b", "c"}, "only the given delimiter cuts"},
  };
  for (const Case& c : cases) EXPECT_EQ(split(c.text, c.delimiter), c.pieces) << c.why;
}

}  // namespace
}  // namespace quarlin
