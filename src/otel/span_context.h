// Trace and span identifiers and the context that links spans.
//
// Defines TraceId (16 bytes), SpanId (8 bytes), TraceFlags and SpanContext,
// with the W3C trace-context sizes. An all-zero id is invalid. Values are
// small, copyable and immutable; any thread may use them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quarlin {
namespace otel {

template <size_t N>
class Id {
 public:
  static constexpr size_t kSize = N;
  Id() : bytes{} {}
  explicit Id(const std::array<uint8_t, N>& bytes) : bytes(bytes) {}

  const std::array<uint8_t, N>& Bytes() const { return bytes; }
  bool IsValid() const {
    for (uint8_t b : bytes)
      if (b != 0) return true;
    return false;
  }
  // Lower-case hexadecimal, 2*N characters.
  std::string ToHex() const {
    static const char kDigits[] = "0123456789abcdef";
    std::string out(2 * N, '0');
    for (size_t i = 0; i < N; ++i) {
      out[2 * i] = kDigits[bytes[i] >> 4];
      out[2 * i + 1] = kDigits[bytes[i] & 0xf];
    }
    return out;
  }
  bool operator==(const Id& o) const { return bytes == o.bytes; }
  bool operator!=(const Id& o) const { return bytes != o.bytes; }

 private:
  std::array<uint8_t, N> bytes;
};

using TraceId = Id<16>;
using SpanId = Id<8>;

class TraceFlags {
 public:
  static constexpr uint8_t kIsSampled = 1;
  TraceFlags() = default;
  explicit TraceFlags(uint8_t flags) : bits(flags) {}
  bool IsSampled() const { return (bits & kIsSampled) != 0; }
  uint8_t flags() const { return bits; }

 private:
  uint8_t bits = 0;
};

class SpanContext {
 public:
  // The invalid context: no trace, not sampled.
  SpanContext() = default;
  SpanContext(TraceId traceId, SpanId spanId, TraceFlags flags)
      : traceId(traceId), spanId(spanId), traceFlags(flags) {}

  const TraceId& trace_id() const { return traceId; }
  const SpanId& span_id() const { return spanId; }
  TraceFlags trace_flags() const { return traceFlags; }
  bool IsValid() const { return traceId.IsValid() && spanId.IsValid(); }
  bool IsSampled() const { return traceFlags.IsSampled(); }

 private:
  TraceId traceId;
  SpanId spanId;
  TraceFlags traceFlags;
};

}  // namespace otel
}  // namespace quarlin
