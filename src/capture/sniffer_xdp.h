// quarlin::SnifferXDP: the AF_XDP capture source.
//
// Run opens one AF_XDP socket (net::XdpDevice) on receive queue 0 of Iface,
// which has libxdp load and attach the kernel program xsk_def_prog there;
// finds that program's maps (only those of the program attached on Iface),
// writes the management and filter networks into them, and hands every
// received batch to PacketHandler until Stop.
//
//   quarlin::SnifferXDP s("eth0");
//   s.AttachMode = net::XdpDevice::XdpDeviceConfiguration::SkbMode;
//   s.PacketHandler = [](net::RawPacket* p, size_t n) { ...; return quarlin::Error(); };
//   quarlin::Error e = s.Run();          // main thread, until s.Stop()
//   auto total = s.GetMetric(XSK_METRIC_TOTAL);   // also after Run returned
//
// Run ends the process with exit status 1 ("failed to open interface <Iface>"
// logged) when the device cannot be opened. Before opening it sets
// LIBXDP_SKIP_DISPATCHER=1 and, through provide_xdp_objects, LIBXDP_OBJECT_PATH,
// each only when not already set.
//
// Thread rules: Run, GetMetric and Device on one thread (GetMetric and the
// device statistics after Run returned); Stop from any thread.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "capture/sniffer.h"
#include "core/error.h"
#include "net/ip_network.h"
#include "net/raw_packet.h"
#include "net/xdp_device.h"

namespace quarlin {

class SnifferXDP : public Sniffer {
 public:
  explicit SnifferXDP(const std::string& iface);
  // Closes the device (when open) and the map descriptors Run kept.
  ~SnifferXDP() override;

  [[nodiscard]] Error Run() override;
  // Sets StopRequested and ends a receive call in progress.
  void Stop() override;

  // Kernel counter `key` (0..12, see bpf/xsk_def_common.h). Readable after the
  // device is closed: the sniffer keeps its descriptor of the counter map.
  std::variant<Error, uint64_t> GetMetric(uint32_t key);

  // Writes each network as {prefix length, network address} with value 1
  // into the LPM trie `mapFd`. Stops at the first failure ("bpf_map_update_elem
  // failed: <code>"); entries written before it stay. Non-IPv4 networks are
  // skipped.
  static Error InsertNetworks(int mapFd, const std::vector<net::IPNetwork>& networks);

  // The device's batch callback; `cookie` is the SnifferXDP.
  static void OnPacketsArrive(net::RawPacket packets[], uint32_t count, net::XdpDevice* device, void* cookie);

  std::string Iface;
  net::XdpDevice Device;
  net::XdpDevice::XdpDeviceConfiguration DeviceConfig;
  int AttachMode;              // XdpDeviceConfiguration::DriverMode or SkbMode
  bool UseDispatcher = false;  // false: libxdp attaches the program directly
  int MetricsFd = -1;          // the `metrics` map once Run found it

 private:
  // Finds the maps of the program attached on Iface.
  Error FindMaps();

  int managedFd = -1;
  int filterFd = -1;
  int configFd = -1;
};

// The networks' texts ("10.0.0.0/8") separated by ", "; nothing for an empty list.
std::ostream& operator<<(std::ostream& out, const std::vector<net::IPNetwork>& networks);

}  // namespace quarlin
