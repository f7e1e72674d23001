// The parser's process-wide telemetry objects.
//
// Defines:
//   parserMeterProvider       - a no-op meter provider, and parserMeter, its meter
//   reassembledFramesCounter  - data blocks handed to the flow manager
//   httpFramesCounter         - data blocks passed to the parser, plus deliveries
//   activeSessionsGauge       - a flow manager's flow-table size
//   kHttpManagerAttribute     - the one attribute of every recording
//   init_parser_metrics       - recreate the instruments from a telemetry meter
//
// All are created by static initialisation, in this order, before main runs,
// and live until the process exits. The instruments come from the no-op
// provider, so nothing of them is exported unless init_parser_metrics runs.
//
// Thread rules: the instruments are safe for concurrent recording from every
// worker. init_parser_metrics replaces them without a lock: call it only
// while no flow manager records.
#pragma once

#include <cstdint>
#include <memory>

#include "otel/meter.h"

namespace quarlin {

class Telemetry;

extern std::shared_ptr<otel::MeterProvider> parserMeterProvider;
extern std::shared_ptr<otel::Meter> parserMeter;

extern std::unique_ptr<otel::Counter<uint64_t>> reassembledFramesCounter;
extern std::unique_ptr<otel::Counter<uint64_t>> httpFramesCounter;
extern std::unique_ptr<otel::Gauge<int64_t>> activeSessionsGauge;

// Every recording carries exactly this attribute, valued with the recording
// flow manager's name:
//   httpFramesCounter->Add(1, {{kHttpManagerAttribute, name}});
inline constexpr const char* kHttpManagerAttribute = "temberox.quarlin.http_manager";

// Creates the three instruments anew (same names, descriptions and units)
// from telemetry.meter and replaces the process-wide ones.
void init_parser_metrics(const Telemetry& telemetry);

}  // namespace quarlin
