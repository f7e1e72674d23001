/*
 * Opens an AF_PACKET socket bound to one interface and sends one frame over and over with
 * sendmmsg, pacing by spinning on the clock when a rate is given. Open must succeed before Send,
 * which returns 0 while no socket is open.
 */
#include "af_packet_sender.h"

#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace quarlin::bench {

AfPacketSender::~AfPacketSender() {
  if (fd >= 0) ::close(fd);
}

std::string AfPacketSender::Open(const std::string& ifname) {
  ifindex = static_cast<int>(if_nametoindex(ifname.c_str()));
  if (ifindex == 0) return "if_nametoindex " + ifname + ": " + std::strerror(errno);
  fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("socket(AF_PACKET): ") + std::strerror(errno);
  int one = 1;
  // Straight to the driver: the qdisc would be the bottleneck, not the receiver.
  (void)::setsockopt(fd, SOL_PACKET, PACKET_QDISC_BYPASS, &one, sizeof(one));
  sockaddr_ll addr{};
  addr.sll_family = AF_PACKET;
  addr.sll_protocol = 0;  // send only
  addr.sll_ifindex = ifindex;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    return std::string("bind(AF_PACKET): ") + std::strerror(errno);
  }
  return "";
}

uint64_t AfPacketSender::Send(const std::vector<uint8_t>& frame, uint64_t count, double framesPerSecond,
                              unsigned batch) {
  if (fd < 0 || batch == 0) return 0;
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  to.sll_ifindex = ifindex;
  to.sll_halen = 6;
  // The destination address is the frame's first six bytes, its Ethernet destination, so the frame
  // needs at least six bytes.
  std::memcpy(to.sll_addr, frame.data(), 6);
  iovec iov{const_cast<uint8_t*>(frame.data()), frame.size()};
  // Every message shares one address and one iovec, so one sendmmsg call sends n copies of the
  // same frame.
  std::vector<mmsghdr> msgs(batch);
  for (mmsghdr& m : msgs) {
    std::memset(&m, 0, sizeof(m));
    m.msg_hdr.msg_name = &to;
    m.msg_hdr.msg_namelen = sizeof(to);
    m.msg_hdr.msg_iov = &iov;
    m.msg_hdr.msg_iovlen = 1;
  }
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  uint64_t sent = 0;
  while (sent < count) {
    if (framesPerSecond > 0) {
      // The deadline comes from frames already sent: 1000 sent at 500 frames/s is due 2 s after
      // start.
      const auto due = start + std::chrono::nanoseconds(static_cast<int64_t>(1e9 * sent / framesPerSecond));
      while (Clock::now() < due) {
      }
    }
    // The last batch shrinks to what is left: with count 100 and batch 64, 64 go and then 36.
    const unsigned n = static_cast<unsigned>(count - sent < batch ? count - sent : batch);
    const int r = ::sendmmsg(fd, msgs.data(), n, 0);
    if (r > 0) {
      sent += static_cast<uint64_t>(r);
    } else if (r < 0 && errno != ENOBUFS && errno != EAGAIN && errno != EINTR) {
      break;
    }
  }
  return sent;
}

}  // namespace quarlin::bench
