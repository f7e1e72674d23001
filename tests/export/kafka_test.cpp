/*
 * Tests the Kafka exporter at three levels: the property list built from a config, the error text
 * Kafka::New gives for each failing step, and real produce paths against the in-process mock
 * cluster. A fixture gives each mock test a fresh cluster and a uniquely named one-partition
 * topic, and records are read back with the plain consumer. Tests that change the destructor's
 * flush bound set it back to 120000 afterward, since the value persists across tests and
 * FlushIsBounded expects that default.
 */
#include "export/kafka.h"

#include <gtest/gtest.h>
#include <librdkafka/rdkafkacpp.h>
#include <sys/mman.h>

#include <chrono>
#include <string>
#include <vector>

#include "kafka_peer.h"

namespace quarlin {
namespace {

using Protocol = Kafka::SecurityProtocolType;

Kafka::ConfigType full_config(Protocol protocol) {
  // Every field is filled, including ones the chosen protocol ignores, so the property tests show
  // which fields each protocol picks up; the distinctive password lets tests check that no error
  // text carries it.
  Kafka::ConfigType c;
  c.BrockerServers = "127.0.0.1:9";
  c.Topic = "t";
  c.SaslUsername = "alice";
  c.SaslPassword = "s3cret-pw";
  c.SecurityProtocol = protocol;
  c.SaslMechanism = "PLAIN";
  c.CaCertificate = "CA";
  c.ClientCertificate = "CERT";
  c.ClientKey = "KEY";
  return c;
}

std::vector<std::string> names(const std::vector<KafkaProperty>& props) {
  std::vector<std::string> out;
  for (const auto& p : props) out.push_back(p.name);
  return out;
}

std::unique_ptr<Kafka> make(const Kafka::ConfigType& c) {
  // On failure a non-fatal failure is recorded and null is returned, so callers follow with
  // ASSERT_NE to stop the test.
  auto made = Kafka::New(c);
  if (auto* err = std::get_if<Error>(&made)) {
    ADD_FAILURE() << "New failed: " << err->what();
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<Kafka>>(made));
}

std::string new_error(const Kafka::ConfigType& c) {
  auto made = Kafka::New(c);
  if (auto* err = std::get_if<Error>(&made)) return err->what();
  // Success becomes the plain string "<no error>", so it compares like any error text.
  return "<no error>";
}

TEST(KafkaProperties, SelectedByProtocolInFixedOrder) {
  struct Case {
    Protocol protocol;
    std::vector<std::string> expected;
    const char* why;
  } cases[] = {
      {Protocol::Plaintext,
       {"bootstrap.servers", "security.protocol", "message.max.bytes"},
       "no TLS, no SASL"},
      {Protocol::SaslPlaintext,
       {"bootstrap.servers", "security.protocol", "sasl.mechanism", "sasl.username",
        "sasl.password", "message.max.bytes"},
       "SASL only"},
      {Protocol::Ssl,
       {"bootstrap.servers", "security.protocol", "ssl.ca.pem", "ssl.certificate.pem",
        "ssl.key.pem", "message.max.bytes"},
       "TLS only"},
      {Protocol::SaslSsl,
       {"bootstrap.servers", "security.protocol", "ssl.ca.pem", "ssl.certificate.pem",
        "ssl.key.pem", "sasl.mechanism", "sasl.username", "sasl.password",
        "message.max.bytes"},
       "all nine"},
  };
  // In every case the broker list and protocol come first, the PEM texts come before the SASL
  // fields, and message.max.bytes comes last.
  for (const auto& c : cases) {
    EXPECT_EQ(names(kafka_properties(full_config(c.protocol))), c.expected) << c.why;
  }
}

TEST(KafkaProperties, ValuesAndErrorPrefixes) {
  const auto props = kafka_properties(full_config(Protocol::SaslSsl));
  // 9 is 2 common entries, 3 TLS entries, 3 SASL entries and 1 size limit, as in the SaslSsl case
  // above.
  ASSERT_EQ(props.size(), 9u);
  struct Row {
    const char* value;
    const char* prefix;
  } expected[] = {
      {"127.0.0.1:9", "set brockers: "},
      {"sasl_ssl", "set security protocol: "},
      {"CA", "set CA certificate: "},
      {"CERT", "set client certificate: "},
      {"KEY", "set client key: "},
      {"PLAIN", "set SASL mechanism to PLAIN: "},
      {"alice", "set SASL username to 'alice': "},
      {"s3cret-pw", "set SASL password: "},
      {"1000000000", "set message.max.bytes: "},
  };
  for (size_t i = 0; i < props.size(); ++i) {
    EXPECT_EQ(props[i].value, expected[i].value) << props[i].name;
    EXPECT_EQ(props[i].errorPrefix, expected[i].prefix) << props[i].name;
    // The username may appear in a prefix, but the password never may.
    EXPECT_EQ(props[i].errorPrefix.find("s3cret-pw"), std::string::npos);
  }
}

TEST(KafkaProperties, EmptyPemTextsAreStillSet) {
  Kafka::ConfigType c = full_config(Protocol::Ssl);
  c.CaCertificate.clear();
  c.ClientCertificate.clear();
  c.ClientKey.clear();
  const auto props = kafka_properties(c);
  ASSERT_EQ(props.size(), 6u);
  // Indexes 2 to 4 are the three ssl.*.pem entries, which stay in the list with empty values
  // instead of being dropped.
  for (size_t i = 2; i < 5; ++i) EXPECT_EQ(props[i].value, "") << props[i].name;
}

TEST(KafkaProperties, ProtocolTexts) {
  EXPECT_STREQ(security_protocol_text(Protocol::Plaintext), "plaintext");
  EXPECT_STREQ(security_protocol_text(Protocol::SaslPlaintext), "sasl_plaintext");
  EXPECT_STREQ(security_protocol_text(Protocol::Ssl), "ssl");
  EXPECT_STREQ(security_protocol_text(Protocol::SaslSsl), "sasl_ssl");
}

TEST(KafkaNew, ReportsTheFirstFailingStep) {
  Kafka::ConfigType bothEmpty;
  Kafka::ConfigType noTopic;
  noTopic.BrockerServers = "127.0.0.1:9";
  Kafka::ConfigType badProtocol = full_config(Protocol::Plaintext);
  badProtocol.SecurityProtocol = static_cast<Protocol>(7);
  Kafka::ConfigType badCa = full_config(Protocol::Ssl);
  badCa.CaCertificate = "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n";
  Kafka::ConfigType badMechanism = full_config(Protocol::SaslPlaintext);
  badMechanism.SaslMechanism = "NOPE";
  Kafka::ConfigType longTopic = full_config(Protocol::Plaintext);
  // 513 bytes is one past the 512-byte limit that TopicNameUpTo512BytesMakesATopic probes.
  longTopic.Topic = std::string(513, 't');

  struct Case {
    Kafka::ConfigType config;
    std::string expectedPrefix;
    const char* why;
  } cases[] = {
      {bothEmpty, "BrockerServers is not set", "broker list checked first"},
      {noTopic, "Topic is not set", "then the topic"},
      {badProtocol, "set security protocol: ", "the library refuses an unknown protocol"},
      {badCa, "create producer: ", "PEM texts are checked when the producer is made"},
      {badMechanism, "create producer: ", "mechanisms are checked when the producer is made"},
      {longTopic, "create topic: ", "the library refuses a topic name over 512 bytes"},
  };
  for (const auto& c : cases) {
    const std::string err = new_error(c.config);
    // rfind with position 0 is 0 only when err starts with the prefix.
    EXPECT_EQ(err.rfind(c.expectedPrefix, 0), 0u) << c.why << ": " << err;
    EXPECT_EQ(err.find("s3cret-pw"), std::string::npos) << c.why;
  }
  // The two config checks are compared whole, since no library text follows them.
  EXPECT_EQ(new_error(bothEmpty), "BrockerServers is not set");
  EXPECT_EQ(new_error(noTopic), "Topic is not set");
  EXPECT_GT(new_error(badCa).size(), std::string("create producer: ").size())
      << "the library's text follows the prefix";
}

TEST(KafkaNew, TopicNameUpTo512BytesMakesATopic) {
  struct Case {
    size_t length;
    std::string expected;
  } cases[] = {
      {1, "<no error>"},
      {512, "<no error>"},
      {513, "create topic: Local: Invalid argument or configuration"},
      {4096, "create topic: Local: Invalid argument or configuration"},
  };
  // 512 succeeds and 513 fails, so the limit includes 512.
  for (const auto& c : cases) {
    Kafka::ConfigType config = full_config(Protocol::Plaintext);
    config.Topic = std::string(c.length, 'a');
    EXPECT_EQ(new_error(config), c.expected) << c.length;
  }
}

TEST(KafkaNew, SslWithEmptyPemTextsMakesAProducer) {
  Kafka::ConfigType c = full_config(Protocol::Ssl);
  c.CaCertificate.clear();
  c.ClientCertificate.clear();
  c.ClientKey.clear();
  // A bound of 0 keeps the destructor from waiting on a broker that never answers; the default is
  // restored at the end.
  Kafka::SetFlushTimeoutMsForTesting(0);
  auto k = make(c);
  ASSERT_NE(k, nullptr);
  EXPECT_NE(k->producer, nullptr);
  EXPECT_NE(k->topic, nullptr);
  k.reset();
  Kafka::SetFlushTimeoutMsForTesting(120000);
}

class KafkaMock : public ::testing::Test {
 protected:
  // The cluster is built before SetUp runs, and the unique topic keeps any other test's records
  // out.
  void SetUp() override {
    topic = testing::unique_topic("unit");
    cluster.CreateTopic(topic);
    config.BrockerServers = cluster.Bootstraps();
    config.Topic = topic;
  }
  testing::MockCluster cluster;
  std::string topic;
  Kafka::ConfigType config;
};

TEST_F(KafkaMock, ProducedRecordsArriveWithKeyValueAndTopic) {
  auto k = make(config);
  ASSERT_NE(k, nullptr);
  ASSERT_TRUE(k->Produce("{\"a\":1}", "key-1").Empty());
  ASSERT_TRUE(k->ProduceAndDrain("second", "key-2").Empty());
  // outq_len of 0 right after ProduceAndDrain means neither record is left in the producer's
  // queue.
  EXPECT_EQ(k->producer->outq_len(), 0);

  // One partition keeps produce order, so got[0] is the first record.
  const auto got = testing::consume(cluster.Bootstraps(), topic, 2, 10000);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].topic, topic);
  EXPECT_EQ(got[0].key, "key-1");
  EXPECT_EQ(got[0].value, "{\"a\":1}");
  EXPECT_EQ(got[1].key, "key-2");
  EXPECT_EQ(got[1].value, "second");
}

TEST_F(KafkaMock, PayloadBufferMayGoRightAfterProduce) {
  auto k = make(config);
  ASSERT_NE(k, nullptr);
  {
    std::string payload(4096, 'x');
    std::string key = "short-lived";
    ASSERT_TRUE(k->Produce(payload, key).Empty());
    // Both strings are overwritten before any flush, so a producer still reading the caller's
    // buffers would send 'y' bytes or the wrong key.
    payload.assign(4096, 'y');
    key = "overwritten";
  }
  ASSERT_EQ(k->producer->flush(10000), RdKafka::ERR_NO_ERROR);
  const auto got = testing::consume(cluster.Bootstraps(), topic, 1, 10000);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].key, "short-lived");
  EXPECT_EQ(got[0].value, std::string(4096, 'x'));
}

TEST_F(KafkaMock, FullQueueIsAnImmediateErrorAndLaterRecordsStillGo) {
  // With the broker down, nothing leaves the queue, so it fills.
  cluster.SetBrokerDown();
  auto k = make(config);
  ASSERT_NE(k, nullptr);
  Error full;
  int queued = 0;
  const auto start = std::chrono::steady_clock::now();
  // The library's default queue holds 100000 records.
  for (int i = 0; i < 200000 && full.Empty(); ++i) {
    full = k->Produce("r", "k");
    if (full.Empty()) ++queued;
  }
  // The time bound shows that a full queue fails at once instead of waiting for room.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10))
      << "produce must not block on a full queue";
  // Exactly the default capacity is accepted, and the next call fails.
  EXPECT_EQ(queued, 100000);
  EXPECT_EQ(std::string(full.what()), "produce: Local: Queue full");

  cluster.SetBrokerUp();
  // The flush must empty the 100000 queued records before the producer accepts a new one.
  ASSERT_EQ(k->producer->flush(30000), RdKafka::ERR_NO_ERROR);
  EXPECT_TRUE(k->Produce("after", "k2").Empty());
}

TEST_F(KafkaMock, RecordAboveTheClientLimitIsRefusedAndTheNextGoes) {
  auto k = make(config);
  ASSERT_NE(k, nullptr);
  // An untouched anonymous mapping: the library checks the size before it
  // reads a byte, so no gigabyte of memory is committed.
  const size_t size = 1000000001;
  void* big = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(big, MAP_FAILED);
  // size is one byte over the 1000000000 that kafka_properties sets for message.max.bytes, so
  // Produce refuses the record.
  Error err = k->Produce(std::string_view(static_cast<const char*>(big), size), "big");
  munmap(big, size);
  EXPECT_EQ(std::string(err.what()), "produce: Broker: Message size too large");
  // The refusal leaves the producer usable, and this record is the only one in the topic.
  ASSERT_TRUE(k->ProduceAndDrain("small", "next").Empty());
  const auto got = testing::consume(cluster.Bootstraps(), topic, 1, 10000);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].key, "next");
}

TEST_F(KafkaMock, RecordsQueuedWhileTheBrokerIsDownAreDeliveredWhenItReturns) {
  cluster.SetBrokerDown();
  auto k = make(config);
  ASSERT_NE(k, nullptr);
  ASSERT_TRUE(k->Produce("queued", "while-down").Empty());
  // poll gives the producer time to try the down broker; outq_len 1 shows the record is still held
  // and not dropped.
  k->producer->poll(500);
  EXPECT_EQ(k->producer->outq_len(), 1);
  cluster.SetBrokerUp();
  k.reset();  // the destructor's flush delivers it
  const auto got = testing::consume(cluster.Bootstraps(), topic, 1, 10000);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].value, "queued");
}

TEST(KafkaDestructor, FlushIsBoundedWhenNoBrokerAnswers) {
  Kafka::ConfigType c;
  // With no broker, the record can never be delivered, so the destructor's flush runs until its
  // bound.
  c.BrockerServers = "127.0.0.1:1";  // nothing listens on port 1
  c.Topic = "nowhere";
  auto k = make(c);
  ASSERT_NE(k, nullptr);
  ASSERT_TRUE(k->Produce("stuck", "k").Empty());
  const int old = Kafka::SetFlushTimeoutMsForTesting(300);
  EXPECT_EQ(old, 120000) << "the default bound";
  const auto start = std::chrono::steady_clock::now();
  k.reset();
  const auto took = std::chrono::steady_clock::now() - start;
  Kafka::SetFlushTimeoutMsForTesting(old);
  // 250 ms, below the 300 ms bound, allows for timer slack while still showing the flush waited;
  // under 5 s shows the default bound was not used.
  EXPECT_GE(took, std::chrono::milliseconds(250));
  EXPECT_LT(took, std::chrono::seconds(5));
}

}  // namespace
}  // namespace quarlin
