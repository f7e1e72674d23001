// Helpers for the HTTP message layer tests: standalone layers over test
// bytes, crafted Ethernet/IPv4/TCP frames, and a capture of the HTTP layer's
// log lines.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "net/logger.h"
#include "net/raw_packet.h"

namespace quarlin::net::testing {

// A standalone layer of type T over a copy of `bytes` that the layer owns
// (no packet): the form the editing operations work on without a packet.
template <class T>
std::unique_ptr<T> standalone(const std::string& bytes) {
  auto* data = new uint8_t[bytes.size() == 0 ? 1 : bytes.size()];
  std::memcpy(data, bytes.data(), bytes.size());
  return std::make_unique<T>(data, bytes.size(), nullptr, nullptr);
}

inline std::string layer_bytes(const uint8_t* data, size_t len) {
  return std::string(reinterpret_cast<const char*>(data), len);
}

constexpr size_t kFrameHeadersLen = 14 + 20 + 20;

// Ethernet + IPv4 (no options) + TCP (no options, PSH|ACK) carrying
// `payload` from srcPort to dstPort. Checksums are left zero: parsing does
// not look at them.
inline std::vector<uint8_t> tcp_frame(uint16_t srcPort, uint16_t dstPort, const std::string& payload) {
  std::vector<uint8_t> f(kFrameHeadersLen + payload.size(), 0);
  const uint8_t eth[14] = {0x02, 0, 0, 0, 0, 2, 0x02, 0, 0, 0, 0, 1, 0x08, 0x00};
  std::memcpy(f.data(), eth, sizeof(eth));
  uint8_t* ip = f.data() + 14;
  const size_t total = 20 + 20 + payload.size();
  ip[0] = 0x45;
  ip[2] = static_cast<uint8_t>(total >> 8);
  ip[3] = static_cast<uint8_t>(total);
  ip[6] = 0x40;  // don't fragment
  ip[8] = 64;
  ip[9] = 6;
  const uint8_t addrs[8] = {10, 77, 5, 1, 10, 77, 5, 2};
  std::memcpy(ip + 12, addrs, sizeof(addrs));
  uint8_t* tcp = ip + 20;
  tcp[0] = static_cast<uint8_t>(srcPort >> 8);
  tcp[1] = static_cast<uint8_t>(srcPort);
  tcp[2] = static_cast<uint8_t>(dstPort >> 8);
  tcp[3] = static_cast<uint8_t>(dstPort);
  tcp[7] = 1;
  tcp[12] = 5 << 4;
  tcp[13] = 0x18;
  tcp[15] = 0xff;
  std::memcpy(tcp + 20, payload.data(), payload.size());
  return f;
}

// A raw packet owning a copy of `frame`.
inline RawPacket raw_packet_of(const std::vector<uint8_t>& frame) {
  auto* bytes = new uint8_t[frame.size()];
  std::memcpy(bytes, frame.data(), frame.size());
  timespec ts{1700000000, 0};
  return RawPacket(bytes, static_cast<int>(frame.size()), ts, true, LINKTYPE_ETHERNET);
}

// Collects the lines the packet library's logger emits while it lives, and
// restores the logger's defaults afterwards.
class LogCapture {
 public:
  explicit LogCapture(bool debugHttpLayer = false) : savedVerbose(quarlin::verbose) {
    lines().clear();
    errorLines().clear();
    Logger::getInstance().setLogPrinter(&LogCapture::print);
    if (debugHttpLayer) {
      quarlin::verbose = true;
      Logger::getInstance().setLogLevel(LogModuleHttpLayer, Logger::Debug);
    }
  }
  ~LogCapture() {
    Logger::getInstance().resetAllModulesToDefault();
    Logger::getInstance().resetLogPrinter();
    quarlin::verbose = savedVerbose;
  }
  const std::vector<std::string>& errors() const { return errorLines(); }
  const std::vector<std::string>& all() const { return lines(); }

 private:
  static std::vector<std::string>& lines() {
    static std::vector<std::string> v;
    return v;
  }
  static std::vector<std::string>& errorLines() {
    static std::vector<std::string> v;
    return v;
  }
  static void print(Logger::LogLevel level, const std::string& message, const char*, const char*, int) {
    lines().push_back(message);
    if (level == Logger::Error) errorLines().push_back(message);
  }
  bool savedVerbose;

 public:
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
};

}  // namespace quarlin::net::testing
