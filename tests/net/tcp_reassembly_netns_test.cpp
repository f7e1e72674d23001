// A download captured at test time between two network namespaces (root).
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "reassembly_download.h"

namespace quarlin::net {
namespace {

using test::expect_exact_streams;
using test::replay_download;
const std::string kDataDir = QUARLIN_TEST_DATA_DIR;

// Captures a fresh download between two namespaces and replays it.
TEST(ReassemblyPcapLive, FreshCaptureDeliversExactlyWhatEachEndSent) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
  char dir[] = "/tmp/reasm-live-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string cmd = "bash " + kDataDir + "/gen_reasm_fixtures.sh " + dir + " live >" + dir + "/log 2>&1";
  const int rc = std::system(cmd.c_str());
  const std::string file = std::string(dir) + "/reasm_http_download.pcap";
  ASSERT_EQ(rc, 0) << "capture script failed, see " << dir << "/log";
  expect_exact_streams(replay_download(file));
  if (HasFailure()) {
    ADD_FAILURE() << "capture kept in " << dir;
  } else {
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
}  // namespace quarlin::net
