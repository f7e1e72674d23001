// Interface preparation before capture: promiscuous mode and the combined
// channel count, each with an action that restores what it changed.
//
//   quarlin::promisc(iface)  -> revert action restoring the whole flags word
//   quarlin::combined(iface, requested, &previous) -> revert action restoring
//                                                     the channel count
//
// Both talk to the kernel through ioctl requests on a short-lived AF_INET
// datagram socket that is closed before they return; each revert action opens
// its own. Only the first 15 characters of an interface name reach the kernel.
//
// promisc_shutdown_action and combined_shutdown_action wrap a revert action
// into the action main runs at the end (with its debug line).
//
// Thread rules: main thread only (start-up and shutdown); the ioctl seam
// below is process-wide and not synchronised.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <variant>

#include "core/error.h"

namespace quarlin {

// Longest interface name the kernel takes (IFNAMSIZ less the final 0).
constexpr size_t kMaxInterfaceNameLength = 15;

// Checks, without changing anything, that `iface` names an interface of this
// host: an empty error, or "Interface name too long (at most 15 characters):
// <iface>" or "No such interface: <iface>". A longer name must never reach
// the ioctls below, which would cut it to an existing interface's name.
[[nodiscard]] Error check_interface_name(const std::string& iface);

// Sets IFF_PROMISC on `iface`. The returned action writes back the flags word
// read before the change (so a flag someone else changed meanwhile is undone
// as well); it reports nothing.
std::variant<Error, std::function<void()>> promisc(std::string iface);

// Sets the combined channel count of `iface` to `requested`. When
// `previousCount` is not null it receives the count read from the interface
// (0 when the driver cannot report it), also when the call then fails.
// Nothing is changed when that count is 0 or already `requested`; the action
// returned then only returns the count. Otherwise the action sets the count
// back and returns it (-1 when its socket cannot be opened).
std::variant<Error, std::function<int()>> combined(const std::string& iface, unsigned long requested,
                                                   int* previousCount);

// The shutdown action for promiscuous mode: runs `revert`, then (verbose) logs
// "Leaved promiscuous mode. Iface: <iface>".
std::function<void()> promisc_shutdown_action(std::function<void()> revert, std::string iface);

// The shutdown action for the channel count: does nothing when
// `previousCount` < 2; otherwise runs `revert` and (verbose) logs
// "Revert combined.Iface: <iface>Combined: <value>".
std::function<void()> combined_shutdown_action(std::function<int()> revert, std::string iface,
                                               int previousCount);

namespace internal {

// The ioctl every function above issues. Tests replace it to reach paths that
// real interfaces do not offer; restore it with default_interface_ioctl.
using InterfaceIoctl = std::function<int(int fd, unsigned long request, void* arg)>;
InterfaceIoctl& interface_ioctl_hook();
int default_interface_ioctl(int fd, unsigned long request, void* arg);

}  // namespace internal
}  // namespace quarlin
