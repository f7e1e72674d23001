#include "export/access_log.h"

#include <uuid/uuid.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <utility>

#include "export/body_text.h"

namespace quarlin {

const std::array<const char*, 11> methodNames = {
    "GET", "HEAD", "POST", "PUT", "DELETE", "TRACE", "OPTIONS", "CONNECT", "PATCH", "TRACK",
    "UNKNOWN",
};

const char* method_name(uint16_t method) {
  return methodNames[std::min<size_t>(method, methodNames.size() - 1)];
}

nlohmann::json headers_to_json(const HttpFlowsManager::Http::HeaderFields& headers) {
  nlohmann::json array = nlohmann::json::array();
  array.get_ref<nlohmann::json::array_t&>().reserve(headers.size());
  for (const auto& [name, value] : headers) {
    nlohmann::json field = nlohmann::json::object();
    field.emplace(name, value);
    array.push_back(std::move(field));
  }
  return array;
}

std::string format_time(int64_t nanoseconds) {
  // Floor division, so that a time before the epoch still gives a proper
  // date and three non-negative digits; for later times this is the plain
  // truncating division.
  int64_t seconds = nanoseconds / 1000000000;
  int64_t rest = nanoseconds % 1000000000;
  if (rest < 0) {
    --seconds;
    rest += 1000000000;
  }
  const int millis = static_cast<int>(rest / 1000000);
  const time_t t = static_cast<time_t>(seconds);
  std::tm tm{};
  char text[32];
  size_t len = 0;
  if (gmtime_r(&t, &tm) != nullptr) {
    len = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  }
  char out[48];
  const int n = std::snprintf(out, sizeof out, "%.*s.%03d", static_cast<int>(len), text,
                              millis);
  return std::string(out, n > 0 ? std::min<size_t>(static_cast<size_t>(n), sizeof out - 1) : 0);
}

Result<std::string> to_access_log_json(const HttpFlowsManager::Http& http, int indent) {
  char id[37];
  uuid_unparse_lower(http.id, id);

  nlohmann::json record = nlohmann::json::object();
  nlohmann::json& log = record["accessLog"];
  log = nlohmann::json::object();
  log["fromIp"] = http.fromIp;
  log["fromPort"] = http.fromPort;
  log["httpStatusCode"] = std::min<int32_t>(http.httpStatusCode, 999);
  log["id"] = id;
  log["method"] = method_name(http.method);
  log["reqTime"] = format_time(http.reqTime);
  log["requestBody"] = sanitize_utf8(http.requestBody);
  log["requestHeaders"] = headers_to_json(http.requestHeaders);
  log["respTime"] = format_time(http.respTime);
  log["responseBody"] = sanitize_utf8(http.responseBody);
  log["responseHeaders"] = headers_to_json(http.responseHeaders);
  log["toHost"] = http.toHost;
  log["toPort"] = http.toPort;
  log["uri"] = http.uri;

  try {
    return record.dump(indent, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return make_error("json dump failed: ", e.what());
  }
}

}  // namespace quarlin
