#include "export/kafka.h"

#include <librdkafka/rdkafkacpp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <utility>

#include "core/defer.h"
#include "core/log.h"
#include "core/shutdown.h"

namespace quarlin {

// Counts failed deliveries and logs them without flooding the log when a
// broker stays away: the first failure at once, then at most one line per
// period with the number lost since the last line.
class KafkaDeliveryReport : public RdKafka::DeliveryReportCb {
 public:
  static constexpr int64_t kLogPeriodMs = 10000;

  void dr_cb(RdKafka::Message& message) override {
    if (message.err() == RdKafka::ERR_NO_ERROR) return;
    failed.fetch_add(1, std::memory_order_relaxed);
    ++sinceLastLine;
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    if (lastLineMs != 0 && now - lastLineMs < kLogPeriodMs) return;
    auto* log = Log::Instance();
    log->Flush(log->Begin(Log::Level::Error).stream
               << "delivery failed: " << message.errstr() << " (" << sinceLastLine
               << (sinceLastLine == 1 ? " record" : " records") << " lost)");
    lastLineMs = now;
    sinceLastLine = 0;
  }

  std::atomic<uint64_t> failed{0};

 private:
  // The callback runs on the thread that polls: Produce's caller (serialised
  // by the exchange handler) or the destructor.
  int64_t lastLineMs = 0;
  uint64_t sinceLastLine = 0;
};

namespace {

constexpr int kFlushTimeoutMs = 120000;
constexpr size_t kMaxTopicNameBytes = 512;
std::atomic<int> flushTimeoutMs{kFlushTimeoutMs};

bool uses_tls(Kafka::SecurityProtocolType p) {
  return p == Kafka::SecurityProtocolType::Ssl ||
         p == Kafka::SecurityProtocolType::SaslSsl;
}

bool uses_sasl(Kafka::SecurityProtocolType p) {
  return p == Kafka::SecurityProtocolType::SaslPlaintext ||
         p == Kafka::SecurityProtocolType::SaslSsl;
}

}  // namespace

const char* security_protocol_text(Kafka::SecurityProtocolType protocol) {
  switch (protocol) {
    case Kafka::SecurityProtocolType::Plaintext:
      return "plaintext";
    case Kafka::SecurityProtocolType::SaslPlaintext:
      return "sasl_plaintext";
    case Kafka::SecurityProtocolType::Ssl:
      return "ssl";
    case Kafka::SecurityProtocolType::SaslSsl:
      return "sasl_ssl";
  }
  // An out-of-range value cast into the enum: let the library refuse it.
  return "";
}

std::vector<KafkaProperty> kafka_properties(const Kafka::ConfigType& config) {
  std::vector<KafkaProperty> props;
  props.push_back({"bootstrap.servers", config.BrockerServers, "set brockers: "});
  props.push_back({"security.protocol",
                   security_protocol_text(config.SecurityProtocol),
                   "set security protocol: "});
  if (uses_tls(config.SecurityProtocol)) {
    // Set even when empty: an empty PEM text is the user's choice to make.
    props.push_back({"ssl.ca.pem", config.CaCertificate, "set CA certificate: "});
    props.push_back({"ssl.certificate.pem", config.ClientCertificate,
                     "set client certificate: "});
    props.push_back({"ssl.key.pem", config.ClientKey, "set client key: "});
  }
  if (uses_sasl(config.SecurityProtocol)) {
    props.push_back({"sasl.mechanism", config.SaslMechanism,
                     "set SASL mechanism to " + config.SaslMechanism + ": "});
    props.push_back({"sasl.username", config.SaslUsername,
                     "set SASL username to '" + config.SaslUsername + "': "});
    props.push_back({"sasl.password", config.SaslPassword, "set SASL password: "});
  }
  props.push_back({"message.max.bytes", "1000000000", "set message.max.bytes: "});
  return props;
}

Kafka::Kafka() = default;

Kafka::~Kafka() {
  if (producer) {
    // Whatever is still queued after the bound is dropped with the producer,
    // and said so: the library reports nothing for records it purges.
    // Flushed in short slices so that a second stop signal ends the wait.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(flushTimeoutMs.load(std::memory_order_relaxed));
    RdKafka::ErrorCode flushed = RdKafka::ERR__TIMED_OUT;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()).count();
      flushed = producer->flush(static_cast<int>(std::max<long long>(0, std::min<long long>(left, 100))));
      if (flushed == RdKafka::ERR_NO_ERROR || left <= 100 || hurried_shutdown()) break;
    }
    if (flushed != RdKafka::ERR_NO_ERROR) {
      const int left = producer->outq_len();
      auto* log = Log::Instance();
      log->Flush(log->Begin(Log::Level::Error).stream
                 << "kafka: " << left << " queued records not delivered at shutdown");
    }
  }
  topic.reset();
  producer.reset();
  deliveryReport.reset();
}

uint64_t Kafka::FailedDeliveries() const {
  return deliveryReport ? deliveryReport->failed.load(std::memory_order_relaxed) : 0;
}

int Kafka::SetFlushTimeoutMsForTesting(int ms) {
  return flushTimeoutMs.exchange(ms, std::memory_order_relaxed);
}

std::variant<Error, std::unique_ptr<Kafka>> Kafka::New(const ConfigType& config) {
  if (config.BrockerServers.empty()) return make_error("BrockerServers is not set");
  if (config.Topic.empty()) return make_error("Topic is not set");

  RdKafka::Conf* conf = RdKafka::Conf::create(RdKafka::Conf::CONF_GLOBAL);
  if (conf == nullptr) return make_error("conf create failed.");
  Defer deleteConf([conf] { delete conf; });

  std::string errstr;
  for (const KafkaProperty& prop : kafka_properties(config)) {
    if (conf->set(prop.name, prop.value, errstr) != RdKafka::Conf::CONF_OK) {
      return make_error(prop.errorPrefix, errstr);
    }
  }

  std::unique_ptr<Kafka> kafka(new Kafka());
  kafka->deliveryReport = std::make_unique<KafkaDeliveryReport>();
  if (conf->set("dr_cb", kafka->deliveryReport.get(), errstr) != RdKafka::Conf::CONF_OK) {
    return make_error("set delivery report: ", errstr);
  }
  kafka->producer.reset(RdKafka::Producer::create(conf, errstr));
  if (!kafka->producer) return make_error("create producer: ", errstr);

  RdKafka::Conf* topicConf = RdKafka::Conf::create(RdKafka::Conf::CONF_TOPIC);
  if (topicConf == nullptr) return make_error("create topic config failed");
  Defer deleteTopicConf([topicConf] { delete topicConf; });

  // The library refuses a topic name of more than 512 bytes, and its C++
  // wrapper then destroys a topic it never made and crashes. Answer that one
  // refusal here, with the library's own text.
  if (std::strlen(config.Topic.c_str()) > kMaxTopicNameBytes) {
    return make_error("create topic: ", RdKafka::err2str(RdKafka::ERR__INVALID_ARG));
  }
  kafka->topic.reset(RdKafka::Topic::create(kafka->producer.get(), config.Topic,
                                            topicConf, errstr));
  if (!kafka->topic) return make_error("create topic: ", errstr);
  return kafka;
}

Error Kafka::Produce(std::string_view payload, const std::string& key) {
  // RK_MSG_COPY: the library copies payload and key before returning; the
  // cast only satisfies the library's non-const signature.
  RdKafka::ErrorCode code = producer->produce(
      topic.get(), RdKafka::Topic::PARTITION_UA, RdKafka::Producer::RK_MSG_COPY,
      const_cast<char*>(payload.data()), payload.size(), &key, nullptr);
  // Serves the reports of records already sent; never waits.
  producer->poll(0);
  if (code != RdKafka::ERR_NO_ERROR) {
    return make_error("produce: ", RdKafka::err2str(code));
  }
  return Error();
}

Error Kafka::ProduceAndDrain(std::string_view payload, const std::string& key) {
  const std::string keyCopy = key;
  Error err = Produce(payload, keyCopy);
  if (!err.Empty()) return err;
  producer->poll(0);
  while (producer->outq_len() > 0) producer->poll(1000);
  return Error();
}

}  // namespace quarlin
