// The producer against a real Apache Kafka broker (scripts/kafka-broker.sh),
// through each of its four listeners. Labelled kafka: scripts/test.sh starts
// the broker first; without it these tests fail, they do not skip.
#include <gtest/gtest.h>
#include <librdkafka/rdkafkacpp.h>
#include <sys/mman.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/kafka_inputs.h"
#include "export/kafka.h"
#include "kafka_peer.h"

namespace quarlin {
namespace {

using Protocol = Kafka::SecurityProtocolType;

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string pem_or_fail(const std::string& setting) {
  Result<std::string> r = read_pem(setting);
  if (auto* err = std::get_if<Error>(&r)) {
    ADD_FAILURE() << "read_pem: " << err->what();
    return "";
  }
  return std::get<std::string>(r);
}

class KafkaBroker : public ::testing::Test {
 protected:
  void SetUp() override {
    env = testing::broker_settings();
    ASSERT_FALSE(env["QUARLIN_KAFKA_PLAINTEXT"].empty())
        << "no Kafka broker settings: start the broker with scripts/kafka-broker.sh start "
           "(scripts/test.sh does) so that its env file or environment is there";
    topic = testing::unique_topic("broker");
  }

  enum class PemForm { Path, Text };

  // A producer configuration for one listener, PEM inputs going through the
  // same readers main uses, given as paths or as the PEM text itself.
  Kafka::ConfigType Config(Protocol protocol, PemForm form) {
    Kafka::ConfigType c;
    c.Topic = topic;
    c.SecurityProtocol = protocol;
    switch (protocol) {
      case Protocol::Plaintext: c.BrockerServers = env["QUARLIN_KAFKA_PLAINTEXT"]; break;
      case Protocol::SaslPlaintext: c.BrockerServers = env["QUARLIN_KAFKA_SASL_PLAINTEXT"]; break;
      case Protocol::Ssl: c.BrockerServers = env["QUARLIN_KAFKA_SSL"]; break;
      case Protocol::SaslSsl: c.BrockerServers = env["QUARLIN_KAFKA_SASL_SSL"]; break;
    }
    c.SaslMechanism = "PLAIN";
    c.SaslUsername = env["QUARLIN_KAFKA_PLAIN_USER"];
    c.SaslPassword = env["QUARLIN_KAFKA_PLAIN_PASSWORD"];
    auto input = [&](const char* key) {
      const std::string& path = env[key];
      return pem_or_fail(form == PemForm::Path ? path : file_text(path));
    };
    c.CaCertificate = input("QUARLIN_KAFKA_CA");
    c.ClientCertificate = input("QUARLIN_KAFKA_CLIENT_CERT");
    c.ClientKey = input("QUARLIN_KAFKA_CLIENT_KEY");
    return c;
  }

  // Consumer settings matching a listener.
  std::map<std::string, std::string> ConsumerProperties(Protocol protocol) {
    std::map<std::string, std::string> p;
    p["security.protocol"] = security_protocol_text(protocol);
    if (protocol == Protocol::Ssl || protocol == Protocol::SaslSsl) {
      p["ssl.ca.location"] = env["QUARLIN_KAFKA_CA"];
      p["ssl.certificate.location"] = env["QUARLIN_KAFKA_CLIENT_CERT"];
      p["ssl.key.location"] = env["QUARLIN_KAFKA_CLIENT_KEY"];
    }
    if (protocol == Protocol::SaslPlaintext || protocol == Protocol::SaslSsl) {
      p["sasl.mechanism"] = "PLAIN";
      p["sasl.username"] = env["QUARLIN_KAFKA_PLAIN_USER"];
      p["sasl.password"] = env["QUARLIN_KAFKA_PLAIN_PASSWORD"];
    }
    return p;
  }

  std::unique_ptr<Kafka> Make(const Kafka::ConfigType& c) {
    auto made = Kafka::New(c);
    if (auto* err = std::get_if<Error>(&made)) {
      ADD_FAILURE() << "New failed: " << err->what();
      return nullptr;
    }
    return std::move(std::get<std::unique_ptr<Kafka>>(made));
  }

  std::map<std::string, std::string> env;
  std::string topic;
};

TEST_F(KafkaBroker, RecordThroughEachListenerIsConsumedBack) {
  struct Case {
    Protocol protocol;
    PemForm form;
    const char* why;
  } cases[] = {
      {Protocol::Plaintext, PemForm::Path, "PLAINTEXT listener"},
      {Protocol::SaslPlaintext, PemForm::Path, "SASL PLAIN without TLS"},
      {Protocol::Ssl, PemForm::Path, "mutual TLS, PEM files named by path"},
      {Protocol::Ssl, PemForm::Text, "mutual TLS, PEM texts given inline"},
      {Protocol::SaslSsl, PemForm::Path, "SASL over TLS, CA by path"},
      {Protocol::SaslSsl, PemForm::Text, "SASL over TLS, CA inline"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    topic = testing::unique_topic("listener");
    auto k = Make(Config(c.protocol, c.form));
    ASSERT_NE(k, nullptr);
    const std::string key = "key-" + std::to_string(n);
    const std::string value = "{\"accessLog\":{\"n\":" + std::to_string(n++) + "}}";
    ASSERT_TRUE(k->Produce(value, key).Empty());
    EXPECT_EQ(k->producer->flush(20000), RdKafka::ERR_NO_ERROR);
    EXPECT_EQ(k->producer->outq_len(), 0);
    const auto got = testing::consume(Config(c.protocol, c.form).BrockerServers, topic, 1,
                                      20000, ConsumerProperties(c.protocol));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].topic, topic);
    EXPECT_EQ(got[0].key, key);
    EXPECT_EQ(got[0].value, value);
  }
}

// Debian's librdkafka 2.0.2 writes the client nonce twice into its SCRAM
// client-final message (client nonce + the server's nonce, which already
// starts with it). Its proof is right for what it sends, and older brokers
// only checked that the nonce ends with theirs; this broker requires the
// nonce to equal its own and refuses the login. Kafka's Java client logs in
// with the same user. Enable once the client library sends the nonce once.
TEST_F(KafkaBroker, DISABLED_ScramSha512OverTls) {
  Kafka::ConfigType c = Config(Protocol::SaslSsl, PemForm::Path);
  c.SaslMechanism = "SCRAM-SHA-512";
  c.SaslUsername = env["QUARLIN_KAFKA_SCRAM_USER"];
  c.SaslPassword = env["QUARLIN_KAFKA_SCRAM_PASSWORD"];
  auto k = Make(c);
  ASSERT_NE(k, nullptr);
  ASSERT_TRUE(k->Produce("scram", "k").Empty());
  EXPECT_EQ(k->producer->flush(20000), RdKafka::ERR_NO_ERROR);
}

TEST_F(KafkaBroker, RecordsQueuedWhileTheBrokerIsDownGoOutWhenItComesUp) {
  const std::string plain = env["QUARLIN_KAFKA_PLAINTEXT"];
  const uint16_t brokerPort =
      static_cast<uint16_t>(std::stoi(plain.substr(plain.rfind(':') + 1)));
  testing::TcpRelay relay(brokerPort);
  Kafka::ConfigType c = Config(Protocol::Plaintext, PemForm::Path);
  c.BrockerServers = "127.0.0.1:" + std::to_string(relay.Port());
  auto k = Make(c);
  ASSERT_NE(k, nullptr) << "New does not need a reachable broker";
  ASSERT_TRUE(k->Produce("while-down", "down").Empty()) << "the record is queued";
  k->producer->poll(1500);
  EXPECT_EQ(k->producer->outq_len(), 1) << "nothing can have been delivered yet";

  relay.Start();
  EXPECT_EQ(k->producer->flush(30000), RdKafka::ERR_NO_ERROR);
  const auto got = testing::consume(plain, topic, 1, 20000);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].key, "down");
  EXPECT_EQ(got[0].value, "while-down");
}

TEST_F(KafkaBroker, WrongCredentialsAreLoggedByTheLibraryWithoutTheSecret) {
  const std::string wrongPassword = "wrong-pw-7c1d0e";
  Kafka::ConfigType badPassword = Config(Protocol::SaslSsl, PemForm::Path);
  badPassword.SaslPassword = wrongPassword;
  Kafka::ConfigType badCa = Config(Protocol::SaslSsl, PemForm::Path);
  badCa.CaCertificate = pem_or_fail(env["QUARLIN_KAFKA_OTHER_CA"]);

  struct Case {
    Kafka::ConfigType config;
    const char* expectedInLog;
    const char* why;
  } cases[] = {
      {badPassword, "Authentication failed", "broker refuses the SASL login"},
      {badCa, "certificate verify failed", "broker certificate not signed by the given CA"},
  };
  const int oldBound = Kafka::SetFlushTimeoutMsForTesting(500);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    testing::FdCapture capture(2);
    {
      auto k = Make(c.config);
      ASSERT_NE(k, nullptr);
      EXPECT_TRUE(k->Produce("never", "k").Empty()) << "produce only queues";
      std::this_thread::sleep_for(std::chrono::seconds(3));
      // The record is still queued; the unpolled error events count too.
      EXPECT_GE(k->producer->outq_len(), 1);
    }
    const std::string log = capture.Stop();
    EXPECT_NE(log.find(c.expectedInLog), std::string::npos) << log;
    EXPECT_EQ(log.find(wrongPassword), std::string::npos);
    EXPECT_EQ(log.find(env["QUARLIN_KAFKA_PLAIN_PASSWORD"]), std::string::npos);
    EXPECT_EQ(log.find("PRIVATE KEY"), std::string::npos);
  }
  Kafka::SetFlushTimeoutMsForTesting(oldBound);
}

TEST_F(KafkaBroker, OversizedRecordsAreLostAloneAndTheNextRecordGoesThrough) {
  auto k = Make(Config(Protocol::Plaintext, PemForm::Path));
  ASSERT_NE(k, nullptr);

  // Above the client's own limit (1000000000 bytes): refused at once. The
  // mapping is never touched, so it costs no memory.
  const size_t huge = 1000000001;
  void* big = mmap(nullptr, huge, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(big, MAP_FAILED);
  const Error refused = k->Produce(std::string_view(static_cast<const char*>(big), huge), "huge");
  munmap(big, huge);
  EXPECT_EQ(std::string(refused.what()), "produce: Broker: Message size too large");

  // Above the broker's limit (about 1 MB by default) but below the client's:
  // queued, then refused by the broker; the delivery report counts and logs it.
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(k->Produce(std::string(2 * 1024 * 1024, 'x'), "big").Empty());
  EXPECT_TRUE(k->Produce("small", "next").Empty());
  EXPECT_EQ(k->producer->flush(20000), RdKafka::ERR_NO_ERROR);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(k->FailedDeliveries(), 1u);
  EXPECT_NE(logged.find("delivery failed: Broker: Message size too large (1 record lost)"), std::string::npos)
      << logged;

  const auto got = testing::consume(env["QUARLIN_KAFKA_PLAINTEXT"], topic, 2, 4000);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].key, "next");
  EXPECT_EQ(got[0].value, "small");
}

// Records above the broker's limit (about 1 MB by default) but below the
// client's are queued, then refused by the broker: real delivery failures.
TEST_F(KafkaBroker, FailuresHeldBackInAWindowAreToldWhenTheNextOneOpens) {
  const int oldPeriod = Kafka::SetDeliveryLogPeriodMsForTesting(1500);
  auto k = Make(Config(Protocol::Plaintext, PemForm::Path));
  Kafka::SetDeliveryLogPeriodMsForTesting(oldPeriod);
  ASSERT_NE(k, nullptr);
  testing::FdCapture err(2);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(k->Produce(std::string(2 * 1024 * 1024, 'x'), "big").Empty());
  // Nothing polls here and nothing more is produced: the object's own thread
  // serves the reports and opens the next window.
  for (int i = 0; i < 100 && k->FailedDeliveries() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(k->FailedDeliveries(), 3u);
  ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1200))
      << "the test needs all three failures inside the first window";
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const std::string logged = err.Stop();
  const std::string first = "delivery failed: Broker: Message size too large (1 record lost)";
  const std::string held = "delivery failed: Broker: Message size too large (2 records lost)";
  const size_t at = logged.find(first);
  ASSERT_NE(at, std::string::npos) << logged;
  EXPECT_NE(logged.find(held, at), std::string::npos) << "the two held back are told without a later failure\n"
                                                       << logged;
  EXPECT_EQ(logged.find("delivery failed", logged.find(held) + 1), std::string::npos) << "told once\n" << logged;
}

TEST_F(KafkaBroker, ShutdownLinesCountProducedDeliveredFailedWaitingAndRefused) {
  auto k = Make(Config(Protocol::Plaintext, PemForm::Path));
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->DeliveryLine(), "Kafka records: produced 0, delivered 0, failed 0, waiting 0, refused 0");
  const size_t huge = 1000000001;  // above the client's limit: refused at once
  void* big = mmap(nullptr, huge, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(big, MAP_FAILED);
  EXPECT_FALSE(k->Produce(std::string_view(static_cast<const char*>(big), huge), "huge").Empty());
  munmap(big, huge);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(k->Produce(std::string(2 * 1024 * 1024, 'x'), "big").Empty());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(k->Produce("small", "k" + std::to_string(i)).Empty());
  EXPECT_EQ(k->producer->flush(20000), RdKafka::ERR_NO_ERROR);
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(k->DeliveryLine(), "Kafka records: produced 4, delivered 3, failed 1, waiting 0, refused 1");
  auto counts = k->Deliveries();
  EXPECT_EQ(counts.produced, 4u);
  EXPECT_EQ(counts.failed, 1u);

  testing::FdCapture out(1);
  k.reset();
  const std::string logged = out.Stop();
  EXPECT_NE(logged.find("Kafka records after the flush: produced 4, delivered 3, failed 1, waiting 0, refused 1"),
            std::string::npos)
      << logged;
}

// A broker that never comes: what the flush could not deliver is counted as
// waiting in the line after the flush.
TEST_F(KafkaBroker, RecordsLeftAtTheFlushBoundAreCountedAsWaiting) {
  Kafka::ConfigType c = Config(Protocol::Plaintext, PemForm::Path);
  testing::TcpRelay relay(9);  // reserved, never started: nothing answers
  c.BrockerServers = "127.0.0.1:" + std::to_string(relay.Port());
  auto k = Make(c);
  ASSERT_NE(k, nullptr);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(k->Produce("stuck", "k").Empty());
  EXPECT_EQ(k->DeliveryLine(), "Kafka records: produced 2, delivered 0, failed 0, waiting 2, refused 0");
  const int oldBound = Kafka::SetFlushTimeoutMsForTesting(300);
  testing::FdCapture out(1);
  testing::FdCapture err(2);
  k.reset();
  const std::string errors = err.Stop();
  const std::string logged = out.Stop();
  Kafka::SetFlushTimeoutMsForTesting(oldBound);
  EXPECT_NE(logged.find("Kafka records after the flush: produced 2, delivered 0, failed 0, waiting 2, refused 0"),
            std::string::npos)
      << logged;
  EXPECT_NE(errors.find("kafka: 2 queued records not delivered at shutdown"), std::string::npos) << errors;
}

}  // namespace
}  // namespace quarlin
