/*
 * Captures packets through an AF_XDP socket on queue 0 of one interface. open validates the
 * configuration, maps a UMEM area cut into page-sized frames, creates the UMEM and socket and
 * hands free frames to the kernel through the fill ring. receivePackets takes batches from the RX
 * ring, lends their frames to a reused RawPacket array for the callback, then returns the frames
 * to the free list and refills the fill ring. Statistics join the socket's drop counters with
 * rates measured between getStatistics calls.
 */
#include "net/xdp_device.h"

#include <linux/if_link.h>
#include <linux/if_xdp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <bpf/libbpf.h>
#include <xdp/libxdp.h>
#include <xdp/xsk.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "net/logger.h"

namespace quarlin::net {

struct XdpDevice::Rings {
  xsk_ring_prod fill{};
  xsk_ring_cons completion{};
  xsk_ring_cons rx{};
  xsk_ring_prod tx{};
};

namespace {

// Defaults that withDefaults puts in any configuration value left at 0.
constexpr uint32_t kDefaultNumFrames = 4096;
constexpr uint32_t kDefaultFillRingSize = 4096;
constexpr uint32_t kDefaultCompletionRingSize = XSK_RING_CONS__DEFAULT_NUM_DESCS;
constexpr uint32_t kDefaultRxSize = XSK_RING_CONS__DEFAULT_NUM_DESCS;
constexpr uint32_t kDefaultTxSize = XSK_RING_PROD__DEFAULT_NUM_DESCS;
constexpr uint32_t kDefaultBatchSize = 64;

void log_error(const std::string& text) { QUARLIN_NET_LOG_ERROR(LogModuleXdpDevice, text); }

// libbpf and libxdp print to stderr by default; their lines go through the
// packet library's logger instead, warnings as errors, the rest as debug.
void log_library_line(bool warning, const char* format, va_list args) {
  // vsnprintf cuts longer lines to 511 characters; trailing newlines are then stripped from the
  // text.
  char line[512];
  int n = std::vsnprintf(line, sizeof(line), format, args);
  if (n < 0) return;
  size_t len = std::strlen(line);
  while (len > 0 && line[len - 1] == '\n') line[--len] = '\0';
  if (warning) {
    QUARLIN_NET_LOG_ERROR(LogModuleXdpDevice, line);
  } else {
    QUARLIN_NET_LOG_DEBUG(LogModuleXdpDevice, line);
  }
}

int libbpf_print(enum libbpf_print_level level, const char* format, va_list args) {
  log_library_line(level == LIBBPF_WARN, format, args);
  return 0;
}

// libxdp warns when it finds no BPF file system, although without its
// dispatcher (LIBXDP_SKIP_DISPATCHER) nothing needs one: those lines are
// information, every other warning stays an error.
bool is_bpffs_notice(const char* format) {
  return std::strstr(format, "No bpffs found at") != nullptr ||
         std::strstr(format, "without a working bpffs") != nullptr;
}

int libxdp_print(enum libxdp_print_level level, const char* format, va_list args) {
  log_library_line(level == LIBXDP_WARN && !is_bpffs_notice(format), format, args);
  return 0;
}

void route_library_logs() {
  // call_once installs the handlers once per process, however many devices are opened.
  static std::once_flag once;
  std::call_once(once, [] {
    libbpf_set_print(libbpf_print);
    libxdp_set_print(libxdp_print);
  });
}

// E.g. 4096 & 4095 is 0; 0 is rejected explicitly because 0 & (0 - 1) is also 0.
bool is_power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

timespec clock_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts;
}

// Rate of a counter between two snapshots: e.g. 1000 more packets over 0.5 s gives 2000. A clock
// that did not advance or a counter that went down (reset by open) gives 0.
uint64_t per_second(uint64_t now, uint64_t before, const timespec& t1, const timespec& t0) {
  const double seconds = static_cast<double>(t1.tv_sec - t0.tv_sec) +
                         static_cast<double>(t1.tv_nsec - t0.tv_nsec) / 1e9;
  if (seconds <= 0 || now < before) return 0;
  return static_cast<uint64_t>(static_cast<double>(now - before) / seconds);
}

}  // namespace

XdpDevice::XdpDevice(std::string interfaceName) : m_InterfaceName(std::move(interfaceName)) {
  // Without the eventfd a stop still takes effect at the end of the wait.
  m_StopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

XdpDevice::~XdpDevice() {
  close();
  if (m_StopFd >= 0) ::close(m_StopFd);
}

// Fills every field left at 0 with its default; the frame size defaults to the system page size,
// which validateConfig then requires.
XdpDevice::XdpDeviceConfiguration XdpDevice::withDefaults(const XdpDeviceConfiguration& c) {
  XdpDeviceConfiguration out = c;
  if (out.umemNumFrames == 0) out.umemNumFrames = kDefaultNumFrames;
  if (out.umemFrameSize == 0) out.umemFrameSize = static_cast<uint32_t>(getpagesize());
  if (out.fillRingSize == 0) out.fillRingSize = kDefaultFillRingSize;
  if (out.completionRingSize == 0) out.completionRingSize = kDefaultCompletionRingSize;
  if (out.rxSize == 0) out.rxSize = kDefaultRxSize;
  if (out.txSize == 0) out.txSize = kDefaultTxSize;
  if (out.rxTxBatchSize == 0) out.rxTxBatchSize = kDefaultBatchSize;
  return out;
}

// Answers an empty string for a usable configuration, else the first problem found: attach mode,
// frame size, a ring size that is not a power of two or exceeds the frame count, or the batch
// size.
std::string XdpDevice::validateConfig(const XdpDeviceConfiguration& c) {
  const uint32_t page = static_cast<uint32_t>(getpagesize());
  if (c.attachMode != XdpDeviceConfiguration::SkbMode && c.attachMode != XdpDeviceConfiguration::DriverMode &&
      c.attachMode != XdpDeviceConfiguration::AutoMode) {
    return "unknown attach mode " + std::to_string(static_cast<int>(c.attachMode));
  }
  if (c.umemFrameSize != page) {
    return "UMEM frame size " + std::to_string(c.umemFrameSize) + " differs from the page size " +
           std::to_string(page);
  }
  const struct {
    const char* name;
    uint32_t size;
  } rings[] = {{"fill ring", c.fillRingSize},
               {"completion ring", c.completionRingSize},
               {"RX ring", c.rxSize},
               {"TX ring", c.txSize}};
  for (const auto& r : rings) {
    if (!is_power_of_two(r.size)) return std::string(r.name) + " size " + std::to_string(r.size) + " is not a power of 2";
    if (r.size > c.umemNumFrames) {
      return std::string(r.name) + " size " + std::to_string(r.size) + " exceeds the number of UMEM frames " +
             std::to_string(c.umemNumFrames);
    }
  }
  if (c.rxTxBatchSize > c.rxSize || c.rxTxBatchSize > c.txSize) {
    return "batch size " + std::to_string(c.rxTxBatchSize) + " exceeds the RX or TX ring size";
  }
  return "";
}

bool XdpDevice::open() { return open(XdpDeviceConfiguration()); }

bool XdpDevice::open(const XdpDeviceConfiguration& requested) {
  // A second open fails without touching the existing socket and UMEM.
  if (isOpened()) {
    log_error("XDP device " + m_InterfaceName + " is already open");
    return false;
  }
  route_library_logs();
  const XdpDeviceConfiguration config = withDefaults(requested);
  const std::string invalid = validateConfig(config);
  if (!invalid.empty()) {
    log_error("invalid XDP device configuration: " + invalid);
    return false;
  }

  // Total UMEM bytes, e.g. 4096 frames of 4096 bytes give 16 MiB; widening to size_t first keeps
  // the product of two 32-bit values from overflowing.
  const size_t bytes = static_cast<size_t>(config.umemNumFrames) * config.umemFrameSize;
  void* area = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) {
    log_error(std::string("could not allocate UMEM memory: ") + std::strerror(errno));
    return false;
  }

  xsk_umem_config umemConfig{};
  umemConfig.fill_size = config.fillRingSize;
  umemConfig.comp_size = config.completionRingSize;
  umemConfig.frame_size = config.umemFrameSize;
  umemConfig.frame_headroom = 0;
  umemConfig.flags = 0;

  xsk_socket_config socketConfig{};
  socketConfig.rx_size = config.rxSize;
  socketConfig.tx_size = config.txSize;
  socketConfig.libxdp_flags = 0;  // libxdp loads and attaches its default program
  switch (config.attachMode) {
    case XdpDeviceConfiguration::SkbMode: socketConfig.xdp_flags = XDP_FLAGS_SKB_MODE; break;
    case XdpDeviceConfiguration::DriverMode: socketConfig.xdp_flags = XDP_FLAGS_DRV_MODE; break;
    default: socketConfig.xdp_flags = 0; break;
  }
  socketConfig.bind_flags = 0;  // zero-copy where the driver offers it, copy otherwise

  // The kernel releases a closed socket's hold on the queue asynchronously,
  // so a socket created right after another one closed on the same queue
  // may see EBUSY for a few milliseconds: retry that for a bounded time.
  constexpr int kBusyRetries = 100;
  constexpr useconds_t kBusyRetryDelayUs = 10000;
  std::unique_ptr<Rings> rings;
  xsk_umem* umem = nullptr;
  xsk_socket* socket = nullptr;
  // Each attempt builds a fresh UMEM, since a failed socket creation deletes it; with 100 retries
  // 10 ms apart, EBUSY is retried for about one second before open gives up.
  for (int attempt = 0;; attempt++) {
    rings = std::make_unique<Rings>();
    int ret = xsk_umem__create(&umem, area, bytes, &rings->fill, &rings->completion, &umemConfig);
    if (ret != 0) {
      log_error(std::string("xsk_umem__create failed: ") + std::strerror(-ret));
      ::munmap(area, bytes);
      return false;
    }
    ret = xsk_socket__create(&socket, m_InterfaceName.c_str(), 0, umem, &rings->rx, &rings->tx, &socketConfig);
    if (ret == 0) break;
    xsk_umem__delete(umem);
    umem = nullptr;
    if (ret != -EBUSY || attempt >= kBusyRetries) {
      log_error("xsk_socket__create on " + m_InterfaceName + " failed: " + std::strerror(-ret));
      ::munmap(area, bytes);
      return false;
    }
    ::usleep(kBusyRetryDelayUs);
  }

  // The members are set only after every step succeeded, so a failed open leaves the device
  // closed.
  m_Config = std::make_unique<XdpDeviceConfiguration>(config);
  m_Rings = std::move(rings);
  m_Umem = umem;
  m_Socket = socket;
  m_UmemArea = area;
  m_UmemBytes = bytes;

  m_FreeFrames.clear();
  m_FreeFrames.reserve(config.umemNumFrames);
  // Frames are pushed from the highest offset down, so pop_back hands out offset 0 first; e.g. 4
  // frames of 4096 bytes give the list 12288, 8192, 4096, 0.
  for (uint32_t i = config.umemNumFrames; i > 0; i--) {
    m_FreeFrames.push_back(static_cast<uint64_t>(i - 1) * config.umemFrameSize);
  }
  // One RawPacket per descriptor of a batch, reused by every receivePackets call.
  m_Batch.reset(new RawPacket[config.rxTxBatchSize]);
  for (uint32_t i = 0; i < config.rxTxBatchSize; i++) {
    // Lent frames: never freed by the RawPacket.
    m_Batch[i] = RawPacket(nullptr, 0, timespec{}, false);
  }
  // Gives the kernel as many free frames as the fill ring has room for, so reception can start
  // before the first receivePackets call.
  refillFillRing();

  // Counters restart at each open and the previous snapshot equals the new one, so the first rates
  // are measured from the open.
  m_Stats = XdpDeviceStats{};
  m_Stats.timestamp = clock_now();
  m_PrevStats = m_Stats;
  return true;
}

void XdpDevice::readSocketStatistics() {
  xdp_statistics xs{};
  socklen_t len = sizeof(xs);
  // The total drop count adds the kernel's plain drops to the three specific causes; when the call
  // fails the previous values stay.
  if (::getsockopt(xsk_socket__fd(m_Socket), SOL_XDP, XDP_STATISTICS, &xs, &len) == 0) {
    m_Stats.rxDroppedInvalidPackets = xs.rx_invalid_descs;
    m_Stats.rxDroppedRxRingFullPackets = xs.rx_ring_full;
    m_Stats.rxDroppedFillRingPackets = xs.rx_fill_ring_empty_descs;
    m_Stats.rxDroppedTotalPackets =
        xs.rx_dropped + xs.rx_invalid_descs + xs.rx_ring_full + xs.rx_fill_ring_empty_descs;
    m_Stats.txDroppedInvalidPackets = xs.tx_invalid_descs;
  } else {
    log_error(std::string("getsockopt(XDP_STATISTICS) failed: ") + std::strerror(errno));
  }
}

void XdpDevice::close() {
  if (!isOpened()) return;
  // The socket's drop counters die with it; keep their last values, so that
  // frames the kernel dropped after redirecting them still show after a stop.
  readSocketStatistics();
  // The socket is deleted before the UMEM it uses, and the mapped memory is released last.
  xsk_socket__delete(m_Socket);
  m_Socket = nullptr;
  if (m_Umem) xsk_umem__delete(m_Umem);
  m_Umem = nullptr;
  if (m_UmemArea) ::munmap(m_UmemArea, m_UmemBytes);
  m_UmemArea = nullptr;
  m_UmemBytes = 0;
  m_Rings.reset();
  m_Batch.reset();
  m_FreeFrames.clear();
  m_FreeFrames.shrink_to_fit();
}

void XdpDevice::refillFillRing() {
  if (m_FreeFrames.empty()) return;
  // Moves as many frames as both the ring's free slots and the free list allow; e.g. 100 free
  // frames and 40 free slots move 40 frames.
  uint32_t n = xsk_prod_nb_free(&m_Rings->fill, static_cast<uint32_t>(m_FreeFrames.size()));
  if (n > m_FreeFrames.size()) n = static_cast<uint32_t>(m_FreeFrames.size());
  if (n == 0) return;
  uint32_t idx = 0;
  // Reserve is all or nothing; when it fails the frames stay on the free list until the next
  // refill.
  if (xsk_ring_prod__reserve(&m_Rings->fill, n, &idx) != n) return;
  for (uint32_t i = 0; i < n; i++) {
    *xsk_ring_prod__fill_addr(&m_Rings->fill, idx + i) = m_FreeFrames.back();
    m_FreeFrames.pop_back();
  }
  xsk_ring_prod__submit(&m_Rings->fill, n);
}

// The flag alone ends the loop at its next turn or after the current poll; the eventfd write also
// wakes a poll that is already waiting.
void XdpDevice::stopReceivePackets() {
  m_StopPending.store(true, std::memory_order_relaxed);
  if (m_StopFd < 0) return;
  const uint64_t one = 1;
  ssize_t r = ::write(m_StopFd, &one, sizeof(one));
  (void)r;  // a full counter already means "stop"
}

int XdpDevice::getSocketFd() const { return m_Socket != nullptr ? xsk_socket__fd(m_Socket) : -1; }

bool XdpDevice::receivePackets(OnPacketsArrive onPacketsArrive, void* cookie, int timeoutMS) {
  if (!isOpened()) {
    log_error("XDP device " + m_InterfaceName + " is not open");
    return false;
  }
  pollfd fds[2];
  fds[0] = {xsk_socket__fd(m_Socket), POLLIN, 0};
  fds[1] = {m_StopFd, POLLIN, 0};
  const nfds_t nfds = m_StopFd >= 0 ? 2 : 1;
  const uint32_t batchSize = m_Config->rxTxBatchSize;
  const uint32_t frameSize = m_Config->umemFrameSize;

  for (;;) {
    // Frames already waiting are taken without a system call; the loop
    // polls only when the ring is empty (or a stop is pending).
    uint32_t rxIdx = 0;
    uint32_t received = 0;
    // A pending stop skips the peek, so the loop reaches the poll and the stop check below it,
    // which ends the call.
    if (!m_StopPending.load(std::memory_order_relaxed)) {
      received = xsk_ring_cons__peek(&m_Rings->rx, batchSize, &rxIdx);
    }
    if (received == 0) {
      fds[0].revents = fds[1].revents = 0;
      const int ready = ::poll(fds, nfds, timeoutMS);
      if (ready < 0) {
        if (errno == EINTR) return true;
        log_error(std::string("poll on XDP socket failed: ") + std::strerror(errno));
        return false;
      }
      // Clearing the flag and draining the eventfd counter keep the next receivePackets call from
      // stopping at once.
      if (m_StopPending.exchange(false, std::memory_order_relaxed) ||
          (nfds == 2 && (fds[1].revents & POLLIN))) {
        if (nfds == 2) {
          uint64_t count;
          ssize_t r = ::read(m_StopFd, &count, sizeof(count));
          (void)r;
        }
        return true;
      }
      // A timeout is counted and is a normal return; a negative timeoutMS makes poll wait with no
      // limit.
      if (ready == 0) {
        m_Stats.rxPollTimeout++;
        return true;
      }
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
        log_error("XDP socket on " + m_InterfaceName + " reported an error");
        return false;
      }
      received = xsk_ring_cons__peek(&m_Rings->rx, batchSize, &rxIdx);
      // A wake-up with nothing on the RX ring goes back to the peek and the poll.
      if (received == 0) continue;
    }

    const timespec ts = clock_now();
    uint64_t bytes = 0;
    for (uint32_t i = 0; i < received; i++) {
      const xdp_desc* desc = xsk_ring_cons__rx_desc(&m_Rings->rx, rxIdx + i);
      const uint64_t addr = xsk_umem__extract_addr(desc->addr);
      uint32_t len = desc->len;
      // A descriptor the kernel wrote can only lie inside the UMEM; bound it anyway.
      if (addr >= m_UmemBytes) len = 0;
      else if (len > m_UmemBytes - addr) len = static_cast<uint32_t>(m_UmemBytes - addr);
      const uint8_t* data = static_cast<const uint8_t*>(xsk_umem__get_data(m_UmemArea, addr));
      m_Batch[i].initWithRawData(len ? data : nullptr, static_cast<int>(len), ts, LINKTYPE_ETHERNET);
      // The frame's start is recovered by rounding the address down to a frame boundary, e.g. 8200
      // with 4096-byte frames gives 8192. The frame goes back to the kernel only in
      // refillFillRing, after the callback has run.
      m_FreeFrames.push_back(addr - addr % frameSize);
      bytes += len;
    }
    // Releasing the descriptors frees those RX ring slots; the frames they named are still read by
    // the callback.
    xsk_ring_cons__release(&m_Rings->rx, received);
    m_Stats.rxPackets += received;
    m_Stats.rxBytes += bytes;

    // Cleared before each callback, so only a yield asked for during this batch ends the loop
    // after it.
    m_YieldPending = false;
    onPacketsArrive(m_Batch.get(), received, this, cookie);

    refillFillRing();
    // The kernel asks to be woken when it found the fill ring empty; the
    // loop may not poll again soon, so wake it here.
    if (xsk_ring_prod__needs_wakeup(&m_Rings->fill)) {
      (void)::recvfrom(xsk_socket__fd(m_Socket), nullptr, 0, MSG_DONTWAIT, nullptr, nullptr);
    }
    if (m_YieldPending) {
      m_YieldPending = false;
      return true;
    }
  }
}

XdpDevice::XdpDeviceStats XdpDevice::getStatistics() {
  const timespec now = clock_now();
  // Each call also closes the rate window: the rates cover the time since the previous
  // getStatistics call or the open.
  m_Stats.timestamp = now;
  if (isOpened()) {
    readSocketStatistics();
    m_Stats.umemFreeFrames = m_FreeFrames.size();
    // Frames not on the free list count as allocated, i.e. handed to the kernel.
    m_Stats.umemAllocatedFrames = m_Config->umemNumFrames - m_FreeFrames.size();
    m_Stats.fqRingId = m_Rings->fill.cached_prod;
    m_Stats.cqRingId = m_Rings->completion.cached_cons;
    m_Stats.rxRingId = m_Rings->rx.cached_cons;
    m_Stats.txRingId = m_Rings->tx.cached_prod;
  } else {
    m_Stats.umemFreeFrames = 0;
    m_Stats.umemAllocatedFrames = 0;
  }
  m_Stats.rxPacketsPerSec = per_second(m_Stats.rxPackets, m_PrevStats.rxPackets, now, m_PrevStats.timestamp);
  m_Stats.rxBytesPerSec = per_second(m_Stats.rxBytes, m_PrevStats.rxBytes, now, m_PrevStats.timestamp);
  m_Stats.txSentPacketsPerSec =
      per_second(m_Stats.txSentPackets, m_PrevStats.txSentPackets, now, m_PrevStats.timestamp);
  m_Stats.txSentBytesPerSec = per_second(m_Stats.txSentBytes, m_PrevStats.txSentBytes, now, m_PrevStats.timestamp);
  m_Stats.txCompletedPacketsPerSec =
      per_second(m_Stats.txCompletedPackets, m_PrevStats.txCompletedPackets, now, m_PrevStats.timestamp);
  m_PrevStats = m_Stats;
  return m_Stats;
}

}  // namespace quarlin::net
