// Test helper: the download of reasm_peer.py and its replay through TcpReassembly.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "net/packet.h"
#include "net/pcap_file.h"
#include "net/tcp_reassembly.h"

namespace quarlin::net::test {

// What reasm_peer.py sends, stated again here.
inline const std::string kReq1 = "GET /big HTTP/1.1\r\nHost: fixture\r\nUser-Agent: reasm-peer\r\n\r\n";
// This is the exact header block that expect_exact_streams places before the one-million-byte body
// on the server side.
inline const std::string kResp1Head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1000000\r\n\r\n";
inline const std::string kReq2Head =
    "POST /upload HTTP/1.1\r\nHost: fixture\r\nContent-Type: text/plain\r\nContent-Length: 30000\r\n\r\n";
inline const std::string kResp2 = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n\r\nok 30000\n";

// Fills the body with a deterministic letter pattern; the i / 97 term keeps it from repeating
// every 26 bytes. Byte 0 is 'a', and byte 1 is 'a' + 31 % 26 = 'f'.
inline std::string big_body() {
  std::string s(1000000, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + ((i * 31 + i / 97) % 26));
  return s;
}

// Fills the upload body with a deterministic pattern: byte i is 'A' + 7i mod 26, so byte 1 is 'H'.
inline std::string upload_body() {
  std::string s(30000, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('A' + (i * 7 % 26));
  return s;
}

// Accumulates what the reassembly callbacks report: bytes per side (0 is the client, 1 the
// server), total missing bytes, connection starts, end reasons, and a count of each status
// returned per packet.
struct Streams {
  std::string side[2];
  size_t missing = 0;
  int starts = 0;
  std::vector<TcpReassembly::ConnectionEndReason> ends;
  std::map<TcpReassembly::ReassemblyStatus, int> statuses;
};

// The side index selects which string the delivered bytes are appended to; any gap the reassembly
// reports is added to missing.
inline void on_message(int8_t side, const TcpStreamData& d, void* cookie) {
  auto* s = static_cast<Streams*>(cookie);
  s->side[side].append(reinterpret_cast<const char*>(d.getData()), d.getDataLength());
  s->missing += d.getMissingByteCount();
}
inline void on_start(const ConnectionData&, void* cookie) { ++static_cast<Streams*>(cookie)->starts; }
inline void on_end(const ConnectionData&, TcpReassembly::ConnectionEndReason reason, void* cookie) {
  static_cast<Streams*>(cookie)->ends.push_back(reason);
}

// A read error is only an EXPECT failure, so the replay still runs on whatever frames were read.
inline Streams replay_download(const std::string& file) {
  std::vector<RawPacket> frames;
  Error err = read_pcap_file(file, frames);
  EXPECT_TRUE(err.Empty()) << err.what();
  Streams s;
  TcpReassembly r(&on_message, &s, &on_start, &on_end);
  for (RawPacket& raw : frames) {
    // Each frame is parsed only as far as TCP, which is the layer the reassembly reads.
    Packet p(&raw, false, TCP, OsiModelLayerUnknown);
    ++s.statuses[r.reassemblePacket(p)];
  }
  return s;
}

// The sizes are ASSERTed first so a length mismatch stops before the multi-megabyte comparisons.
// EXPECT_TRUE is used instead of EXPECT_EQ so a mismatch does not print both strings.
inline void expect_exact_streams(const Streams& s) {
  EXPECT_EQ(s.starts, 1);
  EXPECT_EQ(s.missing, 0u);
  ASSERT_EQ(s.side[0].size(), kReq1.size() + kReq2Head.size() + 30000) << "client bytes";
  ASSERT_EQ(s.side[1].size(), kResp1Head.size() + 1000000 + kResp2.size()) << "server bytes";
  EXPECT_TRUE(s.side[0] == kReq1 + kReq2Head + upload_body()) << "client bytes differ";
  EXPECT_TRUE(s.side[1] == kResp1Head + big_body() + kResp2) << "server bytes differ";
  EXPECT_EQ(s.ends, std::vector<TcpReassembly::ConnectionEndReason>{TcpReassembly::TcpReassemblyConnectionClosedByFIN_RST});
}

}  // namespace quarlin::net::test
