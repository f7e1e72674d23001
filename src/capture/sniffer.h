// quarlin::Sniffer: the abstract capture source.
//
// A sniffer delivers the frames of one network interface, in batches, to its
// PacketHandler until it is stopped. main builds the sniffers and fills the
// network lists, the worker pool installs PacketHandler, main captures on
// the main thread (Run, or one loop over several sniffers) and the stop
// signal callback calls Stop.
//
// Thread rules: Run and PacketHandler run on the thread that calls Run.
// Stop may be called from any thread, any number of times, also before Run.
// PacketHandler, ManagedNetworks and FilterNetworks are set before Run and not
// changed while it runs.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

#include "core/error.h"
#include "net/ip_network.h"
#include "net/raw_packet.h"

namespace quarlin {

class Sniffer {
 public:
  // Called once per received batch. The packets point into the capture
  // device's memory and are valid only until the call returns: whatever the
  // handler keeps it must copy. A non-empty returned error is logged and the
  // capture goes on.
  using PacketHandlerType = std::function<Error(net::RawPacket* packets, size_t count)>;

  Sniffer() = default;
  virtual ~Sniffer() = default;
  Sniffer(const Sniffer&) = delete;
  Sniffer& operator=(const Sniffer&) = delete;

  // Captures until stopped: an empty error, or the error that ended the capture.
  [[nodiscard]] virtual Error Run() = 0;
  // Asks Run to end; sets StopRequested (never cleared).
  virtual void Stop() { StopRequested.store(true); }

  PacketHandlerType PacketHandler;
  std::atomic<bool> StopRequested{false};
  std::vector<net::IPNetwork> ManagedNetworks;  // frames from or to these go to the OS
  std::vector<net::IPNetwork> FilterNetworks;   // when not empty: only frames from or to these are captured
};

}  // namespace quarlin
