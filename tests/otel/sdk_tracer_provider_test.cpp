// The recording tracer: span links, events, status, sampling and the batch
// processor's limits, checked through the in-memory exporter.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <utility>
#include <vector>
#include <thread>

#include "otel/batch_span_processor.h"
#include "otel/in_memory_span_exporter.h"
#include "otel/noop_trace.h"
#include "otel/sampler.h"
#include "otel/sdk_tracer_provider.h"

namespace quarlin::otel {
namespace {

using sdk::InMemoryTracing;

TEST(RecordingSpan, ChildrenShareTheTraceAndLinkToTheirParent) {
  auto t = InMemoryTracing::Create();
  auto http = t.tracer->StartSpan("Http");
  StartSpanOptions underHttp;
  underHttp.parent = http->GetContext();
  auto reassembly = t.tracer->StartSpan("reassembly", underHttp);
  StartSpanOptions underReassembly;
  underReassembly.parent = reassembly->GetContext();
  t.tracer->StartSpan("parse", underReassembly).reset();  // ends at once
  // Releasing a span ends and exports it, so this reset order fixes the export order the
  // assertions index: parse, then reassembly, then Http.
  reassembly.reset();
  http.reset();

  auto spans = t.data->GetSpans();
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans[0]->name, "parse");
  EXPECT_EQ(spans[1]->name, "reassembly");
  EXPECT_EQ(spans[2]->name, "Http");
  // Http was started without a parent, so it is the root and its parent id stays invalid.
  EXPECT_FALSE(spans[2]->parentSpanId.IsValid());
  EXPECT_EQ(spans[1]->parentSpanId, spans[2]->context.span_id());
  EXPECT_EQ(spans[0]->parentSpanId, spans[1]->context.span_id());
  // Both children take the root's trace id through their parent contexts, yet each still gets a
  // span id of its own.
  EXPECT_EQ(spans[0]->context.trace_id(), spans[2]->context.trace_id());
  EXPECT_EQ(spans[1]->context.trace_id(), spans[2]->context.trace_id());
  EXPECT_NE(spans[0]->context.span_id(), spans[1]->context.span_id());
}

TEST(RecordingSpan, KeepsEventsInOrderAndTheLastStatus) {
  auto t = InMemoryTracing::Create();
  auto span = t.tracer->StartSpan("Http");
  span->SetAttribute("manager", std::string("0x1234"));
  span->SetAttribute("count", 3);
  span->SetAttribute("manager", "0x5678");  // replaces, keeps its place
  span->AddEvent("REQ_HEADER_COMPLETE<-UNKNOWN: ");
  // Ok is given a message here, and the empty statusDescription checked below shows that the
  // message is dropped.
  span->SetStatus(StatusCode::kOk, "1");
  span->AddEvent("INTERRUPTED<-RESP_HEADER_COMPLETE: tmpbuf overflow");
  span->SetStatus(StatusCode::kOk, "6");
  span->End();
  span->AddEvent("after end");  // ignored
  // This Error comes after End, so like the late event it has no effect, and the exported status
  // stays the Ok set before End.
  span->SetStatus(StatusCode::kError, "late");
  span.reset();

  auto spans = t.data->GetSpans();
  ASSERT_EQ(spans.size(), 1u);  // End and release export it once
  const auto& s = *spans[0];
  EXPECT_EQ(s.EventNames(), (std::vector<std::string>{"REQ_HEADER_COMPLETE<-UNKNOWN: ",
                                                      "INTERRUPTED<-RESP_HEADER_COMPLETE: tmpbuf overflow"}));
  EXPECT_EQ(s.statusCode, StatusCode::kOk);
  EXPECT_EQ(s.statusDescription, "");
  // There are two entries, not three, because the second "manager" value replaced the first in
  // place, keeping it at index 0.
  ASSERT_EQ(s.attributes.size(), 2u);
  EXPECT_EQ(s.attributes.entries()[0].first, "manager");
  // The value was passed as a string literal but is read back as std::string, and the int 3 is
  // read back as int64_t.
  EXPECT_EQ(std::get<std::string>(s.attributes.entries()[0].second), "0x5678");
  EXPECT_EQ(std::get<int64_t>(*s.attributes.Find("count")), 3);
  // Event timestamps fall inside the span, between its start and end times.
  EXPECT_LE(s.startTimeUnixNano, s.events[0].timeUnixNano);
  EXPECT_LE(s.events[1].timeUnixNano, s.endTimeUnixNano);
}

TEST(RecordingSpan, AStatusMessageIsKeptWithErrorOnly) {
  struct Case {
    std::vector<std::pair<StatusCode, const char*>> calls;
    StatusCode code;
    const char* message;
    const char* why;
  } cases[] = {
      {{{StatusCode::kOk, "5"}}, StatusCode::kOk, "", "Ok carries no message"},
      {{{StatusCode::kUnset, "x"}}, StatusCode::kUnset, "", "nor does Unset"},
      {{{StatusCode::kError, "no broker"}}, StatusCode::kError, "no broker", "Error keeps its message"},
      {{{StatusCode::kError, "no broker"}, {StatusCode::kOk, "2"}}, StatusCode::kOk, "",
       "a later Ok drops the earlier error's message"},
  };
  for (const auto& c : cases) {
    auto t = InMemoryTracing::Create();
    auto span = t.tracer->StartSpan("Http");
    // The calls are applied in order, so the last SetStatus decides both the code and whether any
    // message survives.
    for (const auto& [code, message] : c.calls) span->SetStatus(code, message);
    span.reset();
    // at(0) throws, and fails the case cleanly, when no span was exported.
    const auto& s = *t.data->GetSpans().at(0);
    EXPECT_EQ(s.statusCode, c.code) << c.why;
    EXPECT_EQ(s.statusDescription, c.message) << c.why;
  }
}

// A wall-clock step is shown by giving a start time far from the clock's
// present (the test cannot step the machine's clock): the duration and the
// event times still come from the monotonic clock.
TEST(RecordingSpan, DurationsComeFromTheMonotonicClock) {
  // One hour in nanoseconds is 3600 × 10^9 = 3.6 × 10^12.
  const int64_t hour = 3600LL * 1000000000LL;
  struct Case {
    int64_t startOffset;  // start time relative to the wall clock now
    const char* why;
  } cases[] = {
      {0, "no step"},
      {-hour, "the wall clock stepped an hour forward since the start"},
      {hour, "the wall clock stepped an hour back since the start"},
  };
  for (const auto& c : cases) {
    auto t = InMemoryTracing::Create();
    StartSpanOptions options;
    // With -hour the given start lies an hour before the wall clock's present, as if the clock had
    // stepped forward since the span began.
    const int64_t start = SystemTimestamp::Now().Nanos() + c.startOffset;
    options.startSystemTime = SystemTimestamp(std::chrono::nanoseconds(start));
    auto span = t.tracer->StartSpan("Http", options);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    span->AddEvent("RESP_BODY_COMPLETE<-RESP_HEADER_COMPLETE: ");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    span.reset();
    const auto& s = *t.data->GetSpans().at(0);
    // The start time is reported exactly as it was given, not re-read from any clock.
    EXPECT_EQ(s.startTimeUnixNano, start) << c.why;
    const int64_t duration = s.endTimeUnixNano - s.startTimeUnixNano;
    // Two 20 ms sleeps give a duration of at least 40,000,000 ns. If the end were read from the
    // wall clock, the -hour case would give about 3.6 × 10^12 ns and fail the 2 s bound, and the
    // +hour case would give a negative duration.
    EXPECT_GE(duration, 40000000) << c.why;
    EXPECT_LT(duration, 2000000000) << c.why;
    // The event lies after the first sleep and before the second, so it sits at least 20 ms from
    // each end of the span.
    const int64_t eventAt = s.events.at(0).timeUnixNano - s.startTimeUnixNano;
    EXPECT_GE(eventAt, 20000000) << c.why;
    EXPECT_LE(eventAt, duration - 20000000) << c.why;
  }
}

TEST(RecordingSpan, AnEndTimeOfItsOwnIsTakenOnTheMonotonicScale) {
  auto t = InMemoryTracing::Create();
  StartSpanOptions start;
  // The system start time is far from the present, and both the steady end time below and the
  // expected end time are taken relative to it.
  start.startSystemTime = SystemTimestamp(std::chrono::nanoseconds(1000000000000LL));
  const auto steady = std::chrono::steady_clock::now();
  start.startSteadyTime = SteadyTimestamp(steady);
  auto span = t.tracer->StartSpan("parse", start);
  EndSpanOptions end;
  end.endSteadyTime = SteadyTimestamp(steady + std::chrono::microseconds(1500));
  span->End(end);
  span.reset();
  const auto& s = *t.data->GetSpans().at(0);
  EXPECT_EQ(s.startTimeUnixNano, 1000000000000LL);
  // The end is derived as the system start plus the steady difference: 1,000,000,000,000 +
  // 1,500,000 ns = 1,000,001,500,000.
  EXPECT_EQ(s.endTimeUnixNano, 1000001500000LL);
}

TEST(RecordingSpan, BoundsTheEventsOfALongLivedSpan) {
  auto t = InMemoryTracing::Create();
  auto span = t.tracer->StartSpan("Http");
  // With 200 events added, the first 128 (e0 to e127) are kept, and the 200 - 128 = 72 later ones
  // are only counted as dropped.
  for (int i = 0; i < 200; ++i) span->AddEvent("e" + std::to_string(i));
  span.reset();
  auto s = t.data->GetSpans().at(0);
  EXPECT_EQ(s->events.size(), 128u);
  EXPECT_EQ(s->events.back().name, "e127");
  EXPECT_EQ(s->droppedEvents, 72u);
}

TraceId id_with_low8(uint64_t low) {
  std::array<uint8_t, 16> b{};
  b[0] = 0xff;  // high bytes do not matter
  // Step i = 0 puts the least significant byte at b[15], so bytes 8 to 15, read big-endian, equal
  // low. For example, low = 0x0102 gives b[14] = 0x01 and b[15] = 0x02.
  for (int i = 0; i < 8; ++i) b[15 - i] = static_cast<uint8_t>(low >> (8 * i));
  return TraceId(b);
}

// A span is sampled when the low eight bytes, read as an unsigned number, are below ratio × 2^64.
// For 0.5 that threshold is 2^63 = 0x8000000000000000, so 0x7fff...ff is sampled and 2^63 itself
// is not.
TEST(TraceIdRatioBasedSampler, ComparesTheLowEightBytesWithTheRatio) {
  struct Case {
    double ratio;
    uint64_t low;
    bool sampled;
    const char* why;
  } cases[] = {
      {0.0, 0, false, "ratio 0 keeps nothing, not even the smallest id"},
      {1.0, UINT64_MAX, true, "ratio 1 keeps even the largest id"},
      {0.5, 0x7fffffffffffffffULL, true, "just below half of 2^64"},
      {0.5, 0x8000000000000000ULL, false, "exactly half is not below the threshold"},
      {0.01, 0x028f5c28f5c28f00ULL, true, "below 0.01 * 2^64 = 0x028f5c28f5c28f5c"},
      {0.01, 0x028f5c28f5c29000ULL, false, "above it"},
      {-1.0, 0, false, "a negative ratio counts as 0"},
      {7.0, UINT64_MAX, true, "a ratio above 1 counts as 1"},
  };
  for (const auto& c : cases) {
    sdk::TraceIdRatioBasedSampler s(c.ratio);
    // The empty SpanContext stands for no parent, so only the ratio decides.
    auto r = s.ShouldSample(SpanContext(), id_with_low8(c.low), "Http", SpanKind::kInternal, {});
    EXPECT_EQ(r.IsSampled(), c.sampled) << c.why;
  }
}

TEST(ParentBasedSampler, ChildrenFollowTheParentWhateverTheRatio) {
  sdk::ParentBasedSampler never(std::make_shared<sdk::TraceIdRatioBasedSampler>(0.0));
  sdk::ParentBasedSampler always(std::make_shared<sdk::TraceIdRatioBasedSampler>(1.0));
  std::array<uint8_t, 8> sid{1, 2, 3, 4, 5, 6, 7, 8};
  // The two parents differ only in the sampled flag, and their trace ids are picked so that the
  // ratio alone would give the opposite answer.
  SpanContext sampledParent(id_with_low8(UINT64_MAX), SpanId(sid), TraceFlags(TraceFlags::kIsSampled));
  SpanContext droppedParent(id_with_low8(0), SpanId(sid), TraceFlags(0));
  // A sampled parent wins even though the delegate's ratio of 0 would drop everything.
  EXPECT_TRUE(never.ShouldSample(sampledParent, id_with_low8(UINT64_MAX), "parse", SpanKind::kInternal, {}).IsSampled());
  EXPECT_FALSE(always.ShouldSample(droppedParent, id_with_low8(0), "parse", SpanKind::kInternal, {}).IsSampled());
  // Without a parent, the ParentBasedSampler falls back to its ratio delegate.
  EXPECT_FALSE(never.ShouldSample(SpanContext(), id_with_low8(0), "Http", SpanKind::kInternal, {}).IsSampled());
  EXPECT_TRUE(always.ShouldSample(SpanContext(), id_with_low8(UINT64_MAX), "Http", SpanKind::kInternal, {}).IsSampled());
}

TEST(RecordingTracer, ADroppedRootDropsItsWholeTraceButKeepsTheIds) {
  auto t = InMemoryTracing::Create(0.0);
  auto http = t.tracer->StartSpan("Http");
  EXPECT_FALSE(http->IsRecording());
  // The dropped root still carries a valid context, so its child below joins the same trace id.
  EXPECT_TRUE(http->GetContext().IsValid());
  StartSpanOptions child;
  child.parent = http->GetContext();
  auto reassembly = t.tracer->StartSpan("reassembly", child);
  EXPECT_FALSE(reassembly->IsRecording());
  EXPECT_EQ(reassembly->GetContext().trace_id(), http->GetContext().trace_id());
  // These calls reach a non-recording span and leave nothing behind; size() stays 0 after both
  // spans are released.
  http->AddEvent("x");
  http->SetStatus(StatusCode::kOk, "2");
  reassembly.reset();
  http.reset();
  EXPECT_EQ(t.data->size(), 0u);
}

TEST(NoopTracer, KeepsTheParentContextSoLinkedCodeWorks) {
  NoopTracerProvider provider;
  auto tracer = provider.GetTracer("quarlin");
  auto root = tracer->StartSpan("Http");
  EXPECT_FALSE(root->IsRecording());
  // Unlike a dropped span of the recording tracer, a noop root has an invalid context, and calls
  // on it are still accepted.
  EXPECT_FALSE(root->GetContext().IsValid());
  root->AddEvent("ignored");
  root->SetStatus(StatusCode::kOk, "1");
}

// Blocks the first export until released, to fill the queue behind it.
class GateExporter final : public sdk::SpanExporter {
 public:
  explicit GateExporter(std::shared_ptr<sdk::InMemorySpanData> data) : inner(data) {}
  // Export sets entered and wakes the test thread, then waits, with a predicate against spurious
  // wakeups, until open is set. The mutex is released before inner.Export runs, so the test can
  // take it while spans are being stored.
  sdk::ExportResult Export(const std::vector<std::unique_ptr<sdk::SpanData>>& spans) noexcept override {
    {
      std::unique_lock<std::mutex> lock(mutex);
      entered = true;
      cv.notify_all();
      cv.wait(lock, [&] { return open; });
    }
    return inner.Export(spans);
  }
  // Shutdown returns true at once and is not forwarded to the inner exporter.
  bool Shutdown(std::chrono::microseconds) noexcept override { return true; }

  // These members are static, so the test reaches them through the class after the exporter
  // instance has been handed to the processor.
  static inline std::mutex mutex;
  static inline std::condition_variable cv;
  static inline bool entered = false;
  static inline bool open = false;

 private:
  sdk::InMemorySpanExporter inner;
};

TEST(BatchSpanProcessor, ExportsFullBatchesAndDropsPastTheQueueLimit) {
  auto data = std::make_shared<sdk::InMemorySpanData>();
  sdk::BatchSpanProcessorOptions options;  // 2048, 5000 ms, 512
  // The raw pointer is kept so that DroppedSpans can still be read after the provider takes
  // ownership; it stays valid until the provider is destroyed.
  auto* processor = new sdk::BatchSpanProcessor(std::make_unique<GateExporter>(data), options);
  sdk::TracerProvider provider{std::unique_ptr<sdk::SpanProcessor>(processor)};
  auto tracer = provider.GetTracer("quarlin");

  // 512 ended spans make one full batch, which the processor's worker takes off the queue and
  // passes to the exporter.
  for (int i = 0; i < 512; ++i) tracer->StartSpan("s").reset();
  {
    std::unique_lock<std::mutex> lock(GateExporter::mutex);
    // Waiting for entered makes sure that first batch has left the queue before the next 3000
    // spans arrive.
    GateExporter::cv.wait(lock, [] { return GateExporter::entered; });
  }
  // The first batch is out of the queue and stuck in the exporter; 2048 more
  // fit, the rest is dropped.
  for (int i = 0; i < 3000; ++i) tracer->StartSpan("s").reset();
  // 3000 - 2048 = 952 spans find the queue full.
  EXPECT_EQ(processor->DroppedSpans(), 952u);
  {
    std::lock_guard<std::mutex> lock(GateExporter::mutex);
    // open is set under the mutex so the waiting predicate cannot miss it; notify_all follows
    // after the lock is released.
    GateExporter::open = true;
  }
  GateExporter::cv.notify_all();
  // Shutdown lets the held batch finish and drains the queue: the 2048 queued spans go out as four
  // batches of 512, giving five batches and 5 × 512 = 2560 spans.
  provider.Shutdown();
  EXPECT_EQ(data->BatchSizes(), (std::vector<size_t>{512, 512, 512, 512, 512}));
  EXPECT_EQ(data->size(), 2560u);
}

TEST(BatchSpanProcessor, ExportsAPartialBatchAfterTheDelayAndAtShutdown) {
  auto data = std::make_shared<sdk::InMemorySpanData>();
  sdk::BatchSpanProcessorOptions options;
  options.schedule_delay_millis = std::chrono::milliseconds(50);
  sdk::TracerProvider provider{std::make_unique<sdk::BatchSpanProcessor>(
      std::make_unique<sdk::InMemorySpanExporter>(data), options)};
  auto tracer = provider.GetTracer("quarlin");
  for (int i = 0; i < 3; ++i) tracer->StartSpan("s").reset();
  // This polls for up to 200 × 5 ms = 1 s, and the 3 spans, far fewer than a batch, arrive only
  // because the 50 ms delay ran out.
  for (int i = 0; i < 200 && data->size() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(data->size(), 3u);
  tracer->StartSpan("last").reset();
  // Shutdown exports the one span still queued, and spans ended after shutdown are not exported.
  provider.Shutdown();
  EXPECT_EQ(data->size(), 4u);
  tracer->StartSpan("after shutdown").reset();
  EXPECT_EQ(data->size(), 4u);
}

}  // namespace
}  // namespace quarlin::otel
