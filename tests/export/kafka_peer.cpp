/*
 * Supplies the test side of Kafka exchanges: an in-process librdkafka mock cluster with one
 * broker, a consumer that reads partition 0 of a topic back from any bootstrap list, a capture of
 * a file descriptor's output into an unlinked temporary file, a loopback TCP relay, and a lookup
 * of settings for a real broker. The relay's constructor only picks a free port. Start binds that
 * port and runs an accept thread, which starts one pump thread per connection. A single stop pipe
 * ends all of these threads when the destructor writes one byte to it.
 */
#include "kafka_peer.h"

#include <librdkafka/rdkafka.h>
#include <librdkafka/rdkafka_mock.h>
#include <librdkafka/rdkafkacpp.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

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
  // One broker, so the only broker id is 1, which SetBrokerDown and SetBrokerUp name directly.
  cluster = rd_kafka_mock_cluster_new(handle, 1);
  if (cluster == nullptr) throw std::runtime_error("mock cluster not created");
  bootstraps = rd_kafka_mock_cluster_bootstraps(cluster);
}

MockCluster::~MockCluster() {
  // The cluster is destroyed before the producer handle it was created on.
  if (cluster != nullptr) rd_kafka_mock_cluster_destroy(cluster);
  if (handle != nullptr) rd_kafka_destroy(handle);
}

void MockCluster::CreateTopic(const std::string& topic) {
  // One partition and replication factor 1.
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
    // Caller properties are set after the two fixed ones, so they can override bootstrap.servers
    // or fetch.wait.max.ms; any rejected property throws with its name and the library's text.
    if (conf->set(name, value, err) != RdKafka::Conf::CONF_OK) {
      throw std::runtime_error("consumer property " + name + ": " + err);
    }
  }
  std::unique_ptr<RdKafka::Consumer> consumer(RdKafka::Consumer::create(conf.get(), err));
  if (!consumer) throw std::runtime_error("consumer: " + err);
  std::unique_ptr<RdKafka::Topic> handle(
      RdKafka::Topic::create(consumer.get(), topic, nullptr, err));
  if (!handle) throw std::runtime_error("consumer topic: " + err);
  // The legacy consumer is started on an explicit partition and offset, so no group join or offset
  // commit is involved.
  if (consumer->start(handle.get(), 0, RdKafka::Topic::OFFSET_BEGINNING) !=
      RdKafka::ERR_NO_ERROR) {
    throw std::runtime_error("consumer start failed");
  }
  std::vector<ConsumedRecord> records;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Each consume waits up to 100 ms, so the loop can run past the deadline by about that much.
  // With count 2 and timeoutMs 10000, it returns as soon as the second record arrives.
  while (records.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::unique_ptr<RdKafka::Message> msg(consumer->consume(handle.get(), 0, 100));
    // A null message or any error result, a timeout included, is skipped, and the loop keeps
    // trying until the deadline.
    if (msg && msg->err() == RdKafka::ERR_NO_ERROR) {
      ConsumedRecord r;
      r.topic = msg->topic_name();
      // A null key leaves key empty, so callers cannot tell a missing key from an empty one.
      if (msg->key() != nullptr) r.key = *msg->key();
      r.value.assign(static_cast<const char*>(msg->payload()), msg->len());
      records.push_back(std::move(r));
    }
  }
  // The unique_ptrs then free handle, consumer and conf in reverse declaration order, so the topic
  // goes before its consumer.
  consumer->stop(handle.get(), 0);
  return records;
}

std::string unique_topic(const std::string& stem) {
  static std::atomic<int> serial{0};
  // The process id, wall-clock ticks and a per-process counter together keep names apart across
  // parallel processes and across calls within one clock tick; stem "unit" gives
  // unit-<pid>-<ticks>-0, then ...-1.
  return stem + "-" + std::to_string(getpid()) + "-" +
         std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) +
         "-" + std::to_string(serial++);
}

FdCapture::FdCapture(int fd) : target(fd) {
  // Stdio is flushed first, so text buffered before the capture goes to the real descriptor and
  // not into the file.
  fflush(stdout);
  fflush(stderr);
  char path[] = "/tmp/quarlin-stderr-XXXXXX";
  file = mkstemp(path);
  if (file < 0) throw std::runtime_error("mkstemp failed");
  // Unlinking at once leaves only the open descriptor, so the file disappears when it is closed.
  unlink(path);
  // saved keeps the original target so Stop can restore it; dup2 then sends target's writes into
  // the file.
  saved = dup(target);
  dup2(file, target);
}

FdCapture::~FdCapture() { Stop(); }

std::string FdCapture::Stop() {
  // saved of -1 marks a finished capture, so the destructor's call after an explicit Stop returns
  // empty and touches no descriptors.
  if (saved < 0) return "";
  fflush(stdout);
  fflush(stderr);
  dup2(saved, target);
  close(saved);
  saved = -1;
  std::string out;
  char buf[4096];
  // target shared this file's offset, which the captured writes left at the end, so a rewind is
  // needed before reading.
  lseek(file, 0, SEEK_SET);
  ssize_t n;
  while ((n = read(file, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(file);
  file = -1;
  // Echo it, so that a failing test still shows what was said.
  (void)!write(target, out.data(), out.size());
  return out;
}

namespace {

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Copies bytes both ways until either side closes or the relay stops.
void pump(int a, int b, int stopFd) {
  char buf[65536];
  pollfd fds[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {stopFd, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 3, -1) < 0) break;
    // The stop byte is never read, so it stays readable and wakes every pump and the accept loop
    // alike.
    if (fds[2].revents != 0) break;
    bool done = false;
    for (int i = 0; i < 2 && !done; ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      // A read of 0 means one peer closed; either side closing ends both directions.
      if (n <= 0) {
        done = true;
        break;
      }
      int to = fds[1 - i].fd;
      // A socket write may take fewer bytes than asked, so it loops until the whole chunk is sent.
      for (ssize_t off = 0; off < n;) {
        ssize_t w = write(to, buf + off, static_cast<size_t>(n - off));
        if (w <= 0) {
          done = true;
          break;
        }
        off += w;
      }
    }
    if (done) break;
  }
  // The pump owns both sockets and closes them when it exits.
  close(a);
  close(b);
}

}  // namespace

TcpRelay::TcpRelay(uint16_t targetPort) : target(targetPort) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 lets the kernel choose a free loopback port; the socket is closed after getsockname, so
  // nothing accepts there until Start.
  sockaddr_in a = loopback(0);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    throw std::runtime_error("relay: bind failed");
  }
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  close(s);
  // The pipe is made now, so the destructor can signal even if Start was never called.
  if (pipe(stopPipe) != 0) throw std::runtime_error("relay: pipe failed");
}

void TcpRelay::Start() {
  listener = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = loopback(port);
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listener, 16) != 0) {
    throw std::runtime_error("relay: listen failed");
  }
  // The thread uses this, so the relay must outlive it; the destructor joins it.
  acceptThread = std::thread([this] { AcceptLoop(); });
}

void TcpRelay::AcceptLoop() {
  pollfd fds[2] = {{listener, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0 || fds[1].revents != 0) return;
    int client = accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in t = loopback(target);
    // If the target refuses, the client is closed at once, which it sees as a broker that dropped
    // the connection.
    if (connect(server, reinterpret_cast<sockaddr*>(&t), sizeof t) != 0) {
      close(client);
      close(server);
      continue;
    }
    int stopFd = stopPipe[0];
    // pumps grows only on this thread while it runs; the destructor reads it only after joining
    // this thread.
    pumps.emplace_back([client, server, stopFd] { pump(client, server, stopFd); });
  }
}

TcpRelay::~TcpRelay() {
  if (stopPipe[1] >= 0) {
    char c = 1;
    (void)!write(stopPipe[1], &c, 1);
  }
  // The accept thread is joined before pumps, so the vector has stopped growing when its threads
  // are joined.
  if (acceptThread.joinable()) acceptThread.join();
  for (auto& t : pumps) t.join();
  if (listener >= 0) close(listener);
  close(stopPipe[0]);
  close(stopPipe[1]);
}

std::map<std::string, std::string> broker_settings() {
  static const char* keys[] = {
      "QUARLIN_KAFKA_PLAINTEXT",     "QUARLIN_KAFKA_SASL_PLAINTEXT", "QUARLIN_KAFKA_SSL",
      "QUARLIN_KAFKA_SASL_SSL",      "QUARLIN_KAFKA_CA",             "QUARLIN_KAFKA_OTHER_CA",
      "QUARLIN_KAFKA_CLIENT_CERT",   "QUARLIN_KAFKA_CLIENT_KEY",     "QUARLIN_KAFKA_PLAIN_USER",
      "QUARLIN_KAFKA_PLAIN_PASSWORD", "QUARLIN_KAFKA_SCRAM_USER",    "QUARLIN_KAFKA_SCRAM_PASSWORD",
  };
  std::map<std::string, std::string> out;
  for (const char* k : keys) {
    // If any of these keys is set, only the set ones are returned and no file is read.
    if (const char* v = std::getenv(k)) out[k] = v;
  }
  if (!out.empty()) return out;
  std::string path;
  if (const char* p = std::getenv("QUARLIN_KAFKA_ENV")) {
    path = p;
  } else if (const char* d = std::getenv("QUARLIN_KAFKA_DIR")) {
    path = std::string(d) + "/env";
  } else {
    path = std::string(QUARLIN_SOURCE_DIR) + "/.kafka/env";
  }
  // A missing file makes the first getline fail, so the result stays empty.
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    // The split is at the first '=', so values may hold '='; lines without one are skipped, and a
    // repeated key keeps its last value.
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

}  // namespace quarlin::testing
