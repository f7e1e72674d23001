#include "net/application_event_handler.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "../core/child_process.h"
#include "core/shutdown.h"

namespace quarlin::net {
namespace {

// The handler is process-wide and acts once per process, so every case runs
// in a child of its own.

std::atomic<int> g_calls{0};
std::atomic<std::thread::id> g_thread{};

void count_call(void* cookie) {
  g_calls.fetch_add(1);
  g_thread.store(std::this_thread::get_id());
  static_cast<std::atomic<int>*>(cookie)->fetch_add(1);
}

bool wait_for(const std::atomic<int>& value, int expected) {
  for (int i = 0; i < 200 && value.load() < expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return value.load() >= expected;
}

void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

TEST(ApplicationEventHandlerTest, FirstSigintRunsCallbackOnceOffTheSignalHandler) {
  testing::ChildResult r = testing::run_in_child([] {
    std::atomic<int> cookieCalls{0};
    auto& handler = ApplicationEventHandler::getInstance();
    if (!handler.onApplicationInterrupted(count_call, &cookieCalls)) std::_Exit(2);
    raise(SIGINT);
    if (!wait_for(cookieCalls, 1)) std::_Exit(3);
    std::printf("own thread %d\n", g_thread.load() != std::this_thread::get_id() ? 1 : 0);

    // Later signals are caught and only hurry the shutdown: the process lives on.
    std::printf("hurried before %d\n", hurried_shutdown() ? 1 : 0);
    raise(SIGINT);
    raise(SIGINT);
    settle();
    std::printf("calls %d hurried %d\n", cookieCalls.load(), hurried_shutdown() ? 1 : 0);

    // A cleared registration never reaches its cookie.
    std::atomic<int> released{0};
    handler.onApplicationInterrupted(count_call, &released);
    handler.clearApplicationInterrupted();
    raise(SIGINT);
    settle();
    std::printf("released %d total %d\n", released.load(), g_calls.load());
  });
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "own thread 1\nhurried before 0\ncalls 1 hurried 1\nreleased 0 total 1\n");
}

TEST(ApplicationEventHandlerTest, EveryStopSignalActsLikeTheFirstSigint) {
  for (const int signal : {SIGTERM, SIGHUP, SIGQUIT}) {
    testing::ChildResult r = testing::run_in_child([signal] {
      std::atomic<int> cookieCalls{0};
      ApplicationEventHandler::getInstance().onApplicationInterrupted(count_call, &cookieCalls);
      raise(signal);
      if (!wait_for(cookieCalls, 1)) std::_Exit(3);
      // A second signal of another kind hurries too, and kills nothing.
      raise(SIGINT);
      settle();
      std::printf("calls %d hurried %d\n", cookieCalls.load(), hurried_shutdown() ? 1 : 0);
    });
    EXPECT_EQ(r.signal, 0) << "signal " << signal << " took its default action";
    EXPECT_EQ(r.exitStatus, 0) << signal;
    EXPECT_EQ(r.out, "calls 1 hurried 1\n") << signal;
  }
}

TEST(ApplicationEventHandlerTest, SignalWhileNothingIsRegisteredReachesTheNextRegistration) {
  testing::ChildResult r = testing::run_in_child([] {
    auto& handler = ApplicationEventHandler::getInstance();
    std::atomic<int> early{0};
    handler.onApplicationInterrupted(count_call, &early);
    handler.clearApplicationInterrupted();  // as while start-up swaps the list
    raise(SIGTERM);
    for (int i = 0; i < 200 && !handler.interrupted(); ++i) settle();
    std::atomic<int> late{0};
    handler.onApplicationInterrupted(count_call, &late);
    // Delivered at once, on the registering thread.
    std::printf("interrupted %d early %d late %d here %d\n", handler.interrupted() ? 1 : 0, early.load(),
                late.load(), g_thread.load() == std::this_thread::get_id() ? 1 : 0);
    std::atomic<int> again{0};
    handler.onApplicationInterrupted(count_call, &again);
    settle();
    std::printf("again %d\n", again.load());
  });
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "interrupted 1 early 0 late 1 here 1\nagain 0\n");
}

}  // namespace
}  // namespace quarlin::net
