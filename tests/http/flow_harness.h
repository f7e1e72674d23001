// quarlin::testing::FlowHarness: replays pcap frames through flow managers
// the way the worker pool does, for tests and benchmarks.
//
// Each frame becomes a full quarlin::Packet (ERSPAN removed, every layer
// parsed) and goes to the manager of worker hash5Tuple % workers, with flow
// key 0 as the worker passes it. Delivered exchanges are copied (without
// their span) into `records` in delivery order, unless the harness was made
// to count only.
//
//   quarlin::testing::FlowHarness h;
//   ASSERT_TRUE(h.FeedPcap(path).Empty());
//   h.Finish();                       // last deliveries of the managers
//   EXPECT_EQ(h.records.size(), 3u);
//
// Thread rules: one thread. Not a product feature.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "http/http_flows_manager.h"
#include "net/raw_packet.h"

namespace quarlin::testing {

class FlowHarness {
 public:
  // keepRecords false: deliveries are only counted (benchmarks).
  explicit FlowHarness(size_t workers = 1, bool keepRecords = true);
  ~FlowHarness();

  // Reads every frame of the file (libpcap) into `frames`.
  static Error ReadPcap(const std::string& path, std::vector<net::RawPacket>& frames);

  // Feeds frames[first, last) (last clipped to the size) in order.
  void Feed(std::vector<net::RawPacket>& frames, size_t first = 0, size_t last = SIZE_MAX);
  // ReadPcap, then Feed from frame `first` on.
  Error FeedPcap(const std::string& path, size_t first = 0);
  // Feeds one frame.
  void FeedFrame(net::RawPacket& frame);

  // Runs every manager's Cleanup.
  void Cleanup();
  // Destroys the managers, which deliver what they still hold. Idempotent;
  // the destructor calls it.
  void Finish();

  std::vector<HttpFlowsManager>& managers() { return flowManagers; }

  std::vector<HttpFlowsManager::Http> records;
  uint64_t delivered = 0;
  uint64_t frames = 0;

 private:
  std::vector<HttpFlowsManager> flowManagers;
  bool keepRecords;
};

}  // namespace quarlin::testing
