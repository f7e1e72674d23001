// Synthesised TCP segments of up to four HTTP connections through the same
// path as fuzz_flows (packet wrapper, IP reassembly for fragments, a copy
// parsed in full, one HttpFlowsManager whose handler builds the JSON record).
// Where fuzz_flows mutates whole frames, this one keeps the headers valid and
// lets the input choose what the reassembly and the parser see: direction,
// flags, sequence numbers (gaps, overlaps, retransmissions), payload, and IP
// fragmentation.
//
// Input: records of
//   byte 0     0xFF: 31 s pass, then Cleanup (a clock record, nothing else);
//              otherwise bits 0-1 connection, bit 2 from the server,
//              bits 3-5 flags (ACK|PSH, SYN, SYN|ACK, FIN|ACK, RST, ACK,
//              PSH|ACK|FIN, none), bit 6 sent as two IPv4 fragments,
//              bit 7 sent over IPv6
//   bytes 1-2  signed offset of the sequence number from the side's next one
//   byte 3     payload length (0-255)
//   payload
#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "capture/captured_packet.h"
#include "export/access_log.h"
#include "fuzz_common.h"
#include "fuzz_pipeline.h"
#include "http/http_flows_manager.h"
#include "http/http_flows_manager_impl.h"
#include "net/ip_reassembly.h"
#include "net/raw_packet.h"

namespace {

using quarlin::fuzz::fakeNow;

constexpr uint8_t kFlags[8] = {0x18, 0x02, 0x12, 0x11, 0x04, 0x10, 0x19, 0x00};

void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  put16(b, at, static_cast<uint16_t>(v >> 16));
  put16(b, at + 2, static_cast<uint16_t>(v));
}

std::vector<uint8_t> tcp(uint16_t sport, uint16_t dport, uint32_t seq, uint8_t flags,
                         const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> t(20 + payload.size());
  put16(t, 0, sport);
  put16(t, 2, dport);
  put32(t, 4, seq);
  put32(t, 8, 1);
  t[12] = 0x50;
  t[13] = flags;
  put16(t, 14, 65535);
  if (!payload.empty()) std::memcpy(t.data() + 20, payload.data(), payload.size());
  return t;
}

std::vector<uint8_t> ipv4(bool fromServer, uint16_t id, uint16_t fragField, const uint8_t* body, size_t n) {
  std::vector<uint8_t> b(14 + 20 + n);
  b[12] = 0x08;
  b[14] = 0x45;
  put16(b, 16, static_cast<uint16_t>(20 + n));
  put16(b, 18, id);
  put16(b, 20, fragField);
  b[22] = 64;
  b[23] = 6;
  put32(b, 26, fromServer ? 0x0A000002 : 0x0A000001);
  put32(b, 30, fromServer ? 0x0A000001 : 0x0A000002);
  if (n) std::memcpy(b.data() + 34, body, n);
  return b;
}

std::vector<uint8_t> ipv6(bool fromServer, const std::vector<uint8_t>& seg) {
  std::vector<uint8_t> b(14 + 40 + seg.size());
  b[12] = 0x86;
  b[13] = 0xdd;
  b[14] = 0x60;
  put16(b, 18, static_cast<uint16_t>(seg.size()));
  b[20] = 6;
  b[21] = 64;
  b[22] = 0x20;
  b[23] = 0x01;
  b[22 + 16] = 0x20;
  b[23 + 16] = 0x01;
  b[37] = fromServer ? 2 : 1;
  b[53] = fromServer ? 1 : 2;
  std::memcpy(b.data() + 54, seg.data(), seg.size());
  return b;
}


}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quarlin::fuzz::fuzz_init_http();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 19) return 0;
  fakeNow = 1'700'000'000'000'000'000;
  quarlin::fuzz::Pipeline h;
  uint32_t next[4][2] = {};  // next sequence number per connection and side
  for (int c = 0; c < 4; ++c) {
    next[c][0] = 1000u + 100000u * c;
    next[c][1] = 5000000u + 100000u * c;
  }
  uint16_t ipId = 1;
  quarlin::fuzz::Reader in(data, size);
  while (in.Left() > 0) {
    const uint8_t op = in.U8();
    if (op == 0xFF) {
      fakeNow += 31'000'000'000;
      (void)h.manager.Cleanup();
      continue;
    }
    const int conn = op & 3;
    const bool fromServer = (op & 4) != 0;
    const uint8_t flags = kFlags[(op >> 3) & 7];
    const auto offset = static_cast<int16_t>(in.U16());
    const std::vector<uint8_t> payload = in.Take(in.U8());
    uint32_t& expected = next[conn][fromServer ? 1 : 0];
    const uint32_t seq = expected + static_cast<uint32_t>(static_cast<int32_t>(offset));
    const uint32_t after = seq + static_cast<uint32_t>(payload.size()) + ((flags & 0x03) ? 1 : 0);
    if (static_cast<int32_t>(after - expected) > 0) expected = after;

    const uint16_t clientPort = static_cast<uint16_t>(40000 + conn);
    const uint16_t serverPort = (conn & 1) ? 8080 : 80;
    const std::vector<uint8_t> seg = fromServer ? tcp(serverPort, clientPort, seq, flags, payload)
                                                : tcp(clientPort, serverPort, seq, flags, payload);
    if (op & 0x80) {
      std::vector<uint8_t> frame = ipv6(fromServer, seg);
      h.Capture(frame);
    } else if ((op & 0x40) && seg.size() > 16) {
      // Two fragments, the second first: out of order for the reassembly.
      const size_t cut = (seg.size() / 2) & ~size_t{7};
      const uint16_t id = ipId++;
      std::vector<uint8_t> second =
          ipv4(fromServer, id, static_cast<uint16_t>(cut / 8), seg.data() + cut, seg.size() - cut);
      std::vector<uint8_t> first = ipv4(fromServer, id, 0x2000, seg.data(), cut);
      h.Capture(second);
      h.Capture(first);
    } else {
      std::vector<uint8_t> frame = ipv4(fromServer, ipId++, 0x4000, seg.data(), seg.size());
      h.Capture(frame);
    }
  }
  return 0;
}
