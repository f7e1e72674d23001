// Capture through a real AF_XDP socket: frames sent from a peer namespace
// over a single-queue veth pair reach the PacketHandler, the kernel program
// passes management traffic to the stack and drops what the filter excludes,
// and the interface is left as it was. Needs root; every namespace, veth and
// address is made here and removed at the end.
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bpf/xsk_def_common.h"
#include "capture/interface.h"
#include "capture/sniffer_xdp.h"
#include "core/log.h"
#include "log_capture.h"
#include "netns.h"

namespace {

using namespace std::chrono_literals;
using quarlin::SnifferXDP;
using quarlin::net::IPNetwork;
using quarlin::net::RawPacket;
using quarlin::net::XdpDevice;
using quarlin::testing::run_in;
using quarlin::testing::send_frames;
using quarlin::testing::start_in;
using quarlin::testing::udp_frame;
using quarlin::testing::VethPair;
using Config = XdpDevice::XdpDeviceConfiguration;
using Frames = std::vector<std::vector<uint8_t>>;
using Addrs = std::vector<VethPair::Address>;

constexpr uint16_t kTestPort = 47001;

template <typename Pred>
bool wait_for(Pred pred, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

Frames udp_frames(const std::string& src, const std::string& dst, int count, size_t size = 100) {
  Frames out;
  for (int i = 0; i < count; i++) out.push_back(udp_frame(src, dst, size, static_cast<uint16_t>(40000 + i), kTestPort));
  return out;
}

bool is_test_frame(const RawPacket& p) {
  const uint8_t* d = p.getRawData();
  return p.getRawDataLen() >= 42 && d[12] == 0x08 && d[13] == 0x00 && d[23] == 17 &&
         ((d[36] << 8) | d[37]) == kTestPort;
}

// One sniffer running on its own thread inside the capture namespace; its
// handler keeps copies of the test frames it sees.
class Capture {
 public:
  Capture(const std::string& ns, const std::string& iface, int mode) : ns(ns), iface(iface), sniffer(iface) {
    sniffer.AttachMode = mode;
    sniffer.PacketHandler = [this](RawPacket* packets, size_t count) {
      std::lock_guard<std::mutex> lock(mu);
      batches++;
      for (size_t i = 0; i < count; i++) {
        if (is_test_frame(packets[i])) {
          frames.emplace_back(packets[i].getRawData(), packets[i].getRawData() + packets[i].getRawDataLen());
        }
      }
      return handlerError;
    };
  }
  ~Capture() {
    if (thread.joinable()) StopAndJoin();
  }

  // Starts Run and waits until the program is attached and the lists are in.
  bool Start() {
    thread = start_in(ns, [this] {
      result = sniffer.Run();
      done = true;
    });
    bool attached = false;
    run_in(ns, [&] { attached = quarlin::testing::wait_for_xdp_program(iface, 3000); });
    std::this_thread::sleep_for(50ms);  // the lists are written right after the attach
    return attached && !done;
  }
  void StopAndJoin() {
    sniffer.Stop();
    thread.join();
  }
  size_t Seen() {
    std::lock_guard<std::mutex> lock(mu);
    return frames.size();
  }
  uint64_t Metric(uint32_t key) {
    auto r = sniffer.GetMetric(key);
    EXPECT_EQ(r.index(), 1u) << std::get<0>(r).what();
    return r.index() == 1 ? std::get<1>(r) : 0;
  }

  std::string ns, iface;
  SnifferXDP sniffer;
  std::thread thread;
  std::atomic<bool> done{false};
  quarlin::Error result;
  std::mutex mu;
  Frames frames;
  size_t batches = 0;
  quarlin::Error handlerError;
};

uint32_t program_on(const std::string& ns, const std::string& iface) {
  uint32_t id = 0;
  run_in(ns, [&] { id = quarlin::testing::attached_xdp_program(iface); });
  return id;
}

class CaptureModeTest : public ::testing::TestWithParam<int> {};

TEST_P(CaptureModeTest, FramesFromThePeerReachTheHandler) {
  VethPair veth(Addrs{{"10.91.0.1/24", "10.91.0.2/24"}});
  ASSERT_TRUE(veth.ok()) << veth.error;
  Capture cap(veth.nsA, veth.ifA, GetParam());
  ASSERT_TRUE(cap.Start());

  const Frames sent = udp_frames("10.91.0.2", "10.91.0.1", 100);
  run_in(veth.nsB, [&] { EXPECT_EQ(send_frames(veth.ifB, sent), sent.size()); });
  EXPECT_TRUE(wait_for([&] { return cap.Seen() >= sent.size(); }, 2000ms)) << cap.Seen();
  cap.StopAndJoin();
  EXPECT_TRUE(cap.result.Empty()) << cap.result.what();

  ASSERT_EQ(cap.frames.size(), sent.size());
  EXPECT_EQ(cap.frames.front(), sent.front());
  EXPECT_EQ(cap.frames.back(), sent.back());

  // The counters stay readable after the device closed.
  EXPECT_GE(cap.Metric(XSK_METRIC_TOTAL), 100u);
  EXPECT_GE(cap.Metric(XSK_METRIC_REDIRECTED), 100u);
  EXPECT_EQ(cap.Metric(XSK_METRIC_BAD_REDIRECT), 0u);
  EXPECT_EQ(cap.Metric(XSK_METRIC_SKIP_FILTER), 0u);
  EXPECT_EQ(cap.Metric(XSK_METRIC_UNKNOWN), 0u);

  auto st = cap.sniffer.Device.getStatistics();
  EXPECT_GE(st.rxPackets, 100u);
  EXPECT_GE(st.rxBytes, 100u * 100u);
  EXPECT_EQ(st.umemAllocatedFrames, 0u);  // closed
  EXPECT_EQ(st.umemFreeFrames, 0u);

  EXPECT_EQ(program_on(veth.nsA, veth.ifA), 0u) << "program left on the interface after close";
}

INSTANTIATE_TEST_SUITE_P(Modes, CaptureModeTest, ::testing::Values(Config::SkbMode, Config::DriverMode),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return i.param == Config::SkbMode ? std::string("Skb") : std::string("Driver");
                         });

TEST(CaptureTest, ManagementNetworksGoToTheStack) {
  VethPair veth(Addrs{{"10.91.0.1/24", "10.91.0.2/24"}, {"10.92.0.1/24", "10.92.0.2/24"}});
  ASSERT_TRUE(veth.ok()) << veth.error;
  bool before = false;
  run_in(veth.nsB, [&] { before = quarlin::testing::ping("10.92.0.1", 1000); });
  ASSERT_TRUE(before) << "no answer even without capture";

  Capture cap(veth.nsA, veth.ifA, Config::SkbMode);
  cap.sniffer.ManagedNetworks = {IPNetwork("10.91.0.0/24")};
  ASSERT_TRUE(cap.Start());
  bool managed = false, captured = true;
  run_in(veth.nsB, [&] {
    managed = quarlin::testing::ping("10.91.0.1", 1000);
    captured = quarlin::testing::ping("10.92.0.1", 300);
    send_frames(veth.ifB, udp_frames("10.99.0.9", "10.91.0.1", 3));  // destination managed
  });
  EXPECT_TRUE(wait_for([&] { return cap.Metric(XSK_METRIC_SKIP_MANAGED_DST) >= 3; }, 1000ms));
  cap.StopAndJoin();
  EXPECT_TRUE(managed) << "ping inside the management network got no answer";
  EXPECT_FALSE(captured) << "ping outside the management network reached the stack";
  EXPECT_GE(cap.Metric(XSK_METRIC_SKIP_MANAGED_SRC), 1u);
  EXPECT_EQ(cap.Metric(XSK_METRIC_SKIP_MANAGED_DST), 3u);
  EXPECT_EQ(cap.Seen(), 0u);  // the managed UDP frames never reached the socket
}

TEST(CaptureTest, FilterDropsFramesOutsideIt) {
  VethPair veth(Addrs{{"10.91.0.1/24", "10.91.0.2/24"}});
  ASSERT_TRUE(veth.ok()) << veth.error;
  Capture cap(veth.nsA, veth.ifA, Config::DriverMode);
  cap.sniffer.FilterNetworks = {IPNetwork("10.93.0.0/24")};
  ASSERT_TRUE(cap.Start());
  run_in(veth.nsB, [&] {
    send_frames(veth.ifB, udp_frames("10.91.0.2", "10.91.0.1", 20));  // outside
    send_frames(veth.ifB, udp_frames("10.91.0.2", "10.93.0.5", 10));  // destination inside
    send_frames(veth.ifB, udp_frames("10.93.0.7", "10.91.0.1", 5));   // source inside
  });
  EXPECT_TRUE(wait_for([&] { return cap.Seen() >= 15; }, 2000ms));
  std::this_thread::sleep_for(50ms);
  cap.StopAndJoin();
  EXPECT_EQ(cap.Seen(), 15u);
  EXPECT_GE(cap.Metric(XSK_METRIC_SKIP_FILTER), 20u);
  EXPECT_GE(cap.Metric(XSK_METRIC_REDIRECTED), 15u);
}

TEST(CaptureTest, StopFromAnotherThreadEndsRunWithinASecond) {
  VethPair veth(Addrs{});
  ASSERT_TRUE(veth.ok()) << veth.error;
  Capture cap(veth.nsA, veth.ifA, Config::SkbMode);
  ASSERT_TRUE(cap.Start());
  std::this_thread::sleep_for(200ms);  // inside a receive wait
  const auto t0 = std::chrono::steady_clock::now();
  std::thread stopper([&] { cap.sniffer.Stop(); });
  stopper.join();
  cap.thread.join();
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(took, 1000ms);
  EXPECT_TRUE(cap.result.Empty()) << cap.result.what();
  EXPECT_EQ(program_on(veth.nsA, veth.ifA), 0u);
}

TEST(CaptureTest, StopBeforeRunSetsUpAndReturns) {
  VethPair veth(Addrs{});
  ASSERT_TRUE(veth.ok()) << veth.error;
  SnifferXDP s(veth.ifA);
  s.AttachMode = Config::SkbMode;
  s.Stop();
  s.Stop();
  quarlin::Error result = quarlin::make_error("not run");
  run_in(veth.nsA, [&] { result = s.Run(); });
  EXPECT_TRUE(result.Empty()) << result.what();
  EXPECT_FALSE(s.Device.isOpened());
  EXPECT_NE(s.MetricsFd, -1);
  EXPECT_EQ(program_on(veth.nsA, veth.ifA), 0u);
}

// The set-up lines of Run, with the numbers of the debug lines (map ids,
// descriptors) written as '#':
// the search stops at the last of the three list maps, so the socket and
// data-section maps that follow are never tested; each list is announced
// only when it is not empty.
TEST(CaptureTest, RunLogsTheMapsItFoundAndTheListsItWrote) {
  using Message = quarlin::testing::LogMessage;
  const auto numbersHidden = [](std::string text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
      if (std::isdigit(static_cast<unsigned char>(text[i]))) {
        while (i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) i++;
        out += '#';
      } else {
        out += text[i];
      }
    }
    return out;
  };
  const std::vector<Message> search = {
      {'D', "testing #"},           {'D', "found map 'metrics': #"},
      {'D', "testing #"},           {'D', "found map 'managed_network': #"},
      {'D', "testing #"},           {'D', "found map 'filter_network': #"},
      {'D', "testing #"},           {'D', "found map 'config': #"},
  };
  struct Case {
    const char* why;
    std::vector<IPNetwork> managed, filter;
    std::vector<Message> lists;
  };
  const Case cases[] = {
      {"both lists", {IPNetwork("10.91.0.0/24"), IPNetwork("10.95.0.0/16")}, {IPNetwork("10.93.0.0/24")},
       {{'I', "Traffic from these networks will be passed to OS: 10.91.0.0/24, 10.95.0.0/16"},
        {'I', "Only traffic from from these networks will be passed to quarlin: 10.93.0.0/24"}}},
      {"no lists", {}, {}, {}},
  };
  for (const Case& c : cases) {
    VethPair veth(Addrs{});
    ASSERT_TRUE(veth.ok()) << veth.error;
    SnifferXDP s(veth.ifA);
    s.AttachMode = Config::SkbMode;
    s.ManagedNetworks = c.managed;
    s.FilterNetworks = c.filter;
    s.Stop();  // set up, then return without receiving
    quarlin::Error result;
    std::vector<Message> seen;
    {
      quarlin::testing::LogFile log;
      quarlin::verbose = true;
      run_in(veth.nsA, [&] { result = s.Run(); });
      quarlin::verbose = false;
      for (const Message& m : log.Messages()) {
        const std::string t = m.level == 'D' ? numbersHidden(m.text) : m.text;
        if (t.rfind("testing ", 0) == 0 || t.rfind("found map ", 0) == 0 || t.rfind("skipping map ", 0) == 0 ||
            t.rfind("Traffic from ", 0) == 0 || t.rfind("Only traffic ", 0) == 0) {
          seen.push_back({m.level, t});
        }
      }
    }
    EXPECT_TRUE(result.Empty()) << c.why << ": " << result.what();
    std::vector<Message> expected = search;
    expected.insert(expected.end(), c.lists.begin(), c.lists.end());
    EXPECT_EQ(seen, expected) << c.why;
  }
}

TEST(CaptureTest, HandlerErrorDoesNotStopTheCapture) {
  VethPair veth(Addrs{{"10.91.0.1/24", "10.91.0.2/24"}});
  ASSERT_TRUE(veth.ok()) << veth.error;
  Capture cap(veth.nsA, veth.ifA, Config::SkbMode);
  cap.handlerError = quarlin::make_error("handler refuses");
  ASSERT_TRUE(cap.Start());
  run_in(veth.nsB, [&] { send_frames(veth.ifB, udp_frames("10.91.0.2", "10.91.0.1", 5)); });
  ASSERT_TRUE(wait_for([&] { return cap.Seen() >= 5; }, 1000ms));
  run_in(veth.nsB, [&] { send_frames(veth.ifB, udp_frames("10.91.0.2", "10.91.0.1", 5)); });
  EXPECT_TRUE(wait_for([&] { return cap.Seen() >= 10; }, 1000ms));
  cap.StopAndJoin();
  EXPECT_TRUE(cap.result.Empty());
  EXPECT_GE(cap.batches, 2u);
}

TEST(CaptureTest, TwoSniffersOneAfterAnotherUseOnlyTheirOwnMaps) {
  VethPair one(Addrs{{"10.91.0.1/24", "10.91.0.2/24"}});
  VethPair two(Addrs{{"10.91.0.1/24", "10.91.0.2/24"}});
  ASSERT_TRUE(one.ok()) << one.error;
  ASSERT_TRUE(two.ok()) << two.error;

  {
    Capture first(one.nsA, one.ifA, Config::SkbMode);
    ASSERT_TRUE(first.Start());
    run_in(one.nsB, [&] { send_frames(one.ifB, udp_frames("10.91.0.2", "10.91.0.1", 5)); });
    EXPECT_TRUE(wait_for([&] { return first.Seen() >= 5; }, 1000ms));
    first.StopAndJoin();
    EXPECT_EQ(first.Seen(), 5u);
    EXPECT_EQ(first.Metric(XSK_METRIC_REDIRECTED), 5u);
  }

  // Another copy of the program, with maps of the same names and lower ids,
  // stays attached on the first interface while the second sniffer runs.
  XdpDevice other(one.ifA);
  bool opened = false;
  run_in(one.nsA, [&] { opened = other.open(Config(Config::SkbMode)); });
  ASSERT_TRUE(opened);

  Capture second(two.nsA, two.ifA, Config::SkbMode);
  second.sniffer.FilterNetworks = {IPNetwork("10.91.0.0/24")};
  ASSERT_TRUE(second.Start());
  run_in(one.nsB, [&] { send_frames(one.ifB, udp_frames("10.91.0.2", "10.91.0.1", 30)); });
  run_in(two.nsB, [&] { send_frames(two.ifB, udp_frames("10.91.0.2", "10.91.0.1", 10)); });
  EXPECT_TRUE(wait_for([&] { return second.Seen() >= 10; }, 1000ms));
  std::this_thread::sleep_for(50ms);
  second.StopAndJoin();
  EXPECT_EQ(second.Seen(), 10u);
  EXPECT_EQ(second.Metric(XSK_METRIC_REDIRECTED), 10u);
  EXPECT_EQ(second.Metric(XSK_METRIC_SKIP_FILTER), 0u);

  run_in(one.nsA, [&] { other.close(); });
  EXPECT_EQ(program_on(one.nsA, one.ifA), 0u);
  EXPECT_EQ(program_on(two.nsA, two.ifA), 0u);
}

// One loop on one thread serves both sockets while both carry frames; a stop
// of one leaves the other capturing.
TEST(CaptureTest, OneLoopReceivesFromTwoInterfacesAtOnce) {
  VethPair one(Addrs{{"10.92.0.1/24", "10.92.0.2/24"}});
  VethPair two(Addrs{{"10.93.0.1/24", "10.93.0.2/24"}});
  ASSERT_TRUE(one.ok()) << one.error;
  ASSERT_TRUE(two.ok()) << two.error;
  // quarlin captures all its interfaces from one namespace (libxdp detaches
  // by interface index, which only means something there).
  ASSERT_EQ(quarlin::testing::sh("ip -n " + two.nsA + " link set " + two.ifA + " netns " + one.nsA + " && ip -n " +
                                 one.nsA + " link set " + two.ifA + " up"),
            0);
  SnifferXDP a(one.ifA), b(two.ifA);
  std::mutex mu;
  size_t seenA = 0, seenB = 0;
  auto counter = [&](size_t* seen) {
    return [&mu, seen](RawPacket* packets, size_t count) {
      std::lock_guard<std::mutex> lock(mu);
      for (size_t i = 0; i < count; i++) *seen += is_test_frame(packets[i]) ? 1 : 0;
      return quarlin::Error();
    };
  };
  auto seen = [&](const size_t& n) {
    std::lock_guard<std::mutex> lock(mu);
    return n;
  };
  std::vector<quarlin::Error> results(2);
  a.PacketHandler = counter(&seenA);
  b.PacketHandler = counter(&seenB);
  std::atomic<bool> done{false};
  std::thread loop = start_in(one.nsA, [&] {
    for (SnifferXDP* s : {&a, &b}) s->AttachMode = Config::SkbMode;
    results = {a.Start(), b.Start()};
    if (a.Device.isOpened() && b.Device.isOpened()) quarlin::receive_all({&a, &b}, results);
    done = true;
  });
  bool attached = false;
  run_in(one.nsA, [&] {
    attached = quarlin::testing::wait_for_xdp_program(one.ifA, 3000) && quarlin::testing::wait_for_xdp_program(two.ifA, 3000);
  });
  if (!attached) {
    a.Stop();
    b.Stop();
    loop.join();
    FAIL() << "no program attached: " << results[0].Text() << " " << results[1].Text();
  }
  std::this_thread::sleep_for(50ms);
  for (int round = 0; round < 3; round++) {
    run_in(one.nsB, [&] { send_frames(one.ifB, udp_frames("10.92.0.2", "10.92.0.1", 5)); });
    run_in(two.nsB, [&] { send_frames(two.ifB, udp_frames("10.93.0.2", "10.93.0.1", 5)); });
  }
  EXPECT_TRUE(wait_for([&] { return seen(seenA) >= 15 && seen(seenB) >= 15; }, 2000ms));

  a.Stop();
  EXPECT_TRUE(wait_for([&] { return program_on(one.nsA, one.ifA) == 0; }, 1500ms))
      << "a stopped sniffer closes its device, which detaches the program";
  run_in(two.nsB, [&] { send_frames(two.ifB, udp_frames("10.93.0.2", "10.93.0.1", 5)); });
  EXPECT_TRUE(wait_for([&] { return seen(seenB) >= 20; }, 2000ms));
  EXPECT_FALSE(done.load());

  b.Stop();
  loop.join();
  EXPECT_EQ(seen(seenA), 15u);
  EXPECT_EQ(seen(seenB), 20u);
  EXPECT_TRUE(results[0].Empty()) << results[0].Text();
  EXPECT_TRUE(results[1].Empty()) << results[1].Text();
  EXPECT_EQ(program_on(one.nsA, one.ifA), 0u);
  EXPECT_EQ(program_on(one.nsA, two.ifA), 0u);
}

TEST(XdpDeviceNetnsTest, ReceivesBatchesRefillsFramesAndCounts) {
  VethPair veth(Addrs{{"10.91.0.1/24", "10.91.0.2/24"}});
  ASSERT_TRUE(veth.ok()) << veth.error;
  struct Seen {
    size_t frames = 0;
    size_t largestBatch = 0;
  } seen;
  run_in(veth.nsA, [&] {
    XdpDevice dev(veth.ifA);
    // 8192 frames, 4096 of them in the fill ring, batches of at most 64.
    ASSERT_TRUE(dev.open(Config(Config::SkbMode, 8192, 0, 4096, 0, 4096, 0, 64)));
    EXPECT_FALSE(dev.open(Config(Config::SkbMode))) << "a second open must be refused";
    auto st = dev.getStatistics();
    EXPECT_EQ(st.umemAllocatedFrames, 4096u);
    EXPECT_EQ(st.umemFreeFrames, 4096u);
    EXPECT_EQ(st.fqRingId, 4096u);

    run_in(veth.nsB, [&] { send_frames(veth.ifB, udp_frames("10.91.0.2", "10.91.0.1", 300)); });
    auto onBatch = [](RawPacket packets[], uint32_t count, XdpDevice*, void* cookie) {
      auto* s = static_cast<Seen*>(cookie);
      for (uint32_t i = 0; i < count; i++) s->frames += is_test_frame(packets[i]) ? 1 : 0;
      if (count > s->largestBatch) s->largestBatch = count;
    };
    // Returns once a 200 ms wait ends without frames.
    EXPECT_TRUE(dev.receivePackets(onBatch, &seen, 200));
    st = dev.getStatistics();
    EXPECT_GE(st.rxPackets, 300u);
    EXPECT_GE(st.rxBytes, 300u * 100u);
    EXPECT_GT(st.rxPacketsPerSec, 0u);
    EXPECT_EQ(st.rxPollTimeout, 1u);
    EXPECT_EQ(st.rxDroppedTotalPackets, 0u);
    // Every received frame went back to the fill ring.
    EXPECT_EQ(st.umemAllocatedFrames, 4096u);
    EXPECT_EQ(st.fqRingId, 4096u + st.rxPackets);
    EXPECT_EQ(st.rxRingId, st.rxPackets);

    // A stop that comes while no receive call runs ends the next one at once.
    dev.stopReceivePackets();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(dev.receivePackets(onBatch, &seen, 5000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1000ms);

    dev.close();
    st = dev.getStatistics();
    EXPECT_EQ(st.umemAllocatedFrames, 0u);
    EXPECT_EQ(st.umemFreeFrames, 0u);
    EXPECT_GE(st.rxPackets, 300u);  // kept by the device after close
  });
  EXPECT_EQ(seen.frames, 300u);
  EXPECT_LE(seen.largestBatch, 64u);
  EXPECT_EQ(program_on(veth.nsA, veth.ifA), 0u);
}

// A yield from the batch callback ends the receive call after that one batch
// (the loop over several interfaces relies on it), takes nothing else from
// the ring and leaves no stop behind for the calls that follow.
TEST(XdpDeviceNetnsTest, YieldEndsTheCallAfterEachBatch) {
  VethPair veth(Addrs{{"10.94.0.1/24", "10.94.0.2/24"}});
  ASSERT_TRUE(veth.ok()) << veth.error;
  struct Seen {
    size_t frames = 0;
    size_t batches = 0;
  } seen;
  run_in(veth.nsA, [&] {
    XdpDevice dev(veth.ifA);
    ASSERT_TRUE(dev.open(Config(Config::SkbMode, 8192, 0, 4096, 0, 4096, 0, 64)));
    run_in(veth.nsB, [&] { send_frames(veth.ifB, udp_frames("10.94.0.2", "10.94.0.1", 300)); });
    std::this_thread::sleep_for(100ms);
    auto onBatch = [](RawPacket packets[], uint32_t count, XdpDevice* device, void* cookie) {
      auto* s = static_cast<Seen*>(cookie);
      for (uint32_t i = 0; i < count; i++) s->frames += is_test_frame(packets[i]) ? 1 : 0;
      ++s->batches;
      device->yieldReceivePackets();
    };
    size_t calls = 0;
    while (seen.frames < 300 && calls < 100) {
      ASSERT_TRUE(dev.receivePackets(onBatch, &seen, 1000));
      ++calls;
      EXPECT_EQ(seen.batches, calls) << "one batch per call";
    }
    EXPECT_EQ(seen.frames, 300u);
    EXPECT_GE(calls, 300u / 64u);
    EXPECT_EQ(dev.getStatistics().rxPollTimeout, 0u) << "every call found frames";
    // No stop was left behind: with the ring empty the next call waits out
    // its time. A frame the namespace sends of its own (IPv6 neighbour
    // discovery) may end a wait early, but then with a batch.
    bool waited = false;
    for (int i = 0; i < 5 && !waited; ++i) {
      const size_t batches = seen.batches;
      const uint64_t timeouts = dev.getStatistics().rxPollTimeout;
      const auto t0 = std::chrono::steady_clock::now();
      EXPECT_TRUE(dev.receivePackets(onBatch, &seen, 200));
      if (seen.batches != batches) continue;
      waited = true;
      EXPECT_GE(std::chrono::steady_clock::now() - t0, 150ms);
      EXPECT_EQ(dev.getStatistics().rxPollTimeout, timeouts + 1);
    }
    EXPECT_TRUE(waited) << "every wait ended with a batch";
    // And a real stop still ends the next call at once.
    dev.stopReceivePackets();
    const auto t1 = std::chrono::steady_clock::now();
    EXPECT_TRUE(dev.receivePackets(onBatch, &seen, 5000));
    EXPECT_LT(std::chrono::steady_clock::now() - t1, 1000ms);
    dev.close();
  });
  EXPECT_EQ(program_on(veth.nsA, veth.ifA), 0u);
}

TEST(XdpDeviceNetnsTest, DropsAtAFullReceiveRingStillShowAfterClose) {
  VethPair veth(Addrs{{"10.92.0.1/24", "10.92.0.2/24"}});
  ASSERT_TRUE(veth.ok()) << veth.error;
  run_in(veth.nsA, [&] {
    XdpDevice dev(veth.ifA);
    // A receive ring of 64 that nobody drains: the kernel redirects every
    // frame to the socket and drops those that find the ring full.
    ASSERT_TRUE(dev.open(Config(Config::SkbMode, 8192, 0, 4096, 0, 64, 0, 64)));
    run_in(veth.nsB, [&] { send_frames(veth.ifB, udp_frames("10.92.0.2", "10.92.0.1", 300)); });
    std::this_thread::sleep_for(100ms);
    dev.close();
    const auto st = dev.getStatistics();
    EXPECT_GE(st.rxDroppedRxRingFullPackets, 300u - 64u);
    EXPECT_GE(st.rxDroppedTotalPackets, st.rxDroppedRxRingFullPackets);
  });
}

short flags(const std::string& iface) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, iface.c_str(), IFNAMSIZ - 1);
  EXPECT_EQ(ioctl(fd, SIOCGIFFLAGS, &ifr), 0);
  close(fd);
  return ifr.ifr_flags;
}

TEST(InterfaceTest, PromiscSetsAndRevertRestoresTheWholeFlagsWord) {
  char name[32];
  std::snprintf(name, sizeof(name), "qxp%05dlongnam", static_cast<int>(getpid()) % 100000);
  ASSERT_EQ(std::strlen(name), 15u);
  VethPair veth(Addrs{}, name);
  ASSERT_TRUE(veth.ok()) << veth.error;
  run_in(veth.nsA, [&] {
    const short before = flags(veth.ifA);
    ASSERT_TRUE(before & IFF_UP);
    ASSERT_FALSE(before & IFF_PROMISC);
    // Only the first 15 characters of the name reach the kernel.
    auto r = quarlin::promisc(veth.ifA + "tail");
    ASSERT_EQ(r.index(), 1u) << std::get<0>(r).what();
    EXPECT_TRUE(flags(veth.ifA) & IFF_PROMISC);
    // Someone sets the link down meanwhile: the revert undoes that too.
    ASSERT_EQ(quarlin::testing::sh("ip link set " + veth.ifA + " down"), 0);
    quarlin::promisc_shutdown_action(std::get<1>(r), veth.ifA)();
    EXPECT_EQ(flags(veth.ifA), before);
  });
}

TEST(InterfaceTest, CombinedChangesNothingOnVeth) {
  VethPair veth(Addrs{});
  ASSERT_TRUE(veth.ok()) << veth.error;
  run_in(veth.nsA, [&] {
    int previous = -7;
    auto r = quarlin::combined(veth.ifA, 1, &previous);
    ASSERT_EQ(r.index(), 1u) << std::get<0>(r).what();
    EXPECT_EQ(previous, 0);
    EXPECT_EQ(std::get<1>(r)(), 0);
  });
}

}  // namespace
