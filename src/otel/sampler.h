// Samplers: decide at span start whether a span is recorded and exported.
//
// TraceIdRatioBasedSampler keeps a root span when the low 8 bytes of its
// trace id, read as a big-endian number, are below ratio * 2^64: ratio 0
// keeps none, ratio 1 keeps all, and every party that sees the same trace id
// decides the same. ParentBasedSampler follows the parent's sampled flag when
// there is a valid parent and asks its root sampler otherwise.
//
// Samplers are immutable after construction; ShouldSample is safe from any
// thread and allocates nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "otel/attributes.h"
#include "otel/span.h"
#include "otel/span_context.h"

namespace quarlin {
namespace otel {
namespace sdk {

enum class Decision { kDrop, kRecordOnly, kRecordAndSample };

struct SamplingResult {
  Decision decision = Decision::kDrop;
  bool IsRecording() const { return decision != Decision::kDrop; }
  bool IsSampled() const { return decision == Decision::kRecordAndSample; }
};

class Sampler {
 public:
  virtual ~Sampler() = default;
  // `parent` is invalid for a root span.
  virtual SamplingResult ShouldSample(const SpanContext& parent, const TraceId& traceId,
                                      std::string_view name, SpanKind kind,
                                      KeyValueSpan attributes) const noexcept = 0;
};

class AlwaysOnSampler final : public Sampler {
 public:
  SamplingResult ShouldSample(const SpanContext&, const TraceId&, std::string_view, SpanKind,
                              KeyValueSpan) const noexcept override {
    return {Decision::kRecordAndSample};
  }
};

class TraceIdRatioBasedSampler final : public Sampler {
 public:
  // A ratio below 0 counts as 0, above 1 as 1.
  explicit TraceIdRatioBasedSampler(double ratio);
  SamplingResult ShouldSample(const SpanContext& parent, const TraceId& traceId,
                              std::string_view name, SpanKind kind,
                              KeyValueSpan attributes) const noexcept override;

 private:
  uint64_t threshold;  // keep when the id's low 8 bytes are below this
  bool all;            // ratio 1: keep every id, including the largest
};

class ParentBasedSampler final : public Sampler {
 public:
  explicit ParentBasedSampler(std::shared_ptr<Sampler> rootSampler);
  SamplingResult ShouldSample(const SpanContext& parent, const TraceId& traceId,
                              std::string_view name, SpanKind kind,
                              KeyValueSpan attributes) const noexcept override;

 private:
  std::shared_ptr<Sampler> root;
};

}  // namespace sdk
}  // namespace otel
}  // namespace quarlin
