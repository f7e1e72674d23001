#include "capture/capture_stats.h"

#include <sstream>
#include <string>

#include "capture/xsk_metrics.h"
#include "core/log.h"

namespace quarlin {

nlohmann::json xdp_stats_to_json(net::XdpDevice::XdpDeviceStats stats) {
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
  return [&out](size_t index, size_t passed, size_t dropped) {
    out << "    " << index << ": passed " << passed << ", dropped " << dropped << "\n";
  };
}

void log_capture_stats(SnifferXDP& sniffer, const PacketStats& stats, const std::atomic<uint64_t>& resultsCount,
                       const std::vector<std::unique_ptr<PacketQueue>>& queues) {
  auto* log = Log::Instance();

  std::ostringstream kernel;
  kernel << "XSK module packets stats: " << "\n";
  for (uint32_t k = 1; k <= 12; ++k) {
    auto value = sniffer.GetMetric(k);
    if (auto* error = std::get_if<Error>(&value)) {
      log->Flush(log->Begin(Log::Level::Error).stream << xskMetricNames[k] << ": failed: " << *error);
      continue;
    }
    kernel << "    " << xskMetricNames[k] << ": " << std::get<uint64_t>(value) << "\n";
  }
  log->Flush(log->Begin(Log::Level::Info).stream << kernel.str());

  const PacketTotals totals = stats.Totals();
  log->Flush(log->Begin(Log::Level::Info).stream << "TCP packets: " << totals.TcpPackets);
  log->Flush(log->Begin(Log::Level::Info).stream << "Skipped packets: " << stats.SkippedPackets);
  log->Flush(log->Begin(Log::Level::Info).stream << "HTTP packets: " << totals.HttpPackets);
  log->Flush(log->Begin(Log::Level::Info).stream << "Userspace total packets: " << totals.TotalPackets);
  log->Flush(log->Begin(Log::Level::Info).stream << "Results: " << resultsCount.load());

  std::ostringstream lines;
  auto writeLine = queue_line_writer(lines);
  for (size_t i = 0; i < queues.size(); ++i) {
    const uint64_t passed = queues[i]->Passed.load(std::memory_order_relaxed);
    const uint64_t dropped = queues[i]->Dropped.load(std::memory_order_relaxed);
    writeLine(i, passed + dropped, dropped);
  }
  log->Flush(log->Begin(Log::Level::Info).stream << "Queue stats: " << "\n" << lines.str());

  log->Flush(log->Begin(Log::Level::Info).stream << "XDP stats:" << "\n"
                                                 << xdp_stats_to_json(sniffer.Device.getStatistics()).dump(4));
}

}  // namespace quarlin
