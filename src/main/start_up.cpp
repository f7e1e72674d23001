#include "main/start_up.h"

#include <iostream>

#include "core/log.h"
#include "core/version.h"

namespace quarlin {

int start_up(const Config& config) {
  if (config.verbose) verbose = true;

  auto* log = Log::Instance();
  if (!config.logFile.empty()) {
    Error err = log->SetFile(config.logFile, config.logRotationSize, config.logFilesCount);
    if (!err.Empty()) {
      std::cerr << err << std::endl;
      return 1;
    }
  }

  if (verbose) log->Flush(log->Begin(Log::Level::Debug).stream << config.ToString("\n"));
  log->Flush(log->Begin(Log::Level::Info).stream << "quarlin " << kVersion);

  // TELEMETRY: the first Telemetry::Instance call of the process goes here,
  // with config.otelHttpEndpoint and config.otelTraceSampling.
  return 0;
}

}  // namespace quarlin
