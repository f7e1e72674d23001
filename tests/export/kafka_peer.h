// Test peers for the Kafka producer: librdkafka's in-process mock cluster and
// a plain consumer that reads records back from a mock or a real broker.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <cstdint>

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

// Collects everything written to a file descriptor between construction and
// Stop(): 2 for the client library's and the logging facade's error lines, 1
// for the facade's info and debug lines. Stop() echoes what it collected.
class FdCapture {
 public:
  explicit FdCapture(int fd);
  ~FdCapture();
  FdCapture(const FdCapture&) = delete;
  FdCapture& operator=(const FdCapture&) = delete;
  std::string Stop();

 private:
  int target = -1;
  int saved = -1;
  int file = -1;
};

// A TCP relay on 127.0.0.1 to a target port. Its port is reserved at
// construction but nothing listens there until Start(), so a client pointed
// at it meets a broker that is down and later comes up.
class TcpRelay {
 public:
  explicit TcpRelay(uint16_t targetPort);
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;
  uint16_t Port() const { return port; }
  void Start();

 private:
  void AcceptLoop();
  uint16_t port = 0;
  uint16_t target = 0;
  int listener = -1;
  int stopPipe[2] = {-1, -1};
  std::thread acceptThread;
  std::vector<std::thread> pumps;  // touched by acceptThread until it is joined
};

// The broker started by scripts/kafka-broker.sh: its KEY=VALUE settings from
// the environment, or else from the env file it wrote (QUARLIN_KAFKA_ENV, or
// <source>/.kafka/env). Empty when the broker was not started.
std::map<std::string, std::string> broker_settings();

}  // namespace quarlin::testing
