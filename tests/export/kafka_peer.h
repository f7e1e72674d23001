// Test peers for the Kafka producer: librdkafka's in-process mock cluster and
// a plain consumer that reads records back from a mock or a real broker.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

struct rd_kafka_s;
struct rd_kafka_mock_cluster_s;

namespace quarlin::testing {

// One mock cluster with one broker (id 1), alive for the object's lifetime.
class MockCluster {
 public:
  MockCluster();
  ~MockCluster();
  MockCluster(const MockCluster&) = delete;
  MockCluster& operator=(const MockCluster&) = delete;

  const std::string& Bootstraps() const { return bootstraps; }
  // Creates `topic` with one partition, so that partition 0 holds everything.
  void CreateTopic(const std::string& topic);
  void SetBrokerDown();
  void SetBrokerUp();

 private:
  rd_kafka_s* handle = nullptr;
  rd_kafka_mock_cluster_s* cluster = nullptr;
  std::string bootstraps;
};

struct ConsumedRecord {
  std::string topic;
  std::string key;
  std::string value;
};

// Reads up to `count` records of partition 0 of `topic` from the beginning,
// waiting at most timeoutMs in all. Extra consumer properties (security
// settings) go in `properties`. No consumer group is used.
std::vector<ConsumedRecord> consume(const std::string& bootstraps,
                                    const std::string& topic, size_t count,
                                    int timeoutMs,
                                    const std::map<std::string, std::string>& properties = {});

// A topic name that no other test run uses.
std::string unique_topic(const std::string& stem);

}  // namespace quarlin::testing
