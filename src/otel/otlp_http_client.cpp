/*
 * Sends one OTLP request body as a JSON POST over libcurl and retries it within a single time
 * budget. Post holds the client mutex for the whole export, so exports from different threads run
 * one at a time. Send drives one attempt through a reused multi handle in short polls, and GiveUp,
 * checked between polls and during retry sleeps, ends the work early when the deadline passes or
 * shutdown is hurried. Failures are logged once per kind and counted in stats.
 */
#include "otel/otlp_http_client.h"

#include <curl/curl.h>

#include <random>
#include <thread>

#include "core/log.h"
#include "core/shutdown.h"

namespace quarlin {
namespace otel {
namespace otlp {
namespace {

// call_once runs curl's process-wide setup once, however many clients are built and on whatever
// thread.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Response bodies are dropped; returning the full size keeps curl from treating the write as a
// failure.
size_t discard_body(char*, size_t size, size_t n, void*) { return size * n; }

// Only these statuses are retried; any other non-2xx status fails the export at once.
bool retryable(long status) { return status == 429 || status == 502 || status == 503 || status == 504; }

// How often a waiting request looks at the deadline and the hurry flag.
constexpr std::chrono::milliseconds kGiveUpCheck{50};

}  // namespace

OtlpHttpClient::OtlpHttpClient(std::string signal, std::string url, std::chrono::nanoseconds timeout,
                               std::map<std::string, std::string> headers, OtlpHttpRetryOptions retry)
    : signal(std::move(signal)),
      url(std::move(url)),
      exportTimeout(timeout),
      headers(std::move(headers)),
      retry(retry) {
  global_init();
}

OtlpHttpClient::~OtlpHttpClient() {
  MutexLock lock(mutex);
  if (multi && curl) curl_multi_remove_handle(static_cast<CURLM*>(multi), static_cast<CURL*>(curl));
  if (curl) curl_easy_cleanup(static_cast<CURL*>(curl));
  if (multi) curl_multi_cleanup(static_cast<CURLM*>(multi));
}

// Compares raw steady_clock ticks, so deadlineTicks must hold a time point of that clock as a tick
// count.
bool OtlpHttpClient::GiveUp() const noexcept {
  if (hurried_shutdown()) return true;
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return now >= deadlineTicks.load(std::memory_order_relaxed);
}

OtlpHttpStats OtlpHttpClient::Stats() const {
  MutexLock lock(mutex);
  return stats;
}

// Runs with the mutex held by Post; each kind, such as "timeout" or "http:503", is logged only the
// first time per client.
void OtlpHttpClient::ReportOnce(const std::string& kind, const std::string& text) {
  if (!reported.insert(kind).second) return;
  log_at(Log::Level::Error, "OTLP ", signal, " export to ", url, " failed: ", text);
}

// Handles are made on first use and reused; curl_easy_reset drops the last request's options but
// keeps open connections.
OtlpHttpClient::Attempt OtlpHttpClient::Send(const std::string& body, std::chrono::milliseconds timeout) {
  Attempt a;
  if (!curl) curl = curl_easy_init();
  if (!multi) multi = curl_multi_init();
  CURL* c = static_cast<CURL*>(curl);
  CURLM* m = static_cast<CURLM*>(multi);
  if (!c || !m) {
    a.curlCode = CURLE_FAILED_INIT;
    return a;
  }
  curl_easy_reset(c);
  struct curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/json");
  for (const auto& h : headers) list = curl_slist_append(list, (h.first + ": " + h.second).c_str());
  // Raised to at least 1 ms, as a zero curl timeout would mean no limit.
  long ms = timeout.count() < 1 ? 1 : static_cast<long>(timeout.count());
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // curl does not copy POSTFIELDS, so body must stay alive until the transfer is removed below.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, ms);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, ms);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard_body);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "quarlin-otel");
  // Driven in small steps rather than by curl_easy_perform, so that a
  // request that waits for an answer sees the deadline and the hurry flag.
  CURLcode rc = CURLE_FAILED_INIT;
  if (curl_multi_add_handle(m, c) == CURLM_OK) {
    int running = 1;
    bool abandoned = false;
    while (true) {
      if (curl_multi_perform(m, &running) != CURLM_OK) break;
      if (running == 0) break;
      if (GiveUp()) {
        abandoned = true;
        break;
      }
      // Waits at most kGiveUpCheck for socket activity, so GiveUp runs every 50 ms or sooner.
      curl_multi_poll(m, nullptr, 0, static_cast<int>(kGiveUpCheck.count()), nullptr);
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) rc = msg->data.result;
    }
    if (abandoned) rc = CURLE_ABORTED_BY_CALLBACK;  // our own give-up, told apart below
    curl_multi_remove_handle(m, c);
  }
  a.curlCode = rc;
  if (rc == CURLE_OK) {
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &a.status);
    curl_off_t retryAfter = -1;
    if (curl_easy_getinfo(c, CURLINFO_RETRY_AFTER, &retryAfter) == CURLE_OK && retryAfter > 0)
      a.retryAfterSeconds = static_cast<long>(retryAfter);
  }
  curl_slist_free_all(list);
  return a;
}

bool OtlpHttpClient::Post(const std::string& body, std::chrono::nanoseconds limit) noexcept {
  try {
    MutexLock lock(mutex);
    if (shutDown.load()) return false;
    ++stats.exports;
    if (GiveUp()) {
      ReportOnce("deadline", "abandoned at shutdown (deadline passed or stop hurried)");
      ++stats.failures;
      return false;
    }
    // limit can shorten the configured timeout but never lengthen it, and zero or less means no
    // limit: with exportTimeout 10 s, a limit of 3 s gives 3 s and a limit of 30 s gives 10 s.
    const auto timeout = limit.count() > 0 && limit < exportTimeout ? limit : exportTimeout;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
    auto backoff = std::chrono::duration<double, std::milli>(retry.initialBackoff);
    thread_local std::minstd_rand jitter(std::random_device{}());
    for (uint32_t attempt = 1;; ++attempt) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ReportOnce("timeout", "no answer within " +
                                  std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count()) +
                                  " ms");
        break;
      }
      ++stats.attempts;
      // Each attempt gets only what is left before the one deadline, so retries never extend it.
      Attempt a = Send(body, left);
      if (a.curlCode == CURLE_ABORTED_BY_CALLBACK) {
        ReportOnce("deadline", "abandoned at shutdown (deadline passed or stop hurried)");
        break;
      }
      if (a.curlCode != CURLE_OK) {
        ReportOnce("curl:" + std::to_string(a.curlCode), curl_easy_strerror(static_cast<CURLcode>(a.curlCode)));
        break;
      }
      if (a.status >= 200 && a.status < 300) return true;
      if (!retryable(a.status) || attempt >= retry.maxAttempts) {
        ReportOnce("http:" + std::to_string(a.status), "HTTP status " + std::to_string(a.status));
        break;
      }
      // Wait as the server asks, or back off exponentially with jitter.
      std::chrono::duration<double, std::milli> wait =
          a.retryAfterSeconds > 0 ? std::chrono::duration<double, std::milli>(a.retryAfterSeconds * 1000.0)
                                  : backoff * (0.8 + 0.4 * (jitter() % 1000) / 1000.0);
      // The wait uses the backoff from before it grows; jitter scales it by 0.8 to just under 1.2,
      // so an initial 1000 ms gives a first wait of 800 to 1199.6 ms. A server's Retry-After
      // replaces the wait, but the backoff still grows.
      backoff = std::min(backoff * retry.backoffMultiplier,
                         std::chrono::duration<double, std::milli>(retry.maxBackoff));
      auto resumeAt = std::chrono::steady_clock::now() +
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait);
      // A retry that could not start before the deadline is not tried, and the status is reported
      // as final.
      if (resumeAt >= deadline) {
        ReportOnce("http:" + std::to_string(a.status), "HTTP status " + std::to_string(a.status));
        break;
      }
      // Sleeps in steps of at most 50 ms, so a hurry or the client's shared deadline can end the
      // wait early.
      for (auto now = std::chrono::steady_clock::now(); now < resumeAt && !GiveUp();
           now = std::chrono::steady_clock::now())
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(resumeAt - now, kGiveUpCheck));
      if (shutDown.load() || GiveUp()) break;
    }
    // Every exit from the loop counts one failure, however many attempts were made.
    ++stats.failures;
    return false;
  } catch (...) {
    return false;
  }
}

}  // namespace otlp
}  // namespace otel
}  // namespace quarlin
