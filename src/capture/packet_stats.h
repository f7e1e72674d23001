// quarlin::PacketStats: the packet counters shared by the capture thread and
// the workers.
//
// Thread rules: the seven worker counters are added to by every worker with
// relaxed atomic increments and read by main at shutdown; SkippedPackets is
// written and read by the capture thread (the main thread) only.
#pragma once

#include <atomic>
#include <cstdint>

namespace quarlin {

struct PacketStats {
  std::atomic<int32_t> TotalPackets{0};
  std::atomic<int32_t> EthernetPackets{0};
  std::atomic<int32_t> IPv4Packets{0};
  std::atomic<int32_t> IPv6Packets{0};
  std::atomic<int32_t> TcpPackets{0};
  std::atomic<int32_t> NonTcpPackets{0};
  std::atomic<int32_t> HttpPackets{0};
  int32_t SkippedPackets = 0;
};

}  // namespace quarlin
