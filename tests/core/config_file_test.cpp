#include "core/config_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "child_process.h"
#include "core/log.h"

namespace quarlin {
namespace {

using testing::TempDir;

class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override { verbose = false; }
  void TearDown() override { verbose = false; }

  Error Read(const std::string& content, Config& config) {
    return read_config_file(config, dir.File("q.conf", content));
  }

  TempDir dir;
};

TEST_F(ConfigFileTest, LineErrors) {
  struct Case {
    std::string content;
    std::string error;
    const char* why;
  };
  const Case cases[] = {
      {"  #comment\n", "Line #1: has wrong structure.", "blanks before '#' make no comment"},
      {"   \n", "Line #1: has wrong structure.", "blanks only"},
      {"\r\n", "Line #1: has wrong structure.", "a CRLF empty line is not empty"},
      {"# c\n\nworkers\n", "Line #3: has wrong structure.", "comments and empty lines count"},
      {"kafka-password=a=b\n", "Line #1: has wrong structure.", "a value cannot hold '='"},
      {"workers=\n", "Line #1: missing value.", "nothing after '='"},
      {"workers = \n", "Line #1: missing value.", "blanks after '='"},
      {"=4\n", "Line #1: missing key.", "nothing before '='"},
      {"=\n", "Line #1: missing value.", "the value is tested before the key"},
      {"worker-queue-sz=10\n", "Line #1: unexpected parameter: worker-queue-sz", "the option name is not the key"},
      {"  Bogus-Key  =1\n", "Line #1: unexpected parameter: Bogus-Key", "key as written, trimmed"},
      {"verbose=Yes\n", "Line #1: wrong value: Yes. Message: Can't recognize boolean.", "booleans are strict"},
      {"workers=1\nxdp-skb-mode=On", "Line #2: wrong value: On. Message: Can't recognize boolean.",
       "last line without line feed"},
  };
  for (const Case& c : cases) {
    Config config;
    Error e = Read(c.content, config);
    EXPECT_EQ(std::string(e.what()), c.error) << c.why;
  }
}

TEST_F(ConfigFileTest, MissingFile) {
  Config config;
  Error e = read_config_file(config, "/tmp/quarlin-none/none.conf");
  EXPECT_EQ(std::string(e.what()), "Error opening file: /tmp/quarlin-none/none.conf");
}

TEST_F(ConfigFileTest, SettingsBeforeAnErrorStay) {
  Config config;
  Error e = Read("workers=7\nbogus=1\nworkers=9\n", config);
  EXPECT_EQ(std::string(e.what()), "Line #2: unexpected parameter: bogus");
  EXPECT_EQ(config.workers, 7u);
}

TEST_F(ConfigFileTest, Values) {
  constexpr std::uint64_t kMinus1 = 18446744073709551615ull;
  struct Case {
    std::string content;
    std::uint64_t workers;
    const char* why;
  };
  const Case cases[] = {
      {"workers = 4 \r\n", 4, "trimmed, CRLF"},
      {"\tworkers\t=\t4", 4, "tabs, no final line feed"},
      {"Workers=4\n", 4, "key case ignored"},
      {"WORKERS=4\n", 4, "key case ignored"},
      {"workers=abc\n", 0, "no leading digit gives 0"},
      {"workers=12abc\n", 12, "leading digits"},
      {"workers=+5\n", 5, "plus sign"},
      {"workers=-1\n", kMinus1, "sign widened into the count"},
      {"workers=2147483647\n", 2147483647u, "largest 32-bit value"},
      {"workers=99999999999\n", 2147483647u, "saturates at the 32-bit limit"},
      {"workers=-99999999999\n", 18446744071562067968ull, "saturates at the 32-bit minimum, then widens"},
      {"workers=3\nworkers=8\n", 8, "the later line wins"},
  };
  for (const Case& c : cases) {
    Config config;
    Error e = Read(c.content, config);
    EXPECT_TRUE(e.Empty()) << c.why << ": " << e;
    EXPECT_EQ(config.workers, c.workers) << c.why;
  }
}

TEST_F(ConfigFileTest, EveryKey) {
  const std::string content =
      "verbose=TRUE\n"
      "management-networks=10.0.0.0/8,,1.2.3.4/32\n"
      "keep-content-type=application/json, text\n"
      "skip-headers=Server: srv|X-User: user\n"
      "filter=10.0.0.0/8\n"
      "filter=192.168.0.0/16\n"
      "http-ports=80,,8080\n"
      "xdp-skb-mode=1\n"
      "workers=3\n"
      "workers-queue-sz=10\n"
      "log-file=/var/log/q.log\n"
      "log-rotation-size=1000\n"
      "log-files-count=5\n"
      "kafka-server=k:1\n"
      "kafka-topic=t\n"
      "kafka-security=ssl\n"
      "kafka-sasl-mechanism=SCRAM\n"
      "kafka-creds=/c\n"
      "kafka-user=u\n"
      "kafka-password=p\n"
      "kafka-tls-ca=/ca\n"
      "kafka-tls-cert=/cert\n"
      "kafka-tls-key=/key\n"
      "ip-defrag-ring-sz=11\n"
      "xdp-umem-sz=12\n"
      "xdp-umem-cnt=13\n"
      "xdp-queue-cnt=14\n"
      "xdp-batch-cnt=15\n"
      "xdp-fillring-cnt=16\n";
  Config c;
  Error e = Read(content, c);
  ASSERT_TRUE(e.Empty()) << e;
  EXPECT_TRUE(c.verbose);
  EXPECT_TRUE(verbose) << "the verbose key sets the process flag at once";
  EXPECT_EQ(c.managementNetworks, (std::vector<std::string>{"10.0.0.0/8", "1.2.3.4/32"}));
  EXPECT_EQ(c.keepContentTypes, (std::vector<std::string>{"application/json", " text"}));
  EXPECT_EQ(c.skipHeaders, (std::vector<std::string>{"Server: srv", "X-User: user"}));
  EXPECT_EQ(c.filterNetworks, (std::vector<std::string>{"192.168.0.0/16"}));
  EXPECT_EQ(c.httpPorts, (std::vector<std::string>{"80", "8080"}));
  EXPECT_TRUE(c.xdpSkbMode);
  EXPECT_EQ(c.workers, 3u);
  EXPECT_EQ(c.workerQueueSize, 10u);
  EXPECT_EQ(c.logFile, "/var/log/q.log");
  EXPECT_EQ(c.logRotationSize, 1000u);
  EXPECT_EQ(c.logFilesCount, 5u);
  EXPECT_EQ(c.kafkaServer, "k:1");
  EXPECT_EQ(c.kafkaTopic, "t");
  EXPECT_EQ(c.kafkaSecurity, "ssl");
  EXPECT_EQ(c.kafkaSaslMechanism, "SCRAM");
  EXPECT_EQ(c.kafkaCreds, "/c");
  EXPECT_EQ(c.kafkaUser, "u");
  EXPECT_EQ(c.kafkaPassword, "p");
  EXPECT_EQ(c.kafkaTlsCa, "/ca");
  EXPECT_EQ(c.kafkaTlsCert, "/cert");
  EXPECT_EQ(c.kafkaTlsKey, "/key");
  EXPECT_EQ(c.ipDefragRingSize, 11u);
  EXPECT_EQ(c.xdpUmemFrameSize, 12u);
  EXPECT_EQ(c.xdpUmemFrameCount, 13u);
  EXPECT_EQ(c.xdpRxQueueSize, 14u);
  EXPECT_EQ(c.xdpBatchSize, 15u);
  EXPECT_EQ(c.xdpFillRingSize, 16u);
}

TEST_F(ConfigFileTest, ParsedLineCountIsLogged) {
  struct Case {
    std::string content;
    std::string count;
    const char* why;
  };
  const Case cases[] = {
      {"", "0", "empty file"},
      {"verbose=true\n#c\n\n", "3", "three lines with final line feed"},
      {"verbose=true\n#c\nworkers=2", "3", "three lines without final line feed"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.File("count.conf", c.content);
    testing::ChildResult r = testing::run_in_child([&] {
      verbose = true;
      Config config;
      if (!read_config_file(config, path).Empty()) std::_Exit(3);
    });
    ASSERT_EQ(r.exitStatus, 0) << c.why;
    const std::string tail = "] Parsed " + c.count + " lines from config file " + path + "\n";
    ASSERT_GE(r.out.size(), tail.size()) << c.why;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << c.why;
    EXPECT_EQ(r.out.rfind("[D", 0), 0u) << c.why;
  }
}

TEST(ParseBoolTest, Texts) {
  struct Case {
    std::string text;
    bool value;
    bool recognised;
  };
  const Case cases[] = {
      {"true", true, true},  {"TRUE", true, true},   {"tRuE", true, true},   {"false", false, true},
      {"False", false, true}, {"on", true, true},    {"yes", true, true},    {"1", true, true},
      {"no", false, true},   {"off", false, true},   {"0", false, true},     {"On", false, false},
      {"YES", false, false}, {"Off", false, false},  {"", false, false},     {"2", false, false},
      {" true", false, false},
  };
  for (const Case& c : cases) {
    Error e;
    e << "";
    EXPECT_EQ(parse_bool(c.text, e), c.value) << c.text;
    EXPECT_EQ(std::string(e.what()), c.recognised ? "" : "Can't recognize boolean.") << c.text;
  }
}

}  // namespace
}  // namespace quarlin
