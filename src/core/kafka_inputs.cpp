#include "core/kafka_inputs.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/log.h"

namespace quarlin {

Result<std::pair<std::string, std::string>> read_credentials(std::string_view path) {
  std::ifstream in{std::string(path), std::ios::in | std::ios::binary};
  std::string user;
  std::string password;
  if (!std::getline(in, user)) {
    return make_error("error reading user (first line) from '", path, "'");
  }
  if (!std::getline(in, password)) {
    return make_error("error reading password (secind line) from '", path, "'");
  }
  return std::make_pair(std::move(user), std::move(password));
}

Result<std::string> read_pem(std::string_view setting) {
  const std::string value(setting);
  std::error_code ec;
  // A lookup error (name too long, bad component) counts as no such object.
  const bool exists = !value.empty() && std::filesystem::exists(value, ec) && !ec;
  if (!exists) return value;

  std::string content;
  {
    std::ifstream in(value, std::ios::in | std::ios::binary);
    if (in.is_open()) {
      content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (in.bad()) content.clear();
    }
  }
  static constexpr std::string_view kTail = "-----\n";
  if (content.size() > 5 && content.size() >= kTail.size() &&
      content.compare(content.size() - kTail.size(), kTail.size(), kTail) == 0) {
    return content;
  }
  return make_error("failed read pem from '", value, "'");
}

std::string take_or_log(Result<std::string>&& result) {
  if (auto* text = std::get_if<std::string>(&result)) return std::move(*text);
  auto* log = Log::Instance();
  log->Flush(log->Begin(Log::Level::Error).stream << std::get<Error>(result));
  return std::string();
}

}  // namespace quarlin
