#include "export/exchange_handler.h"

#include <uuid/uuid.h>

#include <variant>

#include "core/log.h"
#include "export/access_log.h"
#include "export/body_text.h"

namespace quarlin {

namespace {

constexpr double kTextThreshold = 0.9;

}  // namespace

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
                                                std::atomic<int>& resultsCount) {
  return [&kafka, &exchangeMutex, &resultsCount](const HttpFlowsManager::Http& http) -> Error {
    std::lock_guard<std::mutex> lock(exchangeMutex);
    auto* log = Log::Instance();

    if (!looks_like_text(http.requestBody, kTextThreshold)) {
      if (verbose) {
        log->Flush(log->Begin(Log::Level::Debug).stream
                   << "request body doesn't look like string, skipping " << format_endpoints(http)
                   << " " << format_request_line(http));
      }
      return Error();
    }
    if (!looks_like_text(http.responseBody, kTextThreshold)) {
      if (verbose) {
        log->Flush(log->Begin(Log::Level::Debug).stream
                   << "response body doesn't look like string, skipping "
                   << format_endpoints(http) << " " << format_request_line(http));
      }
      return Error();
    }

    Result<std::string> record = to_access_log_json(http, -1);
    if (auto* err = std::get_if<Error>(&record)) return *err;
    const std::string& text = std::get<std::string>(record);

    if (kafka) {
      char id[37];
      uuid_unparse_lower(http.id, id);
      const std::string key(id);
      Error produced = kafka->Produce(text, key);
      if (!produced.Empty()) {
        log->Flush(log->Begin(Log::Level::Error).stream << produced.what());
      }
    }
    if (verbose) log->Flush(log->Begin(Log::Level::Debug).stream << text);
    resultsCount.fetch_add(1, std::memory_order_relaxed);
    return Error();
  };
}

}  // namespace quarlin
