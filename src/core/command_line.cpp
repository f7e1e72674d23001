/*
 * Parses the program arguments with docopt against the help text, then copies each recognised
 * option into Config. The copy goes through a table that maps each option name to a member pointer
 * and a conversion kind. apply_command_line reads the configuration file first, so options given
 * on the command line overwrite the file's values. parse_command_line wraps it and turns a
 * returned error into one stderr line and exit status 1.
 */
#include "core/command_line.h"

#include <docopt/docopt.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>

#include "core/config_file.h"
#include "core/version.h"

namespace quarlin {

// The description column starts at the 35th character of each option line.
const char* const usage =
    "Usage:\n"
    "  quarlin [options] IFACE\n"
    "  quarlin -h | --version\n"
    "\n"
    "Options:\n"
    "  -c --config CFGFILE             Config file (default: /etc/quarlin/quarlin.conf)\n"
    "  -S --xdp-skb-mode               Use SKB (not accelerated) XDP mode\n"
    "  -w --workers WCNT               Number of processing threads (default: 2)\n"
    "  -W --worker-queue-sz WQSZ       Per processor queue size (default: 65535)\n"
    "  -m --management-networks CIDRS  Pass traffic to OS with that networks (comma separated, example: \"1.2.3.4/32,5.6.7.0/24\")\n"
    "  -f --filter CIDRS               Sniff only traffic with that networks (comma separated, example: \"2.3.4.5/32,6.7.8.0/24\")\n"
    "  -T --keep-content-type CTYPES   Keep only http with content-type (comma separated, example: \"application/json,image\")\n"
    "  --skip-headers HDRLINES         Skip http sessions with the given HTTP headers (| separated, example: \"Server: srv|X-User: user\")\n"
    "  -H --http-ports PORTS           Expected http ports (comma separated, default: 80,8080)\n"
    "  -l --log-file LFNAME            Log to file instead of stdout/stderr\n"
    "  -L --log-rotation-size LFSIZE   Maximum log file size (default 0)\n"
    "  -D --log-files-count LFCNT      Maximum log files count (default 0)\n"
    "  -v --verbose                    Make a lot of noise\n"
    "  -k --kafka-server KSERVER       Kafka server and port (default: localhost:9092)\n"
    "  -t --kafka-topic KTOPIC         Kafka topic (default: quarlin-topic)\n"
    "  -e --kafka-security KSEC        Kafka security protocol (plaintext, sasl_plaintext, ssl, sasl_ssl) (default: sasl_ssl)\n"
    "  -E --kafka-sasl-mechanism SMEC  Kafka SASL mechanism (PLAIN, SCRAM-SHA-512, ...) (default: PLAIN)\n"
    "  -u --kafka-creds KCREDS         Kafka path to the file with user/pass (first, second lines) (default: /etc/quarlin/.kcreds)\n"
    "  -A --kafka-tls-ca KTLSCA        Kafka path to the file with TLS CA pem certificate (default: /etc/quarlin/kca.crt)\n"
    "  -C --kafka-tls-cert KTLSCERT    Kafka path to the file with TLS client pem certificate (default: /etc/quarlin/kclient.crt)\n"
    "  -K --kafka-tls-key KTLSKEY      Kafka path to the file with TLS key pem certificate (default: /etc/quarlin/kclient.key)\n"
    "  --ip-defrag-ring-sz IPDEFSZ     IP defragmentation ring size (maximum simultaneously packets to IP defragment) (default: 1024)\n"
    "  --otel-http-endpoint OTEL       Open telemetry HTTP listener endpoint (see telemetry)\n"
    "  --otel-trace-sampling TRACE_SM  Open telemetry trace sampling (by default 1%)\n"
    "  --xdp-umem-sz UMEMSZ            Size of xdp umem frame (default: 4096)\n"
    "  --xdp-umem-cnt UMEMCNT          Count of umem frames (default: 32768)\n"
    "  --xdp-queue-cnt XDPQCNT         Size of rx queue (default: 32768)\n"
    "  --xdp-batch-cnt XDPBCNT         Size of batch (default: 1024)\n"
    "  --xdp-fillring-cnt XDPFILLRCNT  Size of fill ring buffer (default: 32768)\n";

namespace {

// A missing configuration file is tolerated only when its path equals this string; any other path
// that cannot be read is an error.
constexpr const char* kDefaultConfigPath = "/etc/quarlin/quarlin.conf";

// Chooses how the option's text is converted, and which of Entry's member pointers is set.
enum class Apply { Text, List, Pipes, Number, Fraction, Flag };

// Of the five member pointers, only the one matching `how` is non-null; the factory functions
// below build every entry this way.
struct Entry {
  const char* name;
  Apply how;
  std::string Config::*text;
  std::vector<std::string> Config::*list;
  std::uint64_t Config::*number;
  double Config::*fraction;
  bool Config::*flag;
};

Entry text(const char* n, std::string Config::*f) { return {n, Apply::Text, f, nullptr, nullptr, nullptr, nullptr}; }
// Lists split on commas unless a different kind is passed, as Apply::Pipes is for --skip-headers,
// whose header lines can themselves contain commas.
Entry list(const char* n, std::vector<std::string> Config::*f, Apply how = Apply::List) {
  return {n, how, nullptr, f, nullptr, nullptr, nullptr};
}
Entry number(const char* n, std::uint64_t Config::*f) { return {n, Apply::Number, nullptr, nullptr, f, nullptr, nullptr}; }
Entry fraction(const char* n, double Config::*f) { return {n, Apply::Fraction, nullptr, nullptr, nullptr, f, nullptr}; }
Entry flag(const char* n, bool Config::*f) { return {n, Apply::Flag, nullptr, nullptr, nullptr, nullptr, f}; }

// Built once on first use. The keys are docopt's result names: the long option form such as
// "--workers", and "IFACE" for the positional argument. --config, --help and --version have no
// entry, so the apply loop skips them.
const std::map<std::string, Entry>& entries() {
  static const std::map<std::string, Entry> table = [] {
    std::map<std::string, Entry> m;
    for (const Entry& e : {
             list("IFACE", &Config::interfaces),
             flag("--verbose", &Config::verbose),
             flag("--xdp-skb-mode", &Config::xdpSkbMode),
             number("--workers", &Config::workers),
             number("--worker-queue-sz", &Config::workerQueueSize),
             list("--management-networks", &Config::managementNetworks),
             list("--filter", &Config::filterNetworks),
             list("--keep-content-type", &Config::keepContentTypes),
             list("--skip-headers", &Config::skipHeaders, Apply::Pipes),
             list("--http-ports", &Config::httpPorts),
             text("--log-file", &Config::logFile),
             number("--log-rotation-size", &Config::logRotationSize),
             number("--log-files-count", &Config::logFilesCount),
             text("--kafka-server", &Config::kafkaServer),
             text("--kafka-topic", &Config::kafkaTopic),
             text("--kafka-security", &Config::kafkaSecurity),
             text("--kafka-sasl-mechanism", &Config::kafkaSaslMechanism),
             text("--kafka-creds", &Config::kafkaCreds),
             text("--kafka-tls-ca", &Config::kafkaTlsCa),
             text("--kafka-tls-cert", &Config::kafkaTlsCert),
             text("--kafka-tls-key", &Config::kafkaTlsKey),
             text("--otel-http-endpoint", &Config::otelHttpEndpoint),
             fraction("--otel-trace-sampling", &Config::otelTraceSampling),
             number("--ip-defrag-ring-sz", &Config::ipDefragRingSize),
             number("--xdp-umem-sz", &Config::xdpUmemFrameSize),
             number("--xdp-umem-cnt", &Config::xdpUmemFrameCount),
             number("--xdp-queue-cnt", &Config::xdpRxQueueSize),
             number("--xdp-batch-cnt", &Config::xdpBatchSize),
             number("--xdp-fillring-cnt", &Config::xdpFillRingSize),
         }) {
      // emplace keeps the first entry for a name, which is harmless because every name in the list
      // is distinct.
      m.emplace(e.name, e);
    }
    return m;
  }();
  return table;
}

Error option_error(const std::string& name, const std::string& value, const std::string& message) {
  return make_error("Error parsing command line. Option: ", name, " Value: '", value, "' Message: ", message);
}

// The parser reads a number with an optional sign and leading white space and
// uses the whole text; the signed result is stored bit for bit.
Error to_count(const std::string& name, const docopt::value& v, std::uint64_t& out) {
  try {
    out = static_cast<std::uint64_t>(v.asLong());
    return Error();
  } catch (const std::out_of_range&) {
    return option_error(name, v.asString(), "number out of range");
  } catch (const std::exception&) {
    return option_error(name, v.asString(), "not a whole decimal number");
  }
}

// strtod accepts leading white space and reads only the longest numeric prefix; text after it is
// not checked, so "0.5x" gives 0.5. Resetting errno first is required because strtod sets it only
// on failure. An out-of-range value such as "1e999" sets ERANGE and is rejected.
Error to_fraction(const std::string& name, const std::string& value, double& out) {
  errno = 0;
  char* end = nullptr;
  const double d = std::strtod(value.c_str(), &end);
  if (end == value.c_str() || errno == ERANGE) {
    return option_error(name, value, "double conversion failed" + value);
  }
  out = d;
  return Error();
}

// True only for the exact default path when it does not exist. Other failures, such as a
// permission error or a directory at that path, still report the file error. The error_code
// overload keeps status from throwing.
bool default_config_missing(const std::string& path) {
  if (path != kDefaultConfigPath) return false;
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  return status.type() == std::filesystem::file_type::not_found;
}

}  // namespace

std::string help_text() { return std::string("quarlin v") + kVersion + "\n\n" + usage; }

Error apply_command_line(Config& config, const std::vector<std::string>& args) {
  // With options_first false, options may also follow IFACE.
  const std::map<std::string, docopt::value> parsed = docopt::docopt(help_text(), args, true, kVersion, false);

  const auto configEntry = parsed.find("--config");
  // When --config is not given its value is empty rather than a string, and no file is read.
  if (configEntry != parsed.end() && configEntry->second.isString()) {
    const std::string path = configEntry->second.asString();
    Error fileError = read_config_file(config, path);
    if (!fileError.Empty() && !default_config_missing(path)) {
      return make_error("Error parsing config file.", " FileName: ", path, " Message: ", fileError);
    }
  }

  // Each option name appears once in the map, so the sorted order in which the loop applies values
  // does not change the result.
  for (const auto& [name, value] : parsed) {
    // Skips only empty values. A flag that was not given still arrives as a false bool, which the
    // Flag case handles.
    if (!value) continue;
    const auto it = entries().find(name);
    if (it == entries().end()) continue;
    const Entry& e = it->second;
    switch (e.how) {
      case Apply::Text:
        config.*e.text = value.asString();
        break;
      case Apply::List:
        // split drops empty pieces, so "80,,8080" gives {"80", "8080"}.
        config.*e.list = split(value.asString(), ',');
        break;
      case Apply::Pipes:
        config.*e.list = split(value.asString(), '|');
        break;
      case Apply::Number: {
        // Returns at the first failing number. Values applied before it stay in config, but the
        // caller gets the error.
        Error err = to_count(name, value, config.*e.number);
        if (!err.Empty()) return err;
        break;
      }
      case Apply::Fraction: {
        Error err = to_fraction(name, value.asString(), config.*e.fraction);
        if (!err.Empty()) return err;
        break;
      }
      case Apply::Flag:
        // Sets the flag only to true, so a flag turned on in the configuration file cannot be
        // turned off from the command line.
        if (value.isBool() && value.asBool()) config.*e.flag = true;
        break;
    }
  }
  return Error();
}

void parse_command_line(Config& config, int argc, const char* const* argv) {
  std::vector<std::string> args;
  // Skips argv[0], the program name, which docopt does not expect.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  Error err = apply_command_line(config, args);
  if (!err.Empty()) {
    std::cerr << err << std::endl;
    std::exit(1);
  }
}

}  // namespace quarlin
