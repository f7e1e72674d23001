#include "net/application_event_handler.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace quarlin::net {
namespace {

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

// One test: the handler is process-wide and acts once per registration.
TEST(ApplicationEventHandlerTest, FirstSigintRunsCallbackOnceOffTheSignalHandler) {
  std::atomic<int> cookieCalls{0};
  auto& handler = ApplicationEventHandler::getInstance();
  ASSERT_TRUE(handler.onApplicationInterrupted(count_call, &cookieCalls));

  ASSERT_EQ(raise(SIGINT), 0);
  ASSERT_TRUE(wait_for(cookieCalls, 1));
  EXPECT_NE(g_thread.load(), std::this_thread::get_id()) << "callback must run on the handler's thread";

  // Later SIGINTs are caught and do nothing: the process lives on.
  ASSERT_EQ(raise(SIGINT), 0);
  ASSERT_EQ(raise(SIGINT), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(cookieCalls.load(), 1);

  // After clearing, a fresh registration could act again, but a cleared one
  // never reaches its cookie.
  std::atomic<int> released{0};
  ASSERT_TRUE(handler.onApplicationInterrupted(count_call, &released));
  handler.clearApplicationInterrupted();
  ASSERT_EQ(raise(SIGINT), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(released.load(), 0);
  EXPECT_EQ(g_calls.load(), 1);
}

}  // namespace
}  // namespace quarlin::net
