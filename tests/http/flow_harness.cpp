/*
 * Replays captured frames through one HttpFlowsManager per worker, picking each frame's manager by
 * its five-tuple hash modulo the manager count, so every frame of a flow reaches the same manager.
 * All managers share one handler that counts deliveries and, when records are kept, appends a
 * copy. Finish clears the managers, whose destruction delivers what they still hold, so records
 * are complete only after it.
 */
#include "flow_harness.h"

#include "capture/captured_packet.h"
#include "net/hash.h"
#include "net/pcap_file.h"
#include "net/protocol_type.h"

namespace quarlin::testing {

FlowHarness::FlowHarness(size_t workers, bool keepRecords)
    : flowManagers(workers == 0 ? 1 : workers), keepRecords(keepRecords) {
  const HttpFlowsManager::Handler handler = [this](const HttpFlowsManager::Http& r) {
    ++delivered;
    if (this->keepRecords) {
      records.push_back(r);
      // The copy must not keep the flow's span alive past the flow.
      records.back().span.reset();
    }
    return Error();
  };
  for (auto& m : flowManagers) m.SetHandler(handler);
}

// Clearing the managers here runs their last deliveries while records and the counters, which the
// handler writes through this, are still alive.
FlowHarness::~FlowHarness() { Finish(); }

Error FlowHarness::ReadPcap(const std::string& path, std::vector<net::RawPacket>& frames) {
  return net::read_pcap_file(path, frames);
}

void FlowHarness::FeedFrame(net::RawPacket& frame) {
  Packet packet(&frame, net::UnknownProtocol);
  const uint32_t hash = net::hash5Tuple(&packet, false);
  ++frames;
  (void)flowManagers[hash % flowManagers.size()].OnPacket(&packet, 0);
}

void FlowHarness::Feed(std::vector<net::RawPacket>& all, size_t first, size_t last) {
  // Clipping lets the default SIZE_MAX mean the end of the vector; a first at or past last feeds
  // nothing.
  if (last > all.size()) last = all.size();
  for (size_t i = first; i < last; ++i) FeedFrame(all[i]);
}

Error FlowHarness::FeedPcap(const std::string& path, size_t first) {
  std::vector<net::RawPacket> all;
  Error err = ReadPcap(path, all);
  if (!err.Empty()) return err;
  Feed(all, first);
  return Error();
}

void FlowHarness::Cleanup() {
  for (auto& m : flowManagers) (void)m.Cleanup();
}

void FlowHarness::Finish() { flowManagers.clear(); }

}  // namespace quarlin::testing
