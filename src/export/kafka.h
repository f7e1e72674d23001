// quarlin::Kafka: the one Kafka producer of the process and its one topic.
//
// Defines:
//   Kafka::SecurityProtocolType  the four security protocols, one byte each
//   Kafka::ConfigType            the producer settings, filled by main
//   Kafka::New                   factory; the only way to make a Kafka
//   Kafka::Produce               queue one record (never blocks)
//   Kafka::ProduceAndDrain       queue one record and wait until it has left
//   Kafka::Deliveries            what became of the records produced so far
//   Kafka::DeliveryLine          those counts as the shutdown statistics' line
//
// A successful Produce means the client library copied and queued the
// record, not that a broker stored it. A delivery report counts every
// outcome and logs the records the library loses afterwards: "delivery
// failed: <library text> (N records lost)", at once for the first failure,
// then at most one line per 10 s window; failures held back in a window are
// reported as soon as the next window opens, whether or not another failure
// comes. The reports are served by a thread of the object that polls the
// library (every 100 ms at the latest), by Produce's non-blocking poll and by
// the destructor's flush.
//
// Thread rules: New and the destructor run on the main thread. Produce is
// called by one thread at a time (the exchange handler holds its mutex). The
// counts may be read from any thread. The library runs its own network
// threads.
//
// Example:
//   quarlin::Kafka::ConfigType cfg;
//   cfg.BrockerServers = "127.0.0.1:9092";
//   cfg.Topic = "access-log";
//   auto made = quarlin::Kafka::New(cfg);
//   if (auto* err = std::get_if<quarlin::Error>(&made)) { log it; run on }
//   std::unique_ptr<quarlin::Kafka> kafka =
//       std::move(std::get<std::unique_ptr<quarlin::Kafka>>(made));
//   quarlin::Error e = kafka->Produce(json, uuidText);
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"

namespace RdKafka {
class Producer;
class Topic;
}  // namespace RdKafka

namespace quarlin {
class KafkaDeliveryReport;
class KafkaReportPoller;
}  // namespace quarlin

namespace quarlin {

class Kafka {
 public:
  // Selects the "security.protocol" text and which property groups are set:
  // TLS ("ssl.*.pem") for Ssl and SaslSsl, SASL ("sasl.*") for SaslPlaintext
  // and SaslSsl.
  enum class SecurityProtocolType : std::uint8_t {
    Plaintext = 0,      // "plaintext"
    SaslPlaintext = 1,  // "sasl_plaintext"
    Ssl = 2,            // "ssl"
    SaslSsl = 3,        // "sasl_ssl"
  };

  // The producer settings. A plain record without invariants: New checks
  // what it needs. PEM fields hold the PEM text itself, never a path.
  struct ConfigType {
    std::string BrockerServers;  // "bootstrap.servers", as is; required
    std::string Topic;           // the one topic of every record; required
    std::string SaslUsername;
    std::string SaslPassword;    // never written into any message or log line
    SecurityProtocolType SecurityProtocol = SecurityProtocolType::Plaintext;
    std::string SaslMechanism;   // "sasl.mechanism", as is (e.g. "PLAIN")
    std::string CaCertificate;   // "ssl.ca.pem"
    std::string ClientCertificate;  // "ssl.certificate.pem"
    std::string ClientKey;          // "ssl.key.pem"
  };

  // Builds the producer and its topic handle. On failure returns an Error
  // whose text names the failing step ("BrockerServers is not set",
  // "set brockers: ...", "create producer: ...", ...) and leaves nothing
  // behind. The password never appears in an error text.
  [[nodiscard]] static std::variant<Error, std::unique_ptr<Kafka>> New(
      const ConfigType& config);

  Kafka(const Kafka&) = delete;
  Kafka& operator=(const Kafka&) = delete;

  // Flushes queued records for at most 120000 ms, stops the report thread,
  // logs "Kafka records after the flush: " and the counts of DeliveryLine,
  // then releases the topic and the producer. Records still undelivered are
  // dropped with the producer; that line counts them as waiting.
  // REQUIRES: no Produce call runs concurrently.
  ~Kafka();

  // Queues payload under key on the topic, partition chosen by the library
  // from the key. The library copies both before returning, so the caller's
  // buffers may go at once. Never blocks: a full queue is an immediate
  // "produce: <library text>" error, and the record is dropped. Also serves
  // the delivery reports of earlier records (a non-blocking poll), so that a
  // record the library loses later is logged and counted, never silent.
  [[nodiscard]] Error Produce(std::string_view payload, const std::string& key);

  // Produce, then polls until the outbound queue is empty. Waits as long as
  // the brokers take, without bound; not used on the capture path.
  [[nodiscard]] Error ProduceAndDrain(std::string_view payload,
                                      const std::string& key);

  // Testing only: the bound of the destructor's flush, in milliseconds, for
  // objects destroyed after the call (default 120000). Returns the old bound.
  static int SetFlushTimeoutMsForTesting(int ms);

  // Records that the library gave up on after Produce had queued them
  // (refused by the broker, timed out). Each is also logged (see above).
  uint64_t FailedDeliveries() const;

  // What became of the records handed to Produce so far.
  struct DeliveryCounts {
    uint64_t produced = 0;   // queued by Produce
    uint64_t delivered = 0;  // confirmed by a broker
    uint64_t failed = 0;     // given up on by the library after queueing
    uint64_t waiting = 0;    // queued, outcome not known yet
    uint64_t refused = 0;    // refused by Produce at once (not queued)
  };
  DeliveryCounts Deliveries() const;

  // The shutdown statistics' line, logged next to "Results:":
  //   "Kafka records: produced 12, delivered 10, failed 1, waiting 1, refused 0"
  // At that point records may still be waiting; the destructor's line after
  // the flush gives the final figures.
  std::string DeliveryLine() const;

  // Testing only: the length of the failure line's window, in milliseconds,
  // for objects made after the call (default 10000). Returns the old value.
  static int SetDeliveryLogPeriodMsForTesting(int ms);

  // Declared before the producer, which calls it until it is destroyed.
  std::unique_ptr<KafkaDeliveryReport> deliveryReport;
  std::unique_ptr<RdKafka::Producer> producer;
  std::unique_ptr<RdKafka::Topic> topic;
  // The thread that serves delivery reports; stopped before the producer goes.
  std::unique_ptr<KafkaReportPoller> reportPoller;

 private:
  Kafka();
};

// The "security.protocol" text of a protocol ("plaintext", "sasl_ssl", ...).
const char* security_protocol_text(Kafka::SecurityProtocolType protocol);

// One producer property that New sets, with the text that precedes the
// library's error string when the library refuses it.
struct KafkaProperty {
  std::string name;
  std::string value;
  std::string errorPrefix;  // never contains the password
};

// The properties New sets for config, in the order it sets them. Exposed so
// that the selection by protocol can be checked without a library.
std::vector<KafkaProperty> kafka_properties(const Kafka::ConfigType& config);

}  // namespace quarlin
