/*
 * Prepares a network interface for capture through ioctl requests and returns closures that undo
 * each change. Every ioctl goes through one replaceable process-wide hook. promisc and combined
 * each read the current setting on a short-lived datagram socket, change it and capture the old
 * value in the returned action, which opens its own socket when run. The shutdown wrappers add the
 * debug line and, for the channel count, the rule on when to revert.
 */
#include "capture/interface.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/defer.h"
#include "core/log.h"

namespace quarlin {
namespace internal {

int default_interface_ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }

InterfaceIoctl& interface_ioctl_hook() {
  // Initialised once on first use; assigning through the returned reference changes the hook for
  // every later call.
  static InterfaceIoctl hook = default_interface_ioctl;
  return hook;
}

}  // namespace internal

namespace {

// The hook is looked up per call, so a revert action built earlier uses whatever hook is current
// when it runs.
int hooked_ioctl(int fd, unsigned long request, void* arg) { return internal::interface_ioctl_hook()(fd, request, arg); }

// Zero-filled, with at most the first 15 characters of the name.
ifreq interface_request(const std::string& iface) {
  ifreq ifr;
  std::memset(&ifr, 0, sizeof(ifr));
  // The memset leaves the last byte zero, so even a cut name stays terminated.
  std::strncpy(ifr.ifr_name, iface.c_str(), IFNAMSIZ - 1);
  return ifr;
}

int open_socket() { return ::socket(AF_INET, SOCK_DGRAM, 0); }

// ETHTOOL_SCHANNELS with only combined_count set.
void set_combined(int fd, const std::string& iface, unsigned int count, int* result, int* err) {
  // The ioctl result and errno come back through out-parameters; errno is read straight after the
  // ioctl, before any other call can change it.
  ethtool_channels channels;
  std::memset(&channels, 0, sizeof(channels));
  channels.cmd = ETHTOOL_SCHANNELS;
  channels.combined_count = count;
  ifreq ifr = interface_request(iface);
  ifr.ifr_data = reinterpret_cast<char*>(&channels);
  *result = hooked_ioctl(fd, SIOCETHTOOL, &ifr);
  *err = errno;
}

}  // namespace

Error check_interface_name(const std::string& iface) {
  // Length is tested before the lookup, so an over-long name is reported as too long and never
  // looked up.
  if (iface.size() > kMaxInterfaceNameLength) {
    return make_error("Interface name too long (at most ", kMaxInterfaceNameLength, " characters): ", iface);
  }
  if (iface.empty() || ::if_nametoindex(iface.c_str()) == 0) return make_error("No such interface: ", iface);
  return Error();
}

std::variant<Error, std::function<void()>> promisc(std::string iface) {
  int fd = open_socket();
  if (fd < 0) return make_error("open socket for interface '", iface, "': ", std::strerror(errno));
  Defer closeSocket([fd] { ::close(fd); });

  ifreq ifr = interface_request(iface);
  if (hooked_ioctl(fd, SIOCGIFFLAGS, &ifr) < 0) return make_error("get interface flags: ", std::strerror(errno));
  // The whole flags word is kept, not only the promiscuous bit.
  const short savedFlags = ifr.ifr_flags;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_PROMISC);
  if (hooked_ioctl(fd, SIOCSIFFLAGS, &ifr) < 0) {
    return make_error("set interface to promiscuous mode: ", std::strerror(errno));
  }

  return std::function<void()>([iface, savedFlags] {
    int s = open_socket();
    if (s < 0) return;
    Defer closeRevertSocket([s] { ::close(s); });
    ifreq req = interface_request(iface);
    req.ifr_flags = savedFlags;
    (void)hooked_ioctl(s, SIOCSIFFLAGS, &req);
  });
}

std::variant<Error, std::function<int()>> combined(const std::string& iface, unsigned long requested,
                                                   int* previousCount) {
  int fd = open_socket();
  if (fd < 0) return make_error("open socket for interface '", iface, "': ", std::strerror(errno));
  Defer closeSocket([fd] { ::close(fd); });

  ethtool_channels channels;
  std::memset(&channels, 0, sizeof(channels));
  channels.cmd = ETHTOOL_GCHANNELS;
  ifreq ifr = interface_request(iface);
  ifr.ifr_data = reinterpret_cast<char*>(&channels);
  if (hooked_ioctl(fd, SIOCETHTOOL, &ifr) < 0) {
    // A driver without channel support is not an error: nothing to change.
    const int err = errno;
    log_at(Log::Level::Debug, "ioctl get ETHTOOL_GCHANNELS", std::strerror(err));
    // Zeroing makes current and max_combined 0, so an unsupported driver takes the no-change path
    // below.
    std::memset(&channels, 0, sizeof(channels));
  }

  const unsigned int current = channels.combined_count;
  if (previousCount) *previousCount = static_cast<int>(current);

  // E.g. current 4 and requested 4 give an action returning 4; current 0 gives one returning 0;
  // neither touches the device.
  if (current == 0 || current == requested) {
    const int count = static_cast<int>(current);
    return std::function<int()>([count] { return count; });
  }
  // E.g. maximum 8, requested 16: an error with nothing changed, though *previousCount is already
  // written.
  if (channels.max_combined < requested) {
    return make_error("requested combined count exceeds maximum", "requested: ", requested,
                      "maximum: ", channels.max_combined);
  }

  int result = 0, err = 0;
  set_combined(fd, iface, static_cast<unsigned int>(requested), &result, &err);
  if (result < 0) return make_error("ioctl set ETHTOOL_SCHANNELS", std::strerror(err));

  // Returns `current` whether or not the ioctl succeeds; only a socket failure gives -1.
  return std::function<int()>([iface, current]() -> int {
    int s = open_socket();
    if (s < 0) return -1;
    Defer closeRevertSocket([s] { ::close(s); });
    int r = 0, e = 0;
    set_combined(s, iface, current, &r, &e);
    return static_cast<int>(current);
  });
}

std::function<void()> promisc_shutdown_action(std::function<void()> revert, std::string iface) {
  return [revert = std::move(revert), iface = std::move(iface)] {
    if (revert) revert();
    log_at(Log::Level::Debug, "Leaved promiscuous mode. Iface: ", iface);
  };
}

std::function<void()> combined_shutdown_action(std::function<int()> revert, std::string iface,
                                               int previousCount) {
  return [revert = std::move(revert), iface = std::move(iface), previousCount] {
    // 0 (count unknown) and 1 skip the revert action entirely.
    if (previousCount < 2) return;
    const int count = revert ? revert() : -1;
    log_at(Log::Level::Debug, "Revert combined.Iface: ", iface, "Combined: ", count);
  };
}

}  // namespace quarlin
