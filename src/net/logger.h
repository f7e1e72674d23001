// Logger: the packet library's logger.
//
// One module per layer family, each with its own level (default Info). A
// debug line is not even formed unless its module is at Debug and
// quarlin::verbose is set (or a test printer is installed); error lines go to quarlin::Log at error level,
// info lines at info level. The system never changes the levels; tests may.
// A test may also install a printer that receives every emitted line
// instead of quarlin::Log.
//
// Use from library code:
//   QUARLIN_NET_LOG_ERROR(LogModuleHttpLayer, "Field '" << name << "' already exists!");
//   QUARLIN_NET_LOG_DEBUG(LogModuleTcpReassembly, "new flow " << key);
//
// Thread rules: levels are atomics (relaxed); lines may be logged from any
// thread. setLogPrinter is for single-threaded test set-up.
#pragma once

#include <atomic>
#include <cstdint>
#include <sstream>
#include <string>

namespace quarlin::net {

enum LogModule : uint8_t {
  LogModuleUndefined,
  LogModuleRawPacket,
  LogModulePacket,
  LogModuleLayer,
  LogModuleEthLayer,
  LogModuleVlanLayer,
  LogModuleIPv4Layer,
  LogModuleIPv6Layer,
  LogModuleTcpLayer,
  LogModuleUdpLayer,
  LogModuleGreLayer,
  LogModulePayloadLayer,
  LogModuleTextBasedProtocol,
  LogModuleHttpLayer,
  LogModuleIPReassembly,
  LogModuleTcpReassembly,
  LogModuleXdpDevice,
  LogModulePcapFile,
  LogModuleIPUtils,
  NumOfLogModules
};

class Logger {
 public:
  enum LogLevel : uint8_t { Error = 0, Info = 1, Debug = 2 };
  // Receives each emitted line (the message text only) with its origin.
  using LogPrinter = void (*)(LogLevel level, const std::string& message, const char* file, const char* function,
                              int line);

  static Logger& getInstance();

  void setLogLevel(LogModule module, LogLevel level) {
    m_Levels[module].store(level, std::memory_order_relaxed);
  }
  LogLevel getLogLevel(LogModule module) const {
    return static_cast<LogLevel>(m_Levels[module].load(std::memory_order_relaxed));
  }
  void setAllModulesToLogLevel(LogLevel level);
  void resetAllModulesToDefault() { setAllModulesToLogLevel(Info); }
  bool isDebugEnabled(LogModule module) const { return getLogLevel(module) >= Debug; }
  // True when a line of `level` from `module` is emitted.
  bool shouldLog(LogLevel level, LogModule module) const;

  // Null restores the default (quarlin::Log).
  void setLogPrinter(LogPrinter printer) { m_Printer.store(printer, std::memory_order_relaxed); }
  void resetLogPrinter() { setLogPrinter(nullptr); }

  // Emits one formed line (use the macros).
  void log(LogLevel level, LogModule module, const std::string& message, const char* file, const char* function,
           int line);

 private:
  Logger();
  std::atomic<uint8_t> m_Levels[NumOfLogModules];
  std::atomic<LogPrinter> m_Printer{nullptr};
};

}  // namespace quarlin::net

#define QUARLIN_NET_LOG_AT(level, module, pieces)                                                     \
  do {                                                                                                \
    ::quarlin::net::Logger& quarlinNetLogger_ = ::quarlin::net::Logger::getInstance();                \
    if (quarlinNetLogger_.shouldLog(level, module)) {                                                 \
      std::ostringstream quarlinNetLogStream_;                                                        \
      quarlinNetLogStream_ << pieces;                                                                 \
      quarlinNetLogger_.log(level, module, quarlinNetLogStream_.str(), __FILE__, __func__, __LINE__); \
    }                                                                                                 \
  } while (0)

#define QUARLIN_NET_LOG_DEBUG(module, pieces) QUARLIN_NET_LOG_AT(::quarlin::net::Logger::Debug, module, pieces)
#define QUARLIN_NET_LOG_INFO(module, pieces) QUARLIN_NET_LOG_AT(::quarlin::net::Logger::Info, module, pieces)
#define QUARLIN_NET_LOG_ERROR(module, pieces) QUARLIN_NET_LOG_AT(::quarlin::net::Logger::Error, module, pieces)
