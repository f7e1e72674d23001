#include "export/kafka.h"

#include <librdkafka/rdkafkacpp.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>
#include <utility>

#include "core/defer.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/shutdown.h"
#include "core/thread_annotations.h"

namespace quarlin {

namespace {
std::atomic<int> deliveryLogPeriodMs{10000};

int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string counts_text(const Kafka::DeliveryCounts& c) {
  std::ostringstream text;
  text << "produced " << c.produced << ", delivered " << c.delivered << ", failed " << c.failed << ", waiting "
       << c.waiting << ", refused " << c.refused;
  return text.str();
}
}  // namespace

// Counts every delivery outcome and logs the failures without flooding the
// log when a broker stays away: the first failure at once, then at most one
// line per window with the number lost since the last line. Failures held
// back are told when the next window opens (Tick), even if no other failure
// follows.
//
// Thread rules: the library calls dr_cb on whichever thread polls (the
// report thread, Produce's caller, the destructor's flush), so the line
// state is under a mutex; the counts are atomics.
class KafkaDeliveryReport : public RdKafka::DeliveryReportCb {
 public:
  void dr_cb(RdKafka::Message& message) override {
    if (message.err() == RdKafka::ERR_NO_ERROR) {
      delivered.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    failed.fetch_add(1, std::memory_order_relaxed);
    MutexLock lock(mutex);
    ++heldBack;
    lastError = message.errstr();
    LogIfWindowOpen(steady_ms());
  }

  // Reports failures held back once their window has passed.
  void Tick() {
    MutexLock lock(mutex);
    if (heldBack > 0) LogIfWindowOpen(steady_ms());
  }

  const int64_t periodMs = deliveryLogPeriodMs.load(std::memory_order_relaxed);
  std::atomic<uint64_t> produced{0};
  std::atomic<uint64_t> refused{0};
  std::atomic<uint64_t> delivered{0};
  std::atomic<uint64_t> failed{0};

 private:
  void LogIfWindowOpen(int64_t now) REQUIRES(mutex) {
    if (lineLogged && now - lastLineMs < periodMs) return;
    log_at(Log::Level::Error, "delivery failed: ", lastError, " (", heldBack,
           (heldBack == 1 ? " record" : " records"), " lost)");
    lineLogged = true;
    lastLineMs = now;
    heldBack = 0;
  }

  Mutex mutex;
  bool lineLogged GUARDED_BY(mutex) = false;
  int64_t lastLineMs GUARDED_BY(mutex) = 0;
  uint64_t heldBack GUARDED_BY(mutex) = 0;  // failures not yet in a line
  std::string lastError GUARDED_BY(mutex);
};

// Polls the producer so that delivery reports are served while no record is
// produced (an idle link, the shutdown), and gives the report its ticks.
class KafkaReportPoller {
 public:
  KafkaReportPoller(RdKafka::Producer* producer, KafkaDeliveryReport* report)
      : thread([this, producer, report] {
          pthread_setname_np(pthread_self(), "kafka-reports");
          while (!stop.load(std::memory_order_relaxed)) {
            producer->poll(kPollMs);
            report->Tick();
          }
        }) {}
  ~KafkaReportPoller() {
    stop.store(true, std::memory_order_relaxed);
    thread.join();
  }

 private:
  static constexpr int kPollMs = 100;
  std::atomic<bool> stop{false};
  std::thread thread;  // last: starts once the rest is built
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
      log_at(Log::Level::Error, "kafka: ", left, " queued records not delivered at shutdown");
    }
  }
  // Before the producer goes: the thread polls it. Only a producer that New
  // finished has one, and only such a producer has figures to tell.
  const bool served = reportPoller != nullptr;
  reportPoller.reset();
  if (served) {
    log_at(Log::Level::Info, "Kafka records after the flush: ", counts_text(Deliveries()));
  }
  topic.reset();
  producer.reset();
  deliveryReport.reset();
}

Kafka::DeliveryCounts Kafka::Deliveries() const {
  DeliveryCounts c;
  if (!deliveryReport) return c;
  c.produced = deliveryReport->produced.load(std::memory_order_relaxed);
  c.delivered = deliveryReport->delivered.load(std::memory_order_relaxed);
  c.failed = deliveryReport->failed.load(std::memory_order_relaxed);
  c.refused = deliveryReport->refused.load(std::memory_order_relaxed);
  const uint64_t settled = c.delivered + c.failed;
  c.waiting = c.produced > settled ? c.produced - settled : 0;
  return c;
}

std::string Kafka::DeliveryLine() const { return "Kafka records: " + counts_text(Deliveries()); }

int Kafka::SetDeliveryLogPeriodMsForTesting(int ms) {
  return deliveryLogPeriodMs.exchange(ms, std::memory_order_relaxed);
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
  kafka->reportPoller = std::make_unique<KafkaReportPoller>(kafka->producer.get(), kafka->deliveryReport.get());
  return kafka;
}

Error Kafka::Produce(std::string_view payload, const std::string& key) {
  // Counted before the call: its report may come on the report thread
  // before produce returns.
  deliveryReport->produced.fetch_add(1, std::memory_order_relaxed);
  // RK_MSG_COPY: the library copies payload and key before returning; the
  // cast only satisfies the library's non-const signature.
  RdKafka::ErrorCode code = producer->produce(
      topic.get(), RdKafka::Topic::PARTITION_UA, RdKafka::Producer::RK_MSG_COPY,
      const_cast<char*>(payload.data()), payload.size(), &key, nullptr);
  // Serves the reports of records already sent; never waits.
  producer->poll(0);
  if (code != RdKafka::ERR_NO_ERROR) {
    deliveryReport->produced.fetch_sub(1, std::memory_order_relaxed);
    deliveryReport->refused.fetch_add(1, std::memory_order_relaxed);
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
