// The kernel program's decision table, frame by frame, through the kernel's
// BPF_PROG_TEST_RUN on the very object bytes the executable embeds.
#include <arpa/inet.h>
#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <linux/bpf.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bpf/xsk_def_common.h"
#include "bpf/xsk_def_objects.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An Ethernet header with the given EtherType chain: the first value is the
// outer EtherType, every further value is the EtherType inside one 4-byte tag.
Bytes ethernet_header(std::vector<uint16_t> types) {
  // Twelve bytes of destination then source MAC address; the loop appends the EtherType chain, so
  // {0x8100, 0x0800} yields 12 + 2 + 2 + 2 = 18 bytes, and each further type adds 4.
  Bytes b = {0x02, 0, 0, 0, 0, 1, 0x02, 0, 0, 0, 0, 2};
  for (size_t i = 0; i < types.size(); i++) {
    if (i > 0) {  // tag control word (VLAN id 5) before the inner type
      b.push_back(0x00);
      b.push_back(0x05);
    }
    // High byte first, so each EtherType lands on the wire in network byte order.
    b.push_back(types[i] >> 8);
    b.push_back(types[i] & 0xff);
  }
  return b;
}

// A 20-byte IPv4 header (TCP, no options) from src to dst, plus payload bytes.
Bytes ipv4_header(const char* src, const char* dst, size_t payload = 26) {
  // 0x45 is version 4 with a header length of 5 words (20 bytes); TTL is 64 and protocol 6 is TCP,
  // while total length and checksum stay zero. These 12 bytes plus the two 4-byte addresses make
  // the 20.
  Bytes b = {0x45, 0, 0, 0, 0, 1, 0, 0, 64, 6, 0, 0};
  // inet_addr already returns network byte order, so copying the raw bytes of s and d puts the
  // addresses in wire order.
  uint32_t s = inet_addr(src), d = inet_addr(dst);
  b.insert(b.end(), reinterpret_cast<uint8_t*>(&s), reinterpret_cast<uint8_t*>(&s) + 4);
  b.insert(b.end(), reinterpret_cast<uint8_t*>(&d), reinterpret_cast<uint8_t*>(&d) + 4);
  // With the default payload, 14 + 20 + 26 gives a 60-byte frame, the Ethernet minimum without
  // FCS.
  b.resize(b.size() + payload, 0xab);
  return b;
}

// Takes the first operand by value so callers can pass temporaries and get a fresh vector back.
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Only ever used to cut frames short, which produces the malformed-length cases.
Bytes truncated(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

// One LPM entry: a dotted address, its prefix length and the one-byte value stored for it.
struct Net {
  const char* addr;
  uint32_t prefix;
  uint8_t value;
};

class XskDefProgTest : public ::testing::Test {
 protected:
  void SetUp() override { Load(0); }
  // Opens the chosen embedded object from memory, loads it into the kernel and finds the XDP
  // program. A failed ASSERT returns early, leaving prog null and the test already failed.
  void Load(size_t index) {
    // Only warnings are printed, keeping libbpf's info and debug chatter out of test output.
    libbpf_set_print([](enum libbpf_print_level level, const char* fmt, va_list args) {
      return level == LIBBPF_WARN ? vfprintf(stderr, fmt, args) : 0;
    });
    // Exactly two embedded objects are expected, so index may only be 0 or 1.
    ASSERT_EQ(quarlin_bpf_object_count, 2u);
    // libbpf derives internal map names from this object name; SetRefcnt finds the globals map by
    // its ".data" part.
    LIBBPF_OPTS(bpf_object_open_opts, opts, .object_name = "xsk_def_xdp_prog");
    const quarlin_bpf_object& o = quarlin_bpf_objects[index];
    obj = bpf_object__open_mem(o.start, o.end - o.start, &opts);
    ASSERT_NE(obj, nullptr);
    ASSERT_EQ(bpf_object__load(obj), 0) << "needs root";
    prog = bpf_object__find_program_by_name(obj, "xsk_def_prog");
    ASSERT_NE(prog, nullptr);
  }
  // bpf_object__close does not reset obj, so tests that reload set obj to nullptr themselves to
  // avoid a second close here.
  void TearDown() override {
    if (obj) bpf_object__close(obj);
  }

  // Yields -1 for an unknown map name, which makes the following map call fail its assertion.
  int MapFd(const char* name) {
    bpf_map* m = bpf_object__find_map_by_name(obj, name);
    return m ? bpf_map__fd(m) : -1;
  }

  void AddNet(const char* map, const Net& n) {
    // LPM trie keys start with the prefix length, followed by the address in network byte order;
    // BPF_ANY inserts or overwrites.
    lpm_key key{n.prefix, inet_addr(n.addr)};
    ASSERT_EQ(bpf_map_update_elem(MapFd(map), &key, &n.value, BPF_ANY), 0);
  }

  void SetHasFilter(uint32_t v) {
    uint32_t key = XSK_CFG_KEY_HAS_FILTER;
    ASSERT_EQ(bpf_map_update_elem(MapFd("config"), &key, &v, BPF_ANY), 0);
  }

  // Overwrites key 0 of the program's .data map, its initialized globals, with v; if several map
  // names contain ".data", the last one found is used.
  void SetRefcnt(int v) {
    bpf_map* data = nullptr;
    bpf_map* m;
    bpf_object__for_each_map(m, obj) {
      if (std::string(bpf_map__name(m)).find(".data") != std::string::npos) data = m;
    }
    ASSERT_NE(data, nullptr);
    uint32_t key = 0;
    ASSERT_EQ(bpf_map_update_elem(bpf_map__fd(data), &key, &v, BPF_ANY), 0);
  }

  // Runs one frame; returns the program's verdict.
  int Run(const Bytes& frame, int* errOut = nullptr) {
    // The kernel copies the resulting frame into data_out, so the buffer gets 256 bytes of slack
    // beyond the input size.
    Bytes out(frame.size() + 256);
    LIBBPF_OPTS(bpf_test_run_opts, topts, .data_in = frame.data(), .data_out = out.data(),
                .data_size_in = static_cast<uint32_t>(frame.size()),
                .data_size_out = static_cast<uint32_t>(out.size()), .repeat = 1);
    // repeat = 1 runs the program once, so each call adds exactly one frame to the counters.
    int err = bpf_prog_test_run_opts(bpf_program__fd(prog), &topts);
    // With errOut the caller decides what a refused run means instead of the test failing here;
    // retval is then only meaningful when err is 0.
    if (errOut) {
      *errOut = err;
      return static_cast<int>(topts.retval);
    }
    EXPECT_EQ(err, 0) << "test run refused a frame of " << frame.size() << " bytes";
    return static_cast<int>(topts.retval);
  }

  // Reads every metrics index below XSK_METRIC_COUNT and keeps only non-zero ones, so a case lists
  // just the counters it expects and any extra counter makes the comparison fail.
  std::map<uint32_t, uint64_t> NonZeroCounters() {
    std::map<uint32_t, uint64_t> out;
    for (uint32_t k = 0; k < XSK_METRIC_COUNT; k++) {
      uint64_t v = 0;
      EXPECT_EQ(bpf_map_lookup_elem(MapFd("metrics"), &k, &v), 0);
      if (v) out[k] = v;
    }
    return out;
  }

  bpf_object* obj = nullptr;
  bpf_program* prog = nullptr;
};

TEST_F(XskDefProgTest, ObjectsCarryTheProgramAndItsMaps) {
  for (const char* name : {"metrics", "managed_network", "filter_network", "config", "xsks_map"})
    EXPECT_GE(MapFd(name), 0) << name;
  EXPECT_EQ(std::string(bpf_program__section_name(prog)), "xdp");
  // The metrics map must hold 13 entries.
  EXPECT_EQ(bpf_map__max_entries(bpf_object__find_map_by_name(obj, "metrics")), 13u);
  EXPECT_EQ(bpf_map__max_entries(bpf_object__find_map_by_name(obj, "managed_network")), 65536u);
  // The kernel requires BPF_F_NO_PREALLOC for LPM trie maps.
  EXPECT_EQ(bpf_map__map_flags(bpf_object__find_map_by_name(obj, "filter_network")),
            static_cast<uint32_t>(BPF_F_NO_PREALLOC));
  // Maps are created in declaration order, `metrics` first.
  uint32_t previous = 0;
  // Map IDs are handed out in increasing order, so strictly rising IDs prove the creation order.
  for (const char* name : {"metrics", "managed_network", "filter_network", "config", "xsks_map"}) {
    bpf_map_info info{};
    uint32_t len = sizeof(info);
    ASSERT_EQ(bpf_obj_get_info_by_fd(MapFd(name), &info, &len), 0);
    EXPECT_GT(info.id, previous) << name;
    previous = info.id;
  }
  EXPECT_EQ(std::string(quarlin_bpf_objects[0].name), "xsk_def_xdp_prog.o");
  EXPECT_EQ(std::string(quarlin_bpf_objects[1].name), "xsk_def_xdp_prog_5.3.o");
}

// TearDown closes object 0 and nulling obj keeps the fixture's own TearDown from closing it again
// before Load(1) loads the other object.
TEST_F(XskDefProgTest, SecondObjectNameHoldsTheSameProgram) {
  TearDown();
  obj = nullptr;
  Load(1);
  for (const char* name : {"metrics", "managed_network", "filter_network", "config", "xsks_map"})
    EXPECT_GE(MapFd(name), 0) << name;
  // A bare 14-byte header with the IPv6 EtherType stops at Not IP without any further parsing.
  EXPECT_EQ(Run(ethernet_header({0x86dd})), XDP_PASS);
  std::map<uint32_t, uint64_t> want = {{XSK_METRIC_TOTAL, 1}, {XSK_METRIC_NOT_IP, 1}};
  EXPECT_EQ(NonZeroCounters(), want);
}

TEST_F(XskDefProgTest, FrameShorterThanEthernetIsBadEth) {
  int err = 0;
  // 13 bytes is one short of the 14-byte Ethernet header.
  int verdict = Run(Bytes(13, 0x08), &err);
  // Some kernels reject XDP test-run input shorter than an Ethernet header, so the case can only
  // be checked where the run succeeds.
  if (err != 0) GTEST_SKIP() << "the kernel's test run refuses frames under 14 bytes";
  EXPECT_EQ(verdict, XDP_PASS);
  std::map<uint32_t, uint64_t> want = {{XSK_METRIC_TOTAL, 1}, {XSK_METRIC_BAD_ETH, 1}};
  EXPECT_EQ(NonZeroCounters(), want);
}

// One row of the decision table: the input frame, map contents, the filter flag, and the expected
// verdict and counters.
struct Case {
  const char* name;
  Bytes frame;
  std::vector<Net> managed;
  std::vector<Net> filter;
  bool hasFilter;
  int verdict;
  std::map<uint32_t, uint64_t> counters;  // every counter that must be non-zero
};

TEST_F(XskDefProgTest, EachFrameEndsAtExactlyOneOutcome) {
  const Bytes ip = ipv4_header("10.1.0.5", "10.2.0.7");
  // Lengths are traced from the header layout: 17 is 14 + 3, short of the 18 needed for one tag,
  // and 21 is 18 + 3, short of the 22 needed for a second tag. The socket step with no socket
  // bound counts both redirected and bad redirect and passes the frame.
  const std::vector<Case> cases = {
      {"ipv4 without lists goes to the socket step; no socket at queue 0",
       cat(ethernet_header({0x0800}), ip), {}, {}, false, XDP_PASS,
       {{XSK_METRIC_TOTAL, 1}, {XSK_METRIC_BAD_REDIRECT, 1}, {XSK_METRIC_REDIRECTED, 1}}},
      {"ethernet header alone (14 bytes) with ipv4 type is Bad IP",
       ethernet_header({0x0800}), {}, {}, false, XDP_PASS,
       {{XSK_METRIC_TOTAL, 1}, {XSK_METRIC_BAD_IP, 1}}},
      {"19 bytes after the ethernet header is Bad IP",
       truncated(cat(ethernet_header({0x0800}), ip), 14 + 19), {}, {}, false, XDP_PASS,
       {{XSK_METRIC_TOTAL, 1}, {XSK_METRIC_BAD_IP, 1}}},
      {"exactly 20 bytes of ipv4 header is enough",
       truncated(cat(ethernet_header({0x0800}), ip), 14 + 20), {}, {}, false, XDP_PASS,
       {{XSK_METRIC_TOTAL, 1}, {XSK_METRIC_BAD_REDIRECT, 1}, {XSK_METRIC_REDIRECTED, 1}}},
      {"17-byte frame with an 802.1Q type is Bad VLAN",
       truncated(cat(ethernet_header({0x8100, 0x0800}), ip), 17), {}, {}, false, XDP_PASS,
       {{XSK_METRIC_TOTAL, 1}, {XSK_METRIC_BAD_VLAN, 1}}},
      {"21-byte frame with 802.1Q outside and inside is Bad QINQ",
       truncated(cat(ethernet_header({0x8100, 0x8100, 0x0800}), ip), 21), {}, {}, false, XDP_PASS,
       {{XSK_METRIC_TOTAL, 1}, {XSK_METRIC_BAD_QINQ, 1}}},
      {"one 802.1Q tag before ipv4 is followed",
       cat(ethernet_header({0x8100, 0x0800}), ip), {}, {}, false, XDP_PASS,
       {{XSK_METRIC_TOTAL, 1}, {XSK_METRIC_BAD_REDIRECT, 1}, {XSK_METRIC_REDIRECTED, 1}}},
      {"802.1ad outside, 802.1Q inside is parsed as QinQ",
       cat(ethernet_header({0x88a8, 0x8100, 0x0800}), ip), {}, {}, false, XDP_PASS,
       {{XSK_METRIC_TOTAL, 1}, {XSK_METRIC_BAD_REDIRECT, 1}, {XSK_METRIC_REDIRECTED, 1}}},
      {"802.1ad inside 802.1ad is not a second tag: Not IP",
       cat(ethernet_header({0x88a8, 0x88a8, 0x0800}), ip), {}, {}, false, XDP_PASS,
       {{XSK_METRIC_TOTAL, 1}, {XSK_METRIC_NOT_IP, 1}}},
      {"three 802.1Q tags: no third tag is parsed, Not IP",
       cat(ethernet_header({0x8100, 0x8100, 0x8100, 0x0800}), ip), {}, {}, false, XDP_PASS,
       {{XSK_METRIC_TOTAL, 1}, {XSK_METRIC_NOT_IP, 1}}},
      {"ARP is Not IP", cat(ethernet_header({0x0806}), Bytes(28, 0)), {}, {}, false, XDP_PASS,
       {{XSK_METRIC_TOTAL, 1}, {XSK_METRIC_NOT_IP, 1}}},
      {"IPv6 is Not IP and never reaches the socket", cat(ethernet_header({0x86dd}), Bytes(40, 0x60)),
       {}, {}, false, XDP_PASS, {{XSK_METRIC_TOTAL, 1}, {XSK_METRIC_NOT_IP, 1}}},
      {"source in a management network passes, src counter only",
       cat(ethernet_header({0x0800}), ip), {{"10.1.0.0", 16, 1}}, {{"10.2.0.0", 16, 1}}, true, XDP_PASS,
       {{XSK_METRIC_TOTAL, 1}, {XSK_METRIC_SKIP_MANAGED_SRC, 1}}},
      {"destination in a management network passes",
       cat(ethernet_header({0x0800}), ip), {{"10.2.0.0", 24, 1}}, {}, false, XDP_PASS,
       {{XSK_METRIC_TOTAL, 1}, {XSK_METRIC_SKIP_MANAGED_DST, 1}}},
      {"management behind an 802.1Q tag is still found",
       cat(ethernet_header({0x8100, 0x0800}), ip), {{"10.2.0.7", 32, 1}}, {}, false, XDP_PASS,
       {{XSK_METRIC_TOTAL, 1}, {XSK_METRIC_SKIP_MANAGED_DST, 1}}},
      {"management entry of value 2 does not pass; the filter then drops",
       cat(ethernet_header({0x0800}), ip), {{"10.2.0.0", 16, 2}}, {{"192.168.0.0", 16, 1}}, true,
       XDP_DROP, {{XSK_METRIC_TOTAL, 1}, {XSK_METRIC_SKIP_FILTER, 1}}},
      {"management prefix not covering either address does nothing",
       cat(ethernet_header({0x0800}), ip), {{"10.3.0.0", 16, 1}}, {}, false, XDP_PASS,
       {{XSK_METRIC_TOTAL, 1}, {XSK_METRIC_BAD_REDIRECT, 1}, {XSK_METRIC_REDIRECTED, 1}}},
      {"filter active, neither address in it: dropped",
       cat(ethernet_header({0x0800}), ip), {}, {{"192.168.0.0", 16, 1}}, true, XDP_DROP,
       {{XSK_METRIC_TOTAL, 1}, {XSK_METRIC_SKIP_FILTER, 1}}},
      {"filter active, only the source in it: to the socket step",
       cat(ethernet_header({0x0800}), ip), {}, {{"10.1.0.5", 32, 1}}, true, XDP_PASS,
       {{XSK_METRIC_TOTAL, 1}, {XSK_METRIC_BAD_REDIRECT, 1}, {XSK_METRIC_REDIRECTED, 1}}},
      {"filter active, only the destination in it: to the socket step",
       cat(ethernet_header({0x0800}), ip), {}, {{"10.0.0.0", 8, 1}}, true, XDP_PASS,
       {{XSK_METRIC_TOTAL, 1}, {XSK_METRIC_BAD_REDIRECT, 1}, {XSK_METRIC_REDIRECTED, 1}}},
      {"filter entries without the flag filter nothing",
       cat(ethernet_header({0x0800}), ip), {}, {{"192.168.0.0", 16, 1}}, false, XDP_PASS,
       {{XSK_METRIC_TOTAL, 1}, {XSK_METRIC_BAD_REDIRECT, 1}, {XSK_METRIC_REDIRECTED, 1}}},
      {"filter entry of value 0 is no filter match",
       cat(ethernet_header({0x0800}), ip), {}, {{"10.1.0.0", 16, 0}}, true, XDP_DROP,
       {{XSK_METRIC_TOTAL, 1}, {XSK_METRIC_SKIP_FILTER, 1}}},
  };
  // Each case reloads the object, so map entries and counters from earlier cases cannot leak into
  // it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    obj = nullptr;
    SetUp();
    for (const Net& n : c.managed) AddNet("managed_network", n);
    for (const Net& n : c.filter) AddNet("filter_network", n);
    // The flag is only written when the case needs it; otherwise config keeps its freshly loaded
    // contents.
    if (c.hasFilter) SetHasFilter(1);
    EXPECT_EQ(Run(c.frame), c.verdict);
    EXPECT_EQ(NonZeroCounters(), c.counters);
  }
}

// Both an IPv4 and an IPv6 frame pass with only total and bad refcnt counted, so a zero value is
// tested before any header parsing.
TEST_F(XskDefProgTest, ZeroRefcntPassesEveryFrame) {
  SetRefcnt(0);
  EXPECT_EQ(Run(cat(ethernet_header({0x0800}), ipv4_header("10.1.0.5", "10.2.0.7"))), XDP_PASS);
  EXPECT_EQ(Run(ethernet_header({0x86dd})), XDP_PASS);
  std::map<uint32_t, uint64_t> want = {{XSK_METRIC_TOTAL, 2}, {XSK_METRIC_BAD_REFCNT, 2}};
  EXPECT_EQ(NonZeroCounters(), want);
}

TEST_F(XskDefProgTest, CountersAccumulateAcrossFrames) {
  const Bytes ipv4 = cat(ethernet_header({0x0800}), ipv4_header("10.1.0.5", "10.2.0.7"));
  for (int i = 0; i < 3; i++) Run(ipv4);
  // A 14-byte ARP header with no body still counts as Not IP, since only the EtherType decides.
  Run(ethernet_header({0x0806}));
  // Three IPv4 frames plus one ARP frame give a total of 4, and each IPv4 frame adds one to both
  // socket-step counters.
  std::map<uint32_t, uint64_t> want = {{XSK_METRIC_TOTAL, 4},
                                       {XSK_METRIC_NOT_IP, 1},
                                       {XSK_METRIC_BAD_REDIRECT, 3},
                                       {XSK_METRIC_REDIRECTED, 3}};
  EXPECT_EQ(NonZeroCounters(), want);
}

TEST_F(XskDefProgTest, LongestManagementPrefixDecides) {
  // A /8 management entry of value 1 covered by a /24 entry of value 2: the
  // more specific entry wins, so the frame is not passed as managed.
  AddNet("managed_network", {"10.0.0.0", 8, 1});
  AddNet("managed_network", {"10.2.0.0", 24, 2});
  // The source also gets a /24 entry of value 2, so neither address falls back to the /8 entry and
  // the frame reaches the socket step.
  AddNet("managed_network", {"10.1.0.0", 24, 2});
  EXPECT_EQ(Run(cat(ethernet_header({0x0800}), ipv4_header("10.1.0.5", "10.2.0.7"))), XDP_PASS);
  std::map<uint32_t, uint64_t> want = {
      {XSK_METRIC_TOTAL, 1}, {XSK_METRIC_BAD_REDIRECT, 1}, {XSK_METRIC_REDIRECTED, 1}};
  EXPECT_EQ(NonZeroCounters(), want);
}

}  // namespace
