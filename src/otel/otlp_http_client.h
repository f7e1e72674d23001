// quarlin::otel::otlp::OtlpHttpClient: one libcurl connection that POSTs
// OTLP JSON bodies to one URL, with the retry and failure-report rules of
// otlp_http_exporter.h. Internal to src/otel.
//
// Thread rules: Post calls are serialised by the client; Post blocks for up
// to the time-out. Shutdown and SetDeadline are safe from any thread:
// Shutdown makes later Posts fail at once, SetDeadline bounds the running
// Post and every later one.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <string>

#include "core/mutex.h"
#include "core/thread_annotations.h"
#include "otel/otlp_http_exporter.h"

namespace quarlin {
namespace otel {
namespace otlp {

class OtlpHttpClient {
 public:
  // `signal` names the data in log lines ("trace", "metrics").
  OtlpHttpClient(std::string signal, std::string url, std::chrono::nanoseconds timeout,
                 std::map<std::string, std::string> headers, OtlpHttpRetryOptions retry);
  ~OtlpHttpClient();

  // True on a 2xx answer within the time-out, after retries. A positive
  // `limit` shortens the time-out for this call.
  bool Post(const std::string& body, std::chrono::nanoseconds limit = std::chrono::nanoseconds(0)) noexcept;
  void Shutdown() noexcept { shutDown.store(true); }
  void SetDeadline(std::chrono::steady_clock::time_point deadline) noexcept {
    deadlineTicks.store(deadline.time_since_epoch().count());
  }
  // True once the deadline passed or the process hurries to its end: a
  // request in progress is abandoned.
  bool GiveUp() const noexcept;
  OtlpHttpStats Stats() const;

 private:
  // One request: the HTTP status (0 when none came) and the curl code.
  struct Attempt {
    long status = 0;
    int curlCode = 0;
    long retryAfterSeconds = -1;
  };
  Attempt Send(const std::string& body, std::chrono::milliseconds timeout) REQUIRES(mutex);
  void ReportOnce(const std::string& kind, const std::string& text) REQUIRES(mutex);

  const std::string signal;
  const std::string url;
  const std::chrono::nanoseconds exportTimeout;
  const std::map<std::string, std::string> headers;
  const OtlpHttpRetryOptions retry;
  std::atomic<bool> shutDown{false};
  // steady_clock ticks; the largest value means no deadline.
  std::atomic<std::chrono::steady_clock::rep> deadlineTicks{std::chrono::steady_clock::time_point::max().time_since_epoch().count()};

  mutable Mutex mutex;  // one Post at a time
  void* curl GUARDED_BY(mutex) = nullptr;   // CURL*, reused so that the connection stays open
  void* multi GUARDED_BY(mutex) = nullptr;  // CURLM* that drives curl and keeps its connections
  std::set<std::string> reported GUARDED_BY(mutex);
  OtlpHttpStats stats GUARDED_BY(mutex);
};

}  // namespace otlp
}  // namespace otel
}  // namespace quarlin
