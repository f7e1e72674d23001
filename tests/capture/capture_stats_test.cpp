/*
 * Checks what log_capture_stats writes for a finished capture, and how xdp_stats_to_json renders
 * device statistics. When the sniffer's counter map cannot be read, one error line per counter
 * comes before the info block. Otherwise the block lists each counter. Per-worker counts are
 * summed before they are printed, and the sums must print whole past 32 bits. Each queue line
 * shows its offers and its drops. The device statistics come last as JSON.
 */
#include "capture/capture_stats.h"

#include <bpf/bpf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "bpf/xsk_def_common.h"
#include "capture/packet_queue.h"
#include "capture/packet_stats.h"
#include "capture/sniffer_xdp.h"
#include "log_capture.h"
#include "net/raw_packet.h"

namespace quarlin {
namespace {

using Message = testing::LogMessage;
using testing::LogFile;

// Builds one queue per (capacity, offers) pair and offers the same zeroed 60-byte frame `offers`
// times. Enqueue's result is ignored, so the capacity alone decides how many frames are taken. The
// tests expect a queue to hold one fewer than its capacity: capacity 11 with 13 offers keeps 10
// and drops 3.
std::vector<std::unique_ptr<PacketQueue>> queues_offered_to(const std::vector<std::pair<size_t, int>>& sizeAndOffers) {
  static const uint8_t frame[60] = {};
  net::RawPacket raw(frame, sizeof(frame), timespec{}, false);
  std::vector<std::unique_ptr<PacketQueue>> queues;
  for (const auto& [capacity, offers] : sizeAndOffers) {
    queues.push_back(std::make_unique<PacketQueue>(capacity));
    for (int i = 0; i < offers; ++i) queues.back()->Enqueue(raw);
  }
  return queues;
}

// Two workers' blocks; the block shows their sums.
void set_counters_of_a_run(PacketStats& stats) {
  // ForWorkers must come before any Worker(i) access. The expected sums are TCP 3+4=7 and total
  // 5+4=9; HTTP 3 and Skipped 4 are single values.
  stats.ForWorkers(2);
  stats.Worker(0).TotalPackets = 5;
  stats.Worker(1).TotalPackets = 4;
  // These counters get distinct values so that any of them appearing in the log would make the
  // exact comparisons fail.
  stats.Worker(0).EthernetPackets = 101;  // counted, never shown
  stats.Worker(0).IPv4Packets = 102;
  stats.Worker(0).IPv6Packets = 103;
  stats.Worker(0).TcpPackets = 3;
  stats.Worker(1).TcpPackets = 4;
  stats.Worker(1).NonTcpPackets = 104;
  stats.Worker(1).HttpPackets = 3;
  stats.SkippedPackets = 4;
}

// Expected output for a sniffer that never ran: every device statistic is zero, and the keys
// appear in alphabetical order after the "XDP stats:" header.
const char* const kClosedDeviceJson =
    "XDP stats:\n{\n"
    "    \"cqRingId\": 0,\n    \"fqRingId\": 0,\n    \"rxBytes\": 0,\n    \"rxBytesPerSec\": 0,\n"
    "    \"rxDroppedFillRingPackets\": 0,\n    \"rxDroppedInvalidPackets\": 0,\n"
    "    \"rxDroppedRxRingFullPackets\": 0,\n    \"rxDroppedTotalPackets\": 0,\n    \"rxPackets\": 0,\n"
    "    \"rxPacketsPerSec\": 0,\n    \"rxPollTimeout\": 0,\n    \"rxRingId\": 0,\n"
    "    \"txCompletedPackets\": 0,\n    \"txCompletedPacketsPerSec\": 0,\n    \"txDroppedInvalidPackets\": 0,\n"
    "    \"txRingId\": 0,\n    \"txSentBytes\": 0,\n    \"txSentBytesPerSec\": 0,\n    \"txSentPackets\": 0,\n"
    "    \"txSentPacketsPerSec\": 0,\n    \"umemAllocatedFrames\": 0,\n    \"umemFreeFrames\": 0\n}";

TEST(CaptureStatsTest, CountersThatCannotBeReadAreLoggedAsErrorsBeforeTheBlock) {
  LogFile file;
  // With no counter map, each of the twelve counter reads fails.
  SnifferXDP sniffer("qxstats0");  // never run: no counter map
  PacketStats stats;
  set_counters_of_a_run(stats);
  std::atomic<uint64_t> results{5};
  // Queue 0 places 10 of 13 (capacity 11), queue 1 places 2 of 2.
  const auto queues = queues_offered_to({{11, 13}, {4, 2}});

  log_capture_stats(sniffer, stats, results, queues);

  const std::string why = ": failed: Map 'metrics' not found.";
  // Error lines in counter order, then an info block with the header only. Queue 0: 13 offered, 10
  // held, 3 dropped. Queue 1: 2 offered, none dropped.
  const std::vector<Message> expected = {
      {'E', "Total" + why},
      {'E', "Bad REFCNT" + why},
      {'E', "Bad ETH" + why},
      {'E', "Bad VLAN" + why},
      {'E', "Bad QINQ" + why},
      {'E', "Not IP" + why},
      {'E', "Bad IP" + why},
      {'E', "Skip managed (by src)" + why},
      {'E', "Skip managed (by dst)" + why},
      {'E', "Skip by filter" + why},
      {'E', "Bad redirect" + why},
      {'E', "Redirected" + why},
      {'I', "XSK module packets stats: \n"},
      {'I', "TCP packets: 7"},
      {'I', "Skipped packets: 4"},
      {'I', "HTTP packets: 3"},
      {'I', "Userspace total packets: 9"},
      {'I', "Results: 5"},
      {'I', "Queue stats: \n    0: passed 13, dropped 3\n    1: passed 2, dropped 0\n"},
      {'I', kClosedDeviceJson},
  };
  EXPECT_EQ(file.Messages(), expected);
}

TEST(CaptureStatsTest, ReadableCountersAreListedFromTotalToRedirected) {
  // Creating a BPF map needs privilege, so the test is skipped for other users.
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a BPF map";
  LogFile file;
  SnifferXDP sniffer("qxstats1");
  // An array map with 4-byte keys, 8-byte values and XSK_METRIC_COUNT entries, assigned to
  // MetricsFd so that log_capture_stats reads it instead of failing.
  sniffer.MetricsFd = bpf_map_create(BPF_MAP_TYPE_ARRAY, "metrics", 4, 8, XSK_METRIC_COUNT, nullptr);
  ASSERT_GE(sniffer.MetricsFd, 0);
  for (uint32_t k = 0; k < XSK_METRIC_COUNT; ++k) {
    const uint64_t value = 1000 + k;  // index 0 holds 1000 and must not be shown
    ASSERT_EQ(bpf_map_update_elem(sniffer.MetricsFd, &k, &value, BPF_ANY), 0);
  }
  PacketStats stats;
  set_counters_of_a_run(stats);
  std::atomic<uint64_t> results{0};
  const auto queues = queues_offered_to({{1, 2}});

  log_capture_stats(sniffer, stats, results, queues);

  const std::vector<Message> messages = file.Messages();
  // No error lines here. The eight messages are the counter block, TCP, Skipped, HTTP, Userspace
  // total, Results, Queue stats and the device JSON.
  ASSERT_EQ(messages.size(), 8u);
  EXPECT_EQ(messages[0], (Message{'I',
                                  "XSK module packets stats: \n"
                                  "    Total: 1001\n"
                                  "    Bad REFCNT: 1002\n"
                                  "    Bad ETH: 1003\n"
                                  "    Bad VLAN: 1004\n"
                                  "    Bad QINQ: 1005\n"
                                  "    Not IP: 1006\n"
                                  "    Bad IP: 1007\n"
                                  "    Skip managed (by src): 1008\n"
                                  "    Skip managed (by dst): 1009\n"
                                  "    Skip by filter: 1010\n"
                                  "    Bad redirect: 1011\n"
                                  "    Redirected: 1012\n"}));
  EXPECT_EQ(messages[5], (Message{'I', "Results: 0"}));
  // One queue of capacity 1 given 2 offers holds nothing, so both offers count as dropped.
  EXPECT_EQ(messages[6], (Message{'I', "Queue stats: \n    0: passed 2, dropped 2\n"}))
      << "a queue of capacity 1 places nothing";
}

// A sensor runs for months: counts beyond 2^31 and 2^32, in one worker's
// block or only in the sum of several, print as the whole number.
TEST(CaptureStatsTest, CountsBeyondThirtyTwoBitsPrintWhole) {
  LogFile file;
  SnifferXDP sniffer("qxstats2");
  PacketStats stats;
  stats.ForWorkers(3);
  // The expected sums are TCP 2147483647+2 = 2147483649, HTTP 4294967295+1 = 4294967296, and total
  // 3 × 3000000000 = 9000000000.
  stats.Worker(0).TcpPackets = 2147483647u;  // 2^31 - 1
  stats.Worker(2).TcpPackets = 2;
  stats.Worker(1).HttpPackets = 4294967295u;  // 2^32 - 1
  stats.Worker(2).HttpPackets = 1;
  stats.Worker(0).TotalPackets = 3000000000u;
  stats.Worker(1).TotalPackets = 3000000000u;
  stats.Worker(2).TotalPackets = 3000000000u;
  stats.SkippedPackets = 6442450944u;  // 1.5 * 2^32
  std::atomic<uint64_t> results{2147483648u};  // 2^31: a record count past the int range
  const auto queues = queues_offered_to({{2, 1}});

  log_capture_stats(sniffer, stats, results, queues);

  std::vector<std::string> counters;
  for (const Message& m : file.Messages()) {
    // Keeps the "... packets: N" lines and the Results line. The block header reads "packets
    // stats: ", so it is not picked up.
    if (m.text.find("packets: ") != std::string::npos || m.text.rfind("Results: ", 0) == 0) {
      counters.push_back(m.text);
    }
  }
  EXPECT_EQ(counters, (std::vector<std::string>{"TCP packets: 2147483649", "Skipped packets: 6442450944",
                                                "HTTP packets: 4294967296",
                                                "Userspace total packets: 9000000000", "Results: 2147483648"}));
}

// Every field gets a distinct value, so a swapped or missing key shows up in the exact string
// comparison.
TEST(CaptureStatsTest, DeviceStatisticsJsonNamesEveryFieldInKeyOrder) {
  net::XdpDevice::XdpDeviceStats s{};
  s.timestamp = timespec{1700000000, 5};  // not part of the JSON
  s.rxPackets = 1;
  s.rxPacketsPerSec = 2;
  s.rxBytes = 3;
  s.rxBytesPerSec = 4;
  s.rxDroppedTotalPackets = 5;
  s.rxDroppedInvalidPackets = 6;
  s.rxDroppedRxRingFullPackets = 7;
  s.rxDroppedFillRingPackets = 8;
  s.rxPollTimeout = 9;
  s.txSentPackets = 10;
  s.txSentPacketsPerSec = 11;
  s.txSentBytes = 12;
  s.txSentBytesPerSec = 13;
  s.txCompletedPackets = 14;
  s.txCompletedPacketsPerSec = 15;
  s.txDroppedInvalidPackets = 16;
  s.umemAllocatedFrames = 17;
  s.umemFreeFrames = 18;
  s.fqRingId = 19;
  s.cqRingId = 20;
  s.rxRingId = 21;
  // 2^64 − 1 must print as an unsigned integer, not as a negative or rounded number.
  s.txRingId = 18446744073709551615u;
  EXPECT_EQ(xdp_stats_to_json(s).dump(4),
            "{\n"
            "    \"cqRingId\": 20,\n    \"fqRingId\": 19,\n    \"rxBytes\": 3,\n    \"rxBytesPerSec\": 4,\n"
            "    \"rxDroppedFillRingPackets\": 8,\n    \"rxDroppedInvalidPackets\": 6,\n"
            "    \"rxDroppedRxRingFullPackets\": 7,\n    \"rxDroppedTotalPackets\": 5,\n    \"rxPackets\": 1,\n"
            "    \"rxPacketsPerSec\": 2,\n    \"rxPollTimeout\": 9,\n    \"rxRingId\": 21,\n"
            "    \"txCompletedPackets\": 14,\n    \"txCompletedPacketsPerSec\": 15,\n"
            "    \"txDroppedInvalidPackets\": 16,\n    \"txRingId\": 18446744073709551615,\n"
            "    \"txSentBytes\": 12,\n    \"txSentBytesPerSec\": 13,\n    \"txSentPackets\": 10,\n"
            "    \"txSentPacketsPerSec\": 11,\n    \"umemAllocatedFrames\": 17,\n    \"umemFreeFrames\": 18\n"
            "}");
}

}  // namespace
}  // namespace quarlin
