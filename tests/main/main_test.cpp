// The executable's start-up as a user sees it: texts, destinations and exit
// statuses. Runs use an empty interface list (",") and no Kafka broker, so
// nothing on the host is touched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/version.h"
#include "run_binary.h"

namespace quarlin {
namespace {

using Strings = std::vector<std::string>;
using testing::run_binary;
using testing::RunResult;

RunResult run(const Strings& args) { return run_binary(QUARLIN_BINARY, args); }

Strings lines_of(const std::string& text) {
  Strings out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The message texts of the log lines in `text`, in order ("L" + text).
Strings messages(const std::string& text) {
  static const std::regex line(R"(^\[([DIE])\d{8}T\d{6}\] \[\d+\] (.*)$)");
  Strings out;
  for (const auto& l : lines_of(text)) {
    std::smatch m;
    if (std::regex_match(l, m, line)) out.push_back(m[1].str() + m[2].str());
  }
  return out;
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/quarlin-main-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string File(const std::string& name, const std::string& content) const {
    const std::string p = path + "/" + name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  std::string path;
};

const std::string kHelp = std::string("quarlin v") + kVersion + "\n\n" + usage;

TEST(MainTest, HelpVersionAndUsageErrors) {
  struct Case {
    Strings args;
    int status;
    std::string out;
    std::string err;
    const char* why;
  };
  const Case cases[] = {
      {{"-h"}, 0, kHelp + "\n", "", "help text and a line feed"},
      {{"--version"}, 0, std::string(kVersion) + "\n", "", "version text alone"},
      {{}, 255, "\n" + kHelp + "\n", "Arguments did not match expected patterns", "no IFACE"},
      {{"a", "b"}, 255, "\n" + kHelp + "\n", "Unexpected argument: a, b", "two positionals"},
      {{"--bogus", "a"}, 255, "\n" + kHelp + "\n", "Unexpected argument: --bogus, a", "unknown option"},
      {{"a", "-w"}, 255, "\n" + kHelp + "\n", "-w requires an argument", "option without its argument"},
  };
  for (const Case& c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.why;
    EXPECT_EQ(r.out, c.out) << c.why;
    EXPECT_EQ(r.err, c.err) << c.why;
  }
}

TEST(MainTest, StartUpFailuresWriteOneLineAndEndWithStatus1) {
  TempDir dir;
  const std::string bad = dir.File("bad.conf", "workers=2\nverbose=maybe\n");
  dir.File("plainfile", "x");
  struct Case {
    Strings args;
    std::string err;
    const char* why;
  };
  const Case cases[] = {
      {{"-c", "/tmp/quarlin-none/none.conf", "x"},
       "Error parsing config file. FileName: /tmp/quarlin-none/none.conf Message: Error opening file: "
       "/tmp/quarlin-none/none.conf\n",
       "missing configuration file"},
      {{"-c", bad, "x"},
       "Error parsing config file. FileName: " + bad +
           " Message: Line #2: wrong value: maybe. Message: Can't recognize boolean.\n",
       "bad line in the configuration file"},
      {{"-w", "two", "x"}, "Error parsing command line. Option: --workers Value: 'two' Message: not a whole decimal number\n",
       "number option that is not a number"},
      {{"--otel-trace-sampling", "lots", "x"},
       "Error parsing command line. Option: --otel-trace-sampling Value: 'lots' Message: double conversion failedlots\n",
       "fraction that does not convert"},
      {{"-l", dir.path + "/q.log", "-L", "1000", "-D", "200001", "--kafka-server=", ","},
       "cannot use log file '" + dir.path + "/q.log': log rotation file count 200001 is above 200000\n",
       "too many log files"},
  };
  for (const Case& c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.why;
    EXPECT_EQ(r.err, c.err) << c.why;
    EXPECT_EQ(r.out, "") << c.why;
  }
  // A log file that cannot be opened: one line naming it.
  RunResult r = run({"-l", dir.path + "/plainfile/q.log", "--kafka-server=", ","});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
  EXPECT_EQ(r.err.rfind("cannot open log file '" + dir.path + "/plainfile/q.log': ", 0), 0u) << r.err;
}

TEST(MainTest, MissingFileAtTheDefaultPathIsIgnored) {
  if (std::filesystem::exists("/etc/quarlin/quarlin.conf")) GTEST_SKIP() << "a real configuration is installed";
  RunResult r = run({"-c", "/etc/quarlin/quarlin.conf", "--kafka-server=", ","});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const Strings m = messages(r.out);
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m[0], std::string("Iquarlin ") + kVersion);
}

TEST(MainTest, VersionLineAndConfigurationDump) {
  TempDir dir;
  const std::string quiet = dir.File("quiet.conf", "workers=3\n");
  struct Case {
    Strings args;
    bool dump;
    const char* why;
  };
  const Case cases[] = {
      {{"--kafka-server=", ","}, false, "without verbose the version line comes first"},
      {{"-v", "--kafka-server=", ","}, true, "with verbose the dump comes before the version line"},
      {{"-c", quiet, "-v", "--kafka-server=", ","}, true, "verbose on the command line over a file without it"},
  };
  for (const Case& c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 0) << c.why << ": " << r.err;
    const Strings m = messages(r.out);
    ASSERT_GE(m.size(), c.dump ? 2u : 1u) << c.why << ": " << r.out;
    const std::size_t version = c.dump ? 1 : 0;
    EXPECT_EQ(m[version], std::string("Iquarlin ") + kVersion) << c.why;
    if (c.dump) {
      EXPECT_EQ(m[0], "DIface: (0): ") << c.why;
      EXPECT_NE(r.out.find("\nWorkers: " + std::string(c.args[0] == "-c" ? "3" : "2") + "\n"), std::string::npos)
          << c.why;
      EXPECT_NE(r.out.find("\n  Server: \n"), std::string::npos) << c.why;
    }
  }
}

TEST(MainTest, TelemetryFollowsTheVersionLineWithTheConfiguredEndpoint) {
  struct Case {
    Strings args;
    Strings expected;  // the messages after the version line
  };
  const Case cases[] = {
      {{"--kafka-server=", ","}, {"Ideactivating tracing", "Ideactivating metrics"}},
      // Port 1 on loopback refuses at once, so the exit-time flush is quick;
      // the endpoint's one trailing slash is dropped before the paths.
      {{"--otel-http-endpoint", "http://127.0.0.1:1/", "--kafka-server=", ","},
       {"Iactivating tracing: http://127.0.0.1:1/v1/traces", "Iactivating metrics: http://127.0.0.1:1/v1/metrics"}},
  };
  for (const Case& c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    const Strings m = messages(r.out);
    ASSERT_GE(m.size(), 3u) << r.out;
    EXPECT_EQ(m[0], std::string("Iquarlin ") + kVersion);
    EXPECT_EQ(m[1], c.expected[0]);
    EXPECT_EQ(m[2], c.expected[1]);
  }
}

TEST(MainTest, LogFileReceivesEverything) {
  struct Case {
    std::string size;
    std::string count;
    const char* why;
  };
  const Case cases[] = {
      {"0", "0", "size 0: one plain file"},
      {"1048576", "3", "rotating file"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.path + "/q.log";
    RunResult r = run({"-v", "-l", path, "-L", c.size, "-D", c.count, "--kafka-server=", ","});
    EXPECT_EQ(r.status, 0) << c.why;
    EXPECT_EQ(r.out, "") << c.why;
    EXPECT_EQ(r.err, "") << c.why;
    const Strings m = messages(testing::slurp(path));
    ASSERT_GE(m.size(), 2u) << c.why;
    EXPECT_EQ(m[0], "DIface: (0): ") << c.why;
    EXPECT_EQ(m[1], std::string("Iquarlin ") + kVersion) << c.why;
  }
}

// With an interface list that names none ("," splits into nothing), or one
// that does not exist, the wiring runs without touching the host: producer
// inputs, worker checks, HTTP ports, workers started and stopped, no
// statistics block.
TEST(MainTest, CaptureWiringWithoutInterfaces) {
  TempDir dir;
  struct Case {
    Strings args;
    int status;
    Strings errors;  // the error-level messages, in order
    Strings infos;   // the info-level messages after the telemetry lines
    const char* why;
  };
  const Strings started = {"IStarting workers.", "IStarting sniffer."};
  const Case cases[] = {
      {{"--kafka-server=", ","}, 0, {}, started, "no producer, nothing logged for Kafka"},
      {{"--kafka-server=", "-H", "8080,abc,0,-5,65536,80", ","},
       0,
       {"EWrong http ports item: abc", "EWrong http ports item: 0", "EWrong http ports item: -5",
        "EWrong http ports item: 65536"},
       started,
       "port items outside 1..65535 are reported one by one"},
      {{"--kafka-server=", "-W", "0", ","}, 0, {"Ebad workers queue size 0, defaulting to 65535"}, started,
       "queue size 0 falls back"},
      {{"--kafka-server=", "-w", "0", ","}, 1, {"EThere must be at least one worker."}, {}, "no workers"},
      {{"--kafka-server=", "qnosuchif0"},
       1,
       {"ENo such interface: qnosuchif0"},
       {},
       "an interface that does not exist ends start-up before anything is changed"},
      {{"--kafka-server=", "a1abcdefghijklmZZZ"},
       1,
       {"EInterface name too long (at most 15 characters): a1abcdefghijklmZZZ"},
       {},
       "a name the kernel would cut is refused, not cut"},
      {{"--kafka-server=", "lo,lo"}, 1, {"EInterface listed twice: lo"}, {}, "one interface cannot be captured twice"},
      // Loopback port 1 refuses at once; the producer is made without a broker.
      {{"--kafka-server=127.0.0.1:1", "-e", "bogus", "-u", dir.path + "/missing", "-A", dir.path, ","},
       0,
       {"Eunknown security protocol: 'bogus'", "Eerror reading user (first line) from '" + dir.path + "/missing'",
        "Efailed read pem from '" + dir.path + "'"},
       {"IStarting workers.", "IStarting sniffer.",
        "IKafka records after the flush: produced 0, delivered 0, failed 0, waiting 0, refused 0"},
       "producer inputs that cannot be used are logged and start-up goes on; the producer's counts close"},
  };
  for (const Case& c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.why << ": " << r.err;
    EXPECT_EQ(messages(r.err), c.errors) << c.why << ": " << r.err;
    Strings infos = messages(r.out);
    ASSERT_GE(infos.size(), 3u) << c.why << ": " << r.out;
    EXPECT_EQ(infos[1], "Ideactivating tracing") << c.why;
    infos.erase(infos.begin(), infos.begin() + 3);
    EXPECT_EQ(infos, c.infos) << c.why << ": " << r.out;
  }
}

TEST(MainTest, PrivateKeyTextStaysOutOfTheDump) {
  const std::string key = "-----BEGIN PRIVATE KEY-----\nMIIEsecret\n-----END PRIVATE KEY-----\n";
  RunResult r = run({"-v", "-K", key, "-C", "/etc/quarlin/kclient.crt", "--kafka-server=", ","});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("MIIEsecret"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  TLS key file: (PEM text, 65 bytes)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  TLS cert file: /etc/quarlin/kclient.crt\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace quarlin
