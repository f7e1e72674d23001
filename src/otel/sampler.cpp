/*
 * Implements two sampling rules: a trace-id ratio test against a threshold fixed at construction,
 * and a parent-based rule that asks its root sampler only for root spans. Neither reads the span
 * name, kind or attributes.
 */
#include "otel/sampler.h"

#include <cstdint>

namespace quarlin {
namespace otel {
namespace sdk {

TraceIdRatioBasedSampler::TraceIdRatioBasedSampler(double ratio) {
  if (!(ratio > 0.0)) ratio = 0.0;  // NaN counts as 0 too
  if (ratio > 1.0) ratio = 1.0;
  // Ratio 1 is handled apart because a uint64 threshold cannot exceed UINT64_MAX, so the id whose
  // low bytes are all 0xFF would fail the less-than test.
  all = ratio >= 1.0;
  // ratio * 2^64, computed in long double to keep small ratios exact enough.
  long double t = static_cast<long double>(ratio) * 18446744073709551616.0L;
  // Ratio 0.25 gives t = 2^62 and threshold 4611686018427387904; ratio 0 gives threshold 0, which
  // no id is below.
  threshold = t >= 18446744073709551615.0L ? UINT64_MAX : static_cast<uint64_t>(t);
}

SamplingResult TraceIdRatioBasedSampler::ShouldSample(const SpanContext&, const TraceId& traceId,
                                                      std::string_view, SpanKind,
                                                      KeyValueSpan) const noexcept {
  if (all) return {Decision::kRecordAndSample};
  const auto& b = traceId.Bytes();
  uint64_t low = 0;
  // Bytes 8 to 15 are folded most significant first, so byte 8 becomes the high byte.
  for (size_t i = 8; i < 16; ++i) low = (low << 8) | b[i];
  return {low < threshold ? Decision::kRecordAndSample : Decision::kDrop};
}

ParentBasedSampler::ParentBasedSampler(std::shared_ptr<Sampler> rootSampler)
    : root(rootSampler ? std::move(rootSampler) : std::make_shared<AlwaysOnSampler>()) {}

SamplingResult ParentBasedSampler::ShouldSample(const SpanContext& parent, const TraceId& traceId,
                                                std::string_view name, SpanKind kind,
                                                KeyValueSpan attributes) const noexcept {
  if (!parent.IsValid()) return root->ShouldSample(parent, traceId, name, kind, attributes);
  // A valid parent decides alone, without the root sampler: sampled gives kRecordAndSample,
  // otherwise kDrop, never kRecordOnly.
  return {parent.IsSampled() ? Decision::kRecordAndSample : Decision::kDrop};
}

}  // namespace sdk
}  // namespace otel
}  // namespace quarlin
