#include "main/run_capture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "../core/child_process.h"
#include "capture/sniffer.h"

namespace quarlin {
namespace {

class IdleSniffer : public Sniffer {
 public:
  Error Run() override { return Error(); }
};

TEST(HttpPortsTest, ItemsToPortSet) {
  struct Case {
    std::vector<std::string> items;
    std::set<uint16_t> ports;
    const char* why;
  };
  const Case cases[] = {
      {{"8080", "abc"}, {8080}, "an item without digits is left out"},
      {{"80", "80", "443"}, {80, 443}, "a repeated port counts once"},
      {{" 81", "82x"}, {81, 82}, "read as atoi reads: leading blanks, digits up to the first other character"},
      {{"0", "65536", "-80"}, {}, "0, above 65535 and negative are left out"},
      {{"65535", "1"}, {1, 65535}, "both ends of the range"},
      {{"4294967376"}, {}, "a number that would wrap into the port range in 32 bits is refused"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_http_ports(c.items), c.ports) << c.why;
}

TEST(InterruptTest, LogsOnceAndStopsEverySniffer) {
  testing::ChildResult r = testing::run_in_child([] {
    IdleSniffer a;
    IdleSniffer b;
    std::vector<Sniffer*> list = {&a, nullptr, &b};
    on_interrupted(&list);
    std::printf("stopped %d %d\n", a.StopRequested.load() ? 1 : 0, b.StopRequested.load() ? 1 : 0);
  });
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const std::string line = "] Interrupted. Stopping.\n";
  ASSERT_EQ(r.out.rfind("[I", 0), 0u) << r.out;
  const std::size_t end = r.out.find('\n');
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(r.out.substr(end + 1 - line.size(), line.size()), line) << r.out;
  EXPECT_EQ(r.out.substr(end + 1), "stopped 1 1\n");
}

}  // namespace
}  // namespace quarlin
