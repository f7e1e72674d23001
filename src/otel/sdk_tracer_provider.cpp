/*
 * Starts spans for a tracer provider and delivers the ended ones to its span processor. The
 * provider owns a TracerContext (processor, sampler, resource and shutdown flag) that every
 * SdkTracer and RecordingSpan shares, which keeps it alive after the provider object is gone.
 * SdkTracer::StartSpan asks the sampler and returns a NoopSpan for a dropped span or one started
 * after shutdown; otherwise it returns a RecordingSpan that owns a SpanData. The span fills that
 * data under its own lock, and End hands it to the processor once, unless shutdown has begun.
 */
#include "otel/sdk_tracer_provider.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "otel/id_generator.h"
#include "otel/noop_trace.h"

namespace quarlin {
namespace otel {
namespace sdk {

// Bounds of one recording span; a span "Http" lives as long as its flow, so
// its events must not grow without limit.
constexpr size_t kMaxEventsPerSpan = 128;
// Once this many attributes are held, new keys set later are counted as dropped; attributes passed
// at start are added without this check.
constexpr size_t kMaxAttributesPerSpan = 128;

// shutDown is atomic because spans read it in End without the provider's lock.
struct TracerContext {
  std::unique_ptr<SpanProcessor> processor;
  std::unique_ptr<Sampler> sampler;
  std::shared_ptr<const Resource> resource;
  std::atomic<bool> shutDown{false};
};

namespace {

int64_t now_nanos() { return SystemTimestamp::Now().Nanos(); }
int64_t steady_nanos() { return SteadyTimestamp::Now().time_since_epoch().count(); }

class RecordingSpan final : public Span {
 public:
  // `startSteadyNanos`: the monotonic time that goes with the data's start
  // time; every later time of the span is the start plus monotonic elapsed
  // time, so a step of the wall clock cannot bend a duration.
  RecordingSpan(std::shared_ptr<TracerContext> context, std::unique_ptr<SpanData> spanData, int64_t startSteadyNanos)
      : context(std::move(context)),
        data(std::move(spanData)),
        spanContext(data->context),
        startSteadyNanos(startSteadyNanos),
        startNanos(data->startTimeUnixNano) {}

  // A span released without End is ended here, at the time of release.
  ~RecordingSpan() override { End(EndSpanOptions()); }

  void SetAttribute(std::string_view key, const AttributeValue& value) noexcept override {
    MutexLock lock(mutex);
    if (!data) return;
    // At the limit, a key already present is still replaced; only a new key is counted as dropped.
    if (data->attributes.size() >= kMaxAttributesPerSpan && !data->attributes.Find(key)) {
      ++data->droppedAttributes;
      return;
    }
    data->attributes.Set(key, value);
  }

  void AddEvent(std::string_view name) noexcept override {
    AddEvent(name, SystemTimestamp(), KeyValueSpan());
  }
  void AddEvent(std::string_view name, SystemTimestamp timestamp) noexcept override {
    AddEvent(name, timestamp, KeyValueSpan());
  }
  void AddEvent(std::string_view name, SystemTimestamp timestamp,
                KeyValueSpan attributes) noexcept override {
    // The time is computed before locking. A zero timestamp becomes the start plus monotonic
    // elapsed time: with a wall start of 1,000,000 and a steady start of 500, a steady reading of
    // 800 gives 1,000,300.
    int64_t t = timestamp.IsZero() ? Since(steady_nanos()) : timestamp.Nanos();
    MutexLock lock(mutex);
    if (!data) return;
    if (data->events.size() >= kMaxEventsPerSpan) {
      ++data->droppedEvents;
      return;
    }
    try {
      SpanEvent& e = data->events.emplace_back();
      e.name = std::string(name);
      e.timeUnixNano = t;
      for (const auto& kv : attributes) e.attributes.Set(kv.first, kv.second);
    } catch (...) {
      // Out of memory: the event is lost, the span goes on.
    }
  }

  void SetStatus(StatusCode code, std::string_view description) noexcept override {
    MutexLock lock(mutex);
    if (!data) return;
    data->statusCode = code;
    // A description belongs to an error only; with Ok or Unset it is dropped.
    if (code == StatusCode::kError) data->statusDescription.assign(description.data(), description.size());
    else data->statusDescription.clear();
  }

  // Moving the data out under the lock lets only the first call proceed, and turns later calls and
  // IsRecording into no-ops. The end time is read before the lock, and the processor is called
  // after the lock is released. Data that ends after shutdown is discarded.
  void End(const EndSpanOptions& options) noexcept override {
    const int64_t endSteady =
        options.endSteadyTime.IsZero() ? steady_nanos() : options.endSteadyTime.time_since_epoch().count();
    std::unique_ptr<SpanData> done;
    {
      MutexLock lock(mutex);
      done = std::move(data);
    }
    if (!done) return;
    done->endTimeUnixNano = Since(endSteady);
    if (context->shutDown.load(std::memory_order_acquire)) return;
    context->processor->OnEnd(std::move(done));
  }

  bool IsRecording() const noexcept override {
    MutexLock lock(mutex);
    return data != nullptr;
  }

  SpanContext GetContext() const noexcept override { return spanContext; }

 private:
  // The wall-clock time of a monotonic instant: the start plus the elapsed
  // time, never before the start.
  int64_t Since(int64_t steadyNanos) const {
    // An instant before the start, such as an explicit end earlier than startSteadyNanos, yields
    // the start time, so durations are never negative.
    return startNanos + std::max<int64_t>(0, steadyNanos - startSteadyNanos);
  }

  std::shared_ptr<TracerContext> context;
  mutable Mutex mutex;
  std::unique_ptr<SpanData> data GUARDED_BY(mutex);  // null once ended
  const SpanContext spanContext;
  const int64_t startSteadyNanos;
  const int64_t startNanos;
};

class SdkTracer final : public otel::Tracer {
 public:
  SdkTracer(std::shared_ptr<TracerContext> context, std::shared_ptr<const InstrumentationScope> scope)
      : context(std::move(context)), scope(std::move(scope)) {}

  using otel::Tracer::StartSpan;
  std::shared_ptr<Span> StartSpan(std::string_view name, KeyValueSpan attributes,
                                  const StartSpanOptions& options) noexcept override {
    try {
      const SpanContext& parent = options.parent;
      const bool hasParent = parent.IsValid();
      // A child keeps its parent's trace id and a root gets a new one. The span id is always new,
      // and the sampled flag comes from the sampler's result.
      TraceId traceId = hasParent ? parent.trace_id() : internal::generate_trace_id();
      SamplingResult sampling =
          context->sampler->ShouldSample(parent, traceId, name, options.kind, attributes);
      SpanContext spanContext(traceId, internal::generate_span_id(),
                              TraceFlags(sampling.IsSampled() ? TraceFlags::kIsSampled : 0));
      // Spans not to be recorded, or started after shutdown, become NoopSpans with the new
      // context. The relaxed load may miss a shutdown in progress, in which case End drops the
      // span.
      if (!sampling.IsRecording() || context->shutDown.load(std::memory_order_relaxed)) {
        return std::make_shared<NoopSpan>(spanContext);
      }
      auto data = std::make_unique<SpanData>();
      data->name = std::string(name);
      data->context = spanContext;
      if (hasParent) data->parentSpanId = parent.span_id();
      data->kind = options.kind;
      const int64_t startSteady = options.startSteadyTime.IsZero()
                                      ? steady_nanos()
                                      : options.startSteadyTime.time_since_epoch().count();
      data->startTimeUnixNano =
          options.startSystemTime.IsZero() ? now_nanos() : options.startSystemTime.Nanos();
      for (const auto& kv : attributes) data->attributes.Set(kv.first, kv.second);
      data->resource = context->resource;
      data->scope = scope;
      return std::make_shared<RecordingSpan>(context, std::move(data), startSteady);
    } catch (...) {
      // On an exception, the NoopSpan carries the parent's context, so children still join the
      // parent's trace.
      return std::make_shared<NoopSpan>(options.parent);
    }
  }

 private:
  std::shared_ptr<TracerContext> context;
  std::shared_ptr<const InstrumentationScope> scope;
};

}  // namespace

TracerProvider::TracerProvider(std::unique_ptr<SpanProcessor> processor, Resource resource,
                               std::unique_ptr<Sampler> sampler)
    : context(std::make_shared<TracerContext>()) {
  context->processor = std::move(processor);
  context->sampler = sampler ? std::move(sampler) : std::make_unique<AlwaysOnSampler>();
  context->resource = std::make_shared<const Resource>(std::move(resource));
}

TracerProvider::~TracerProvider() { Shutdown(); }

// The lookup is linear; scopes[i] and tracers[i] describe the same tracer, and an exception
// returns a NoopTracer.
std::shared_ptr<otel::Tracer> TracerProvider::GetTracer(std::string_view name, std::string_view version,
                                                        std::string_view schemaUrl) noexcept {
  MutexLock lock(mutex);
  try {
    for (size_t i = 0; i < scopes.size(); ++i) {
      const auto& s = *scopes[i];
      if (s.name == name && s.version == version && s.schemaUrl == schemaUrl) return tracers[i];
    }
    auto scope = std::make_shared<const InstrumentationScope>(
        InstrumentationScope{std::string(name), std::string(version), std::string(schemaUrl)});
    auto tracer = std::make_shared<SdkTracer>(context, scope);
    scopes.push_back(scope);
    tracers.push_back(tracer);
    return tracer;
  } catch (...) {
    return std::make_shared<NoopTracer>();
  }
}

// The mutex is held through the processor's shutdown, so a concurrent call waits and then returns
// true; every later call also returns true, whatever the first returned. The context flag is set
// only after the processor finishes, so spans that end while it flushes still reach it.
bool TracerProvider::Shutdown(std::chrono::microseconds timeout) noexcept {
  MutexLock lock(mutex);
  if (shutDown) return true;
  shutDown = true;
  // The processor flushes first; spans ending after this are dropped.
  bool ok = context->processor->Shutdown(timeout);
  context->shutDown.store(true, std::memory_order_release);
  return ok;
}

std::unique_ptr<TracerProvider> TracerProviderFactory::Create(std::unique_ptr<SpanProcessor> processor,
                                                              Resource resource,
                                                              std::unique_ptr<Sampler> sampler) {
  return std::make_unique<TracerProvider>(std::move(processor), std::move(resource), std::move(sampler));
}

}  // namespace sdk
}  // namespace otel
}  // namespace quarlin
