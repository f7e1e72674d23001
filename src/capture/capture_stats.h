// The capture statistics that main logs once every capture loop has ended:
// the kernel counters, the packet counters, the record count, one line per
// worker queue and the AF_XDP device statistics as JSON.
//
// Main thread only, after the capture loops have returned and before the
// worker pool is destroyed (workers may still finish their last turn, so the
// worker counters are read atomically).
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <ostream>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/packet_queue.h"
#include "capture/packet_stats.h"
#include "capture/sniffer_xdp.h"
#include "net/xdp_device.h"

namespace quarlin {

// One member per device statistic (22), keyed by the field's name; the
// timestamp is left out.
nlohmann::json xdp_stats_to_json(net::XdpDevice::XdpDeviceStats stats);

// The queue-line writer: appends "    <index>: passed <passed>, dropped
// <dropped>\n" to `out`, which must outlive the writer.
std::function<void(size_t, size_t, size_t)> queue_line_writer(std::ostream& out);

// Logs the whole statistics block of one sniffer.
void log_capture_stats(SnifferXDP& sniffer, const PacketStats& stats, const std::atomic<uint64_t>& resultsCount,
                       const std::vector<std::unique_ptr<PacketQueue>>& queues);

}  // namespace quarlin
