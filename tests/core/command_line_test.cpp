#include "core/command_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "core/log.h"

namespace quarlin {
namespace {

using Strings = std::vector<std::string>;
using testing::TempDir;

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override { verbose = false; }
  void TearDown() override { verbose = false; }
  TempDir dir;
};

TEST(UsageTest, ThirtyFourLinesWithDescriptionsInColumn35) {
  std::istringstream in(usage);
  Strings lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 34u);
  EXPECT_EQ(std::string(usage).back(), '\n');
  EXPECT_EQ(lines[0], "Usage:");
  EXPECT_EQ(lines[1], "  quarlin [options] IFACE");
  EXPECT_EQ(lines[2], "  quarlin -h | --version");
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "Options:");
  for (std::size_t i = 5; i < lines.size(); ++i) {
    ASSERT_GT(lines[i].size(), 34u) << lines[i];
    EXPECT_EQ(lines[i].substr(0, 2), "  ") << lines[i];
    EXPECT_EQ(lines[i][33], ' ') << lines[i];
    EXPECT_NE(lines[i][34], ' ') << lines[i];
  }
  EXPECT_EQ(lines[18],
            "  -k --kafka-server KSERVER       Kafka server and port (default: localhost:9092)");
  EXPECT_EQ(lines[12],
            "  --skip-headers HDRLINES         Skip http sessions with the given HTTP headers (| separated, "
            "example: \"Server: srv|X-User: user\")");
  EXPECT_EQ(lines[33], "  --xdp-fillring-cnt XDPFILLRCNT  Size of fill ring buffer (default: 32768)");
}

TEST_F(CommandLineTest, OptionsFillTheRecord) {
  struct Case {
    Strings args;
    std::uint64_t workers;
    Strings interfaces;
    const char* why;
  };
  const Case cases[] = {
      {{"-w", "4", "eth0"}, 4, {"eth0"}, "short option"},
      {{"--workers=8", "eth0,eth1"}, 8, {"eth0", "eth1"}, "long option with '='"},
      {{"eth0", "--workers", "6"}, 6, {"eth0"}, "options after IFACE"},
      {{"eth0,,eth1"}, 2, {"eth0", "eth1"}, "empty interface dropped"},
      {{","}, 2, {}, "a comma alone gives no interface"},
      {{"--workers=-1", "x"}, 18446744073709551615ull, {"x"}, "-1 stored bit for bit"},
      {{"-w", " 3", "x"}, 3, {"x"}, "leading white space accepted"},
  };
  for (const Case& c : cases) {
    Config config;
    Error e = apply_command_line(config, c.args);
    ASSERT_TRUE(e.Empty()) << c.why << ": " << e;
    EXPECT_EQ(config.workers, c.workers) << c.why;
    EXPECT_EQ(config.interfaces, c.interfaces) << c.why;
  }
}

TEST_F(CommandLineTest, OnlyGivenOptionsChangeTheDefaults) {
  Config config;
  ASSERT_TRUE(apply_command_line(config, {"-w", "4", "eth0"}).Empty());
  Config expected;
  expected.workers = 4;
  expected.interfaces = {"eth0"};
  EXPECT_EQ(config.ToString("\n"), expected.ToString("\n"));
  EXPECT_FALSE(config.verbose);
  EXPECT_EQ(config.otelTraceSampling, 0.01);
}

TEST_F(CommandLineTest, EveryOption) {
  const Strings args = {"-S", "-v", "-W", "9", "-m", "10.0.0.0/8", "-f", "1.2.3.0/24", "-T", "text,json",
                        "--skip-headers", "Server: srv|X-User: user", "-H", "81,82", "-l", "/l.log", "-L", "100",
                        "-D", "3", "-k", "k:9", "-t", "top", "-e", "ssl", "-E", "SCRAM", "-u", "/creds", "-A",
                        "/ca", "-C", "/cert", "-K", "/key", "--ip-defrag-ring-sz", "5", "--otel-http-endpoint",
                        "http://o:4318", "--otel-trace-sampling", "0.5", "--xdp-umem-sz", "2048",
                        "--xdp-umem-cnt", "7", "--xdp-queue-cnt", "8", "--xdp-batch-cnt", "10",
                        "--xdp-fillring-cnt", "11", "eth9"};
  Config c;
  Error e = apply_command_line(c, args);
  ASSERT_TRUE(e.Empty()) << e;
  EXPECT_TRUE(c.xdpSkbMode);
  EXPECT_TRUE(c.verbose);
  EXPECT_EQ(c.workerQueueSize, 9u);
  EXPECT_EQ(c.managementNetworks, Strings{"10.0.0.0/8"});
  EXPECT_EQ(c.filterNetworks, Strings{"1.2.3.0/24"});
  EXPECT_EQ(c.keepContentTypes, (Strings{"text", "json"}));
  EXPECT_EQ(c.skipHeaders, (Strings{"Server: srv", "X-User: user"}));
  EXPECT_EQ(c.httpPorts, (Strings{"81", "82"}));
  EXPECT_EQ(c.logFile, "/l.log");
  EXPECT_EQ(c.logRotationSize, 100u);
  EXPECT_EQ(c.logFilesCount, 3u);
  EXPECT_EQ(c.kafkaServer, "k:9");
  EXPECT_EQ(c.kafkaTopic, "top");
  EXPECT_EQ(c.kafkaSecurity, "ssl");
  EXPECT_EQ(c.kafkaSaslMechanism, "SCRAM");
  EXPECT_EQ(c.kafkaCreds, "/creds");
  EXPECT_EQ(c.kafkaTlsCa, "/ca");
  EXPECT_EQ(c.kafkaTlsCert, "/cert");
  EXPECT_EQ(c.kafkaTlsKey, "/key");
  EXPECT_EQ(c.ipDefragRingSize, 5u);
  EXPECT_EQ(c.otelHttpEndpoint, "http://o:4318");
  EXPECT_EQ(c.otelTraceSampling, 0.5);
  EXPECT_EQ(c.xdpUmemFrameSize, 2048u);
  EXPECT_EQ(c.xdpUmemFrameCount, 7u);
  EXPECT_EQ(c.xdpRxQueueSize, 8u);
  EXPECT_EQ(c.xdpBatchSize, 10u);
  EXPECT_EQ(c.xdpFillRingSize, 11u);
  EXPECT_EQ(c.interfaces, Strings{"eth9"});
}

TEST_F(CommandLineTest, EmptyTextReplacesTheField) {
  Config config;
  ASSERT_TRUE(apply_command_line(config, {"--kafka-server=", "eth0"}).Empty());
  EXPECT_EQ(config.kafkaServer, "");
}

TEST_F(CommandLineTest, SamplingFraction) {
  struct Case {
    std::string value;
    double fraction;
    const char* why;
  };
  const Case cases[] = {
      {"0.5abc", 0.5, "trailing characters ignored"},
      {"1%", 1.0, "a percent sign is not a percentage"},
      {"0", 0.0, "zero"},
      {" 0.25", 0.25, "leading white space"},
  };
  for (const Case& c : cases) {
    Config config;
    Error e = apply_command_line(config, {"--otel-trace-sampling=" + c.value, "x"});
    ASSERT_TRUE(e.Empty()) << c.why << ": " << e;
    EXPECT_EQ(config.otelTraceSampling, c.fraction) << c.why;
  }
}

TEST_F(CommandLineTest, ConversionErrorsNameOptionAndValue) {
  struct Case {
    Strings args;
    std::string error;
  };
  const Case cases[] = {
      {{"-w", "abc", "x"}, "Error parsing command line. Option: --workers Value: 'abc' Message: not a whole decimal number"},
      {{"-w", "4x", "x"}, "Error parsing command line. Option: --workers Value: '4x' Message: not a whole decimal number"},
      {{"--worker-queue-sz=", "x"}, "Error parsing command line. Option: --worker-queue-sz Value: '' Message: not a whole decimal number"},
      {{"-L", "1.5", "x"},
       "Error parsing command line. Option: --log-rotation-size Value: '1.5' Message: not a whole decimal number"},
      {{"--xdp-umem-sz=99999999999999999999", "x"},
       "Error parsing command line. Option: --xdp-umem-sz Value: '99999999999999999999' Message: number out of range"},
      {{"--otel-trace-sampling=abc", "x"},
       "Error parsing command line. Option: --otel-trace-sampling Value: 'abc' Message: double conversion failedabc"},
      {{"--otel-trace-sampling=1e999", "x"},
       "Error parsing command line. Option: --otel-trace-sampling Value: '1e999' Message: double conversion "
       "failed1e999"},
  };
  for (const Case& c : cases) {
    Config config;
    Error e = apply_command_line(config, c.args);
    EXPECT_EQ(std::string(e.what()), c.error);
  }
}

TEST_F(CommandLineTest, CommandLineLiesOverTheFile) {
  const std::string path = dir.File("q.conf", "workers=3\nkafka-topic=from-file\nverbose=true\n");
  struct Case {
    Strings args;
    std::uint64_t workers;
    std::string topic;
    const char* why;
  };
  const Case cases[] = {
      {{"-c", path, "-w", "5", "x"}, 5, "from-file", "option over file"},
      {{"-w", "5", "--config", path, "x"}, 5, "from-file", "order of arguments does not matter"},
      {{"-c", path, "x"}, 3, "from-file", "file over defaults"},
      {{"-c", path, "-t", "cli", "x"}, 3, "cli", "text option over file"},
  };
  for (const Case& c : cases) {
    Config config;
    Error e = apply_command_line(config, c.args);
    ASSERT_TRUE(e.Empty()) << c.why << ": " << e;
    EXPECT_EQ(config.workers, c.workers) << c.why;
    EXPECT_EQ(config.kafkaTopic, c.topic) << c.why;
    EXPECT_TRUE(config.verbose) << c.why << ": the file's verbose cannot be turned off";
  }
}

TEST_F(CommandLineTest, ConfigFileErrors) {
  struct Case {
    std::string path;
    std::string error;
    const char* why;
  };
  const std::string bad = dir.File("bad.conf", "workers=1\nnope=2\n");
  const Case cases[] = {
      {"/tmp/none.conf",
       "Error parsing config file. FileName: /tmp/none.conf Message: Error opening file: /tmp/none.conf",
       "missing file at another path"},
      {bad, "Error parsing config file. FileName: " + bad + " Message: Line #2: unexpected parameter: nope",
       "bad line"},
  };
  for (const Case& c : cases) {
    if (c.path == "/tmp/none.conf" && std::filesystem::exists(c.path)) GTEST_SKIP() << c.path << " exists";
    Config config;
    Error e = apply_command_line(config, {"-c", c.path, "x"});
    EXPECT_EQ(std::string(e.what()), c.error) << c.why;
  }
}

TEST_F(CommandLineTest, MissingDefaultConfigIsIgnored) {
  if (std::filesystem::exists("/etc/quarlin/quarlin.conf")) GTEST_SKIP() << "a real configuration is installed";
  Config config;
  Error e = apply_command_line(config, {"-c", "/etc/quarlin/quarlin.conf", "-w", "4", "x"});
  EXPECT_TRUE(e.Empty()) << e;
  EXPECT_EQ(config.workers, 4u);
}

TEST_F(CommandLineTest, HelpBannerAndUsage) {
  const std::string help = help_text();
  EXPECT_EQ(help.rfind("quarlin v1.14.0-", 0), 0u);
  const std::size_t banner = help.find('\n');
  ASSERT_EQ(banner, std::string("quarlin v1.14.0-").size() + 7);
  EXPECT_EQ(help.substr(banner, 8), "\n\nUsage:");
}

}  // namespace
}  // namespace quarlin
