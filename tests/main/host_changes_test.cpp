#include "main/host_changes.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace quarlin {
namespace {

// Two interfaces as the capture run changes them: promiscuous mode and
// channel count of each, then each device opened.
void make_changes(HostChanges& changes, std::string& undone) {
  for (const char* step : {"promisc a;", "combined a;", "promisc b;", "combined b;", "open a;", "open b;"}) {
    changes.Add([&undone, step] { undone += step; });
  }
}

TEST(HostChangesTest, UndoesLastChangeFirstAndOnlyOnce) {
  std::string undone;
  {
    HostChanges changes;
    make_changes(changes, undone);
    EXPECT_EQ(changes.size(), 6u);
    changes.Undo();
    EXPECT_EQ(changes.size(), 0u);
  }
  EXPECT_EQ(undone, "open b;open a;combined b;promisc b;combined a;promisc a;");
}

TEST(HostChangesTest, EveryWayOutOfTheScopeUndoes) {
  struct Case {
    const char* why;
    bool throws;
  };
  for (const Case c : {Case{"an early return", false}, Case{"an exception", true}}) {
    std::string undone;
    try {
      HostChanges changes;
      make_changes(changes, undone);
      if (c.throws) throw std::runtime_error("failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(undone, "open b;open a;combined b;promisc b;combined a;promisc a;") << c.why;
  }
}

}  // namespace
}  // namespace quarlin
