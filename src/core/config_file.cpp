/*
 * Reads the key=value file line by line, splits each line at its single '=', trims both halves and
 * hands them to apply. apply finds the key in a fixed table and writes the value through a member
 * pointer into Config. The table gives each key a kind, and the kind decides how the text is
 * converted: kept as it is, split into a list, read as a count or read as a boolean. Reading stops
 * at the first bad line and returns its error, and settings from earlier lines stay applied.
 */
#include "core/config_file.h"

#include <cstdint>
#include <fstream>
#include <limits>
#include <vector>

#include "core/log.h"

namespace quarlin {
namespace {

// Blanks stripped from both ends of keys and values; '\r' among them removes the CR that binary
// reading leaves at the end of CRLF lines.
constexpr const char* kBlanks = " \t\n\v\f\r";

std::string trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return std::string();
  const std::size_t last = text.find_last_not_of(kBlanks);
  // Example: "  a b\t" has first 2 and last 4, giving "a b"; inner blanks stay.
  return text.substr(first, last - first + 1);
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // ASCII only: every other byte, non-ASCII ones included, passes unchanged, so no locale
    // affects key matching.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Leading sign and digits as a 32-bit signed number, saturated, widened with
// its sign into the unsigned count.
std::uint64_t parse_count(const std::string& text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::int64_t value = 0;
  const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                                      : std::numeric_limits<std::int32_t>::max();
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Clamping after each digit keeps value at or below limit*10+9, so the int64 never overflows
    // however many digits follow: "99999999999" ends at 2147483647, and a negative text can reach
    // 2147483648 in magnitude.
    if (value > limit) {
      value = limit;
      // Saturated: the remaining digits change nothing.
    }
  }
  // Only the leading sign and digits count: "12abc" gives 12 and "abc" gives 0; "-1" gives -1,
  // which the cast turns into 18446744073709551615.
  const std::int64_t signedValue = negative ? -value : value;
  return static_cast<std::uint64_t>(signedValue);
}

enum class Kind { Text, List, Number, Bool, Verbose };

// One configuration key: `kind` says which member pointer is set, the other three are null, and
// `delimiter` matters only for lists.
struct Key {
  const char* name;
  Kind kind;
  char delimiter;  // for lists
  std::string Config::*text;
  std::vector<std::string> Config::*list;
  std::uint64_t Config::*number;
  bool Config::*flag;
};

Key text_key(const char* name, std::string Config::*field) { return {name, Kind::Text, 0, field, nullptr, nullptr, nullptr}; }
Key list_key(const char* name, std::vector<std::string> Config::*field, char delimiter) {
  return {name, Kind::List, delimiter, nullptr, field, nullptr, nullptr};
}
Key number_key(const char* name, std::uint64_t Config::*field) { return {name, Kind::Number, 0, nullptr, nullptr, field, nullptr}; }
Key bool_key(const char* name, bool Config::*field, Kind kind = Kind::Bool) {
  return {name, kind, 0, nullptr, nullptr, nullptr, field};
}

// Built once, on the first call, as a function-local static; every name is lower case because
// apply compares names with the lower-cased key.
const std::vector<Key>& keys() {
  static const std::vector<Key> table = {
      bool_key("verbose", &Config::verbose, Kind::Verbose),
      list_key("management-networks", &Config::managementNetworks, ','),
      list_key("keep-content-type", &Config::keepContentTypes, ','),
      list_key("skip-headers", &Config::skipHeaders, '|'),
      list_key("filter", &Config::filterNetworks, ','),
      list_key("http-ports", &Config::httpPorts, ','),
      bool_key("xdp-skb-mode", &Config::xdpSkbMode),
      number_key("workers", &Config::workers),
      number_key("workers-queue-sz", &Config::workerQueueSize),
      text_key("log-file", &Config::logFile),
      number_key("log-rotation-size", &Config::logRotationSize),
      number_key("log-files-count", &Config::logFilesCount),
      text_key("kafka-server", &Config::kafkaServer),
      text_key("kafka-topic", &Config::kafkaTopic),
      text_key("kafka-security", &Config::kafkaSecurity),
      text_key("kafka-sasl-mechanism", &Config::kafkaSaslMechanism),
      text_key("kafka-creds", &Config::kafkaCreds),
      text_key("kafka-user", &Config::kafkaUser),
      text_key("kafka-password", &Config::kafkaPassword),
      text_key("kafka-tls-ca", &Config::kafkaTlsCa),
      text_key("kafka-tls-cert", &Config::kafkaTlsCert),
      text_key("kafka-tls-key", &Config::kafkaTlsKey),
      number_key("ip-defrag-ring-sz", &Config::ipDefragRingSize),
      number_key("xdp-umem-sz", &Config::xdpUmemFrameSize),
      number_key("xdp-umem-cnt", &Config::xdpUmemFrameCount),
      number_key("xdp-queue-cnt", &Config::xdpRxQueueSize),
      number_key("xdp-batch-cnt", &Config::xdpBatchSize),
      number_key("xdp-fillring-cnt", &Config::xdpFillRingSize),
  };
  return table;
}

// Applies one trimmed, non-empty setting; returns the line's error text.
Error apply(Config& config, const std::string& key, const std::string& value, unsigned long n) {
  const std::string wanted = lower_ascii(key);
  for (const Key& k : keys()) {
    // Linear scan in which the first entry whose name equals the lower-cased key wins, so
    // "Workers" and "WORKERS" both set workers.
    if (wanted != k.name) continue;
    switch (k.kind) {
      case Kind::Text:
        config.*k.text = value;
        break;
      case Kind::List:
        // The new list replaces the default instead of adding to it: http-ports=443 leaves only
        // "443".
        config.*k.list = split(value, k.delimiter);
        break;
      case Kind::Number:
        config.*k.number = parse_count(value);
        break;
      case Kind::Bool:
      case Kind::Verbose: {
        Error boolError;
        const bool b = parse_bool(value, boolError);
        if (!boolError.Empty()) {
          return make_error("Line #", n, ": wrong value: ", value, ". Message: ", boolError);
        }
        config.*k.flag = b;
        // The process-wide flag changes at once, so debug messages logged while the rest of the
        // file is read already follow it.
        if (k.kind == Kind::Verbose) verbose = b;
        break;
      }
    }
    return Error();
  }
  return make_error("Line #", n, ": unexpected parameter: ", key);
}

}  // namespace

bool parse_bool(std::string_view text, Error& error) {
  const std::string lower = lower_ascii(text);
  // Only true and false are compared without regard to case; on, yes, no and off are compared with
  // the original text, so "ON" is rejected.
  if (lower == "true" || text == "on" || text == "yes" || text == "1") return true;
  if (lower == "false" || text == "no" || text == "off" || text == "0") return false;
  error << "Can't recognize boolean.";
  return false;
}

Error read_config_file(Config& config, const std::string& path) {
  std::ifstream in(path, std::ios::in | std::ios::binary);
  if (!in.is_open()) return make_error("Error opening file: ", path);
  // n counts every physical line, comments and blank lines included, so errors give the line
  // number an editor shows.
  unsigned long n = 1;
  std::string line;
  while (std::getline(in, line)) {
    const bool lastWithoutNewline = in.eof();
    // Only an empty line or a '#' in the first column is skipped: a line of spaces, or a '#' after
    // a blank, goes on to the structure check and fails unless it holds exactly one '='.
    if (!line.empty() && line[0] != '#') {
      const std::size_t eq = line.find('=');
      if (eq == std::string::npos || line.find('=', eq + 1) != std::string::npos) {
        return make_error("Line #", n, ": has wrong structure.");
      }
      const std::string key = trim(line.substr(0, eq));
      const std::string value = trim(line.substr(eq + 1));
      // The value is checked before the key, so a line holding only "=" reports a missing value.
      if (value.empty()) return make_error("Line #", n, ": missing value.");
      if (key.empty()) return make_error("Line #", n, ": missing key.");
      Error e = apply(config, key, value, n);
      if (!e.Empty()) return e;
    }
    ++n;
    // getline sets eof when the final line had no newline. n has already been counted up, so the
    // debug count includes that line.
    if (lastWithoutNewline) break;
  }
  log_at(Log::Level::Debug, "Parsed ", (n - 1), " lines from config file ", path);
  return Error();
}

}  // namespace quarlin
