// quarlin::Telemetry: the process-wide telemetry state.
//
// One tracer provider with the system's tracer and one meter provider with
// the system's meter, both exporting over OTLP/HTTP (JSON) to one base
// endpoint: spans to endpoint + "/v1/traces", metrics to endpoint +
// "/v1/metrics", one trailing slash of the endpoint dropped first (see
// otlp_signal_url). With an empty endpoint both providers are no-op ones and
// nothing is ever sent.
//
// Created once, by the first Instance call; that call's arguments decide the
// settings for the whole process (main makes it at start-up). Everyone else
// calls Instance() with the defaults just to reach `tracer` or `meter`:
//
//   auto span = quarlin::Telemetry::Instance().tracer->StartSpan("Http");
//
// Exporting runs on the providers' own threads; nothing here blocks a caller
// on the network. When the process exits normally, queued spans and metrics
// are flushed before static destruction, all within one 10 s deadline
// (sooner in a hurried shutdown, core/shutdown.h); spans left unsent are
// counted in the "span export dropped" line. A forked child that calls exit
// flushes nothing of its parent's.
//
// Thread rules: Instance may be called from any thread; callers arriving
// during the set-up wait for it. After set-up the members are only read
// (tests may replace `tracer` while nothing else runs; see
// otel/telemetry_testing.h).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "otel/meter.h"
#include "otel/resource.h"
#include "otel/tracer.h"

namespace quarlin {

// The URL of one signal: `endpoint` without one trailing '/', then `path`
// ("/v1/traces"), so "http://collector:4318/" and "http://collector:4318"
// both give "http://collector:4318/v1/traces".
std::string otlp_signal_url(const std::string& endpoint, const char* path);

class Telemetry {
 public:
  // The single state, set up on the first call with `endpoint` and the root
  // span sampling `ratio` (later calls' arguments are ignored). An exception
  // during set-up propagates and leaves the state absent.
  static Telemetry& Instance(const std::string& endpoint, double ratio = 0.01);
  // Instance("", 0.01): once the state exists, one atomic load (it is reached
  // on every parse step).
  static Telemetry& Instance();

  // Fills tracerProvider and tracer (and installs the provider globally).
  void ActivateTracing(const std::string& endpoint, double ratio);
  // Fills meterProvider and meter (and installs the provider globally).
  void ActivateMetrics(const std::string& endpoint);
  // "service.name" = "quarlin", "service.version" = the version text, merged
  // with the SDK's and the environment's attributes.
  static otel::sdk::Resource MakeResource();

  // Flushes and stops both providers when they export, within one 10 s
  // deadline for both; run once at normal process exit. Later calls do
  // nothing.
  void Shutdown();

  // Testing only: the metric export interval of a set-up that runs after the
  // call (default 10000 ms).
  static void SetMetricExportIntervalForTesting(std::chrono::milliseconds interval);

  std::shared_ptr<otel::TracerProvider> tracerProvider;
  std::shared_ptr<otel::Tracer> tracer;
  std::shared_ptr<otel::MeterProvider> meterProvider;
  std::shared_ptr<otel::Meter> meter;
  std::string endpoint;  // as given; empty when telemetry is off
};

}  // namespace quarlin
