// quarlin::Log: the process-wide logging facade, and quarlin::verbose.
//
// Every message goes through one facade: begin it at a level, stream the
// pieces into `stream`, flush it:
//
//   auto* log = quarlin::Log::Instance();
//   log->Flush(log->Begin(quarlin::Log::Level::Error).stream << "text " << value);
//
// Debug messages are formed only when quarlin::verbose is set:
//
//   if (quarlin::verbose) log->Flush(log->Begin(quarlin::Log::Level::Debug).stream << ...);
//
// Destinations: error messages to standard error, info and debug messages to
// standard output (coloured on a terminal), or, after SetFile, all of them to
// one log file. Line format: "[<L><YYYYmmddTHHMMSS>] [<thread id>] <text>",
// local time, L one of D, I, E.
//
// Thread rules: any thread may log. From Begin to Flush the calling thread
// holds the facade's message lock, so messages of different threads never mix
// and each is written whole at its own level. Every Begin must be followed by
// exactly one Flush on the same thread; nothing in between may block on
// another thread's logging. The lock is recursive: a message formed while
// another is being formed on the same thread does not deadlock (the outer
// message loses the pieces written before the inner Begin).
//
// Levels follow quarlin::verbose at every Flush, so setting the flag after the
// facade exists takes effect for the next message.
//
// Lifetime: the facade is created on the first Instance call and destroyed
// after main returns, so logging works through the whole teardown.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

#include "core/error.h"

namespace spdlog {
class logger;
}  // namespace spdlog

namespace quarlin {

// Set during start-up only (configuration file reader, main); read afterwards.
extern bool verbose;

class Log {
 public:
  enum class Level : std::uint8_t { Debug = 0, Info = 1, Error = 2 };

  // The facade, created on first use. Never null.
  static Log* Instance();

  // Begins a message at `level`: takes the message lock (released by Flush),
  // chooses the logger and empties `stream`.
  Log& Begin(Level level);

  // Logs the text of `out`, which must be this facade's `stream` (as returned
  // by the last insertion into it), and releases the message lock. A stream of
  // any other kind throws std::bad_cast (a programming error). A Flush on a
  // thread that has no message begun does nothing.
  void Flush(std::ostream& out);

  // Sends every later message to the file `path`. An empty path changes
  // nothing. maxSize 0 writes one plain file without rotation; otherwise the
  // file rotates at maxSize bytes keeping at most maxFiles files (an existing
  // file is continued). A maxFiles above 200000, or a file that cannot be
  // opened, leaves the loggers unchanged and returns the reason.
  Error SetFile(const std::string& path, std::size_t maxSize, std::size_t maxFiles);

  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  std::stringstream stream;
  std::shared_ptr<spdlog::logger> errorLogger;
  std::shared_ptr<spdlog::logger> infoLogger;
  std::shared_ptr<spdlog::logger> currentLogger;
  bool isDebug = false;
  bool isError = false;

 private:
  Log();
  void ApplyLevels();

  static std::unique_ptr<Log> instance;
  static std::mutex instanceMutex;

  std::recursive_mutex messageMutex;
  std::atomic<std::thread::id> owner{};
  int depth = 0;              // Begins not yet flushed by the owner
  int appliedVerbose = -1;    // the verbose value the loggers' levels reflect
};

}  // namespace quarlin
