#include "capture/sniffer_xdp.h"

#include <arpa/inet.h>
#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <linux/if_link.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "bpf/xsk_def_common.h"
#include "capture/xdp_objects.h"
#include "core/log.h"

namespace quarlin {
namespace {

using DeviceConfiguration = net::XdpDevice::XdpDeviceConfiguration;

constexpr uint32_t kMapInfoBytes = 88;  // the bpf_map_info fields up to map_extra
static_assert(sizeof(bpf_map_info) >= kMapInfoBytes, "bpf_map_info too small");
constexpr int kReceiveWaitMs = 1000;

// Ids of the maps of the XDP program attached on `iface` in `attachMode`;
// empty when there is none or it cannot be read (an error line says why).
std::vector<uint32_t> attached_program_map_ids(const std::string& iface, int attachMode) {
  std::vector<uint32_t> ids;
  const unsigned int ifindex = if_nametoindex(iface.c_str());
  if (ifindex == 0) {
    log_at(Log::Level::Error, "if_nametoindex ", iface, ": ", std::strerror(errno));
    return ids;
  }
  LIBBPF_OPTS(bpf_xdp_query_opts, query);
  int err = bpf_xdp_query(static_cast<int>(ifindex), 0, &query);
  if (err != 0) {
    log_at(Log::Level::Error, "bpf_xdp_query: ", err);
    return ids;
  }
  uint32_t progId = query.prog_id;
  if (attachMode == DeviceConfiguration::SkbMode && query.skb_prog_id) progId = query.skb_prog_id;
  if (attachMode == DeviceConfiguration::DriverMode && query.drv_prog_id) progId = query.drv_prog_id;
  if (progId == 0) return ids;
  log_at(Log::Level::Debug, "XDP program on ", iface, ": id ", progId);

  const int progFd = bpf_prog_get_fd_by_id(progId);
  if (progFd < 0) {
    log_at(Log::Level::Error, "bpf_prog_get_fd_by_id: ", progFd);
    return ids;
  }
  bpf_prog_info info;
  std::memset(&info, 0, sizeof(info));
  uint32_t len = sizeof(info);
  err = bpf_obj_get_info_by_fd(progFd, &info, &len);
  if (err == 0 && info.nr_map_ids > 0) {
    ids.resize(info.nr_map_ids);
    const uint32_t count = info.nr_map_ids;
    std::memset(&info, 0, sizeof(info));
    info.nr_map_ids = count;
    info.map_ids = reinterpret_cast<uint64_t>(ids.data());
    len = sizeof(info);
    err = bpf_obj_get_info_by_fd(progFd, &info, &len);
    ids.resize(err == 0 ? std::min(count, info.nr_map_ids) : 0);
  }
  if (err != 0) log_at(Log::Level::Error, "bpf_obj_get_info_by_fd: ", err);
  ::close(progFd);
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace

SnifferXDP::SnifferXDP(const std::string& iface)
    : Iface(iface),
      Device(iface),
      DeviceConfig(DeviceConfiguration::AutoMode, 32768, static_cast<uint32_t>(getpagesize()), 32768, 0,
                   32768, 0, 1024),
      AttachMode(DeviceConfiguration::DriverMode),
      // Without it a stop still takes effect at the end of the current wait.
      WakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

SnifferXDP::~SnifferXDP() {
  Device.close();
  for (int fd : {MetricsFd, ManagedFd, FilterFd, ConfigFd, WakeFd}) {
    if (fd >= 0) ::close(fd);
  }
}

void SnifferXDP::Stop() {
  StopRequested.store(true);
  Device.stopReceivePackets();
  if (WakeFd >= 0) {
    const uint64_t one = 1;
    (void)!::write(WakeFd, &one, sizeof(one));
  }
}

Error SnifferXDP::FindMaps() {
  // Maps of an earlier Run belong to a program that is gone.
  for (int* fd : {&MetricsFd, &ManagedFd, &FilterFd, &ConfigFd}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  const std::vector<uint32_t> ours = attached_program_map_ids(Iface, AttachMode);
  uint32_t id = 0;
  while (ManagedFd < 0 || FilterFd < 0 || ConfigFd < 0) {
    const int err = bpf_map_get_next_id(id, &id);
    if (err != 0) {
      log_at(Log::Level::Error, "bpf_map_get_next_id: ", err);
      return make_error("Config, managed or filter map not found.");
    }
    // Every copy of the program has maps of these names; only the copy on
    // this interface is ours.
    if (!std::binary_search(ours.begin(), ours.end(), id)) continue;
    log_at(Log::Level::Debug, "testing ", id);
    const int fd = bpf_map_get_fd_by_id(id);
    if (fd < 0) {
      log_at(Log::Level::Error, "bpf_map_get_fd_by_id: ", fd);
      continue;
    }
    bpf_map_info info;
    std::memset(&info, 0, sizeof(info));
    uint32_t len = kMapInfoBytes;
    const int infoErr = bpf_obj_get_info_by_fd(fd, &info, &len);
    if (infoErr != 0) {
      log_at(Log::Level::Error, "bpf_obj_get_info_by_fd: ", infoErr);
      ::close(fd);
      continue;
    }
    const std::string name(info.name, strnlen(info.name, sizeof(info.name)));
    if (name == XSK_MAP_MANAGED_NETWORK && ManagedFd < 0) {
      ManagedFd = fd;
      log_at(Log::Level::Debug, "found map 'managed_network': ", fd);
    } else if (name == XSK_MAP_FILTER_NETWORK && FilterFd < 0) {
      FilterFd = fd;
      log_at(Log::Level::Debug, "found map 'filter_network': ", fd);
    } else if (name == XSK_MAP_CONFIG && ConfigFd < 0) {
      ConfigFd = fd;
      log_at(Log::Level::Debug, "found map 'config': ", fd);
    } else if (name == XSK_MAP_METRICS && MetricsFd < 0) {
      MetricsFd = fd;
      log_at(Log::Level::Debug, "found map 'metrics': ", fd);
    } else {
      log_at(Log::Level::Debug, "skipping map ", name);
      ::close(fd);
    }
  }
  return Error();
}

Error SnifferXDP::Start() {
  if (!UseDispatcher && ::setenv("LIBXDP_SKIP_DISPATCHER", "1", 0) != 0) {
    log_at(Log::Level::Error, "setenv LIBXDP_SKIP_DISPATCHER: ", std::strerror(errno));
  }
  Error objects = provide_xdp_objects();
  if (!objects.Empty()) log_at(Log::Level::Error, "kernel program objects: ", objects.Text());

  // Current kernels charge BPF memory to the memory cgroup and a root
  // process holds CAP_IPC_LOCK for the UMEM, so a limit that cannot be raised
  // is no reason to stop; a device that then cannot open still fails below.
  rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
  if (::setrlimit(RLIMIT_MEMLOCK, &unlimited) != 0) {
    log_at(Log::Level::Error, "setrlimit(RLIMIT_MEMLOCK): ", std::strerror(errno));
  }

  DeviceConfig.attachMode = static_cast<DeviceConfiguration::AttachMode>(AttachMode);
  if (!Device.open(DeviceConfig)) return make_error("failed to open interface ", Iface);

  Error e = FindMaps();
  if (!e.Empty()) return e;

  e = InsertNetworks(ManagedFd, ManagedNetworks);
  if (!e.Empty()) return make_error("Insert to managed LPFS: ", e.Text());
  if (!ManagedNetworks.empty()) {
    log_at(Log::Level::Info, "Traffic from these networks will be passed to OS: ", ManagedNetworks);
  }

  e = InsertNetworks(FilterFd, FilterNetworks);
  if (!e.Empty()) return make_error("Insert to filter LPFS: ", e.Text());
  if (!FilterNetworks.empty()) {
    const uint32_t key = XSK_CFG_KEY_HAS_FILTER;
    const uint32_t value = 1;
    const int err = bpf_map_update_elem(ConfigFd, &key, &value, BPF_ANY);
    if (err != 0) return make_error("Failed to set HAS_FILTER config flag: ", err);
    log_at(Log::Level::Info, "Only traffic from from these networks will be passed to quarlin: ",
           FilterNetworks);
  }
  return Error();
}

Error SnifferXDP::Run() {
  std::vector<Error> results{Start()};
  if (!Device.isOpened()) log_at(Log::Level::Error, results.front().Text());
  receive_all({this}, results);
  return results.front();
}

void receive_all(const std::vector<SnifferXDP*>& sniffers, std::vector<Error>& results) {
  std::vector<SnifferXDP*> active;
  for (size_t i = 0; i < sniffers.size() && i < results.size(); i++) {
    if (results[i].Empty() && sniffers[i]->Device.isOpened()) active.push_back(sniffers[i]);
  }
  auto resultOf = [&](const SnifferXDP* s) -> Error& {
    return results[static_cast<size_t>(std::find(sniffers.begin(), sniffers.end(), s) - sniffers.begin())];
  };
  std::vector<pollfd> fds;
  while (!active.empty()) {
    // A stop also set before the loop began: the device closes without receiving.
    for (auto it = active.begin(); it != active.end();) {
      if ((*it)->StopRequested.load()) {
        (*it)->Close();
        it = active.erase(it);
      } else {
        ++it;
      }
    }
    if (active.empty()) break;

    if (active.size() == 1) {
      // One socket: the device's own loop takes frames while there are
      // any and waits only on an empty ring, so a busy capture makes no
      // system call per batch. A stop wakes that wait.
      SnifferXDP* s = active.front();
      s->YieldAfterBatch = false;
      if (!s->Device.receivePackets(&SnifferXDP::OnPacketsArrive, s, kReceiveWaitMs)) {
        resultOf(s) = make_error("DeviceXDP::receivePackets failed.");
        active.clear();
      }
      continue;
    }

    for (SnifferXDP* s : active) s->YieldAfterBatch = true;
    fds.clear();
    for (SnifferXDP* s : active) {
      fds.push_back({s->Device.getSocketFd(), POLLIN, 0});
      fds.push_back({s->WakeFd, POLLIN, 0});  // a negative fd is skipped by poll
    }
    const int ready = ::poll(fds.data(), fds.size(), kReceiveWaitMs);
    if (ready <= 0) continue;  // a wait without frames, or a signal

    std::vector<SnifferXDP*> failed;
    for (size_t k = 0; k < active.size(); k++) {
      SnifferXDP* s = active[k];
      if (fds[2 * k + 1].revents & POLLIN) {
        uint64_t count = 0;
        (void)!::read(s->WakeFd, &count, sizeof(count));
      }
      if (fds[2 * k].revents == 0 || s->StopRequested.load()) continue;
      // The socket is ready: take one batch without waiting, then poll every
      // socket again, so no interface waits behind another.
      if (!s->Device.receivePackets(&SnifferXDP::OnPacketsArrive, s, 0)) {
        resultOf(s) = make_error("DeviceXDP::receivePackets failed.");
        failed.push_back(s);
      }
    }
    for (SnifferXDP* s : failed) active.erase(std::find(active.begin(), active.end(), s));
  }
}

Error SnifferXDP::InsertNetworks(int mapFd, const std::vector<net::IPNetwork>& networks) {
  for (const net::IPNetwork& network : networks) {
    if (!network.isIPv4Network()) continue;  // the trie holds IPv4 keys only
    const net::IPv4Network& v4 = network.getIPv4Network();
    const uint32_t prefix = v4.getPrefixLen() > 32 ? 32 : v4.getPrefixLen();
    const uint32_t mask = prefix == 0 ? 0 : htonl(~uint32_t{0} << (32 - prefix));
    lpm_key key{prefix, v4.getNetworkPrefix().toInt() & mask};
    const uint8_t value = 1;
    const int err = bpf_map_update_elem(mapFd, &key, &value, BPF_ANY);
    if (err < 0) return make_error("bpf_map_update_elem failed: ", err);
  }
  return Error();
}

void SnifferXDP::OnPacketsArrive(net::RawPacket packets[], uint32_t count, net::XdpDevice* device, void* cookie) {
  auto* self = static_cast<SnifferXDP*>(cookie);
  if (self->StopRequested.load()) {
    device->stopReceivePackets();
    return;
  }
  if (self->PacketHandler) {
    Error e = self->PacketHandler(packets, count);
    if (!e.Empty()) log_at(Log::Level::Error, "PacketHandler: ", e.Text());
  }
  if (self->YieldAfterBatch) device->yieldReceivePackets();
}

std::variant<Error, uint64_t> SnifferXDP::GetMetric(uint32_t key) {
  if (key >= XSK_METRIC_COUNT) return make_error("No such key.", " Key: ", key);
  if (MetricsFd == -1) return make_error("Map 'metrics' not found.");
  uint64_t value = 0;
  if (bpf_map_lookup_elem(MetricsFd, &key, &value) != 0) return make_error("No such metric.", " Key: ", key);
  return value;
}

std::ostream& operator<<(std::ostream& out, const std::vector<net::IPNetwork>& networks) {
  const char* sep = "";
  for (const net::IPNetwork& n : networks) {
    out << sep << n.toString();
    sep = ", ";
  }
  return out;
}

}  // namespace quarlin
