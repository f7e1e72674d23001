/*
 * Produces random trace and span ids from a thread-local xoshiro generator. Its four state words
 * are filled by repeatedly mixing one seed built from std::random_device, the steady clock and the
 * thread id.
 */
#include "otel/id_generator.h"

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

namespace quarlin {
namespace otel {
namespace internal {
namespace {

uint64_t split_mix(uint64_t& x) {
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
    // Each call advances seed, so the four state words differ even though they all come from one
    // value.
    for (auto& s : state) s = split_mix(seed);
  }
  uint64_t Next() {
    const uint64_t result = Rotl(state[1] * 5, 7) * 9;
    const uint64_t t = state[1] << 17;
    state[2] ^= state[0];
    state[3] ^= state[1];
    state[1] ^= state[2];
    state[0] ^= state[3];
    state[2] ^= t;
    state[3] = Rotl(state[3], 45);
    return result;
  }

 private:
  static uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t state[4];
};

Xoshiro& generator() {
  // There is one generator per thread, seeded on its first use there, so no locking is needed.
  thread_local Xoshiro g;
  return g;
}

uint64_t non_zero() {
  uint64_t v;
  do {
    v = generator().Next();
  } while (v == 0);
  return v;
}

}  // namespace

TraceId generate_trace_id() {
  std::array<uint8_t, 16> b;
  uint64_t hi = generator().Next();
  // Only the low half is forced nonzero. That alone keeps the 16-byte id from being all zero while
  // the high half stays fully random.
  uint64_t lo = non_zero();
  std::memcpy(b.data(), &hi, 8);
  std::memcpy(b.data() + 8, &lo, 8);
  return TraceId(b);
}

SpanId generate_span_id() {
  std::array<uint8_t, 8> b;
  uint64_t v = non_zero();
  std::memcpy(b.data(), &v, 8);
  return SpanId(b);
}

}  // namespace internal
}  // namespace otel
}  // namespace quarlin
