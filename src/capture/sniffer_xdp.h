// quarlin::SnifferXDP: the AF_XDP capture source.
//
// Start opens one AF_XDP socket (net::XdpDevice) on receive queue 0 of Iface,
// which has libxdp load and attach quarlin's kernel program xsk_def_prog
// there, finds that program's maps (only those of the program attached on
// Iface) and writes the management and filter networks into them.
// receive_all then hands every received batch of every started sniffer to
// its PacketHandler, one loop polling all their sockets, until each is
// stopped. Run is Start and receive_all for one sniffer.
//
//   quarlin::SnifferXDP a("eth0"), b("eth1");
//   a.PacketHandler = b.PacketHandler = [](net::RawPacket* p, size_t n) { ...; return quarlin::Error(); };
//   std::vector<quarlin::Error> results = {a.Start(), b.Start()};  // check Device.isOpened()
//   quarlin::receive_all({&a, &b}, results);   // main thread, until a.Stop() and b.Stop()
//   auto total = a.GetMetric(XSK_METRIC_TOTAL); // also after the loop returned
//
// Before opening, Start sets LIBXDP_SKIP_DISPATCHER=1 (unless set) and points
// LIBXDP_OBJECT_PATH at quarlin's own kernel program objects, whatever the
// variable held.
//
// Thread rules: Start, Run, receive_all, GetMetric and Device on one thread
// (GetMetric and the device statistics after the loop returned); Stop from
// any thread, also from a signal handler.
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
  // Closes the device (when open) and the map descriptors Start kept.
  ~SnifferXDP() override;

  // Opens the device and writes the network lists. An error with the device
  // closed: "failed to open interface <Iface>" (nothing attached). An error
  // with the device open: the maps or lists could not be set up; the device
  // stays open until Close or the destructor.
  [[nodiscard]] Error Start();
  // Start, then receive until Stop. A device that cannot be opened gives
  // "failed to open interface <Iface>".
  [[nodiscard]] Error Run() override;
  // Sets StopRequested and wakes a receive loop in progress.
  void Stop() override;
  // Closes the device, which detaches the kernel program. Idempotent.
  void Close() { Device.close(); }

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
  int MetricsFd = -1;          // the `metrics` map once Start found it
  int WakeFd = -1;             // eventfd that Stop writes, polled by receive_all
  // Set by receive_all while it serves several sniffers: the device's
  // receive call returns after each batch, so that a busy interface cannot
  // keep the loop from the others.
  bool YieldAfterBatch = false;

 private:
  // Finds the maps of the program attached on Iface.
  Error FindMaps();

  int ManagedFd = -1;
  int FilterFd = -1;
  int ConfigFd = -1;
};

// The capture loop of several started sniffers at once, on the calling
// thread. results[i] belongs to sniffers[i]: a sniffer whose result is not
// empty, or whose device is not open, is left out. Polls the open sockets
// (waits of at most 1000 ms) and hands each ready socket's batches to its
// sniffer's handler, one batch per socket and turn. With one sniffer left
// the device's receive call runs as in Run: it takes batch after batch
// without a system call and waits (at most 1000 ms, counted as a poll
// timeout when no frame came) only when its ring is empty. A sniffer whose StopRequested is set has its device
// closed and leaves the loop; one whose receive fails gets
// "DeviceXDP::receivePackets failed." (device left open) and leaves the loop;
// the others go on. Returns when no sniffer is left.
void receive_all(const std::vector<SnifferXDP*>& sniffers, std::vector<Error>& results);

// The networks' texts ("10.0.0.0/8") separated by ", "; nothing for an empty list.
std::ostream& operator<<(std::ostream& out, const std::vector<net::IPNetwork>& networks);

}  // namespace quarlin
