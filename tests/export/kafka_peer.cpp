#include "kafka_peer.h"

#include <librdkafka/rdkafka.h>
#include <librdkafka/rdkafka_mock.h>
#include <librdkafka/rdkafkacpp.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>

namespace quarlin::testing {

MockCluster::MockCluster() {
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  char err[512];
  // The mock broker otherwise refuses requests above its small default.
  if (rd_kafka_conf_set(conf, "receive.message.max.bytes", "2147483647", err,
                        sizeof err) != RD_KAFKA_CONF_OK) {
    rd_kafka_conf_destroy(conf);
    throw std::runtime_error(err);
  }
  handle = rd_kafka_new(RD_KAFKA_PRODUCER, conf, err, sizeof err);
  if (handle == nullptr) throw std::runtime_error(err);
  cluster = rd_kafka_mock_cluster_new(handle, 1);
  if (cluster == nullptr) throw std::runtime_error("mock cluster not created");
  bootstraps = rd_kafka_mock_cluster_bootstraps(cluster);
}

MockCluster::~MockCluster() {
  if (cluster != nullptr) rd_kafka_mock_cluster_destroy(cluster);
  if (handle != nullptr) rd_kafka_destroy(handle);
}

void MockCluster::CreateTopic(const std::string& topic) {
  rd_kafka_mock_topic_create(cluster, topic.c_str(), 1, 1);
}

void MockCluster::SetBrokerDown() { rd_kafka_mock_broker_set_down(cluster, 1); }
void MockCluster::SetBrokerUp() { rd_kafka_mock_broker_set_up(cluster, 1); }

std::vector<ConsumedRecord> consume(const std::string& bootstraps,
                                    const std::string& topic, size_t count,
                                    int timeoutMs,
                                    const std::map<std::string, std::string>& properties) {
  std::string err;
  std::unique_ptr<RdKafka::Conf> conf(RdKafka::Conf::create(RdKafka::Conf::CONF_GLOBAL));
  conf->set("bootstrap.servers", bootstraps, err);
  conf->set("fetch.wait.max.ms", "50", err);
  for (const auto& [name, value] : properties) {
    if (conf->set(name, value, err) != RdKafka::Conf::CONF_OK) {
      throw std::runtime_error("consumer property " + name + ": " + err);
    }
  }
  std::unique_ptr<RdKafka::Consumer> consumer(RdKafka::Consumer::create(conf.get(), err));
  if (!consumer) throw std::runtime_error("consumer: " + err);
  std::unique_ptr<RdKafka::Topic> handle(
      RdKafka::Topic::create(consumer.get(), topic, nullptr, err));
  if (!handle) throw std::runtime_error("consumer topic: " + err);
  if (consumer->start(handle.get(), 0, RdKafka::Topic::OFFSET_BEGINNING) !=
      RdKafka::ERR_NO_ERROR) {
    throw std::runtime_error("consumer start failed");
  }
  std::vector<ConsumedRecord> records;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (records.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::unique_ptr<RdKafka::Message> msg(consumer->consume(handle.get(), 0, 100));
    if (msg && msg->err() == RdKafka::ERR_NO_ERROR) {
      ConsumedRecord r;
      r.topic = msg->topic_name();
      if (msg->key() != nullptr) r.key = *msg->key();
      r.value.assign(static_cast<const char*>(msg->payload()), msg->len());
      records.push_back(std::move(r));
    }
  }
  consumer->stop(handle.get(), 0);
  return records;
}

std::string unique_topic(const std::string& stem) {
  static std::atomic<int> serial{0};
  return stem + "-" + std::to_string(getpid()) + "-" +
         std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) +
         "-" + std::to_string(serial++);
}

}  // namespace quarlin::testing
