// quarlin::Log: the process-wide logging facade, and quarlin::verbose.
//
// Every message is one call of log_at with the level and the pieces of the
// line, streamed in order:
//
//   quarlin::log_at(quarlin::Log::Level::Error, "Wrong http ports item: ", item);
//
// A Debug message is formed only when quarlin::verbose is set. The pieces are
// evaluated before the call, so guard a Debug line whose pieces are costly to
// compute with `if (quarlin::verbose)`.
//
// log_at stands on Begin and Flush: Begin takes the message lock and starts
// a message at a level, the pieces go into `stream`, Flush writes the line
// and releases the lock.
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
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

#include "core/error.h"
#include "core/mutex.h"
#include "core/thread_annotations.h"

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
  Log& Begin(Level level) ACQUIRE(messageMutex);

  // Logs the text of `out`, which must be this facade's `stream` (as returned
  // by the last insertion into it), and releases the message lock. A stream of
  // any other kind throws std::bad_cast (a programming error). A Flush on a
  // thread that has no message begun does nothing.
  void Flush(std::ostream& out) RELEASE(messageMutex);

  // Sends every later message to the file `path`. An empty path changes
  // nothing. maxSize 0 writes one plain file without rotation; otherwise the
  // file rotates at maxSize bytes keeping at most maxFiles files (an existing
  // file is continued). A maxFiles above 200000, or a file that cannot be
  // opened, leaves the loggers unchanged and returns the reason.
  Error SetFile(const std::string& path, std::size_t maxSize, std::size_t maxFiles) EXCLUDES(messageMutex);

  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Written between Begin and Flush only.
  std::stringstream stream;
  // Replaced by SetFile; tests read them to flush a logger.
  std::shared_ptr<spdlog::logger> errorLogger;
  std::shared_ptr<spdlog::logger> infoLogger;
  std::shared_ptr<spdlog::logger> currentLogger GUARDED_BY(messageMutex);
  bool isDebug GUARDED_BY(messageMutex) = false;
  bool isError GUARDED_BY(messageMutex) = false;

 private:
  Log();
  void ApplyLevels() REQUIRES(messageMutex);

  static Mutex instanceMutex;
  static std::unique_ptr<Log> instance GUARDED_BY(instanceMutex);

  RecursiveMutex messageMutex;
  std::atomic<std::thread::id> owner{};
  int depth GUARDED_BY(messageMutex) = 0;            // Begins not yet flushed by the owner
  int appliedVerbose GUARDED_BY(messageMutex) = -1;  // the verbose value the loggers' levels reflect
};

// Logs one line at `level`: the pieces streamed as by
// `stream << p1 << p2 ...`. A Debug line while quarlin::verbose is clear is
// not formed and the facade's lock is not taken. When a piece's operator<<
// throws, the text so far is logged, the lock released and the throw passed on.
template <typename... Pieces>
void log_at(Log::Level level, const Pieces&... pieces) {
  if (level == Log::Level::Debug && !verbose) return;
  Log* log = Log::Instance();
  std::ostream& out = log->Begin(level).stream;
  try {
    (out << ... << pieces);
  } catch (...) {
    log->Flush(out);
    throw;
  }
  log->Flush(out);
}

}  // namespace quarlin
