// SnifferXDP and XdpDevice pieces that need no interface: counter lookup
// errors, network lists written into a real LPM trie, list text, device
// configuration checks.
#include "capture/sniffer_xdp.h"

#include <arpa/inet.h>
#include <bpf/bpf.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "bpf/xsk_def_common.h"
#include "bpf/xsk_def_objects.h"
#include "capture/xdp_objects.h"
#include "capture/xsk_metrics.h"
#include "net/xdp_device.h"

namespace {

using quarlin::SnifferXDP;
using quarlin::net::IPNetwork;
using quarlin::net::XdpDevice;
using Config = XdpDevice::XdpDeviceConfiguration;

// The fields are read straight after construction, before any Start or Run, so these are the
// constructor's values. The frame size must equal the page size because validateConfig rejects any
// other frame size (see the Validation test below).
TEST(SnifferXdpTest, BuiltWithTheCaptureConfiguration) {
  SnifferXDP s("eth9");
  EXPECT_EQ(s.Iface, "eth9");
  EXPECT_EQ(s.AttachMode, Config::DriverMode);
  EXPECT_FALSE(s.UseDispatcher);
  EXPECT_EQ(s.MetricsFd, -1);
  EXPECT_FALSE(s.StopRequested.load());
  EXPECT_EQ(s.DeviceConfig.umemNumFrames, 32768u);
  EXPECT_EQ(s.DeviceConfig.umemFrameSize, static_cast<uint32_t>(getpagesize()));
  EXPECT_EQ(s.DeviceConfig.fillRingSize, 32768u);
  EXPECT_EQ(s.DeviceConfig.rxSize, 32768u);
  EXPECT_EQ(s.DeviceConfig.rxTxBatchSize, 1024u);
  // The capture configuration passes the device's own checks (0 = default ring).
  Config filled = s.DeviceConfig;
  // Only the completion and tx rings are filled in here; every other field is the one the sniffer
  // built.
  filled.completionRingSize = 2048;
  filled.txSize = 2048;
  EXPECT_EQ(XdpDevice::validateConfig(filled), "");
}

// GetMetric returns a variant whose index 0 holds the error. Key 13 is refused by the key check
// itself. Key 12 passes that check and fails only because no metrics map is loaded while no device
// is open.
TEST(SnifferXdpTest, GetMetricErrors) {
  SnifferXDP s("eth9");
  auto r = s.GetMetric(13);
  ASSERT_EQ(r.index(), 0u);
  EXPECT_STREQ(std::get<0>(r).what(), "No such key. Key: 13");
  r = s.GetMetric(12);
  ASSERT_EQ(r.index(), 0u);
  EXPECT_STREQ(std::get<0>(r).what(), "Map 'metrics' not found.");
}

// OnPacketsArrive is static and reaches the sniffer through its last argument. It hands a batch on
// only while a PacketHandler is set and Stop has not been called. Of the three calls, only the
// middle one adds to the count, so the count stays at 2.
TEST(SnifferXdpTest, BatchesAfterStopOrWithoutHandlerAreNotHandedOn) {
  SnifferXDP s("eth9");
  quarlin::net::RawPacket packets[2];
  SnifferXDP::OnPacketsArrive(packets, 2, &s.Device, &s);  // no handler yet: dropped quietly
  size_t handed = 0;
  s.PacketHandler = [&](quarlin::net::RawPacket*, size_t count) {
    handed += count;
    return quarlin::Error();
  };
  SnifferXDP::OnPacketsArrive(packets, 2, &s.Device, &s);
  EXPECT_EQ(handed, 2u);
  // Stop runs here with no open device and still sets StopRequested, which the third call honours.
  s.Stop();
  SnifferXDP::OnPacketsArrive(packets, 2, &s.Device, &s);
  EXPECT_EQ(handed, 2u);
  EXPECT_TRUE(s.StopRequested.load());
}

// The names array is indexed by the XSK_METRIC_* constants, so reordering either side breaks this
// pairing.
TEST(SnifferXdpTest, MetricNamesFollowCounterIndices) {
  EXPECT_STREQ(quarlin::xskMetricNames[XSK_METRIC_UNKNOWN], "unknown");
  EXPECT_STREQ(quarlin::xskMetricNames[XSK_METRIC_TOTAL], "Total");
  EXPECT_STREQ(quarlin::xskMetricNames[XSK_METRIC_SKIP_MANAGED_SRC], "Skip managed (by src)");
  EXPECT_STREQ(quarlin::xskMetricNames[XSK_METRIC_SKIP_FILTER], "Skip by filter");
  EXPECT_STREQ(quarlin::xskMetricNames[XSK_METRIC_REDIRECTED], "Redirected");
}

TEST(SnifferXdpTest, NetworkListText) {
  const struct {
    std::vector<IPNetwork> list;
    const char* want;
  } cases[] = {
      {{}, ""},
      {{IPNetwork("10.0.0.0/8")}, "10.0.0.0/8"},
      {{IPNetwork("10.0.0.0/8"), IPNetwork("192.168.1.0/24")}, "10.0.0.0/8, 192.168.1.0/24"},
  };
  // Entries are joined with ", ". An empty list writes nothing, not even a separator.
  for (const auto& c : cases) {
    std::ostringstream out;
    quarlin::operator<<(out, c.list);
    EXPECT_EQ(out.str(), c.want);
  }
}

// Each test gets a fresh LPM trie with room for 16 entries and 1-byte values, keyed by lpm_key.
// Creating it needs root; when SetUp's assertion fails, the test body does not run.
class InsertNetworksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The kernel refuses to create an LPM trie without BPF_F_NO_PREALLOC.
    LIBBPF_OPTS(bpf_map_create_opts, opts, .map_flags = BPF_F_NO_PREALLOC);
    fd = bpf_map_create(BPF_MAP_TYPE_LPM_TRIE, "test_lpm", sizeof(lpm_key), 1, 16, &opts);
    ASSERT_GE(fd, 0) << "needs root";
  }
  void TearDown() override {
    if (fd >= 0) close(fd);
  }
  // The value stored for the address `ip` (longest prefix), -1 for no match.
  int Lookup(const char* ip) {
    // With a /32 prefix, the trie answers with the longest stored prefix that covers the address.
    // inet_addr gives network byte order, which is the order the trie compares.
    lpm_key key{32, inet_addr(ip)};
    uint8_t v = 0;
    return bpf_map_lookup_elem(fd, &key, &v) == 0 ? v : -1;
  }
  int fd = -1;
};

TEST_F(InsertNetworksTest, WritesEachNetworkWithValueOne) {
  const std::vector<IPNetwork> nets = {IPNetwork("10.1.0.0/16"), IPNetwork("192.168.7.9/32"),
                                       IPNetwork("172.16.0.0/12")};
  ASSERT_TRUE(SnifferXDP::InsertNetworks(fd, nets).Empty());
  EXPECT_EQ(Lookup("10.1.200.3"), 1);
  EXPECT_EQ(Lookup("10.2.0.1"), -1);
  EXPECT_EQ(Lookup("192.168.7.9"), 1);
  EXPECT_EQ(Lookup("192.168.7.8"), -1);
  EXPECT_EQ(Lookup("172.31.255.255"), 1);
  // Keys carry the network address, host bits cleared.
  lpm_key key{16, inet_addr("10.1.0.0")};
  uint8_t v = 0;
  EXPECT_EQ(bpf_map_lookup_elem(fd, &key, &v), 0);
}

TEST_F(InsertNetworksTest, EmptyListWritesNothing) {
  ASSERT_TRUE(SnifferXDP::InsertNetworks(fd, {}).Empty());
  lpm_key key{}, next{};
  // A null key asks for the first key, and on an empty trie that request fails.
  EXPECT_NE(bpf_map_get_next_key(fd, nullptr, &next), 0);
  (void)key;
}

TEST_F(InsertNetworksTest, FirstFailureEndsTheCallAndKeepsEarlierEntries) {
  // A trie of 16 entries: the 17th network fails with -ENOSPC.
  std::vector<IPNetwork> nets;
  // Networks 10.0 to 10.17 are built. The first 16 (10.0 to 10.15) fill the trie, 10.16 fails, and
  // 10.17 is never tried. So 10.15 still matches while the last two do not.
  for (int i = 0; i < 18; i++) nets.emplace_back("10." + std::to_string(i) + ".0.0/16");
  quarlin::Error e = SnifferXDP::InsertNetworks(fd, nets);
  EXPECT_STREQ(e.what(), "bpf_map_update_elem failed: -28");
  EXPECT_EQ(Lookup("10.15.0.1"), 1);
  EXPECT_EQ(Lookup("10.16.0.1"), -1);
  EXPECT_EQ(Lookup("10.17.0.1"), -1);
}

TEST(InsertNetworksErrorTest, BadDescriptor) {
  // -1 is not a descriptor, so the update fails with the negated EBADF; the error text carries the
  // raw number.
  quarlin::Error e = SnifferXDP::InsertNetworks(-1, {IPNetwork("10.0.0.0/8")});
  EXPECT_STREQ(e.what(), "bpf_map_update_elem failed: -9");
}

// Config takes its arguments in this order: attach mode, frame count, frame size, fill,
// completion, rx and tx ring sizes, then batch size. For example, a batch of 1024 with rx and tx
// rings of 1024 passes, while a 512 tx ring under that batch fails.
TEST(XdpDeviceConfigTest, Validation) {
  const uint32_t page = static_cast<uint32_t>(getpagesize());
  const struct {
    const char* reason;
    Config config;
    bool valid;
  } cases[] = {
      {"defaults", Config(Config::AutoMode, 4096, page, 4096, 2048, 2048, 2048, 64), true},
      {"frame size other than the page", Config(Config::AutoMode, 4096, 2048, 4096, 2048, 2048, 2048, 64), false},
      {"fill ring not a power of two", Config(Config::SkbMode, 4096, page, 3000, 2048, 2048, 2048, 64), false},
      {"rx ring above the frame count", Config(Config::SkbMode, 1024, page, 1024, 1024, 2048, 1024, 64), false},
      {"completion ring above the frame count", Config(Config::SkbMode, 1024, page, 1024, 2048, 1024, 1024, 64),
       false},
      {"batch above the tx ring", Config(Config::DriverMode, 4096, page, 4096, 2048, 2048, 512, 1024), false},
      {"batch equal to both rings", Config(Config::DriverMode, 4096, page, 4096, 2048, 1024, 1024, 1024), true},
      {"unknown attach mode", Config(static_cast<Config::AttachMode>(7), 4096, page, 4096, 2048, 2048, 2048, 64),
       false},
  };
  // validateConfig returns an empty string for a valid configuration and a reason text otherwise.
  // The case's own reason is printed on a mismatch.
  for (const auto& c : cases) {
    EXPECT_EQ(XdpDevice::validateConfig(c.config).empty(), c.valid) << c.reason;
  }
}

// A device that was never opened refuses receivePackets and reports zero in its counters.
TEST(XdpDeviceTest, ClosedDeviceRefusesToReceiveAndReportsNoFrames) {
  XdpDevice dev("eth9");
  EXPECT_FALSE(dev.isOpened());
  EXPECT_FALSE(dev.receivePackets([](quarlin::net::RawPacket*, uint32_t, XdpDevice*, void*) {}, nullptr, 10));
  // The failed open leaves the device closed, so the statistics below still read zero.
  EXPECT_FALSE(dev.open(Config(Config::SkbMode, 100, 4096, 100, 0, 0, 0, 0)));  // not a power of two
  auto st = dev.getStatistics();
  EXPECT_EQ(st.umemAllocatedFrames, 0u);
  EXPECT_EQ(st.umemFreeFrames, 0u);
  EXPECT_EQ(st.rxPackets, 0u);
  dev.stopReceivePackets();  // harmless when closed
  dev.close();
}

TEST(XdpDeviceTest, OpenOnMissingInterfaceFails) {
  // The last argument 0 keeps any value already set in the environment.
  setenv("LIBXDP_SKIP_DISPATCHER", "1", 0);
  XdpDevice dev("qxnosuchif0");
  // Even in SKB mode, open fails for a name that no interface has, and isOpened stays false.
  EXPECT_FALSE(dev.open(Config(Config::SkbMode)));
  EXPECT_FALSE(dev.isOpened());
}

}  // namespace

namespace {

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Only a successful stat counts as existing; any error counts as absent.
bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// In a child process, so this process's environment stays as it is.
TEST(XdpObjectsTest, WritesBothObjectsAndRemovesThemAtExit) {
  // The child writes the directory name through the pipe and exits with a code naming the first
  // failed check: 2 for provide failing, 3 for a wrong variable, 4 for differing file bytes, 5 for
  // a second call that changed the directory.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    // Unsetting the variable means provide_xdp_objects starts with no inherited path.
    unsetenv("LIBXDP_OBJECT_PATH");
    int code = 0;
    if (!quarlin::provide_xdp_objects().Empty()) code = 2;
    const char* env = getenv("LIBXDP_OBJECT_PATH");
    const std::string dir = env ? env : "";
    if (dir.empty() || dir != quarlin::xdp_objects_dir()) code = 3;
    for (size_t i = 0; i < quarlin_bpf_object_count && code == 0; i++) {
      const auto& o = quarlin_bpf_objects[i];
      // Each written file must hold exactly the bytes embedded between the object's start and end.
      if (read_file(dir + "/" + o.name) != std::string(reinterpret_cast<const char*>(o.start), o.end - o.start)) {
        code = 4;
      }
    }
    // A second call keeps the first directory.
    if (!quarlin::provide_xdp_objects().Empty() || quarlin::xdp_objects_dir() != dir) code = 5;
    (void)!write(fds[1], dir.c_str(), dir.size());
    close(fds[1]);
    std::exit(code);  // static destruction removes the directory
  }
  close(fds[1]);
  char buf[512] = {};
  // One read suffices because the child writes the name in a single call and then closes its end.
  // The buffer leaves room for a terminating zero.
  ssize_t n = read(fds[0], buf, sizeof(buf) - 1);
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_GT(n, 0);
  const std::string dir(buf, static_cast<size_t>(n));
  // The last path component must begin with "quarlin-xdp-"; find and rfind plus one agree only
  // when the first occurrence starts that component.
  EXPECT_EQ(dir.find("quarlin-xdp-"), dir.rfind('/') + 1) << dir;
  // This runs after the child has exited, so the directory must have been removed by the child's
  // exit.
  EXPECT_FALSE(exists(dir)) << dir << " left behind";
}

// An inherited value would have libxdp load another program whose maps
// quarlin cannot find; once the devices are open the folder can go.
TEST(XdpObjectsTest, ReplacesAnInheritedVariableAndRemovesItsFolderOnRequest) {
  // This child has no pipe and reports only through its exit code, where 2 to 6 name the failed
  // check.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The overwrite flag of 1 forces the call to replace a path that is already set.
    setenv("LIBXDP_OBJECT_PATH", "/usr/lib/x86_64-linux-gnu/bpf", 1);
    int code = 0;
    if (!quarlin::provide_xdp_objects().Empty()) code = 2;
    const std::string dir = quarlin::xdp_objects_dir();
    if (dir.empty() || std::string(getenv("LIBXDP_OBJECT_PATH")) != dir) code = 3;
    if (code == 0 && !exists(dir + "/" + quarlin_bpf_objects[0].name)) code = 4;
    // After removal the folder must be gone and xdp_objects_dir must be empty, which code 5
    // checks.
    quarlin::remove_xdp_objects();
    if (code == 0 && (exists(dir) || !quarlin::xdp_objects_dir().empty())) code = 5;
    // The next call makes a new folder and points the variable at it.
    if (code == 0 && (!quarlin::provide_xdp_objects().Empty() ||
                      std::string(getenv("LIBXDP_OBJECT_PATH")) != quarlin::xdp_objects_dir() ||
                      !exists(quarlin::xdp_objects_dir()))) {
      code = 6;
    }
    quarlin::remove_xdp_objects();
    // _exit skips static destructors, so the remove_xdp_objects call above is what deletes the
    // second folder.
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The process goes on, so that the caller can restore what it changed.
TEST(SnifferXdpTest, DeviceThatCannotOpenIsAnErrorNotAnExit) {
  // Start and Run share the failing open. Each must return the error rather than end the process.
  for (const bool viaRun : {false, true}) {
    quarlin::SnifferXDP s("qxnosuchif0");
    // SkbMode replaces the driver-mode default seen in the first test.
    s.AttachMode = quarlin::net::XdpDevice::XdpDeviceConfiguration::SkbMode;
    const quarlin::Error e = viaRun ? s.Run() : s.Start();
    // The error text carries the interface name.
    EXPECT_EQ(e.Text(), "failed to open interface qxnosuchif0") << viaRun;
    EXPECT_FALSE(s.Device.isOpened()) << viaRun;
  }
}

}  // namespace
