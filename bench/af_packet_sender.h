// AfPacketSender: a raw frame blaster for capture benchmarks.
//
// Sends one frame over and over through an AF_PACKET socket with sendmmsg,
// bypassing the queueing discipline, optionally paced to a frame rate. Open
// it on a thread that is inside the sending namespace.
//
// Thread rules: one thread per sender.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarlin::bench {

class AfPacketSender {
 public:
  AfPacketSender() = default;
  ~AfPacketSender();
  AfPacketSender(const AfPacketSender&) = delete;
  AfPacketSender& operator=(const AfPacketSender&) = delete;

  // Binds to `ifname` in the calling thread's namespace; "" on success, else why.
  std::string Open(const std::string& ifname);

  // Sends `count` copies of `frame` in sendmmsg batches of `batch`; with
  // framesPerSecond > 0 no faster than that rate. Returns the frames the
  // kernel accepted; a full device queue (ENOBUFS) is retried, not counted.
  uint64_t Send(const std::vector<uint8_t>& frame, uint64_t count, double framesPerSecond, unsigned batch = 64);

 private:
  int fd = -1;
  int ifindex = 0;
};

}  // namespace quarlin::bench
