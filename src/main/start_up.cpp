#include "main/start_up.h"

#include <exception>
#include <iostream>

#include "core/log.h"
#include "core/version.h"
#include "http/parser_telemetry.h"
#include "otel/telemetry.h"

namespace quarlin {

int start_up(const Config& config) {
  if (config.verbose) verbose = true;

  if (!config.logFile.empty()) {
    Error err = Log::Instance()->SetFile(config.logFile, config.logRotationSize, config.logFilesCount);
    if (!err.Empty()) {
      std::cerr << err << std::endl;
      return 1;
    }
  }

  if (verbose) log_at(Log::Level::Debug, config.ToString("\n"));
  log_at(Log::Level::Info, "quarlin ", kVersion);

  // The first call of the process: its settings hold for the whole run.
  try {
    Telemetry& telemetry = Telemetry::Instance(config.otelHttpEndpoint, config.otelTraceSampling);
    // No flow manager exists yet, so the instruments can be swapped freely.
    if (!telemetry.endpoint.empty()) init_parser_metrics(telemetry);
  } catch (const std::exception& e) {
    // The state stays absent; later callers get no-op providers. Capturing
    // without traces beats not capturing.
    log_at(Log::Level::Error, "telemetry set-up failed: ", e.what());
  }
  return 0;
}

}  // namespace quarlin
