#include "otel/id_generator.h"

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

namespace quarlin {
namespace otel {
namespace internal {
namespace {

uint64_t SplitMix(uint64_t& x) {
  uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

class Xoshiro {
 public:
  Xoshiro() {
    std::random_device rd;
    uint64_t seed = (static_cast<uint64_t>(rd()) << 32) ^ rd();
    seed ^= static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    seed ^= std::hash<std::thread::id>()(std::this_thread::get_id());
    for (auto& s : s_) s = SplitMix(seed);
  }
  uint64_t Next() {
    const uint64_t result = Rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = Rotl(s_[3], 45);
    return result;
  }

 private:
  static uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t s_[4];
};

Xoshiro& Generator() {
  thread_local Xoshiro g;
  return g;
}

uint64_t NonZero() {
  uint64_t v;
  do {
    v = Generator().Next();
  } while (v == 0);
  return v;
}

}  // namespace

TraceId GenerateTraceId() {
  std::array<uint8_t, 16> b;
  uint64_t hi = Generator().Next();
  uint64_t lo = NonZero();
  std::memcpy(b.data(), &hi, 8);
  std::memcpy(b.data() + 8, &lo, 8);
  return TraceId(b);
}

SpanId GenerateSpanId() {
  std::array<uint8_t, 8> b;
  uint64_t v = NonZero();
  std::memcpy(b.data(), &v, 8);
  return SpanId(b);
}

}  // namespace internal
}  // namespace otel
}  // namespace quarlin
