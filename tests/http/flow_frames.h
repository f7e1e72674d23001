// Crafted TCP conversations for the flow-manager tests: Ethernet / IPv4 /
// TCP frames with consistent sequence numbers in both directions.
//
//   Conversation c;                       // 10.9.0.1:41000 -> 10.9.0.2:80
//   manager.OnPacket(c.Client("GET / HTTP/1.1\r\n\r\n").get(), 0);
//
// Each call returns a parsed quarlin::Packet that owns nothing but keeps
// its frame alive with it (Frame). Thread rules: one thread.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "capture/captured_packet.h"
#include "net/raw_packet.h"

namespace quarlin::testing {

inline constexpr uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kPsh = 0x08, kAck = 0x10;

// One frame and the packet parsed over it (every layer).
struct Frame {
  std::vector<uint8_t> bytes;
  std::unique_ptr<net::RawPacket> raw;
  std::unique_ptr<Packet> packet;
  Packet* get() const { return packet.get(); }
};

inline std::unique_ptr<Frame> make_frame(const char* src, const char* dst, uint16_t sport, uint16_t dport,
                                         uint32_t seq, uint32_t ack, uint8_t flags, std::string_view payload) {
  auto f = std::make_unique<Frame>();
  std::vector<uint8_t>& b = f->bytes;
  b.assign(14 + 20 + 20, 0);
  b[0] = 0x02;
  b[6] = 0x02;
  b[12] = 0x08;  // IPv4
  uint8_t* ip = b.data() + 14;
  ip[0] = 0x45;
  const uint16_t total = htons(static_cast<uint16_t>(40 + payload.size()));
  std::memcpy(ip + 2, &total, 2);
  ip[6] = 0x40;  // don't fragment
  ip[8] = 64;
  ip[9] = 6;  // TCP
  inet_pton(AF_INET, src, ip + 12);
  inet_pton(AF_INET, dst, ip + 16);
  uint8_t* tcp = ip + 20;
  const uint16_t s = htons(sport), d = htons(dport);
  std::memcpy(tcp, &s, 2);
  std::memcpy(tcp + 2, &d, 2);
  const uint32_t nseq = htonl(seq), nack = htonl(ack);
  std::memcpy(tcp + 4, &nseq, 4);
  std::memcpy(tcp + 8, &nack, 4);
  tcp[12] = 5 << 4;
  tcp[13] = flags;
  tcp[14] = 0xff;
  b.insert(b.end(), payload.begin(), payload.end());
  f->raw = std::make_unique<net::RawPacket>(b.data(), static_cast<int>(b.size()), timespec{1, 0}, false);
  f->packet = std::make_unique<Packet>(f->raw.get(), net::UnknownProtocol);
  return f;
}

// Both directions of one connection; each side's sequence number advances
// with the bytes it sends (SYN and FIN count one).
class Conversation {
 public:
  Conversation(std::string clientIp = "10.9.0.1", uint16_t clientPort = 41000,
               std::string serverIp = "10.9.0.2", uint16_t serverPort = 80)
      : clientIp(std::move(clientIp)), serverIp(std::move(serverIp)),
        clientPort(clientPort), serverPort(serverPort) {}

  std::unique_ptr<Frame> Client(std::string_view payload, uint8_t flags = kPsh | kAck) {
    return Send(true, payload, flags);
  }
  std::unique_ptr<Frame> Server(std::string_view payload, uint8_t flags = kPsh | kAck) {
    return Send(false, payload, flags);
  }
  // Skips `n` client bytes, as if their segment was lost.
  void LoseClient(size_t n) { clientSeq += static_cast<uint32_t>(n); }
  void LoseServer(size_t n) { serverSeq += static_cast<uint32_t>(n); }
  // Moves a side's next sequence number, e.g. back to send a segment that
  // was skipped before.
  uint32_t ServerSeq() const { return serverSeq; }
  void SetServerSeq(uint32_t seq) { serverSeq = seq; }

  uint16_t ClientPort() const { return clientPort; }
  uint16_t ServerPort() const { return serverPort; }

 private:
  std::unique_ptr<Frame> Send(bool fromClient, std::string_view payload, uint8_t flags) {
    uint32_t& seq = fromClient ? clientSeq : serverSeq;
    const uint32_t ack = fromClient ? serverSeq : clientSeq;
    auto f = fromClient ? make_frame(clientIp.c_str(), serverIp.c_str(), clientPort, serverPort, seq, ack,
                                     flags, payload)
                        : make_frame(serverIp.c_str(), clientIp.c_str(), serverPort, clientPort, seq, ack,
                                     flags, payload);
    seq += static_cast<uint32_t>(payload.size());
    if (flags & (kSyn | kFin)) ++seq;
    return f;
  }

  std::string clientIp, serverIp;
  uint16_t clientPort, serverPort;
  uint32_t clientSeq = 1000;
  uint32_t serverSeq = 5000;
};

}  // namespace quarlin::testing
