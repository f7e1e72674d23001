// The exchange handler: the one export path of finished HTTP exchanges.
//
//   std::unique_ptr<quarlin::Kafka> kafka;   // may stay empty
//   std::mutex exchangeMutex;
//   std::atomic<uint64_t> resultsCount{0};
//   std::atomic<uint64_t> invalidTextCount{0};
//   quarlin::HttpFlowsManager::Handler handler = quarlin::make_exchange_handler(
//       kafka, exchangeMutex, resultsCount, &invalidTextCount);
//
// Each call:
//   1. skips the exchange (empty result, nothing counted) when the request or
//      the response body fails looks_like_text at 0.9 (a debug line names it
//      when verbose);
//   2. drops the exchange when its URI or a header text is not valid UTF-8,
//      so that no record can be written: adds 1 to *invalidTextCount, logs it
//      at debug level when verbose, and logs an error line at most once per
//      10 s (the drops left unlogged in a window are reported when the next
//      window opens); the result is empty, since the drop is reported here;
//   3. writes the compact JSON record into a buffer of the calling thread (a
//      failure to grow it is the call's result);
//   4. under exchangeMutex only: produces the record with the exchange id
//      text as key when `kafka` holds a producer (a refused produce is logged
//      at error level, the record is lost, the result stays empty), and adds
//      1 to resultsCount;
//   5. logs the record at debug level when verbose.
// Steps 1 to 3 run outside the mutex, so the workers test and write their
// records at the same time; a worker's records still leave in the order its
// calls were made, and all exchanges of one connection come from one worker.
//
// Lifetimes: the handler refers to kafka, exchangeMutex, resultsCount and
// invalidTextCount; they must outlive every copy of it (main destroys the
// worker pool first). `kafka` is read at each call, so main may reset it once
// no call can run any more.
//
// Thread rules: any thread, concurrently; the producer is only used under
// exchangeMutex, so never by two threads at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/mutex.h"
#include "core/thread_annotations.h"
#include "export/kafka.h"
#include "http/http_flows_manager.h"

namespace quarlin {

// `invalidTextCount` may be null: the drops are then only logged.
HttpFlowsManager::Handler make_exchange_handler(std::unique_ptr<Kafka>& kafka,
                                                std::mutex& exchangeMutex,
                                                std::atomic<uint64_t>& resultsCount,
                                                std::atomic<uint64_t>* invalidTextCount = nullptr);

// "fromIp:fromPort->toHost:toPort", e.g. 10.0.0.5:51514->10.0.0.9:80.
std::string format_endpoints(const HttpFlowsManager::Http& http);

// The method text (capped lookup), a space and the URI as stored,
// e.g. "POST /upload".
std::string format_request_line(const HttpFlowsManager::Http& http);

// A rate limit for one kind of log line: at most one line per window.
//
//   LogWindow w(10'000'000'000);        // 10 s
//   auto turn = w.Occur(now);            // one occurrence
//   if (turn.log) ... write the line, with turn.suppressed earlier ones ...
//   uint64_t late = w.Due(now);          // any time: suppressed ones to report
//
// The first occurrence opens a window and is logged; the further ones in that
// window are only counted. Once the window has passed, the count is reported
// with the next occurrence (Occur) or on its own (Due), whichever comes
// first, and that line opens the next window. Times are any monotonic
// nanosecond count.
//
// Thread rules: any thread; Occur and Due take an internal lock, Pending
// does not.
class LogWindow {
 public:
  explicit LogWindow(int64_t windowNs);

  struct Turn {
    bool log = false;         // write a line for this occurrence
    uint64_t suppressed = 0;  // occurrences of the last window not logged yet
  };
  Turn Occur(int64_t nowNs) EXCLUDES(mutex);

  // The count of suppressed occurrences once their window has passed (and a
  // line reporting them is to be written now); 0 while there is nothing to
  // report yet.
  uint64_t Due(int64_t nowNs) EXCLUDES(mutex);

  // True while some suppressed occurrences wait to be reported; cheap, for
  // a test before Due.
  bool Pending() const { return pending.load(std::memory_order_relaxed); }

 private:
  const int64_t windowNs;
  Mutex mutex;
  bool open GUARDED_BY(mutex) = false;  // a window has been opened
  int64_t windowEnd GUARDED_BY(mutex) = 0;
  uint64_t suppressed GUARDED_BY(mutex) = 0;
  std::atomic<bool> pending{false};
};

}  // namespace quarlin
