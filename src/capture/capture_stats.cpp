/*
 * Builds and logs the statistics block of one sniffer: the XSK counters queried one by one, the
 * packet totals, the record count, one line per worker queue and the device statistics as JSON.
 * log_capture_stats drives it all; the other two functions are its helpers. The queue writer
 * appends into a string stream that is logged once every queue is written. Queue counters are read
 * with relaxed atomic loads.
 */
#include "capture/capture_stats.h"

#include <sstream>
#include <string>

#include "capture/xsk_metrics.h"
#include "core/log.h"

namespace quarlin {

nlohmann::json xdp_stats_to_json(net::XdpDevice::XdpDeviceStats stats) {
  // nlohmann's default object keeps its keys sorted, so the dump's order does not depend on the
  // order of the assignments below.
  nlohmann::json j = nlohmann::json::object();
  j["cqRingId"] = stats.cqRingId;
  j["fqRingId"] = stats.fqRingId;
  j["rxBytes"] = stats.rxBytes;
  j["rxBytesPerSec"] = stats.rxBytesPerSec;
  j["rxDroppedFillRingPackets"] = stats.rxDroppedFillRingPackets;
  j["rxDroppedInvalidPackets"] = stats.rxDroppedInvalidPackets;
  j["rxDroppedRxRingFullPackets"] = stats.rxDroppedRxRingFullPackets;
  j["rxDroppedTotalPackets"] = stats.rxDroppedTotalPackets;
  j["rxPackets"] = stats.rxPackets;
  j["rxPacketsPerSec"] = stats.rxPacketsPerSec;
  j["rxPollTimeout"] = stats.rxPollTimeout;
  j["rxRingId"] = stats.rxRingId;
  j["txCompletedPackets"] = stats.txCompletedPackets;
  j["txCompletedPacketsPerSec"] = stats.txCompletedPacketsPerSec;
  j["txDroppedInvalidPackets"] = stats.txDroppedInvalidPackets;
  j["txRingId"] = stats.txRingId;
  j["txSentBytes"] = stats.txSentBytes;
  j["txSentBytesPerSec"] = stats.txSentBytesPerSec;
  j["txSentPackets"] = stats.txSentPackets;
  j["txSentPacketsPerSec"] = stats.txSentPacketsPerSec;
  j["umemAllocatedFrames"] = stats.umemAllocatedFrames;
  j["umemFreeFrames"] = stats.umemFreeFrames;
  return j;
}

std::function<void(size_t, size_t, size_t)> queue_line_writer(std::ostream& out) {
  // `out` is captured by reference; here `lines` outlives `writeLine` in the same scope.
  return [&out](size_t index, size_t passed, size_t dropped) {
    out << "    " << index << ": passed " << passed << ", dropped " << dropped << "\n";
  };
}

void log_capture_stats(SnifferXDP& sniffer, const PacketStats& stats, const std::atomic<uint64_t>& resultsCount,
                       const std::vector<std::unique_ptr<PacketQueue>>& queues) {

  std::ostringstream kernel;
  kernel << "XSK module packets stats: " << "\n";
  // Metric ids 1 to 12 inclusive index xskMetricNames directly. A failed metric is logged as an
  // error and left out of the block rather than ending it.
  for (uint32_t k = 1; k <= 12; ++k) {
    auto value = sniffer.GetMetric(k);
    if (auto* error = std::get_if<Error>(&value)) {
      log_at(Log::Level::Error, xskMetricNames[k], ": failed: ", *error);
      continue;
    }
    kernel << "    " << xskMetricNames[k] << ": " << std::get<uint64_t>(value) << "\n";
  }
  log_at(Log::Level::Info, kernel.str());

  const PacketTotals totals = stats.Totals();
  log_at(Log::Level::Info, "TCP packets: ", totals.TcpPackets);
  log_at(Log::Level::Info, "Skipped packets: ", stats.SkippedPackets);
  log_at(Log::Level::Info, "HTTP packets: ", totals.HttpPackets);
  log_at(Log::Level::Info, "Userspace total packets: ", totals.TotalPackets);
  log_at(Log::Level::Info, "Results: ", resultsCount.load());

  std::ostringstream lines;
  auto writeLine = queue_line_writer(lines);
  for (size_t i = 0; i < queues.size(); ++i) {
    const uint64_t passed = queues[i]->Passed.load(std::memory_order_relaxed);
    const uint64_t dropped = queues[i]->Dropped.load(std::memory_order_relaxed);
    // The "passed" column gets placed plus dropped, every packet offered to the queue: 90 placed
    // and 10 dropped print "passed 100, dropped 10".
    writeLine(i, passed + dropped, dropped);
  }
  log_at(Log::Level::Info, "Queue stats: \n", lines.str());

  log_at(Log::Level::Info, "XDP stats:\n", xdp_stats_to_json(sniffer.Device.getStatistics()).dump(4));
}

}  // namespace quarlin
