// Logging from inside the telemetry library, through quarlin::Log.
// Internal to src/otel. Safe from any thread.
#pragma once

#include <string>

namespace quarlin {
namespace otel {
namespace internal {

void LogInfo(const std::string& text);
void LogError(const std::string& text);

}  // namespace internal
}  // namespace otel
}  // namespace quarlin
