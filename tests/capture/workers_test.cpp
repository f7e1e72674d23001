#include "capture/workers.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <deque>
#include <cmath>
#include <cstring>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "capture/captured_packet.h"
#include "capture/packet_queue.h"
#include "net/hash.h"

namespace quarlin {
namespace {

// Frames are written byte by byte so that the tests do not depend on the
// packet library's own builders.
using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, static_cast<uint16_t>(v >> 16));
  put16(b, static_cast<uint16_t>(v));
}

Bytes ethernet(uint16_t etherType) {
  Bytes b = {0x02, 0, 0, 0, 0, 2, 0x02, 0, 0, 0, 0, 1};
  put16(b, etherType);
  return b;
}

uint16_t ip_checksum(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < n; i += 2) sum += (p[i] << 8) | p[i + 1];
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// IPv4 header + payload; fragOffsetBytes must be a multiple of 8.
Bytes ipv4(uint32_t src, uint32_t dst, uint8_t protocol, const Bytes& payload, uint16_t id = 1,
           bool moreFragments = false, uint16_t fragOffsetBytes = 0) {
  Bytes b;
  b.push_back(0x45);
  b.push_back(0);
  put16(b, static_cast<uint16_t>(20 + payload.size()));
  put16(b, id);
  put16(b, static_cast<uint16_t>((moreFragments ? 0x2000 : 0) | (fragOffsetBytes / 8)));
  b.push_back(64);
  b.push_back(protocol);
  put16(b, 0);
  put32(b, src);
  put32(b, dst);
  const uint16_t sum = ip_checksum(b.data(), 20);
  b[10] = static_cast<uint8_t>(sum >> 8);
  b[11] = static_cast<uint8_t>(sum);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

Bytes tcp(uint16_t srcPort, uint16_t dstPort, const std::string& data) {
  Bytes b;
  put16(b, srcPort);
  put16(b, dstPort);
  put32(b, 1000);
  put32(b, 0);
  b.push_back(0x50);
  b.push_back(0x18);  // PSH ACK
  put16(b, 65535);
  put16(b, 0);
  put16(b, 0);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes udp(uint16_t srcPort, uint16_t dstPort) {
  Bytes b;
  put16(b, srcPort);
  put16(b, dstPort);
  put16(b, 12);
  put16(b, 0);
  b.insert(b.end(), {1, 2, 3, 4});
  return b;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr uint32_t kClient = 0x0a000001;  // 10.0.0.1
constexpr uint32_t kServer = 0x0a000002;  // 10.0.0.2

Bytes tcp_frame(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, const std::string& data = "x") {
  return concat(ethernet(0x0800), ipv4(src, dst, 6, tcp(sport, dport, data)));
}

Bytes erspan_frame(const Bytes& inner) {
  Bytes gre = {0x00, 0x00};  // no flags, version 0
  put16(gre, 0x22EB);
  Bytes erspan(12, 0);
  Bytes payload = concat(concat(gre, erspan), inner);
  return concat(ethernet(0x0800), ipv4(0xc0a80001, 0xc0a80002, 47, payload));
}

net::RawPacket raw_of(const Bytes& bytes) {
  timespec ts{1700000000, 0};
  return net::RawPacket(bytes.data(), static_cast<int>(bytes.size()), ts, false);
}

size_t queue_of(const Bytes& frame, size_t queues) {
  net::RawPacket raw = raw_of(frame);
  Packet p(&raw, net::TCP);
  return Workers::QueueOf(net::hash5Tuple(&p, false), queues);
}

size_t waiting(const PacketQueue& q) {
  const size_t w = q.WriteIndex.load();
  const size_t r = q.ReadIndex.load();
  return (w + q.Capacity - r) % q.Capacity;
}

// The receive function is exercised without worker threads, so nothing
// consumes: the queues show exactly what was distributed.
class WorkersTest : public ::testing::Test {
 protected:
  Error Feed(Workers& pool, std::vector<Bytes> frames) {
    std::vector<net::RawPacket> raws;
    raws.reserve(frames.size());
    for (auto& f : frames) raws.push_back(raw_of(f));
    keep.push_back(std::move(frames));
    return pool.Receive(raws.data(), raws.size());
  }
  PacketStats stats;
  std::vector<std::vector<Bytes>> keep;
};

TEST_F(WorkersTest, QueueOfCapacityOneDropsEverything) {
  Workers pool(1, {}, 1, 4, &stats, nullptr);
  EXPECT_TRUE(Feed(pool, {tcp_frame(kClient, kServer, 5000, 80), tcp_frame(kClient, kServer, 5000, 80)}).Empty());
  EXPECT_EQ(pool.Queues[0]->Passed.load(), 0u);
  EXPECT_EQ(pool.Queues[0]->Dropped.load(), 2u);
}

TEST_F(WorkersTest, QueueOfCapacityCPlacesCMinusOne) {
  Workers pool(1, {}, 5, 4, &stats, nullptr);
  std::vector<Bytes> frames(7, tcp_frame(kClient, kServer, 5000, 80));
  (void)Feed(pool, frames);
  EXPECT_EQ(pool.Queues[0]->Passed.load(), 4u);
  EXPECT_EQ(pool.Queues[0]->Dropped.load(), 3u);
  EXPECT_EQ(waiting(*pool.Queues[0]), 4u);
}

TEST_F(WorkersTest, QueuedCopyIsDeepAndWhole) {
  Workers pool(1, {}, 4, 4, &stats, nullptr);
  Bytes frame = tcp_frame(kClient, kServer, 5000, 80, "GET / HTTP/1.1\r\n\r\n");
  {
    net::RawPacket raw = raw_of(frame);
    (void)pool.Receive(&raw, 1);
  }
  std::fill(frame.begin(), frame.end(), 0);  // the device reuses its frame
  const RawPacket* queued = pool.Queues[0]->Front();
  ASSERT_NE(queued, nullptr);
  ASSERT_EQ(queued->getRawDataLen(), static_cast<int>(frame.size()));
  EXPECT_EQ(queued->getRawData()[12], 0x08);  // EtherType survived
  EXPECT_EQ(queued->getPacketTimeStamp().tv_sec, 1700000000);
}

// The queue's packets and buffers are made once: placing and consuming
// frames, round after round of the ring, hands out only the queue's own
// packets, never gives one bytes of its own and copies each frame into a
// buffer of the queue's mapping.
TEST(PacketQueueTest, FramesAreCopiedIntoTheQueuesOwnBuffers) {
  PacketQueue queue(4, 2048);
  ASSERT_EQ(queue.Packets.size(), 3u);
  const Bytes frame = tcp_frame(kClient, kServer, 5000, 80, std::string(1400, 'q'));
  net::RawPacket raw = raw_of(frame);
  std::set<const RawPacket*> own;
  for (const auto& p : queue.Packets) own.insert(p.get());
  const uint8_t* area = queue.BufferArea();
  ASSERT_NE(area, nullptr);
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.Enqueue(raw, 7));
    EXPECT_FALSE(queue.Enqueue(raw)) << "one entry stays free";
    for (int i = 0; i < 3; ++i) {
      RawPacket* p = queue.Front();
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(own.count(p), 1u) << "round " << round;
      EXPECT_FALSE(p->isOwningData());
      EXPECT_GE(p->getRawData(), area);
      EXPECT_LE(p->getRawData() + p->getRawDataLen(), area + queue.BufferAreaBytes());
      EXPECT_EQ(queue.FrontKey(), 7u);
      ASSERT_EQ(p->getRawDataLen(), static_cast<int>(frame.size()));
      EXPECT_EQ(std::memcmp(p->getRawData(), frame.data(), frame.size()), 0);
      queue.Advance();
    }
    EXPECT_EQ(queue.Front(), nullptr);
  }
  EXPECT_EQ(queue.Passed.load(), 150u);
  EXPECT_EQ(queue.Dropped.load(), 50u);
}

// Staged packets take their slots at once but reach the consumer only with
// Publish, in order, across the ring's wrap; a full ring drops as Enqueue does.
TEST(PacketQueueTest, StagedPacketsAppearAtPublishInOrder) {
  PacketQueue queue(5, 256);
  const Bytes frame = tcp_frame(kClient, kServer, 5000, 80, "x");
  net::RawPacket raw = raw_of(frame);
  uint32_t nextKey = 1, expectKey = 1;
  for (int round = 0; round < 7; ++round) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.Stage(raw, nextKey++));
    EXPECT_EQ(queue.Front(), nullptr) << "round " << round << ": nothing visible before Publish";
    queue.Publish();
    ASSERT_TRUE(queue.Stage(raw, nextKey++));
    EXPECT_FALSE(queue.Stage(raw, 999)) << "round " << round << ": four staged or waiting fill the ring";
    for (int i = 0; i < 3; ++i) {
      ASSERT_NE(queue.Front(), nullptr);
      EXPECT_EQ(queue.FrontKey(), expectKey++);
      queue.Advance();
    }
    EXPECT_EQ(queue.Front(), nullptr) << "round " << round << ": the fourth is still unpublished";
    queue.Publish();
    queue.Publish();  // nothing new: no change
    ASSERT_NE(queue.Front(), nullptr);
    EXPECT_EQ(queue.FrontKey(), expectKey++);
    queue.Advance();
    EXPECT_EQ(queue.Front(), nullptr);
  }
  EXPECT_EQ(queue.Passed.load(), 28u);
  EXPECT_EQ(queue.Dropped.load(), 7u);
}

// A frame longer than a slot's buffer (a reassembled datagram) is still
// copied whole; the next short frame uses the slot's buffer again.
TEST(PacketQueueTest, FrameLongerThanASlotIsCopiedWhole) {
  PacketQueue queue(2, 128);
  const Bytes longFrame = tcp_frame(kClient, kServer, 5000, 80, std::string(3000, 'L'));
  const Bytes shortFrame = tcp_frame(kClient, kServer, 5000, 80, "s");
  net::RawPacket longRaw = raw_of(longFrame);
  net::RawPacket shortRaw = raw_of(shortFrame);
  ASSERT_TRUE(queue.Enqueue(shortRaw));
  const uint8_t* slotBuffer = queue.Front()->getRawData();
  queue.Advance();
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(queue.Enqueue(longRaw));
    RawPacket* p = queue.Front();
    ASSERT_EQ(p->getRawDataLen(), static_cast<int>(longFrame.size()));
    EXPECT_EQ(std::memcmp(p->getRawData(), longFrame.data(), longFrame.size()), 0);
    EXPECT_EQ(p->getFrameLength(), static_cast<int>(longFrame.size()));
    queue.Advance();
    ASSERT_TRUE(queue.Enqueue(shortRaw));
    ASSERT_EQ(queue.Front()->getRawDataLen(), static_cast<int>(shortFrame.size()));
    EXPECT_EQ(std::memcmp(queue.Front()->getRawData(), shortFrame.data(), shortFrame.size()), 0);
    queue.Advance();
  }
  EXPECT_EQ(queue.Packets[0]->getRawData(), slotBuffer);
}

// A frame that carries its key in its payload, so that a consumer can tell
// whether the bytes it reads are the ones placed with the key. Long frames
// do not fit a 128-byte buffer.
Bytes keyed_frame(uint32_t key, bool longFrame) {
  std::string data = "key=" + std::to_string(key) + ";";
  data.resize(longFrame ? 3000 : 40, static_cast<char>('a' + key % 26));
  return tcp_frame(kClient, kServer, 5000, 80, data);
}

// Producer only: every packet of the queue is exactly once either on the free
// stack or in an entry the producer has not taken back (between ReclaimIndex
// and StagedWrite), and the two counts add up to Capacity - 1.
::testing::AssertionResult packets_accounted(const PacketQueue& q) {
  std::multiset<const RawPacket*> seen;
  for (size_t i = 0; i < q.FreePackets(); ++i) seen.insert(q.Free[i]);
  for (size_t i = q.ReclaimIndex; i != q.StagedWrite; i = (i + 1) % q.Capacity) seen.insert(q.Entries[i].Packet);
  if (seen.size() != q.Capacity - 1) {
    return ::testing::AssertionFailure() << seen.size() << " packets accounted, expected " << q.Capacity - 1;
  }
  for (const auto& p : q.Packets) {
    if (seen.count(p.get()) != 1) {
      return ::testing::AssertionFailure() << "packet seen " << seen.count(p.get()) << " times";
    }
  }
  return ::testing::AssertionSuccess();
}

// Scripts of producer and consumer steps run against a model of the queue
// (a list of the keys placed, how many are published): order, keys, bytes,
// drops and the accounting of the packets after every step.
//   sN  stage N short frames     lN  stage N long frames     p  publish
//   cN  consume up to N (c* all published); checks each against the model
//   hN  hold the front packet, stage N short frames and publish, then check
//       the held packet's bytes are unchanged and advance
struct QueueScript {
  const char* name;
  size_t capacity;
  size_t slotBytes;
  const char* steps;
};

void PrintTo(const QueueScript& sc, std::ostream* os) { *os << sc.name << " \"" << sc.steps << "\""; }

class PacketQueueScriptTest : public ::testing::TestWithParam<QueueScript> {};

TEST_P(PacketQueueScriptTest, FollowsTheModel) {
  const QueueScript& sc = GetParam();
  PacketQueue queue(sc.capacity, sc.slotBytes);
  ASSERT_EQ(queue.Packets.size(), sc.capacity - 1);
  struct Placed {
    uint32_t key;
    Bytes frame;
  };
  std::deque<Placed> model;  // placed, not yet consumed; the first `published` are visible
  size_t published = 0;
  uint32_t nextKey = 1;
  uint64_t passed = 0, dropped = 0;
  std::vector<net::RawPacket> keepRaw;
  auto stage = [&](size_t n, bool longFrame) {
    for (size_t i = 0; i < n; ++i) {
      const uint32_t key = nextKey++;
      Bytes frame = keyed_frame(key, longFrame);
      net::RawPacket raw = raw_of(frame);
      const bool room = model.size() < sc.capacity - 1;
      EXPECT_EQ(queue.Stage(raw, key), room) << "key " << key;
      if (room) {
        model.push_back({key, std::move(frame)});
        ++passed;
      } else {
        ++dropped;
      }
    }
  };
  auto publish = [&] {
    queue.Publish();
    published = model.size();
  };
  auto check_front = [&](const RawPacket* p, const Placed& want) {
    ASSERT_NE(p, nullptr) << "key " << want.key;
    EXPECT_EQ(queue.FrontKey(), want.key);
    ASSERT_EQ(p->getRawDataLen(), static_cast<int>(want.frame.size())) << "key " << want.key;
    EXPECT_EQ(std::memcmp(p->getRawData(), want.frame.data(), want.frame.size()), 0) << "key " << want.key;
  };
  auto consume = [&](size_t n) {
    for (size_t i = 0; i < n && published > 0; ++i) {
      check_front(queue.Front(), model.front());
      queue.Advance();
      model.pop_front();
      --published;
    }
    if (published == 0) {
      EXPECT_EQ(queue.Front(), nullptr) << "nothing published is waiting";
    }
  };
  const std::string steps = sc.steps;
  size_t at = 0;
  while (at < steps.size()) {
    if (steps[at] == ' ') {
      ++at;
      continue;
    }
    const char op = steps[at++];
    size_t n = 0;
    bool all = false;
    if (at < steps.size() && steps[at] == '*') {
      all = true;
      ++at;
    }
    while (at < steps.size() && std::isdigit(static_cast<unsigned char>(steps[at]))) n = n * 10 + (steps[at++] - '0');
    SCOPED_TRACE(std::string("step ") + op + std::to_string(n) + " ending at " + std::to_string(at));
    switch (op) {
      case 's': stage(n, false); break;
      case 'l': stage(n, true); break;
      case 'p': publish(); break;
      case 'c': consume(all ? SIZE_MAX : n); break;
      case 'h': {
        ASSERT_GT(published, 0u) << "script holds on an empty queue";
        const Placed held = model.front();
        const RawPacket* p = queue.Front();
        check_front(p, held);
        stage(n, false);
        publish();
        check_front(queue.Front(), held);
        EXPECT_EQ(queue.Front(), p) << "the front stays the same packet until Advance";
        queue.Advance();
        model.pop_front();
        --published;
        break;
      }
      default: FAIL() << "unknown step " << op;
    }
    ASSERT_TRUE(packets_accounted(queue));
  }
  EXPECT_EQ(queue.Passed.load(), passed);
  EXPECT_EQ(queue.Dropped.load(), dropped);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, PacketQueueScriptTest,
    ::testing::Values(
        QueueScript{"BurstToFullThenDrain", 8, 2048, "s10 p c3 s5 p c* s7 s1 p c*"},
        QueueScript{"FullWhileStagedUnpublished", 6, 2048, "s5 s2 c* p c2 s4 c* p c*"},
        QueueScript{"InterleavedOneByOne", 4, 2048, "s1 p c1 s1 s1 p c1 s1 p c2 s2 p c1 s1 p c* s1 p c1"},
        QueueScript{"WrapManyRounds", 5, 2048,
                    "s3 p c3 s3 p c3 s3 p c3 s3 p c3 s3 p c3 s3 p c3 s4 p c4 s4 p c4 s4 p c4 s2 p c1 s3 p c*"},
        QueueScript{"HeldFrontSurvivesRefills", 6, 2048, "s3 p h2 h3 h1 h4 c* s5 p h3 c*"},
        QueueScript{"LongAndShortFramesMixed", 4, 128, "l1 s1 l1 p c1 l1 p c* s2 l1 p c* l3 p c2 s1 p c*"},
        QueueScript{"PublishTakesBackOnlyConsumed", 9, 2048, "s4 p c2 s4 p c1 s2 p c* s8 p c4 s4 p c*"},
        QueueScript{"CapacityOneDropsEverything", 1, 2048, "s3 p c* s1 p c1"},
        QueueScript{"CapacityTwoHoldsOne", 2, 2048, "s2 p c1 s1 s1 p h1 c*"}),
    [](const ::testing::TestParamInfo<QueueScript>& info) { return std::string(info.param.name); });

// With the queue kept about 64 deep over ten rounds of its ring, the
// packets handed out stay the deepest backlog plus one batch, all from the
// buffers backed at construction: the queue's resident memory follows its
// depth, not its capacity.
TEST(PacketQueueTest, BuffersInUseFollowTheDepthNotTheCapacity) {
  PacketQueue queue(65535);
  const Bytes frame = tcp_frame(kClient, kServer, 5000, 80, std::string(200, 'd'));
  net::RawPacket raw = raw_of(frame);
  constexpr size_t kDepth = 64, kBatch = 16;
  std::set<const RawPacket*> handedOut;
  size_t waiting = 0, maxWaiting = 0;
  auto stage_batch = [&] {
    for (size_t i = 0; i < kBatch; ++i) ASSERT_TRUE(queue.Stage(raw));
    queue.Publish();
    waiting += kBatch;
    maxWaiting = std::max(maxWaiting, waiting);
  };
  for (size_t i = 0; i < kDepth / kBatch; ++i) stage_batch();
  const size_t total = 10 * queue.Capacity;
  for (size_t consumed = 0; consumed < total; consumed += kBatch) {
    stage_batch();
    for (size_t i = 0; i < kBatch; ++i) {
      RawPacket* p = queue.Front();
      ASSERT_NE(p, nullptr);
      handedOut.insert(p);
      queue.Advance();
    }
    waiting -= kBatch;
  }
  EXPECT_LE(handedOut.size(), maxWaiting + kBatch);
  const uint8_t* area = queue.BufferArea();
  for (const RawPacket* p : handedOut) {
    const size_t offset = static_cast<size_t>(p->getRawData() - area);
    EXPECT_LT(offset / queue.SlotBytes, PacketQueue::kPopulatedBuffers);
  }
  EXPECT_EQ(queue.Dropped.load(), 0u);
}

// The capture thread and a worker at once, the worker slower at times and
// the batches uneven, so the queue runs full and empty: every packet the
// worker gets carries the bytes placed with its key, keys arrive in order,
// and nothing placed is lost.
TEST(PacketQueueTest, TwoThreadsSeeEveryPlacedPacketIntact) {
  PacketQueue queue(64, 128);
  constexpr uint32_t kTotal = 100000;
  std::vector<Bytes> frames;
  for (uint32_t k = 0; k < 26; ++k) frames.push_back(keyed_frame(k, k % 7 == 3));
  std::atomic<bool> producerDone{false};
  std::atomic<uint64_t> mismatches{0}, outOfOrder{0}, consumed{0};
  std::thread worker([&] {
    uint32_t lastKey = 0;
    uint64_t got = 0;
    for (;;) {
      RawPacket* p = queue.Front();
      if (p == nullptr) {
        if (producerDone.load(std::memory_order_acquire) && got == queue.Passed.load()) break;
        std::this_thread::yield();
        continue;
      }
      const uint32_t key = queue.FrontKey();
      if (key <= lastKey) outOfOrder.fetch_add(1);
      lastKey = key;
      const Bytes& want = frames[key % frames.size()];
      if (p->getRawDataLen() != static_cast<int>(want.size()) ||
          std::memcmp(p->getRawData(), want.data(), want.size()) != 0) {
        mismatches.fetch_add(1);
      }
      if (key % 1000 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
      queue.Advance();
      ++got;
    }
    consumed.store(got);
  });
  uint32_t key = 1;
  uint64_t placed = 0;
  while (key <= kTotal) {
    const uint32_t batch = 1 + key % 97;
    for (uint32_t i = 0; i < batch && key <= kTotal; ++i, ++key) {
      net::RawPacket raw = raw_of(frames[key % frames.size()]);
      if (queue.Stage(raw, key)) ++placed;
    }
    queue.Publish();
    EXPECT_TRUE(packets_accounted(queue));
  }
  producerDone.store(true, std::memory_order_release);
  worker.join();
  EXPECT_EQ(mismatches.load(), 0u);
  EXPECT_EQ(outOfOrder.load(), 0u);
  EXPECT_EQ(consumed.load(), placed);
  EXPECT_EQ(queue.Passed.load(), placed);
  EXPECT_EQ(queue.Passed.load() + queue.Dropped.load(), uint64_t{kTotal});
}

TEST_F(WorkersTest, BothDirectionsOfAConnectionReachOneQueue) {
  Workers pool(4, {}, 64, 4, &stats, nullptr);
  for (uint16_t port = 40000; port < 40032; ++port) {
    const Bytes out = tcp_frame(kClient, kServer, port, 80);
    const Bytes back = tcp_frame(kServer, kClient, 80, port);
    ASSERT_EQ(queue_of(out, 4), queue_of(back, 4)) << "port " << port;
    (void)Feed(pool, {out, back});
  }
  uint64_t passed = 0;
  for (auto& q : pool.Queues) {
    passed += q->Passed.load();
    EXPECT_EQ(q->Passed.load() % 2, 0u) << "a connection was split across queues";
  }
  EXPECT_EQ(passed, 64u);
}

// One client, one server: Linux gives the client even source ports, so the
// connections' 5-tuples differ in a few bits of one port, which the raw
// hash's low bits barely reflect (16 connections went 16/0 over 2 workers
// and 8/0/8/0 over 4). Mixed, they reach every worker, a large number of
// them spreads within 10% of an even share, and both directions of each
// connection meet in one queue.
TEST_F(WorkersTest, ConnectionsOfOneClientSpreadOverTheWorkers) {
  struct Case {
    uint16_t firstPort;
    size_t connections;
    double tolerance;  // of an even share; 0: too few for a bound, only "no worker left empty"
  };
  for (const Case& c : {Case{40000, 16, 0}, Case{32768, 4096, 0.10}}) {
    for (size_t workers : {2u, 4u, 8u}) {
      Workers pool(workers, {}, 2 * c.connections + 1, 4, &stats, nullptr);
      for (size_t i = 0; i < c.connections; ++i) {
        const auto port = static_cast<uint16_t>(c.firstPort + 2 * i);
        (void)Feed(pool, {tcp_frame(kClient, kServer, port, 80), tcp_frame(kServer, kClient, 80, port)});
      }
      const double share = static_cast<double>(c.connections) / workers;
      for (size_t q = 0; q < workers; ++q) {
        const uint64_t placed = pool.Queues[q]->Passed.load();
        const std::string where = std::to_string(c.connections) + " connections, " + std::to_string(workers) +
                                  " workers, queue " + std::to_string(q);
        EXPECT_EQ(placed % 2, 0u) << where << ": a connection was split across queues";
        EXPECT_GT(placed, 0u) << where;
        if (c.tolerance > 0) {
          EXPECT_LE(std::abs(static_cast<double>(placed / 2) - share), c.tolerance * share) << where;
        }
      }
      keep.clear();
    }
  }
}

TEST_F(WorkersTest, NonTcpFramesAreSkippedNotQueued) {
  Workers pool(2, {}, 8, 4, &stats, nullptr);
  Bytes arp = ethernet(0x0806);
  arp.resize(arp.size() + 28, 0);
  const Bytes udpFrame = concat(ethernet(0x0800), ipv4(kClient, kServer, 17, udp(5353, 53)));
  (void)Feed(pool, {arp, udpFrame});
  EXPECT_EQ(stats.SkippedPackets, 2u);
  for (auto& q : pool.Queues) EXPECT_EQ(q->Passed.load() + q->Dropped.load(), 0u);
}

TEST_F(WorkersTest, SkippedCountGoesOnPastThirtyTwoBits) {
  Workers pool(1, {}, 8, 4, &stats, nullptr);
  Bytes arp = ethernet(0x0806);
  arp.resize(arp.size() + 28, 0);
  stats.SkippedPackets = 2147483646u;
  (void)Feed(pool, {arp, arp});
  EXPECT_EQ(stats.SkippedPackets, 2147483648u);
  stats.SkippedPackets = 4294967295u;
  (void)Feed(pool, {arp});
  EXPECT_EQ(stats.SkippedPackets, 4294967296u);
}

TEST_F(WorkersTest, FragmentsAreQueuedOnceWhenComplete) {
  Workers pool(2, {}, 8, 4, &stats, nullptr);
  const Bytes segment = tcp(5000, 80, std::string(40, 'a'));  // 60 bytes
  const Bytes first(segment.begin(), segment.begin() + 32);
  const Bytes rest(segment.begin() + 32, segment.end());
  const Bytes f1 = concat(ethernet(0x0800), ipv4(kClient, kServer, 6, first, 77, true, 0));
  const Bytes f2 = concat(ethernet(0x0800), ipv4(kClient, kServer, 6, rest, 77, false, 32));

  (void)Feed(pool, {f1});
  uint64_t offered = 0;
  for (auto& q : pool.Queues) offered += q->Passed.load();
  EXPECT_EQ(offered, 0u) << "an incomplete packet is neither queued";
  EXPECT_EQ(stats.SkippedPackets, 0u) << "nor counted";

  (void)Feed(pool, {f2});
  const uint32_t expected = queue_of(tcp_frame(kClient, kServer, 5000, 80), 2);
  EXPECT_EQ(pool.Queues[expected]->Passed.load(), 1u);
  EXPECT_EQ(pool.Queues[1 - expected]->Passed.load(), 0u);
  const RawPacket* queued = pool.Queues[expected]->Front();
  ASSERT_NE(queued, nullptr);
  EXPECT_EQ(queued->getRawDataLen(), 14 + 20 + 60);
  EXPECT_EQ(pool.DefragRing.size(), 1u);
}

TEST_F(WorkersTest, ReassembledUdpIsSkippedAndRingIsBounded) {
  Workers pool(1, {}, 8, 2, &stats, nullptr);
  for (uint16_t id = 1; id <= 3; ++id) {
    const Bytes datagram = udp(1000, 2000);  // 12 bytes: 8 + 4
    const Bytes a(datagram.begin(), datagram.begin() + 8);
    const Bytes b(datagram.begin() + 8, datagram.end());
    (void)Feed(pool, {concat(ethernet(0x0800), ipv4(kClient, kServer, 17, a, id, true, 0)),
                      concat(ethernet(0x0800), ipv4(kClient, kServer, 17, b, id, false, 8))});
  }
  EXPECT_EQ(stats.SkippedPackets, 3u);
  EXPECT_EQ(pool.DefragRing.size(), 2u);
}

TEST_F(WorkersTest, RingSizeBoundsTheFragmentsHeldIncomplete) {
  Workers pool(1, {}, 8, 2, &stats, nullptr);
  const Bytes segment = tcp(5000, 80, std::string(40, 'a'));
  const Bytes first(segment.begin(), segment.begin() + 32);
  for (uint16_t id = 1; id <= 5; ++id) {
    (void)Feed(pool, {concat(ethernet(0x0800), ipv4(kClient, kServer, 6, first, id, true, 0))});
  }
  EXPECT_EQ(pool.IpReassembly.getCurrentCapacity(), 2u);
  EXPECT_EQ(pool.IpReassembly.getPacketsDroppedForCapacity(), 3u) << "the oldest go first, counted";
}

TEST_F(WorkersTest, RingOfSizeZeroKeepsOnlyTheNewest) {
  Workers pool(1, {}, 8, 0, &stats, nullptr);
  for (uint16_t id = 1; id <= 2; ++id) {
    const Bytes datagram = udp(1000, 2000);
    const Bytes a(datagram.begin(), datagram.begin() + 8);
    const Bytes b(datagram.begin() + 8, datagram.end());
    (void)Feed(pool, {concat(ethernet(0x0800), ipv4(kClient, kServer, 17, a, id, true, 0)),
                      concat(ethernet(0x0800), ipv4(kClient, kServer, 17, b, id, false, 8))});
    EXPECT_EQ(pool.DefragRing.size(), 1u);
  }
}

TEST_F(WorkersTest, ErspanFrameGoesByItsInnerFlowAndIsQueuedWhole) {
  Workers pool(8, {}, 8, 4, &stats, nullptr);
  const Bytes inner = tcp_frame(kClient, kServer, 51000, 80, "GET / HTTP/1.1\r\n\r\n");
  const Bytes outer = erspan_frame(inner);
  const uint32_t expected = queue_of(inner, 8);
  (void)Feed(pool, {outer});
  ASSERT_EQ(pool.Queues[expected]->Passed.load(), 1u);
  const RawPacket* queued = pool.Queues[expected]->Front();
  ASSERT_NE(queued, nullptr);
  EXPECT_EQ(queued->getRawDataLen(), static_cast<int>(outer.size()));
}

TEST_F(WorkersTest, DispatchNamesThreadsAndReturnsAfterAllStarted) {
  Workers pool(3, {}, 8, 4, &stats, nullptr);
  pool.Dispatch();
  ASSERT_EQ(pool.Threads.size(), 3u);
  EXPECT_EQ(pool.Threads[0]->Name, "worker0");
  EXPECT_EQ(pool.Threads[2]->Name, "worker2");
  for (auto& t : pool.Threads) {
    char name[16] = {};
    ASSERT_EQ(pthread_getname_np(t->Thread.native_handle(), name, sizeof(name)), 0);
    EXPECT_EQ(std::string(name), t->Name);
  }
  pool.StopRequested.store(true);
}

TEST_F(WorkersTest, WorkerCountsPacketsBeforeTheFlowManager) {
  Workers pool(1, {}, 8, 4, &stats, nullptr);
  pool.Dispatch();
  (void)Feed(pool, {tcp_frame(kClient, kServer, 5000, 80, "GET / HTTP/1.1\r\nHost: a\r\n\r\n"),
                    tcp_frame(kClient, kServer, 5000, 9999, "hello")});
  for (int i = 0; i < 400 && stats.Totals().TotalPackets < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pool.StopRequested.store(true);
  const PacketTotals t = stats.Totals();
  EXPECT_EQ(t.TotalPackets, 2u);
  EXPECT_EQ(t.EthernetPackets, 2u);
  EXPECT_EQ(t.IPv4Packets, 2u);
  EXPECT_EQ(t.IPv6Packets, 0u);
  EXPECT_EQ(t.TcpPackets, 2u);
  EXPECT_EQ(t.NonTcpPackets, 0u);
  EXPECT_EQ(t.HttpPackets, 1u);
}

// The counters come from one walk of the layers: they must equal the six
// isPacketOfType tests over frames of every shape, cut at every length.
TEST_F(WorkersTest, WorkerCountersEqualTheLayerTypeTests) {
  Bytes v6 = ethernet(0x86DD);
  const Bytes seg = tcp(5000, 80, "GET / HTTP/1.1\r\n\r\n");
  const Bytes v6Header = {0x60, 0, 0, 0, 0, static_cast<uint8_t>(seg.size()), 6, 64};
  v6 = concat(concat(v6, v6Header), Bytes(32, 0x11));
  v6 = concat(v6, seg);
  Bytes vlan = ethernet(0x8100);
  put16(vlan, 7);
  put16(vlan, 0x0800);
  vlan = concat(vlan, ipv4(kClient, kServer, 6, tcp(80, 5000, "HTTP/1.1 200 OK\r\n\r\n")));
  const std::vector<Bytes> frames = {
      tcp_frame(kClient, kServer, 5000, 80, "GET / HTTP/1.1\r\nHost: a\r\n\r\n"),
      tcp_frame(kServer, kClient, 80, 5000, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"),
      tcp_frame(kClient, kServer, 5000, 9999, "hello"),
      concat(ethernet(0x0800), ipv4(kClient, kServer, 17, udp(1000, 2000))),
      concat(ethernet(0x0806), Bytes(28, 0)),
      v6,
      vlan,
      erspan_frame(tcp_frame(kClient, kServer, 5000, 80, "GET /in HTTP/1.1\r\n\r\n")),
  };
  Workers pool(1, {}, 8, 4, &stats, nullptr);
  PacketTotals expected;
  for (const Bytes& whole : frames) {
    for (size_t len = 0; len <= whole.size(); ++len) {
      const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(len));
      net::RawPacket raw = raw_of(cut);
      RawPacket copy(raw);
      {
        Packet p(&copy, net::UnknownProtocol);
        ++expected.TotalPackets;
        expected.EthernetPackets += p.isPacketOfType(net::Ethernet) ? 1 : 0;
        expected.IPv4Packets += p.isPacketOfType(net::IPv4) ? 1 : 0;
        expected.IPv6Packets += p.isPacketOfType(net::IPv6) ? 1 : 0;
        expected.TcpPackets += p.isPacketOfType(net::TCP) ? 1 : 0;
        expected.NonTcpPackets += p.isPacketOfType(net::TCP) ? 0 : 1;
        expected.HttpPackets += p.isPacketOfType(net::HTTP) ? 1 : 0;
      }
      pool.ProcessPacket(0, &copy, 0);
    }
  }
  const PacketTotals t = stats.Totals();
  EXPECT_EQ(t.TotalPackets, expected.TotalPackets);
  EXPECT_EQ(t.EthernetPackets, expected.EthernetPackets);
  EXPECT_EQ(t.IPv4Packets, expected.IPv4Packets);
  EXPECT_EQ(t.IPv6Packets, expected.IPv6Packets);
  EXPECT_EQ(t.TcpPackets, expected.TcpPackets);
  EXPECT_EQ(t.NonTcpPackets, expected.NonTcpPackets);
  EXPECT_EQ(t.HttpPackets, expected.HttpPackets);
  EXPECT_GT(expected.IPv6Packets, 0u);
  EXPECT_GT(expected.HttpPackets, 0u);
}

// Each worker counts in its own block; a block close to 2^32 goes on past it
// and the sum over the workers is exact.
TEST_F(WorkersTest, EachWorkerCountsInItsOwnBlockPastThirtyTwoBits) {
  Workers pool(2, {}, 64, 4, &stats, nullptr);
  ASSERT_EQ(stats.WorkerCount(), 2u);
  stats.Worker(0).TotalPackets = 4294967295u;
  stats.Worker(1).TotalPackets = 2147483647u;
  pool.Dispatch();
  std::vector<Bytes> frames;
  for (uint16_t port = 40000; port < 40032; port += 2) frames.push_back(tcp_frame(kClient, kServer, port, 80));
  (void)Feed(pool, frames);
  const uint64_t expected = uint64_t{4294967295u} + 2147483647u + frames.size();
  for (int i = 0; i < 400 && stats.Totals().TotalPackets < expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pool.StopRequested.store(true);
  EXPECT_EQ(stats.Totals().TotalPackets, expected);
  EXPECT_EQ(stats.Worker(0).TotalPackets.load(), uint64_t{4294967295u} + pool.Queues[0]->Passed.load());
  EXPECT_EQ(stats.Worker(1).TotalPackets.load(), 2147483647u + pool.Queues[1]->Passed.load());
  EXPECT_EQ(stats.Totals().TcpPackets, frames.size());
}

// A thread that cannot be created (here: the task limit of an otherwise
// unused user id) ends Dispatch with std::system_error; the workers already
// started still signal their start, and the pool then stops and goes away
// cleanly. Run in a child so the lowered limits stay there.
TEST(WorkersDispatchTest, ThreadCreationFailureLeavesAPoolThatStopsCleanly) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unused user id";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setuid(3999999) != 0) _exit(10);
    const rlimit tasks{3, 3};  // this process and two more threads
    if (setrlimit(RLIMIT_NPROC, &tasks) != 0) _exit(11);
    for (int round = 0; round < 20; ++round) {
      PacketStats stats;
      Workers pool(4, {}, 8, 4, &stats, nullptr);
      bool threw = false;
      try {
        pool.Dispatch();
      } catch (const std::system_error&) {
        threw = true;
      }
      if (!threw) _exit(12);
      pool.StopRequested.store(true);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SafeThreadTest, OsNameIsCutToFifteenCharacters) {
  std::string seen;
  SafeThread t("worker1234567890", [&] {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    seen = name;
  });
  t.Start();
  t.Thread.join();
  t.Joined = true;
  EXPECT_EQ(seen, "worker123456789");
  EXPECT_EQ(t.Name, "worker1234567890");
  EXPECT_TRUE(t.Finished);
}

}  // namespace
}  // namespace quarlin
