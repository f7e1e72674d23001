// The open-addressing connection table, against a std::map model.
#include "net/tcp_reassembly_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace quarlin::net::tcp_reassembly_internal {
namespace {

TEST(FlowTable, FindInsertErase) {
  FlowTable<std::string> t;
  EXPECT_EQ(t.Find(7), nullptr);
  t.Insert(7, "seven");
  t.Insert(0, "zero");
  t.Insert(0xFFFFFFFFu, "max");
  ASSERT_NE(t.Find(7), nullptr);
  EXPECT_EQ(*t.Find(7), "seven");
  EXPECT_EQ(*t.Find(0), "zero");
  EXPECT_EQ(*t.Find(0xFFFFFFFFu), "max");
  EXPECT_TRUE(t.Erase(7));
  EXPECT_FALSE(t.Erase(7));
  EXPECT_EQ(t.Find(7), nullptr);
  EXPECT_EQ(*t.Find(0), "zero") << "the moved last value is still found";
  EXPECT_EQ(*t.Find(0xFFFFFFFFu), "max");
  EXPECT_EQ(t.Size(), 2u);
}

// Keys that share a home slot form one probe run; erasing from the middle
// of the run must leave the rest reachable. The run starts in the last slot
// of the first 16-slot array, so it also wraps around.
TEST(FlowTable, EraseInsideAProbeRunKeepsLaterKeysReachable) {
  std::vector<uint32_t> sameHome;
  auto home = [](uint32_t k) { return static_cast<uint32_t>(k * 0x9E3779B1u) >> 28; };
  for (uint32_t k = 1; sameHome.size() < 5; ++k) {
    if (home(k) == 15) sameHome.push_back(k);  // slot 15: the run wraps to 0, 1, ...
  }
  FlowTable<int> t;
  for (size_t i = 0; i < sameHome.size(); ++i) t.Insert(sameHome[i], static_cast<int>(i));
  for (size_t gone = 0; gone < sameHome.size(); ++gone) {
    SCOPED_TRACE(gone);
    EXPECT_TRUE(t.Erase(sameHome[gone]));
    for (size_t i = gone + 1; i < sameHome.size(); ++i) {
      ASSERT_NE(t.Find(sameHome[i]), nullptr) << "key " << i;
      EXPECT_EQ(*t.Find(sameHome[i]), static_cast<int>(i));
    }
  }
  EXPECT_EQ(t.Size(), 0u);
}

// A flood fills the table, then nearly all of it goes (the arrays shrink
// on the way down) and it fills again: every key stays reachable.
TEST(FlowTable, ShrinkingAfterAFloodKeepsEveryKey) {
  FlowTable<uint32_t> t;
  constexpr uint32_t kFlood = 20000;
  for (uint32_t k = 0; k < kFlood; ++k) t.Insert(k * 7919u, uint32_t{k});
  for (uint32_t k = 0; k < kFlood - 20; ++k) {
    ASSERT_TRUE(t.Erase(k * 7919u));
    if (k % 997 == 0 || k + 21 >= kFlood) {
      for (uint32_t left = k + 1; left < kFlood; left += (left + 40 < kFlood ? 331 : 1)) {
        const uint32_t* v = t.Find(left * 7919u);
        ASSERT_NE(v, nullptr) << "key " << left << " after erasing " << k;
        ASSERT_EQ(*v, left);
      }
    }
  }
  EXPECT_EQ(t.Size(), 20u);
  for (uint32_t k = 0; k < kFlood - 20; ++k) t.Insert(k * 7919u, uint32_t{k});
  for (uint32_t k = 0; k < kFlood; ++k) ASSERT_NE(t.Find(k * 7919u), nullptr) << k;
}

TEST(FlowTable, RandomOperationsMatchAMap) {
  std::mt19937 rng(12345);
  FlowTable<uint64_t> t;
  std::map<uint32_t, uint64_t> model;
  for (int step = 0; step < 200000; ++step) {
    // A small key space makes collisions, re-inserts and erases common.
    const uint32_t key = rng() % 5000;
    const int op = rng() % 3;
    if (op < 2) {
      if (model.count(key) == 0) {
        model[key] = step;
        t.Insert(key, static_cast<uint64_t>(step));
      }
    } else {
      EXPECT_EQ(t.Erase(key), model.erase(key) == 1);
    }
    if (step % 1000 == 0) {
      ASSERT_EQ(t.Size(), model.size());
      for (const auto& [k, v] : model) {
        const uint64_t* got = t.Find(k);
        ASSERT_NE(got, nullptr) << "key " << k << " at step " << step;
        ASSERT_EQ(*got, v);
      }
    }
  }
  size_t seen = 0;
  t.ForEach([&](uint32_t k, uint64_t& v) {
    ++seen;
    EXPECT_EQ(model.at(k), v);
  });
  EXPECT_EQ(seen, model.size());
}

}  // namespace
}  // namespace quarlin::net::tcp_reassembly_internal
