/*
 * Builds and removes the network namespaces and veth pair that the capture tests run in by running
 * ip and ethtool commands through sh, and gives those tests raw-socket tools. start_in and run_in
 * run code on a thread that has joined a named namespace. udp_frame builds a broadcast
 * Ethernet/IPv4/UDP frame, send_frames pushes frames out through AF_PACKET, ping sends one ICMP
 * echo and waits for its reply, and the two XDP helpers ask libbpf for the program on an
 * interface. A namespace is entered per thread, so send_frames, ping and the XDP queries act in
 * whatever namespace their calling thread is already in.
 */
#include "netns.h"

#include <arpa/inet.h>
#include <bpf/libbpf.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quarlin::testing {
namespace {

// Shared by every VethPair construction in the process; fetch_add gives each construction its own
// number even when pairs are built on several threads.
std::atomic<int> counter{0};

// Ones' complement checksum over n bytes read as big-endian 16-bit words, with an odd last byte
// taken as the high byte of a word. Carries are folded back until the sum fits 16 bits: 0x1fffe
// becomes 0xfffe + 1 = 0xffff, whose complement is 0. Callers zero the checksum field before
// calling.
uint16_t checksum(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < n; i += 2) sum += (p[i] << 8) | p[i + 1];
  if (n & 1) sum += p[n - 1] << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

}  // namespace

// The command's output and errors are discarded; a shell that could not start, or a command ended
// by a signal, gives -1 instead of a status.
int sh(const std::string& command) {
  int rc = std::system((command + " >/dev/null 2>&1").c_str());
  if (rc == -1 || !WIFEXITED(rc)) return -1;
  return WEXITSTATUS(rc);
}

VethPair::VethPair(const std::vector<Address>& addresses, const std::string& ifNameA) {
  const int n = counter.fetch_add(1);
  // The pid is cut to five digits so the generated interface names stay short: pid 123456 with n 0
  // gives "qx234560a", nine characters, well within the 15 the kernel keeps.
  const int pid = static_cast<int>(getpid()) % 100000;
  char buf[64];
  std::snprintf(buf, sizeof(buf), "quarlin-xdp-%d-%d-a", pid, n);
  nsA = buf;
  std::snprintf(buf, sizeof(buf), "quarlin-xdp-%d-%d-b", pid, n);
  nsB = buf;
  std::snprintf(buf, sizeof(buf), "qx%05d%da", pid, n);
  ifA = ifNameA.empty() ? std::string(buf) : ifNameA;
  std::snprintf(buf, sizeof(buf), "qx%05d%db", pid, n);
  ifB = buf;

  // The steps run in order and each needs the ones before it: the namespaces must exist before the
  // veth is created inside them, and lo and the links come up before any address is added.
  const std::vector<std::string> steps = {
      "ip netns add " + nsA,
      "ip netns add " + nsB,
      "ip link add " + ifA + " netns " + nsA + " numtxqueues 1 numrxqueues 1 type veth peer name " + ifB +
          " netns " + nsB + " numtxqueues 1 numrxqueues 1",
      "ip -n " + nsA + " link set lo up",
      "ip -n " + nsB + " link set lo up",
      "ip -n " + nsA + " link set " + ifA + " up",
      "ip -n " + nsB + " link set " + ifB + " up",
      // Generic XDP drops GSO super-frames; keep the sender's frames wire-sized.
      "ip netns exec " + nsB + " ethtool -K " + ifB + " tso off gso off",
  };
  for (const std::string& step : steps) {
    // The first failing step ends construction and records its command in error, so ok() is false;
    // the destructor still runs both deletes, which fail quietly for namespaces never made.
    if (sh(step) != 0) {
      error = "failed: " + step;
      return;
    }
  }
  // Each Address puts its a string on ifA inside nsA and its b string on ifB inside nsB.
  for (const Address& a : addresses) {
    for (const auto& [ns, iface, addr] : {std::tuple{nsA, ifA, a.a}, std::tuple{nsB, ifB, a.b}}) {
      const std::string step = "ip -n " + ns + " addr add " + addr + " dev " + iface;
      if (sh(step) != 0) {
        error = "failed: " + step;
        return;
      }
    }
  }
}

VethPair::~VethPair() {
  // Deleting a namespace deletes the veth end inside it, and so the pair.
  sh("ip netns del " + nsA);
  sh("ip netns del " + nsB);
}

std::thread start_in(const std::string& ns, std::function<void()> fn) {
  // setns changes only the calling thread's namespace, so the work runs on a fresh thread and the
  // thread that called start_in stays where it was.
  return std::thread([ns, fn = std::move(fn)] {
    int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
      std::fprintf(stderr, "cannot enter namespace %s: %s\n", ns.c_str(), std::strerror(errno));
      std::abort();  // running in the wrong namespace would touch the host
    }
    ::close(fd);
    // The descriptor is no longer needed once setns has succeeded; the thread stays in the
    // namespace for the whole of fn.
    fn();
  });
}

// Blocks until fn has returned on the helper thread.
void run_in(const std::string& ns, const std::function<void()>& fn) { start_in(ns, fn).join(); }

std::vector<uint8_t> udp_frame(const std::string& src, const std::string& dst, size_t size, uint16_t srcPort,
                              uint16_t dstPort) {
  // 42 bytes is the smallest frame holding a 14-byte Ethernet header, a 20-byte IPv4 header and an
  // 8-byte UDP header; smaller sizes are raised to it, and every byte after the headers keeps the
  // fill value.
  if (size < 42) size = 42;
  std::vector<uint8_t> f(size, 0x5a);
  std::memset(f.data(), 0xff, 6);
  const uint8_t srcMac[6] = {0x02, 0x51, 0x00, 0x00, 0x00, 0x02};
  std::memcpy(f.data() + 6, srcMac, 6);
  f[12] = 0x08;
  f[13] = 0x00;
  uint8_t* ip = f.data() + 14;
  // Both lengths follow from size: size 100 gives an IPv4 total length of 86 and a UDP length of
  // 66.
  const uint16_t ipLen = static_cast<uint16_t>(size - 14);
  ip[0] = 0x45;
  ip[1] = 0;
  ip[2] = ipLen >> 8;
  ip[3] = ipLen & 0xff;
  ip[4] = ip[5] = 0;
  ip[6] = 0x40;  // don't fragment
  ip[7] = 0;
  ip[8] = 64;
  ip[9] = 17;
  // The checksum field is zero while the header checksum is computed over the 20 bytes below.
  ip[10] = ip[11] = 0;
  in_addr s{}, d{};
  // An address inet_pton cannot parse leaves the zero-initialised in_addr, so the header carries
  // 0.0.0.0.
  inet_pton(AF_INET, src.c_str(), &s);
  inet_pton(AF_INET, dst.c_str(), &d);
  std::memcpy(ip + 12, &s, 4);
  std::memcpy(ip + 16, &d, 4);
  const uint16_t sum = checksum(ip, 20);
  ip[10] = sum >> 8;
  ip[11] = sum & 0xff;
  uint8_t* udp = ip + 20;
  const uint16_t udpLen = static_cast<uint16_t>(ipLen - 20);
  udp[0] = srcPort >> 8;
  udp[1] = srcPort & 0xff;
  udp[2] = dstPort >> 8;
  udp[3] = dstPort & 0xff;
  udp[4] = udpLen >> 8;
  udp[5] = udpLen & 0xff;
  udp[6] = udp[7] = 0;  // no UDP checksum
  return f;
}

size_t send_frames(const std::string& ifname, const std::vector<std::vector<uint8_t>>& frames) {
  int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_ll addr{};
  addr.sll_family = AF_PACKET;
  // The index is looked up in the calling thread's namespace; frames go to the broadcast
  // link-layer address.
  addr.sll_ifindex = static_cast<int>(if_nametoindex(ifname.c_str()));
  addr.sll_halen = 6;
  std::memset(addr.sll_addr, 0xff, 6);
  size_t sent = 0;
  for (const auto& f : frames) {
    // Only a sendto that wrote the whole frame is counted, so the result can be below
    // frames.size() with no error reported.
    if (::sendto(fd, f.data(), f.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) ==
        static_cast<ssize_t>(f.size())) {
      sent++;
    }
  }
  ::close(fd);
  return sent;
}

bool ping(const std::string& dst, int timeoutMs) {
  // A raw ICMP socket delivers each reply with its IP header in front, which is why replies are
  // parsed from the header length below.
  int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  inet_pton(AF_INET, dst.c_str(), &to.sin_addr);
  uint8_t req[16] = {ICMP_ECHO, 0, 0, 0, 0x51, 0x21, 0, 1, 'q', 'u', 'a', 'r', 'l', 'i', 'n', 0};
  // Computed while bytes 2 and 3, the checksum field, are still zero.
  const uint16_t sum = checksum(req, sizeof(req));
  req[2] = sum >> 8;
  req[3] = sum & 0xff;
  bool answered = false;
  if (::sendto(fd, req, sizeof(req), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == sizeof(req)) {
    // Each poll waits only for the time left, so unmatched packets never stretch the wait past
    // timeoutMs; a timeout of 0 or less returns false without polling.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!answered) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      uint8_t buf[256];
      sockaddr_in from{};
      socklen_t len = sizeof(from);
      ssize_t n = ::recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
      // Fewer than 28 bytes cannot hold a 20-byte IP header plus an 8-byte ICMP header; failed
      // reads return -1 and are skipped too, as are packets from any other address.
      if (n < 28 || from.sin_addr.s_addr != to.sin_addr.s_addr) continue;
      const size_t ihl = (buf[0] & 0x0f) * 4u;
      // A reply matches when its type is echo reply and its identifier bytes equal the ones the
      // request carried; other ICMP traffic on the socket is ignored.
      if (static_cast<size_t>(n) >= ihl + 8 && buf[ihl] == ICMP_ECHOREPLY && buf[ihl + 4] == 0x51 &&
          buf[ihl + 5] == 0x21) {
        answered = true;
      }
    }
  }
  ::close(fd);
  return answered;
}

uint32_t attached_xdp_program(const std::string& ifname) {
  const unsigned int ifindex = if_nametoindex(ifname.c_str());
  // An unknown name and a failed query both give 0, the same as no program attached.
  if (ifindex == 0) return 0;
  // LIBBPF_OPTS zero-initialises the options and sets their size, so prog_id stays 0 when nothing
  // is attached.
  LIBBPF_OPTS(bpf_xdp_query_opts, q);
  if (bpf_xdp_query(static_cast<int>(ifindex), 0, &q) != 0) return 0;
  return q.prog_id;
}

bool wait_for_xdp_program(const std::string& ifname, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Polls every 5 ms and returns true as soon as any program id shows.
  while (std::chrono::steady_clock::now() < deadline) {
    if (attached_xdp_program(ifname) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace quarlin::testing
