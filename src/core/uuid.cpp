/*
 * Builds version-1 UUIDs from two parts: a random clock sequence and node id, drawn once per
 * process and cached, and a timestamp kept strictly increasing through one shared atomic.
 * generate_time_uuid packs these big-endian into 16 bytes. uuid_time_ns reverses the time packing,
 * and format_uuid renders any 16 bytes as text.
 */
#include "core/uuid.h"

#include <sys/random.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>

namespace quarlin {

namespace {

// 100-ns intervals from 1582-10-15 00:00:00 UTC (the Gregorian reform) to
// the Unix epoch.
constexpr uint64_t kGregorianToUnix = 0x01B21DD213814000ULL;

struct ProcessIdentity {
  uint16_t clockSequence;  // 14 bits used
  unsigned char node[6];
};

// If getrandom fails or returns 0 before all 8 bytes arrive, all 8 bytes are drawn again from
// std::random_device. Bytes 0 and 1 give the clock sequence, and bytes 2 to 7 give the node.
ProcessIdentity make_identity() {
  unsigned char bytes[8];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < sizeof bytes) {
    // No getrandom (very old kernel, seccomp): the C++ library's source.
    std::random_device rd;
    for (auto& b : bytes) b = static_cast<unsigned char>(rd());
  }
  ProcessIdentity id{};
  // The mask keeps the low 14 bits: bytes 0xFF 0xFF give 0x3FFF.
  id.clockSequence = static_cast<uint16_t>(((bytes[0] << 8) | bytes[1]) & 0x3FFF);
  std::memcpy(id.node, bytes + 2, sizeof id.node);
  id.node[0] |= 0x01;  // multicast bit: a random node id, not a MAC address
  return id;
}

const ProcessIdentity& identity() {
  // A function-local static is initialised once, even when threads race on the first call.
  static const ProcessIdentity id = make_identity();
  return id;
}

// The last timestamp handed out, in 100-ns intervals since 1582.
std::atomic<uint64_t> lastTimestamp{0};

uint64_t now_timestamp() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // One second after the epoch gives 1,000,000,000 ns, which is 10,000,000 ticks.
  const int64_t ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
  return kGregorianToUnix + static_cast<uint64_t>(ticks);
}

uint64_t next_timestamp() {
  const uint64_t now = now_timestamp();
  uint64_t last = lastTimestamp.load(std::memory_order_relaxed);
  uint64_t next;
  do {
    // When the clock has not passed the last value (the same tick, or stepped back), the last
    // value plus one is used. For example, now = last = 500 gives 501. A failed exchange reloads
    // `last`, and the loop chooses again.
    next = now > last ? now : last + 1;
  } while (!lastTimestamp.compare_exchange_weak(last, next, std::memory_order_relaxed));
  return next;
}

}  // namespace

void generate_time_uuid(unsigned char out[16]) {
  const ProcessIdentity& self = identity();
  // Keeps 60 bits, because the top 4 bits of time_hi carry the version.
  const uint64_t t = next_timestamp() & 0x0FFFFFFFFFFFFFFFULL;
  const uint32_t timeLow = static_cast<uint32_t>(t);
  const uint16_t timeMid = static_cast<uint16_t>(t >> 32);
  const uint16_t timeHi = static_cast<uint16_t>((t >> 48) & 0x0FFF) | 0x1000;  // version 1
  out[0] = static_cast<unsigned char>(timeLow >> 24);
  out[1] = static_cast<unsigned char>(timeLow >> 16);
  out[2] = static_cast<unsigned char>(timeLow >> 8);
  out[3] = static_cast<unsigned char>(timeLow);
  out[4] = static_cast<unsigned char>(timeMid >> 8);
  out[5] = static_cast<unsigned char>(timeMid);
  out[6] = static_cast<unsigned char>(timeHi >> 8);
  out[7] = static_cast<unsigned char>(timeHi);
  // The top two bits 10 mark the variant; the clock sequence's high 6 bits fill the rest of the
  // byte.
  out[8] = static_cast<unsigned char>(0x80 | ((self.clockSequence >> 8) & 0x3F));  // variant 10
  out[9] = static_cast<unsigned char>(self.clockSequence);
  std::memcpy(out + 10, self.node, sizeof self.node);
}

int64_t uuid_time_ns(const unsigned char id[16]) {
  const uint64_t timeLow = (uint64_t{id[0]} << 24) | (uint64_t{id[1]} << 16) |
                           (uint64_t{id[2]} << 8) | uint64_t{id[3]};
  const uint64_t timeMid = (uint64_t{id[4]} << 8) | uint64_t{id[5]};
  const uint64_t timeHi = ((uint64_t{id[6]} << 8) | uint64_t{id[7]}) & 0x0FFF;
  const uint64_t t = (timeHi << 48) | (timeMid << 32) | timeLow;
  // An id whose 60-bit time equals kGregorianToUnix yields 0.
  return (static_cast<int64_t>(t) - static_cast<int64_t>(kGregorianToUnix)) * 100;
}

void format_uuid(const unsigned char id[16], char text[37]) {
  // Two digits per byte from one table, the dashes at their fixed places.
  static constexpr char kHex[] = "0123456789abcdef";
  struct Pairs {
    char digits[256][2];
    constexpr Pairs() : digits{} {
      for (int b = 0; b < 256; ++b) {
        digits[b][0] = kHex[b >> 4];
        digits[b][1] = kHex[b & 0x0F];
      }
    }
  };
  static constexpr Pairs kPairs;
  // The output offset of each byte's two digits skips the dash positions 8, 13, 18 and 23. For
  // example, byte 4 lands at 9.
  static constexpr uint8_t kAt[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 16; ++i) std::memcpy(text + kAt[i], kPairs.digits[id[i]], 2);
  text[8] = text[13] = text[18] = text[23] = '-';
  text[36] = '\0';
}

}  // namespace quarlin
