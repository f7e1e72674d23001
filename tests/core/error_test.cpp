/*
 * Checks Error, which builds a message by stream insertion and counts as success while the message
 * is empty. It also checks how Error is copied, moved and printed, Result as either a value or an
 * Error, and Defer, which runs its action when destroyed. Each table case builds a fresh Error, so
 * no message carries over between cases.
 */
#include "core/error.h"
#include "core/defer.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace quarlin {
namespace {

TEST(ErrorTest, EmptyMeansSuccess) {
  struct Case {
    std::string written;
    bool empty;
    const char* why;
  };
  const Case cases[] = {
      {"", true, "nothing written"},
      {"x", false, "one character"},
      {"unknown security protocol: 'x'", false, "a message"},
  };
  for (const auto& c : cases) {
    Error e;
    e << c.written;
    EXPECT_EQ(e.Empty(), c.empty) << c.why;
    // what() must return exactly what was written, with nothing added, the empty text included.
    EXPECT_EQ(std::string(e.what()), c.written) << c.why;
  }
}

// Inserting a streambuf that yields nothing sets the stream's fail bit; the
// text written before it is still the message.
TEST(ErrorTest, InsertionThatFailsKeepsTheMessage) {
  struct Case {
    std::string before;
    bool empty;
    const char* why;
  };
  const Case cases[] = {
      {"abc", false, "text before a failed insertion stays an error"},
      {"", true, "a failed insertion alone writes nothing"},
  };
  for (const auto& c : cases) {
    Error e;
    std::stringstream nothing;
    // The empty stringstream's buffer yields no characters, so this insertion fails after c.before
    // is already in the message.
    e << c.before << nothing.rdbuf();
    EXPECT_EQ(e.Empty(), c.empty) << c.why;
    EXPECT_EQ(std::string(e.what()), c.before) << c.why;
  }
}

TEST(ErrorTest, CopiesAreIndependent) {
  Error a;
  a << "first";
  // Later writes must reach only the object written to; if the copies shared their text, both
  // messages would show both writes.
  Error b(a);
  b << " second";
  a << " third";
  EXPECT_EQ(std::string(a.what()), "first third");
  EXPECT_EQ(std::string(b.what()), "first second");
  Error c;
  // Copy assignment must also copy the text, not share it, so writing to c leaves b unchanged.
  c = b;
  c << "!";
  EXPECT_EQ(std::string(b.what()), "first second");
  EXPECT_EQ(std::string(c.what()), "first second!");
}

TEST(ErrorTest, WhatFollowsLaterWrites) {
  Error e;
  e << "abc";
  EXPECT_STREQ(e.what(), "abc");
  // what() is read again after a later write, so a pointer or text cached at the first call would
  // fail here.
  e << 42;
  EXPECT_STREQ(e.what(), "abc42");
}

TEST(ErrorTest, MoveCarriesMessage) {
  Error a;
  a << "moved";
  Error b(std::move(a));
  EXPECT_STREQ(b.what(), "moved");
}

TEST(ErrorTest, StreamsIntoOstream) {
  Error e;
  e << "inner";
  std::ostringstream out;
  // An Error streamed into an ostream writes just its message, with no prefix or quoting.
  out << "outer: " << e;
  EXPECT_EQ(out.str(), "outer: inner");
}

TEST(ErrorTest, ResultHoldsValueOnSuccess) {
  Result<int> good = 5;
  Result<int> bad = make_error("bad ", 1);
  EXPECT_TRUE(ok(good));
  EXPECT_EQ(std::get<int>(good), 5);
  EXPECT_FALSE(ok(bad));
  EXPECT_STREQ(std::get<Error>(bad).what(), "bad 1");
}

TEST(DeferTest, RevertActionsRunInRegistrationOrder) {
  std::vector<std::string> order;
  {
    // Each Defer is owned through a unique_ptr in the vector, so every action runs when the vector
    // is destroyed at the closing brace, not as each one is added.
    std::vector<std::unique_ptr<Defer>> revertActions;
    revertActions.emplace_back(new Defer([&] { order.push_back("A promisc"); }));
    revertActions.emplace_back(new Defer([&] { order.push_back("A channels"); }));
    revertActions.emplace_back(new Defer([&] { order.push_back("B promisc"); }));
    revertActions.emplace_back(new Defer([&] { order.push_back("B channels"); }));
  }
  const std::vector<std::string> expected = {"A promisc", "A channels", "B promisc", "B channels"};
  EXPECT_EQ(order, expected);
}

TEST(DeferTest, RunsOnceAtScopeExit) {
  int runs = 0;
  { Defer d([&] { ++runs; }); EXPECT_EQ(runs, 0); }
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace quarlin
