/*
 * Log is a singleton, made on first use, that sits over spdlog loggers. Begin takes the message
 * mutex and picks the logger and level for one message, the text is written into the member
 * stream, and Flush hands it to spdlog and releases the mutex. ApplyLevels turns the global
 * verbose flag into logger levels on construction and on every flush, caching the value it last
 * applied. SetFile swaps both console loggers for a single file logger.
 */
#include "core/log.h"

#include <uuid/uuid.h>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <typeinfo>

namespace quarlin {

// Read on every flush, so a change takes effect with the next message.
bool verbose = false;

Mutex Log::instanceMutex;
std::unique_ptr<Log> Log::instance;

namespace {

// Short level letter, compact local timestamp, thread id, then the message.
constexpr const char* kPattern = "[%L%Y%m%dT%H%M%S] [%t] %v";
constexpr std::size_t kMaxFiles = 200000;

// Gives each logger a unique name so that no new logger collides with a name already registered
// with spdlog.
std::string uuid_text() {
  uuid_t id;
  uuid_generate(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

}  // namespace

Log* Log::Instance() {
  MutexLock lock(instanceMutex);
  if (!instance) instance.reset(new Log());
  return instance.get();
}

// No other thread can see the facade before Instance returns it.
Log::Log() NO_THREAD_SAFETY_ANALYSIS {
  const std::string id = uuid_text();
  errorLogger = spdlog::stderr_color_mt("error-" + id, spdlog::color_mode::automatic);
  infoLogger = spdlog::stdout_color_mt("info-" + id, spdlog::color_mode::automatic);
  spdlog::set_level(spdlog::level::info);
  ApplyLevels();
  infoLogger->set_pattern(kPattern, spdlog::pattern_time_type::local);
  errorLogger->set_pattern(kPattern, spdlog::pattern_time_type::local);
}

Log::~Log() = default;

void Log::ApplyLevels() {
  const int want = verbose ? 1 : 0;
  // Skips set_level when the flag has not changed since the last apply; an appliedVerbose of -1
  // forces a fresh apply.
  if (want == appliedVerbose) return;
  const auto level = verbose ? spdlog::level::debug : spdlog::level::info;
  if (infoLogger) infoLogger->set_level(level);
  if (errorLogger) errorLogger->set_level(level);
  appliedVerbose = want;
}

Log& Log::Begin(Level level) {
  messageMutex.Lock();
  owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  // depth counts this thread's Begin calls not yet flushed; the mutex is locked once per Begin,
  // and Flush unlocks once per message.
  ++depth;
  currentLogger = infoLogger;
  isDebug = false;
  isError = false;
  if (level == Level::Error) {
    currentLogger = errorLogger;
    isError = true;
  } else if (level == Level::Debug) {
    isDebug = true;
  }
  // Clears the text and stream state left by the previous message.
  stream.str(std::string());
  stream.clear();
  return *this;
}

// Releases only on the thread that began a message: the analysis cannot
// follow a release that depends on the owner check.
void Log::Flush(std::ostream& out) NO_THREAD_SAFETY_ANALYSIS {
  // A Flush from a thread that does not hold the message, or with no message begun, does nothing
  // and releases nothing.
  if (owner.load(std::memory_order_relaxed) != std::this_thread::get_id() || depth == 0) return;
  const bool ours = static_cast<std::ostream*>(&stream) == &out;
  if (ours) {
    ApplyLevels();
    const std::string text = stream.str();
    if (currentLogger) {
      try {
        if (isError) {
          currentLogger->error(text);
        } else if (isDebug) {
          currentLogger->debug(text);
        } else {
          currentLogger->info(text);
        }
      } catch (...) {
        // A logger must never take the caller down.
      }
    }
  }
  if (--depth == 0) owner.store(std::thread::id(), std::memory_order_relaxed);
  messageMutex.Unlock();
  // A foreign stream still ends the message and frees the mutex before the throw, so the lock is
  // not left held.
  if (!ours) throw std::bad_cast();
}

Error Log::SetFile(const std::string& path, std::size_t maxSize, std::size_t maxFiles) {
  if (path.empty()) return Error();
  if (maxFiles > kMaxFiles) {
    return make_error("cannot use log file '", path, "': log rotation file count ", maxFiles,
                      " is above ", kMaxFiles);
  }
  RecursiveMutexLock lock(messageMutex);
  std::shared_ptr<spdlog::logger> file;
  const std::string name = "file-" + uuid_text();
  try {
    if (maxSize == 0) {
      // maxSize 0 means no rotation; truncate false appends to an existing file.
      file = spdlog::basic_logger_mt(name, path, false);
    } else {
      file = spdlog::rotating_logger_mt(name, path, maxSize, maxFiles, false);
    }
  } catch (const std::exception& e) {
    return make_error("cannot open log file '", path, "': ", e.what());
  }
  infoLogger = file;
  errorLogger = file;
  spdlog::set_level(spdlog::level::info);
  // Forces ApplyLevels to set the level on the new logger even when verbose has not changed.
  appliedVerbose = -1;
  ApplyLevels();
  file->set_pattern(kPattern, spdlog::pattern_time_type::local);
  return Error();
}

}  // namespace quarlin
