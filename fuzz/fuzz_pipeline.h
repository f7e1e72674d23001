// The capture path and one worker for the flow fuzz targets, driven by a
// fake clock: each frame is parsed up to TCP with ERSPAN removal, IP
// fragments go through the IP reassembly (a small store, so eviction runs),
// TCP packets are copied and parsed in full as a worker does and fed to one
// HttpFlowsManager whose handler builds the JSON record.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "capture/captured_packet.h"
#include "export/access_log.h"
#include "http/http_flows_manager.h"
#include "http/http_flows_manager_impl.h"
#include "net/ip_reassembly.h"
#include "net/raw_packet.h"

namespace quarlin::fuzz {

// The fuzzer's clock: the manager's wall clock and the reassembly's
// closed-connection delay both follow it, so a run does not depend on speed.
inline int64_t fakeNow = 0;
inline int64_t fake_clock() { return fakeNow; }
inline int64_t fake_seconds() { return fakeNow / 1'000'000'000; }
// Keeps the records' size observable so the JSON work is not optimised away.
inline size_t sink = 0;

struct Pipeline {
  quarlin::HttpFlowsManager manager;
  quarlin::net::IPReassembly ipReassembly{nullptr, nullptr, 8};
  std::deque<std::unique_ptr<quarlin::net::Packet>> defragRing;

  Pipeline() {
    manager.Impl()->clock = &fake_clock;
    manager.Impl()->lastCleanup = fakeNow;
    manager.Impl()->reassembly.setClock(&fake_seconds);
    manager.SetHandler([](const quarlin::HttpFlowsManager::Http& http) {
      auto json = quarlin::to_access_log_json(http, -1);
      if (json.index() == 0) return std::get<0>(json);
      sink += std::get<1>(json).size();
      return quarlin::Error();
    });
  }

  void Worker(const quarlin::net::RawPacket& frame) {
    quarlin::RawPacket copy(frame);
    quarlin::Packet p(&copy, quarlin::net::UnknownProtocol);
    (void)manager.OnPacket(&p, 0);
  }

  // The capture thread's handling of one frame, then the worker's.
  void Capture(std::vector<uint8_t>& bytes) {
    fakeNow += 1'000'000;
    timeval tv{static_cast<time_t>(fakeNow / 1'000'000'000), 0};
    quarlin::net::RawPacket frame(bytes.data(), static_cast<int>(bytes.size()), tv, false);
    quarlin::Packet p(&frame, quarlin::net::TCP);
    if (p.IsIpFragment()) {
      quarlin::net::IPReassembly::ReassemblyStatus status;
      quarlin::net::Packet* whole =
          ipReassembly.processPacket(&p, status, quarlin::net::TCP, quarlin::net::OsiModelLayerUnknown);
      if (status != quarlin::net::IPReassembly::REASSEMBLED || whole == nullptr) return;
      while (defragRing.size() >= 4) defragRing.pop_front();
      defragRing.emplace_back(whole);
      quarlin::net::RawPacket* wholeRaw = whole->getRawPacket();
      quarlin::Packet q(wholeRaw, quarlin::net::TCP);
      if (q.isPacketOfType(quarlin::net::TCP)) Worker(*wholeRaw);
      return;
    }
    if (p.isPacketOfType(quarlin::net::TCP)) Worker(frame);
    (void)manager.Cleanup();
  }
};

}  // namespace quarlin::fuzz
