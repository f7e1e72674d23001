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
  Id() : bytes_{} {}
  explicit Id(const std::array<uint8_t, N>& bytes) : bytes_(bytes) {}

  const std::array<uint8_t, N>& Bytes() const { return bytes_; }
  bool IsValid() const {
    for (uint8_t b : bytes_)
      if (b != 0) return true;
    return false;
  }
  // Lower-case hexadecimal, 2*N characters.
  std::string ToHex() const {
    static const char kDigits[] = "0123456789abcdef";
    std::string out(2 * N, '0');
    for (size_t i = 0; i < N; ++i) {
      out[2 * i] = kDigits[bytes_[i] >> 4];
      out[2 * i + 1] = kDigits[bytes_[i] & 0xf];
    }
    return out;
  }
  bool operator==(const Id& o) const { return bytes_ == o.bytes_; }
  bool operator!=(const Id& o) const { return bytes_ != o.bytes_; }

 private:
  std::array<uint8_t, N> bytes_;
};

using TraceId = Id<16>;
using SpanId = Id<8>;

class TraceFlags {
 public:
  static constexpr uint8_t kIsSampled = 1;
  TraceFlags() = default;
  explicit TraceFlags(uint8_t flags) : flags_(flags) {}
  bool IsSampled() const { return (flags_ & kIsSampled) != 0; }
  uint8_t flags() const { return flags_; }

 private:
  uint8_t flags_ = 0;
};

class SpanContext {
 public:
  // The invalid context: no trace, not sampled.
  SpanContext() = default;
  SpanContext(TraceId traceId, SpanId spanId, TraceFlags flags)
      : traceId_(traceId), spanId_(spanId), flags_(flags) {}

  const TraceId& trace_id() const { return traceId_; }
  const SpanId& span_id() const { return spanId_; }
  TraceFlags trace_flags() const { return flags_; }
  bool IsValid() const { return traceId_.IsValid() && spanId_.IsValid(); }
  bool IsSampled() const { return flags_.IsSampled(); }

 private:
  TraceId traceId_;
  SpanId spanId_;
  TraceFlags flags_;
};

}  // namespace otel
}  // namespace quarlin
