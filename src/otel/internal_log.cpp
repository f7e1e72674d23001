/*
 * Each call writes the text as one process log entry, at Info or Error level, and flushes it at
 * once.
 */
#include "otel/internal_log.h"

#include "core/log.h"

namespace quarlin {
namespace otel {
namespace internal {

void LogInfo(const std::string& text) {
  auto* log = Log::Instance();
  log->Flush(log->Begin(Log::Level::Info).stream << text);
}

void LogError(const std::string& text) {
  auto* log = Log::Instance();
  log->Flush(log->Begin(Log::Level::Error).stream << text);
}

}  // namespace internal
}  // namespace otel
}  // namespace quarlin
