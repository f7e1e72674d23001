/*
 * The parser's three metric instruments live in globals that this file's static initialisation
 * first creates from a NoopMeterProvider's meter; init_parser_metrics later replaces each from the
 * given telemetry's meter, so code recording through the globals needs no setup check.
 */
#include "http/parser_telemetry.h"

#include "otel/noop_meter.h"
#include "otel/telemetry.h"

namespace quarlin {
namespace {

struct InstrumentInfo {
  const char* name;
  const char* description;
  const char* unit;
};

// Each descriptor's name, description and unit go unchanged to the meter's create call.
constexpr InstrumentInfo kReassembledFrames{"metric.temberox.quarlin.parser.reassembled_frames",
                                            "Count of data blocks processed", "{frame}"};
constexpr InstrumentInfo kHttpFrames{"metric.temberox.quarlin.parser.http_frames",
                                     "Count of data blocks passed to parser as HTTP frames", "{frame}"};
constexpr InstrumentInfo kActiveSessions{"metric.temberox.quarlin.parser.active_sessions",
                                         "Number of active sessions on parsing", "{session}"};

std::unique_ptr<otel::Counter<uint64_t>> make_counter(otel::Meter& meter, const InstrumentInfo& s) {
  return meter.CreateUInt64Counter(s.name, s.description, s.unit);
}

std::unique_ptr<otel::Gauge<int64_t>> make_gauge(otel::Meter& meter, const InstrumentInfo& s) {
  return meter.CreateInt64Gauge(s.name, s.description, s.unit);
}

}  // namespace

// Built in this order by this file's static initialisation.

std::shared_ptr<otel::MeterProvider> parserMeterProvider = std::make_shared<otel::NoopMeterProvider>();
// Needs parserMeterProvider already built, which holds because both are defined in this file and
// initialise in declaration order.
std::shared_ptr<otel::Meter> parserMeter = parserMeterProvider->GetMeter("quarlin");

std::unique_ptr<otel::Counter<uint64_t>> reassembledFramesCounter = make_counter(*parserMeter, kReassembledFrames);
std::unique_ptr<otel::Counter<uint64_t>> httpFramesCounter = make_counter(*parserMeter, kHttpFrames);
std::unique_ptr<otel::Gauge<int64_t>> activeSessionsGauge = make_gauge(*parserMeter, kActiveSessions);

void init_parser_metrics(const Telemetry& telemetry) {
  otel::Meter& meter = *telemetry.meter;
  // Assigning a new instrument destroys the one made before it; telemetry.meter is dereferenced,
  // so it must be set before this call.
  reassembledFramesCounter = make_counter(meter, kReassembledFrames);
  httpFramesCounter = make_counter(meter, kHttpFrames);
  activeSessionsGauge = make_gauge(meter, kActiveSessions);
}

}  // namespace quarlin
