/*
 * Keeps the recorded values of metric instruments and hands them to readers on demand. GetMeter
 * returns one SdkMeter per distinct name, version and schema URL, and each instrument a meter
 * creates gets its own MetricStorage, which both the meter and the instrument hold. Recording goes
 * from the instrument to MetricStorage::Record, which finds or adds one point per attribute set. A
 * reader's producer callback runs MeterContext::Produce, which walks a copy of the meter list and
 * has each storage append its points under that storage's lock. When creation throws, a no-op
 * meter or instrument is returned instead.
 */
#include "otel/sdk_meter_provider.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <unordered_map>

#include "core/mutex.h"
#include "core/thread_annotations.h"
#include "otel/noop_meter.h"
#include "otel/timestamp.h"

namespace quarlin {
namespace otel {
namespace sdk {
namespace {

// Per-instrument limit of attribute sets, as the metrics SDK default.
constexpr size_t kMaxAttributeSets = 2000;

// Booleans map to two fixed values, integers and doubles are combined with a constant after
// std::hash, and strings use the plain string_view hash.
uint64_t hash_value(const AttributeValue& v) {
  switch (v.type()) {
    case AttributeValue::Type::Bool:
      return v.AsBool() ? 0x51ed27fULL : 0x2c1b3c6dULL;
    case AttributeValue::Type::Int:
      return std::hash<int64_t>()(v.AsInt()) * 0x9e3779b97f4a7c15ULL;
    case AttributeValue::Type::Double:
      return std::hash<double>()(v.AsDouble()) ^ 0x7f4a7c159e3779b9ULL;
    case AttributeValue::Type::String:
      break;
  }
  return std::hash<std::string_view>()(v.AsString());
}

// Independent of the order of the pairs, so {a,b} and {b,a} share a point.
uint64_t hash_attributes(KeyValueSpan attributes) {
  // Each pair adds one term to the sum, and addition commutes; an empty span yields this starting
  // value.
  uint64_t h = 0x84222325cbf29ce4ULL;
  for (const auto& kv : attributes) {
    uint64_t k = std::hash<std::string_view>()(kv.first);
    h += (k * 0x100000001b3ULL) ^ hash_value(kv.second);
  }
  return h;
}

// The size check stops a subset of `b` from matching; after it, each key of `a` must be found in
// `b` with an equal value.
bool same_attributes(KeyValueSpan a, const OwnedAttributes& b) {
  if (a.size() != b.size()) return false;
  for (const auto& kv : a) {
    const OwnedAttributeValue* v = b.Find(kv.first);
    if (!v || !(kv.second == *v)) return false;
  }
  return true;
}

// Stored sets are kept in key order, whatever order the caller passed the pairs in.
OwnedAttributes sorted_copy(KeyValueSpan attributes) {
  OwnedAttributes out;
  std::vector<KeyValue> sorted(attributes.begin(), attributes.end());
  std::sort(sorted.begin(), sorted.end(), [](const KeyValue& x, const KeyValue& y) { return x.first < y.first; });
  for (const auto& kv : sorted) out.Set(kv.first, kv.second);
  return out;
}

int64_t now_nanos() { return SystemTimestamp::Now().Nanos(); }

}  // namespace

// One instrument's points, shared by the instrument and its meter so that
// either may go first. Points are never removed (sums are cumulative), so a
// point once published stays valid: recording finds a known attribute set
// through a small lock-free cache and updates it atomically; only a new set
// takes the lock.
class MetricStorage {
 public:
  // startTime is reported as the start of every point this storage produces; only counters are
  // monotonic and cumulative.
  MetricStorage(std::string_view name, std::string_view description, std::string_view unit,
                InstrumentType type)
      : startTime(now_nanos()) {
    descriptor.name = std::string(name);
    descriptor.description = std::string(description);
    descriptor.unit = std::string(unit);
    descriptor.type = type;
    descriptor.isMonotonic = type == InstrumentType::kCounter;
    descriptor.temporality = type == InstrumentType::kCounter ? AggregationTemporality::kCumulative
                                                               : AggregationTemporality::kUnspecified;
    for (auto& slot : hot) slot.store(nullptr, std::memory_order_relaxed);
  }

  // Adds (counter) or stores (gauge) `value` for the attribute set.
  void Record(int64_t value, KeyValueSpan attributes) noexcept {
    const uint64_t h = hash_attributes(attributes);
    // The slot is the hash modulo 16, so hash 35 uses slot 3. The acquire load pairs with the
    // release store below, so a point's fields are visible before its address is.
    Point* p = hot[h % kHotSlots].load(std::memory_order_acquire);
    // On a miss, or when a different set sharing the slot is cached, the locked map lookup runs
    // and its result replaces the slot.
    if (!p || p->hash != h || !same_attributes(attributes, p->attributes)) {
      MutexLock lock(mutex);
      p = FindOrAdd(h, attributes);
      if (!p) return;
      hot[h % kHotSlots].store(p, std::memory_order_release);
    }
    // Counters add concurrently without the lock; gauges keep only the last value and the time it
    // was stored.
    if (descriptor.type == InstrumentType::kCounter) {
      p->value.fetch_add(value, std::memory_order_relaxed);
    } else {
      p->value.store(value, std::memory_order_relaxed);
      p->time.store(now_nanos(), std::memory_order_relaxed);
    }
  }

  // Appends this instrument's data when it has points.
  void Collect(std::vector<MetricData>* out, int64_t now) const {
    // Holding the lock keeps the map from growing during the walk.
    MutexLock lock(mutex);
    if (count == 0) return;
    MetricData m = descriptor;
    m.points.reserve(count);
    for (const auto& bucket : points) {
      for (const auto& p : bucket.second) {
        MetricPoint mp;
        mp.attributes = p->attributes;
        mp.value = p->value.load(std::memory_order_relaxed);
        mp.startTimeUnixNano = startTime;
        // A gauge reports when its value was last set; a counter reports the collection time
        // shared by the whole Produce call.
        mp.timeUnixNano = descriptor.type == InstrumentType::kGauge ? p->time.load(std::memory_order_relaxed) : now;
        m.points.push_back(std::move(mp));
      }
    }
    // Deterministic order for readers and tests.
    std::sort(m.points.begin(), m.points.end(), [](const MetricPoint& a, const MetricPoint& b) {
      return a.attributes.entries() < b.attributes.entries();
    });
    out->push_back(std::move(m));
  }

 private:
  static constexpr size_t kHotSlots = 16;

  struct Point {
    Point(uint64_t h, OwnedAttributes a) : hash(h), attributes(std::move(a)) {}
    const uint64_t hash;
    const OwnedAttributes attributes;  // immutable once published
    std::atomic<int64_t> value{0};     // a counter's sum wraps past INT64_MAX
    std::atomic<int64_t> time{0};
  };

  // Pass 0 looks the set up and adds it while fewer than kMaxAttributeSets points exist. Past the
  // limit, pass 1 repeats the lookup for the overflow set and adds that set even over the limit.
  // For example, with 2000 points a new set creates the overflow point as the 2001st, and later
  // new sets find it, so the count never exceeds 2001. Any exception, such as a failed allocation,
  // yields null and Record drops the value.
  Point* FindOrAdd(uint64_t h, KeyValueSpan attributes) noexcept REQUIRES(mutex) {
    try {
      static const KeyValue kOverflow[] = {{"otel.metric.overflow", AttributeValue(true)}};
      for (int pass = 0; pass < 2; ++pass) {
        auto it = points.find(h);
        if (it != points.end()) {
          for (auto& p : it->second)
            if (same_attributes(attributes, p->attributes)) return p.get();
        }
        if (count < kMaxAttributeSets || pass == 1) {
          auto& bucket = points[h];
          // Points live on the heap and are never freed while the storage lives, so cached
          // pointers survive reallocation of the bucket vector.
          bucket.push_back(std::make_unique<Point>(h, sorted_copy(attributes)));
          ++count;
          return bucket.back().get();
        }
        // Past the limit every new set lands in the one overflow set.
        attributes = KeyValueSpan(kOverflow, 1);
        h = hash_attributes(attributes);
      }
    } catch (...) {
    }
    return nullptr;
  }

  MetricData descriptor;  // name, description, unit, kind; no points
  const int64_t startTime;
  // Written only under the mutex, read without it.
  std::atomic<Point*> hot[kHotSlots];
  mutable Mutex mutex;
  // A bucket holds every set with one hash; same_attributes tells them apart.
  std::unordered_map<uint64_t, std::vector<std::unique_ptr<Point>>> points GUARDED_BY(mutex);
  size_t count GUARDED_BY(mutex) = 0;
};

namespace {

class SdkCounter final : public Counter<uint64_t> {
 public:
  explicit SdkCounter(std::shared_ptr<MetricStorage> storage) : storage(std::move(storage)) {}
  using Counter<uint64_t>::Add;
  void Add(uint64_t value, KeyValueSpan attributes) noexcept override {
    storage->Record(static_cast<int64_t>(value), attributes);
  }

 private:
  std::shared_ptr<MetricStorage> storage;
};

class SdkGauge final : public Gauge<int64_t> {
 public:
  explicit SdkGauge(std::shared_ptr<MetricStorage> storage) : storage(std::move(storage)) {}
  using Gauge<int64_t>::Record;
  void Record(int64_t value, KeyValueSpan attributes) noexcept override {
    storage->Record(value, attributes);
  }

 private:
  std::shared_ptr<MetricStorage> storage;
};

class SdkMeter final : public Meter {
 public:
  explicit SdkMeter(std::shared_ptr<const InstrumentationScope> scope) : instrumentationScope(std::move(scope)) {}

  // Each call makes new storage even for a name already used, so the same name created twice
  // yields two metrics in one collection. If allocation throws, a no-op counter is returned and
  // records nothing.
  std::unique_ptr<Counter<uint64_t>> CreateUInt64Counter(std::string_view name, std::string_view description,
                                                         std::string_view unit) noexcept override {
    try {
      return std::make_unique<SdkCounter>(Add(name, description, unit, InstrumentType::kCounter));
    } catch (...) {
      return std::make_unique<NoopCounter<uint64_t>>();
    }
  }

  std::unique_ptr<Gauge<int64_t>> CreateInt64Gauge(std::string_view name, std::string_view description,
                                                   std::string_view unit) noexcept override {
    try {
      return std::make_unique<SdkGauge>(Add(name, description, unit, InstrumentType::kGauge));
    } catch (...) {
      return std::make_unique<NoopGauge<int64_t>>();
    }
  }

  // Locks are taken in order: this meter's mutex first, then each storage's. Produce drops the
  // result if no storage added metrics.
  void Collect(ScopeMetrics* out, int64_t now) const {
    out->scope = instrumentationScope;
    MutexLock lock(mutex);
    for (const auto& s : storages) s->Collect(&out->metrics, now);
  }

  const InstrumentationScope& scope() const { return *instrumentationScope; }

 private:
  std::shared_ptr<MetricStorage> Add(std::string_view name, std::string_view description,
                                     std::string_view unit, InstrumentType type) {
    auto storage = std::make_shared<MetricStorage>(name, description, unit, type);
    MutexLock lock(mutex);
    storages.push_back(storage);
    return storage;
  }

  std::shared_ptr<const InstrumentationScope> instrumentationScope;
  mutable Mutex mutex;
  std::vector<std::shared_ptr<MetricStorage>> storages GUARDED_BY(mutex);
};

}  // namespace

struct MeterContext {
  std::shared_ptr<const Resource> resource;
  Mutex mutex;
  std::vector<std::shared_ptr<SdkMeter>> meters GUARDED_BY(mutex);
  std::vector<std::shared_ptr<MetricReader>> readers GUARDED_BY(mutex);
  bool shutDown GUARDED_BY(mutex) = false;

  // The meter list is copied so that collection runs without the context lock and GetMeter is not
  // blocked. All points share one `now`, meters without data are left out, and the result is
  // always true.
  bool Produce(ResourceMetrics* out) {
    std::vector<std::shared_ptr<SdkMeter>> snapshot;
    {
      MutexLock lock(mutex);
      snapshot = meters;
    }
    const int64_t now = now_nanos();
    out->resource = resource;
    out->scopeMetrics.clear();
    for (const auto& m : snapshot) {
      ScopeMetrics sm;
      m->Collect(&sm, now);
      if (!sm.metrics.empty()) out->scopeMetrics.push_back(std::move(sm));
    }
    return true;
  }
};

MeterProvider::MeterProvider(Resource resource)
    : context(std::make_shared<MeterContext>()) {
  context->resource = std::make_shared<const Resource>(std::move(resource));
}

MeterProvider::~MeterProvider() { Shutdown(); }

// An equal name, version and schema URL returns the existing meter, so the instruments of one
// scope are collected together. The lookup is linear under the context lock, and a failure returns
// a no-op meter.
std::shared_ptr<otel::Meter> MeterProvider::GetMeter(std::string_view name, std::string_view version,
                                                     std::string_view schemaUrl) noexcept {
  try {
    MutexLock lock(context->mutex);
    for (const auto& m : context->meters) {
      const auto& s = m->scope();
      if (s.name == name && s.version == version && s.schemaUrl == schemaUrl) return m;
    }
    auto meter = std::make_shared<SdkMeter>(std::make_shared<const InstrumentationScope>(
        InstrumentationScope{std::string(name), std::string(version), std::string(schemaUrl)}));
    context->meters.push_back(meter);
    return meter;
  } catch (...) {
    return std::make_shared<NoopMeter>();
  }
}

// The producer holds only a weak reference, so a reader does not keep the context alive and its
// callback returns false once the provider is destroyed. A null reader is ignored.
void MeterProvider::AddMetricReader(std::shared_ptr<MetricReader> reader) {
  if (!reader) return;
  std::weak_ptr<MeterContext> weak = context;
  reader->SetProducer([weak](ResourceMetrics* out) {
    auto context = weak.lock();
    return context && context->Produce(out);
  });
  MutexLock lock(context->mutex);
  context->readers.push_back(std::move(reader));
}

// Readers are copied and shut down outside the lock, because a reader's last export calls Produce,
// which takes the same mutex. Repeated calls return true whatever the first call returned.
bool MeterProvider::Shutdown(std::chrono::microseconds timeout) noexcept {
  std::vector<std::shared_ptr<MetricReader>> readers;
  {
    MutexLock lock(context->mutex);
    if (context->shutDown) return true;
    context->shutDown = true;
    readers = context->readers;
  }
  bool ok = true;
  // `&& ok` is placed second so every reader is shut down even after one fails.
  for (const auto& r : readers) ok = r->Shutdown(timeout) && ok;
  return ok;
}

std::unique_ptr<MeterProvider> MeterProviderFactory::Create(Resource resource) {
  return std::make_unique<MeterProvider>(std::move(resource));
}

}  // namespace sdk
}  // namespace otel
}  // namespace quarlin
