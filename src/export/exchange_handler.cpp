#include "export/exchange_handler.h"

#include <chrono>
#include <string>

#include "core/log.h"
#include "core/uuid.h"
#include "export/access_log.h"
#include "export/body_text.h"
#include "export/record_buffer.h"

namespace quarlin {

namespace {

constexpr double kTextThreshold = 0.9;
constexpr int64_t kInvalidTextLogWindowNs = 10'000'000'000;
// A worker keeps its record buffer for the next record unless one record made
// it larger than this; then it gives the memory back.
constexpr size_t kKeptRecordBufferBytes = 4u << 20;

int64_t monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Gives the record buffer's memory back when one record made it large.
void release_large(RecordBuffer& record) {
  if (record.capacity() > kKeptRecordBufferBytes) record.Release();
}

constexpr char kInvalidText[] = "URI or header text is not valid UTF-8";

// Counts, logs (rate-limited) and, when verbose, names one dropped exchange.
void report_invalid_text(const HttpFlowsManager::Http& http, LogWindow& window,
                         std::atomic<uint64_t>* count) {
  if (count != nullptr) count->fetch_add(1, std::memory_order_relaxed);
  if (verbose) {
    // The library's message names the bad byte and its place; the URI
    // itself stays out of the log.
    Result<std::string> failed = to_access_log_json(http, -1);
    const Error* err = std::get_if<Error>(&failed);
    log_at(Log::Level::Debug, kInvalidText, ", dropping ", format_endpoints(http), " ",
           method_name(http.method), ": ", (err != nullptr ? err->what() : ""));
  }
  const LogWindow::Turn turn = window.Occur(monotonic_ns());
  if (!turn.log) return;
  const std::string since = turn.suppressed == 0 ? std::string()
                            : "; " + std::to_string(turn.suppressed) + " more since the last such line";
  log_at(Log::Level::Error, "exchange dropped, ", kInvalidText, ": ", format_endpoints(http), " ",
         method_name(http.method), since);
}

void report_suppressed(LogWindow& window) {
  const uint64_t late = window.Due(monotonic_ns());
  if (late == 0) return;
  log_at(Log::Level::Error, "exchanges dropped, ", kInvalidText, ": ", late,
         " more since the last such line");
}

}  // namespace

LogWindow::LogWindow(int64_t windowNs) : windowNs(windowNs) {}

LogWindow::Turn LogWindow::Occur(int64_t nowNs) {
  MutexLock lock(mutex);
  Turn turn;
  if (open && nowNs < windowEnd) {
    ++suppressed;
    pending.store(true, std::memory_order_relaxed);
    return turn;
  }
  turn.log = true;
  turn.suppressed = suppressed;
  suppressed = 0;
  pending.store(false, std::memory_order_relaxed);
  open = true;
  windowEnd = nowNs + windowNs;
  return turn;
}

uint64_t LogWindow::Due(int64_t nowNs) {
  MutexLock lock(mutex);
  if (suppressed == 0 || nowNs < windowEnd) return 0;
  const uint64_t late = suppressed;
  suppressed = 0;
  pending.store(false, std::memory_order_relaxed);
  windowEnd = nowNs + windowNs;  // the report line opens the next window
  return late;
}

std::string format_endpoints(const HttpFlowsManager::Http& http) {
  std::string out;
  out.reserve(http.fromIp.size() + http.toHost.size() + 16);
  out += http.fromIp;
  out += ':';
  out += std::to_string(http.fromPort);
  out += "->";
  out += http.toHost;
  out += ':';
  out += std::to_string(http.toPort);
  return out;
}

std::string format_request_line(const HttpFlowsManager::Http& http) {
  std::string out = method_name(http.method);
  out += ' ';
  out += http.uri;
  return out;
}

HttpFlowsManager::Handler make_exchange_handler(std::unique_ptr<Kafka>& kafka,
                                                std::mutex& exchangeMutex,
                                                std::atomic<uint64_t>& resultsCount,
                                                std::atomic<uint64_t>* invalidTextCount) {
  // Shared by every copy of the handler, as the captured references are.
  auto invalidTextLog = std::make_shared<LogWindow>(kInvalidTextLogWindowNs);
  return [&kafka, &exchangeMutex, &resultsCount, invalidTextCount,
          invalidTextLog](const HttpFlowsManager::Http& http) -> Error {
    // Checked first, so that an exchange takes no lock unless a report may be due.
    if (invalidTextLog->Pending()) report_suppressed(*invalidTextLog);

    // The record is written first when it can be: the writer finds the
    // bodies' text figures as it goes, so each body is read once. The
    // checks and their log lines then come in their order, and a record
    // that fails one of them is not sent.
    // One buffer per worker thread: no allocation per record once it has
    // grown to the usual record size.
    thread_local RecordBuffer record;
    record.clear();
    // The writer also tests the URI, address and header texts as it copies
    // them, and stops at one that is not UTF-8.
    BodyTextCounts requestText;
    BodyTextCounts responseText;
    bool textsValid = true;
    Error built =
        append_access_log_json(record, http, kTextThreshold, requestText, responseText, textsValid);
    // A writing that failed may have stopped before a bad text.
    if (!built.Empty()) textsValid = record_texts_valid(http);
    const bool counted = built.Empty() && textsValid;
    const bool requestIsText =
        counted ? requestText.LooksLikeText(kTextThreshold)
                : looks_like_text(http.requestBody, kTextThreshold);
    if (!requestIsText) {
      if (verbose) {
        log_at(Log::Level::Debug, "request body doesn't look like string, skipping ", format_endpoints(http),
               " ", format_request_line(http));
      }
      release_large(record);
      return Error();
    }
    const bool responseIsText =
        counted ? responseText.LooksLikeText(kTextThreshold)
                : looks_like_text(http.responseBody, kTextThreshold);
    if (!responseIsText) {
      if (verbose) {
        log_at(Log::Level::Debug, "response body doesn't look like string, skipping ", format_endpoints(http),
               " ", format_request_line(http));
      }
      release_large(record);
      return Error();
    }
    if (!textsValid) {
      report_invalid_text(http, *invalidTextLog, invalidTextCount);
      return Error();
    }
    if (!built.Empty()) return built;

    {
      std::lock_guard<std::mutex> lock(exchangeMutex);
      if (kafka) {
        char id[37];
        format_uuid(http.id, id);
        Error produced = kafka->Produce(record.view(), std::string(id, 36));
        if (!produced.Empty()) {
          log_at(Log::Level::Error, produced.what());
        }
      }
      resultsCount.fetch_add(1, std::memory_order_relaxed);
    }
    log_at(Log::Level::Debug, record.view());
    release_large(record);
    return Error();
  };
}

}  // namespace quarlin
