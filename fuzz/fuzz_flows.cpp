// A sequence of frames through the capture path and one worker: each frame
// is parsed up to TCP with ERSPAN removal, IP fragments go through the IP
// reassembly, TCP packets are copied and parsed in full as a worker does,
// and fed to one HttpFlowsManager whose handler builds the JSON record.
// The manager's clock is the fuzzer's: a clock record steps it and runs the
// idle clean-up.
//
// Input: records of a two-byte big-endian length and that many frame bytes;
// the length 0xFFFF is a clock record instead (31 s pass, then Cleanup).
// The manager's destruction at the end makes its last deliveries.
#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "capture/packet.h"
#include "export/access_log.h"
#include "fuzz_common.h"
#include "http/http_flows_manager.h"
#include "http/http_flows_manager_impl.h"
#include "net/ip_reassembly.h"
#include "net/raw_packet.h"

namespace {

int64_t fakeNow = 0;
int64_t FakeClock() { return fakeNow; }
int64_t FakeSeconds() { return fakeNow / 1'000'000'000; }
size_t sink = 0;

void Worker(quarlin::HttpFlowsManager& manager, const quarlin::net::RawPacket& frame) {
  quarlin::RawPacket copy(frame);
  quarlin::Packet p(&copy, quarlin::net::UnknownProtocol);
  (void)manager.OnPacket(&p, 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quarlin::fuzz::fuzz_init_http();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 18) return 0;
  fakeNow = 1'700'000'000'000'000'000;
  quarlin::HttpFlowsManager manager;
  manager.Impl()->clock = &FakeClock;
  manager.Impl()->lastCleanup = fakeNow;
  // The closed-connection delay too, so that a run does not depend on how
  // fast it goes.
  manager.Impl()->reassembly.setClock(&FakeSeconds);
  manager.SetHandler([](const quarlin::HttpFlowsManager::Http& http) {
    auto json = quarlin::to_access_log_json(http, -1);
    if (json.index() == 0) return std::get<0>(json);
    sink += std::get<1>(json).size();
    return quarlin::Error();
  });
  // A small store, so that eviction runs too.
  quarlin::net::IPReassembly ipReassembly(nullptr, nullptr, 8);
  std::deque<std::unique_ptr<quarlin::net::Packet>> defragRing;

  quarlin::fuzz::Reader in(data, size);
  while (in.Left() > 0) {
    const uint16_t length = in.U16();
    if (length == 0xFFFF) {
      fakeNow += 31'000'000'000;
      (void)manager.Cleanup();
      continue;
    }
    std::vector<uint8_t> bytes = in.Take(length);
    fakeNow += 1'000'000;
    timeval tv{static_cast<time_t>(fakeNow / 1'000'000'000), 0};
    quarlin::net::RawPacket frame(bytes.data(), static_cast<int>(bytes.size()), tv, false);
    quarlin::Packet p(&frame, quarlin::net::TCP);
    if (p.IsIpFragment()) {
      quarlin::net::IPReassembly::ReassemblyStatus status;
      quarlin::net::Packet* whole =
          ipReassembly.processPacket(&p, status, quarlin::net::TCP, quarlin::net::OsiModelLayerUnknown);
      if (status != quarlin::net::IPReassembly::REASSEMBLED || whole == nullptr) continue;
      while (defragRing.size() >= 4) defragRing.pop_front();
      defragRing.emplace_back(whole);
      quarlin::net::RawPacket* wholeRaw = whole->getRawPacket();
      quarlin::Packet q(wholeRaw, quarlin::net::TCP);
      if (q.isPacketOfType(quarlin::net::TCP)) Worker(manager, *wholeRaw);
      continue;
    }
    if (p.isPacketOfType(quarlin::net::TCP)) Worker(manager, frame);
    (void)manager.Cleanup();
  }
  return 0;
}
