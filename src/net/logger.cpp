#include "net/logger.h"

#include "core/log.h"

namespace quarlin::net {

Logger& Logger::getInstance() {
  // Function-local static: exists on first use from any translation unit and
  // outlives every caller that logs during static destruction of later ones.
  static Logger* instance = new Logger();
  return *instance;
}

Logger::Logger() {
  for (auto& level : m_Levels) level.store(Info, std::memory_order_relaxed);
}

void Logger::setAllModulesToLogLevel(LogLevel level) {
  for (auto& l : m_Levels) l.store(level, std::memory_order_relaxed);
}

bool Logger::shouldLog(LogLevel level, LogModule module) const {
  if (level > getLogLevel(module)) return false;
  // Debug lines exist only in a verbose run, however the module is set.
  if (level == Debug && !quarlin::verbose && m_Printer.load(std::memory_order_relaxed) == nullptr) return false;
  return true;
}

void Logger::log(LogLevel level, LogModule module, const std::string& message, const char* file,
                 const char* function, int line) {
  (void)module;
  if (LogPrinter printer = m_Printer.load(std::memory_order_relaxed)) {
    printer(level, message, file, function, line);
    return;
  }
  quarlin::Log::Level l = level == Error  ? quarlin::Log::Level::Error
                          : level == Info ? quarlin::Log::Level::Info
                                          : quarlin::Log::Level::Debug;
  log_at(l, message);
}

}  // namespace quarlin::net
