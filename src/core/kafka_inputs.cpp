/*
 * Loads the SASL credentials file and turns TLS PEM settings into PEM text. Failures come back as
 * Errors, and take_or_log turns a failed PEM result into a log line and an empty string.
 */
#include "core/kafka_inputs.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/log.h"

namespace quarlin {

Result<std::pair<std::string, std::string>> read_credentials(std::string_view path) {
  std::ifstream in{std::string(path), std::ios::in | std::ios::binary};
  std::string user;
  std::string password;
  // A stream that failed to open also fails this first getline, so a missing file reports the
  // user-line error.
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

  // stdio, not a filebuf: a directory must read as empty, not throw.
  std::string content;
  if (FILE* file = std::fopen(value.c_str(), "rb")) {
    char piece[4096];
    std::size_t n;
    while ((n = std::fread(piece, 1, sizeof(piece), file)) > 0) content.append(piece, n);
    // A read error discards the partial content, which then fails the tail check below; a
    // directory fails this way.
    if (std::ferror(file)) content.clear();
    std::fclose(file);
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
  log_at(Log::Level::Error, std::get<Error>(result));
  return std::string();
}

}  // namespace quarlin
