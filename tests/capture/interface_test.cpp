// Channel-count paths that real test interfaces (veth: combined 0) do not
// offer, through the ioctl seam; and the error texts of both functions.
#include "capture/interface.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "log_capture.h"

namespace {

using quarlin::internal::interface_ioctl_hook;

// A driver with channel support: answers GCHANNELS with `current`/`max` and
// records every SCHANNELS request.
struct FakeChannels {
  // Reported by GCHANNELS as combined_count and max_combined; a successful SCHANNELS updates
  // current.
  unsigned int current = 0;
  unsigned int max = 0;
  // When true, GCHANNELS fails with EOPNOTSUPP, the answer of a driver without channel support.
  bool getFails = false;
  // Non-zero makes SCHANNELS fail with this errno, after the request has been recorded.
  int setErrno = 0;
  std::vector<ethtool_channels> sets;
  // ifr_name of every request that reached the hook, in order, so a test can see which name the
  // kernel would get.
  std::vector<std::string> names;

  void Install() {
    // The lambda captures this, so the hook stays bound to this object; the fixture restores the
    // default hook in TearDown.
    interface_ioctl_hook() = [this](int, unsigned long request, void* arg) -> int {
      auto* ifr = static_cast<ifreq*>(arg);
      names.emplace_back(ifr->ifr_name);
      // Any request other than SIOCETHTOOL fails with EINVAL.
      if (request != SIOCETHTOOL) {
        errno = EINVAL;
        return -1;
      }
      // ifr_data points to an ethtool_channels whose cmd selects get or set.
      auto* ch = reinterpret_cast<ethtool_channels*>(ifr->ifr_data);
      if (ch->cmd == ETHTOOL_GCHANNELS) {
        if (getFails) {
          errno = EOPNOTSUPP;
          return -1;
        }
        ch->combined_count = current;
        ch->max_combined = max;
        ch->rx_count = 3;  // must not be copied into the set request
        return 0;
      }
      if (ch->cmd == ETHTOOL_SCHANNELS) {
        // Recorded before the failure check, so a failing set still shows what was asked.
        sets.push_back(*ch);
        if (setErrno) {
          errno = setErrno;
          return -1;
        }
        current = ch->combined_count;
        return 0;
      }
      errno = EINVAL;
      return -1;
    };
  }
};

class CombinedTest : public ::testing::Test {
 protected:
  void SetUp() override { fake.Install(); }
  // Restores the real ioctl so tests outside this fixture talk to the kernel.
  void TearDown() override { interface_ioctl_hook() = quarlin::internal::default_interface_ioctl; }
  FakeChannels fake;
};

TEST_F(CombinedTest, SetsRequestedCountAndRevertRestoresPrevious) {
  fake.current = 4;
  fake.max = 8;
  // -7 is a sentinel: any other value shows that combined wrote previous.
  int previous = -7;
  auto r = quarlin::combined("eth9", 1, &previous);
  // Alternative 1 holds the revert function and alternative 0 the error, whose text is printed if
  // the assertion fails.
  ASSERT_EQ(r.index(), 1u) << std::get<0>(r).what();
  EXPECT_EQ(previous, 4);
  ASSERT_EQ(fake.sets.size(), 1u);
  EXPECT_EQ(fake.sets[0].combined_count, 1u);
  // The rx, tx and other counts go out as 0, although GCHANNELS reported rx_count 3.
  EXPECT_EQ(fake.sets[0].rx_count, 0u);
  EXPECT_EQ(fake.sets[0].tx_count, 0u);
  EXPECT_EQ(fake.sets[0].other_count, 0u);
  EXPECT_EQ(fake.current, 1u);

  // The shutdown action runs the revert (previous count 4 >= 2).
  quarlin::combined_shutdown_action(std::get<1>(r), "eth9", previous)();
  ASSERT_EQ(fake.sets.size(), 2u);
  EXPECT_EQ(fake.sets[1].combined_count, 4u);
  EXPECT_EQ(fake.current, 4u);
  // Calling the revert directly sets 4 again and returns the count it set.
  EXPECT_EQ(std::get<1>(r)(), 4);
}

struct NoChangeCase {
  const char* reason;
  unsigned int current;
  bool getFails;
  int wantPrevious;
};

TEST_F(CombinedTest, NothingChangesWhenCountIsUnknownOrAlreadyRight) {
  // Each case succeeds without any SCHANNELS: a failed get and a reported count of 0 both give
  // previous 0, and a count already equal to the request gives previous 1.
  const NoChangeCase cases[] = {
      {"driver without channel support", 6, true, 0},
      {"driver reporting 0 (veth)", 0, false, 0},
      {"already the requested count", 1, false, 1},
  };
  quarlin::verbose = true;  // the GCHANNELS failure line is debug only
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    // Clears every field and recorded request; Install then binds the hook to this same object
    // again.
    fake = FakeChannels{};
    fake.Install();
    fake.current = c.current;
    fake.max = 8;
    fake.getFails = c.getFails;
    int previous = -7;
    auto r = quarlin::combined("eth9", 1, &previous);
    ASSERT_EQ(r.index(), 1u);
    EXPECT_EQ(previous, c.wantPrevious);
    EXPECT_EQ(std::get<1>(r)(), c.wantPrevious);
    EXPECT_TRUE(fake.sets.empty());
    // Below 2: the shutdown action does nothing.
    quarlin::combined_shutdown_action(std::get<1>(r), "eth9", previous)();
    EXPECT_TRUE(fake.sets.empty());
  }
  quarlin::verbose = false;
}

TEST_F(CombinedTest, ErrorTexts) {
  fake.current = 4;
  fake.max = 0;
  int previous = -7;
  auto r = quarlin::combined("eth9", 2, &previous);
  ASSERT_EQ(r.index(), 0u);
  // The parts of the error text follow one another without separators.
  EXPECT_STREQ(std::get<0>(r).what(), "requested combined count exceeds maximumrequested: 2maximum: 0");
  EXPECT_EQ(previous, 4);  // stored also when the call fails

  fake.max = 8;
  fake.setErrno = EPERM;
  // nullptr for previous is accepted; EPERM from SCHANNELS gives the set prefix followed by
  // strerror's text.
  r = quarlin::combined("eth9", 2, nullptr);
  ASSERT_EQ(r.index(), 0u);
  EXPECT_STREQ(std::get<0>(r).what(), "ioctl set ETHTOOL_SCHANNELS" "Operation not permitted");
}

TEST_F(CombinedTest, OnlyFifteenCharactersOfTheNameReachTheKernel) {
  fake.current = 1;
  (void)quarlin::combined("abcdefghijklmnopqrst", 1, nullptr);
  ASSERT_FALSE(fake.names.empty());
  // The 20-character name arrives cut to its first 15 characters, what fits in IFNAMSIZ with the
  // terminating NUL.
  EXPECT_EQ(fake.names[0], "abcdefghijklmno");
}

// The debug lines of the shutdown actions and of a driver without channel
// support, and the silence of the actions that have nothing to do.
TEST_F(CombinedTest, ShutdownActionsAndChannelQueryLogWhenVerbose) {
  using Message = quarlin::testing::LogMessage;
  fake.current = 4;
  fake.max = 8;
  auto set = quarlin::combined("eth9", 1, nullptr);
  ASSERT_EQ(set.index(), 1u);
  // The revert of a change from 4 to 1, kept so each case below can run it.
  const std::function<int()> revertToFour = std::get<1>(set);

  // The revert action's own socket cannot be opened: no descriptor is free.
  const auto withoutFreeDescriptors = [](const std::function<void()>& run) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Copy of the saved limits with only the soft limit at 0, so any new descriptor, such as the
    // revert's socket, fails to open while run executes.
    rlimit none = saved;
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    run();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  };

  struct Case {
    const char* why;
    bool verbose;
    std::function<void()> run;
    std::vector<Message> expected;
  };
  // Each case lists the exact log lines expected; an empty list means nothing may be logged.
  const Case cases[] = {
      {"promiscuous mode restored", true,
       [] { quarlin::promisc_shutdown_action([] {}, "eth9")(); },
       {{'D', "Leaved promiscuous mode. Iface: eth9"}}},
      {"channel count restored", true,
       [&] { quarlin::combined_shutdown_action(revertToFour, "eth9", 4)(); },
       {{'D', "Revert combined.Iface: eth9Combined: 4"}}},
      {"revert socket cannot be opened", true,
       [&] { withoutFreeDescriptors(quarlin::combined_shutdown_action(revertToFour, "eth9", 4)); },
       {{'D', "Revert combined.Iface: eth9Combined: -1"}}},
      {"previous count below 2: nothing at all", true,
       [&] { quarlin::combined_shutdown_action(revertToFour, "eth9", 1)(); },
       {}},
      {"not verbose: restored without a line", false,
       [&] {
         quarlin::promisc_shutdown_action([] {}, "eth9")();
         quarlin::combined_shutdown_action(revertToFour, "eth9", 4)();
       },
       {}},
      {"driver without channel support", true,
       [&] {
         // Set only around this case's call and cleared at once, so the fake answers normally
         // again.
         fake.getFails = true;
         (void)quarlin::combined("eth9", 1, nullptr);
         fake.getFails = false;
       },
       {{'D', "ioctl get ETHTOOL_GCHANNELSOperation not supported"}}},
  };
  for (const Case& c : cases) {
    // A fresh LogFile for each case collects only that case's messages.
    quarlin::testing::LogFile log;
    quarlin::verbose = c.verbose;
    c.run();
    // Reset before comparing, so a failed expectation does not leave verbose on.
    quarlin::verbose = false;
    EXPECT_EQ(log.Messages(), c.expected) << c.why;
  }
}

TEST(PromiscTest, NoSuchInterfaceIsAnError) {
  // No hook is installed here, so the real ioctl runs and the absent name gives "No such device".
  auto r = quarlin::promisc("qxnosuchif0");
  ASSERT_EQ(r.index(), 0u);
  EXPECT_STREQ(std::get<0>(r).what(), "get interface flags: No such device");
}

TEST(PromiscTest, SetFailureIsAnError) {
  // The flag read succeeds with IFF_UP; every other request, including the promiscuous set, fails
  // with EPERM.
  interface_ioctl_hook() = [](int, unsigned long request, void* arg) -> int {
    if (request == SIOCGIFFLAGS) {
      static_cast<ifreq*>(arg)->ifr_flags = IFF_UP;
      return 0;
    }
    errno = EPERM;
    return -1;
  };
  auto r = quarlin::promisc("eth9");
  // Restored before the assertions so that a failing ASSERT cannot leave the fake hook for later
  // tests.
  interface_ioctl_hook() = quarlin::internal::default_interface_ioctl;
  ASSERT_EQ(r.index(), 0u);
  EXPECT_STREQ(std::get<0>(r).what(), "set interface to promiscuous mode: Operation not permitted");
}

TEST(InterfaceNameTest, NamesAreCheckedBeforeAnythingChanges) {
  struct Case {
    std::string name;
    std::string error;
    const char* why;
  };
  // An empty error text means the name is accepted; "lo" exists on any Linux host.
  const Case cases[] = {
      {"lo", "", "an interface of this host"},
      {"qxnosuchif0", "No such interface: qxnosuchif0", "not present"},
      {"", "No such interface: ", "an empty name names nothing"},
      {"loabcdefghijklmn", "Interface name too long (at most 15 characters): loabcdefghijklmn",
       "16 characters: the kernel would see only the first 15"},
      {"lo" + std::string(200, 'x'), "Interface name too long (at most 15 characters): lo" + std::string(200, 'x'),
       "far too long"},
  };
  for (const Case& c : cases) EXPECT_EQ(quarlin::check_interface_name(c.name).Text(), c.error) << c.why;
}

}  // namespace
