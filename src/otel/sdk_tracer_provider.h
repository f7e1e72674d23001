// quarlin::otel::sdk::TracerProvider: the tracer provider that records.
//
// Owns the span processor, the sampler and the resource. Its tracers start
// recording spans for what the sampler keeps and cheap non-recording spans
// for what it drops; ended recording spans go to the processor. Spans and
// tracers keep the provider's machinery alive, so they may outlive the
// provider object; after Shutdown their spans are dropped.
//
// Thread rules: everything is safe from any thread. Shutdown (also run by
// the destructor) flushes and stops the processor and blocks the caller.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/mutex.h"
#include "core/thread_annotations.h"
#include "otel/resource.h"
#include "otel/sampler.h"
#include "otel/span_data.h"
#include "otel/span_processor.h"
#include "otel/tracer.h"

namespace quarlin {
namespace otel {
namespace sdk {

struct TracerContext;  // shared by the provider, its tracers and spans

class TracerProvider final : public otel::TracerProvider {
 public:
  // A null sampler means AlwaysOnSampler.
  TracerProvider(std::unique_ptr<SpanProcessor> processor, Resource resource = Resource::Create({}),
                 std::unique_ptr<Sampler> sampler = nullptr);
  ~TracerProvider() override;

  std::shared_ptr<otel::Tracer> GetTracer(std::string_view name, std::string_view version = "",
                                          std::string_view schemaUrl = "") noexcept override;

  // Only the first call acts.
  bool Shutdown(std::chrono::microseconds timeout = std::chrono::seconds(10)) noexcept;

 private:
  std::shared_ptr<TracerContext> context;
  Mutex mutex;
  std::vector<std::shared_ptr<const InstrumentationScope>> scopes GUARDED_BY(mutex);
  std::vector<std::shared_ptr<otel::Tracer>> tracers GUARDED_BY(mutex);  // in the same order
  bool shutDown GUARDED_BY(mutex) = false;
};

class TracerProviderFactory {
 public:
  static std::unique_ptr<TracerProvider> Create(std::unique_ptr<SpanProcessor> processor,
                                                Resource resource,
                                                std::unique_ptr<Sampler> sampler);
};

}  // namespace sdk
}  // namespace otel
}  // namespace quarlin
