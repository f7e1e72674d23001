// Test helpers: network namespaces with a single-queue veth pair between
// them, threads that run inside a namespace, raw frame senders and an ICMP
// echo. Everything lives in namespaces the helper creates and deletes; no
// address is configured anywhere else.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace quarlin::testing {

// Runs a shell command; returns its exit status (-1 when it could not run).
int sh(const std::string& command);

// Two namespaces nsA and nsB joined by veth ifA <-> ifB (one RX and one TX
// queue each, links up, lo up). Addresses: addrA/prefix on ifA and
// addrB/prefix on ifB, plus any extra pairs given. Deleted (with the veth) on
// destruction. Names are unique per process and construction.
class VethPair {
 public:
  struct Address {
    std::string a;  // on ifA, e.g. "10.91.0.1/24"
    std::string b;  // on ifB
  };
  // `ifNameA`: a name for ifA instead of the generated one (at most 15 characters).
  explicit VethPair(const std::vector<Address>& addresses, const std::string& ifNameA = "");
  ~VethPair();
  VethPair(const VethPair&) = delete;
  VethPair& operator=(const VethPair&) = delete;

  bool ok() const { return error.empty(); }

  std::string nsA, nsB, ifA, ifB;
  std::string error;  // why creation failed
};

// Starts a thread that enters network namespace `ns` and runs `fn`.
std::thread start_in(const std::string& ns, std::function<void()> fn);
// Runs `fn` in namespace `ns` on a helper thread and waits for it.
void run_in(const std::string& ns, const std::function<void()>& fn);

// Ethernet (broadcast destination) + IPv4 + UDP frame of `size` bytes
// (at least 42) from src to dst.
std::vector<uint8_t> udp_frame(const std::string& src, const std::string& dst, size_t size,
                              uint16_t srcPort = 40000, uint16_t dstPort = 9);

// Sends each frame once through an AF_PACKET socket on `ifname`; call inside
// the namespace. Returns the number sent.
size_t send_frames(const std::string& ifname, const std::vector<std::vector<uint8_t>>& frames);

// ICMP echo to `dst` from inside the current namespace; true when a reply
// comes within timeoutMs.
bool ping(const std::string& dst, int timeoutMs);

// Id of the XDP program attached on `ifname` (current namespace), 0 for none.
uint32_t attached_xdp_program(const std::string& ifname);

// Waits (inside the current namespace) until `ifname` carries an XDP program.
bool wait_for_xdp_program(const std::string& ifname, int timeoutMs);

}  // namespace quarlin::testing
