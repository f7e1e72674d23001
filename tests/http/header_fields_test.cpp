// HeaderFields against the vector of string pairs it replaces: the same
// fields after every change, whatever the buffer's growth, copies, moves,
// swaps and clears did to the storage underneath.
#include "http/header_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarlin {
namespace {

using Model = std::vector<std::pair<std::string, std::string>>;

// Every read path agrees with the model: size, indexing, iteration.
void expect_same(const HeaderFields& got, const Model& want, const std::string& where) {
  SCOPED_TRACE(where);
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(got.empty(), want.empty());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].first, want[i].first) << i;
    EXPECT_EQ(got[i].second, want[i].second) << i;
  }
  size_t i = 0;
  for (const auto& [name, value] : got) {
    ASSERT_LT(i, want.size());
    EXPECT_EQ(name, want[i].first);
    EXPECT_EQ(value, want[i].second);
    ++i;
  }
  EXPECT_EQ(i, want.size());
  // One buffer: each non-empty text starts where the one before it ended (a
  // view left in a buffer that was replaced breaks the chain).
  const char* next = nullptr;
  for (const auto& [name, value] : got) {
    for (std::string_view t : {name, value}) {
      if (t.empty()) continue;
      if (next != nullptr) EXPECT_EQ(static_cast<const void*>(t.data()), static_cast<const void*>(next));
      next = t.data() + t.size();
    }
  }
}

// A text of `n` bytes that differs by position and seed, NUL and high bytes
// included, so a view left pointing at a stale or shifted buffer shows.
std::string text(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((seed * 131 + static_cast<int>(i) * 7) & 0xFF);
  return s;
}

TEST(HeaderFields, MatchesTheVectorOfStringPairsThroughGrowthCopiesMovesAndClears) {
  // Field sizes around the first buffer (256 bytes) and its doublings, empty
  // names and values first and in between (stored before any buffer exists).
  const std::vector<std::pair<size_t, size_t>> sizes = {
      {0, 0}, {0, 5}, {4, 0}, {1, 1},  {250, 5}, {1, 0},   {0, 0},  {17, 300},
      {3, 3}, {0, 0}, {600, 1}, {2, 2000}, {0, 1}, {1024, 1024}, {5, 7}, {0, 0}};
  for (size_t start = 0; start < sizes.size(); ++start) {
    HeaderFields fields;
    Model model;
    for (size_t k = 0; k < sizes.size(); ++k) {
      const auto& [n, v] = sizes[(start + k) % sizes.size()];
      const std::string name = text(n, static_cast<int>(k));
      const std::string value = text(v, static_cast<int>(k) + 50);
      if (k % 2 == 0) {
        fields.emplace_back(name, value);
      } else {
        fields.push_back({name, value});
      }
      model.emplace_back(name, value);
      const std::string where = "start " + std::to_string(start) + ", field " + std::to_string(k);
      expect_same(fields, model, where);

      // The copy owns its texts: the source's storage is overwritten after.
      HeaderFields source;
      for (const auto& [n2, v2] : model) source.emplace_back(n2, v2);
      HeaderFields copy(source);
      source.clear();
      for (const auto& [n2, v2] : model) source.emplace_back(std::string(n2.size(), '#'), std::string(v2.size(), '#'));
      expect_same(copy, model, where + ": copy");
      EXPECT_TRUE(copy == fields);
      HeaderFields assigned{{"x", "y"}};
      assigned = fields;
      expect_same(assigned, model, where + ": copy assignment");
      const auto first = fields.empty() ? HeaderFields::value_type() : fields[0];
      HeaderFields moved(std::move(copy));
      expect_same(moved, model, where + ": move");
      if (!fields.empty()) EXPECT_EQ(moved[0], first);
      HeaderFields target{{"a", "b"}, {"c", "d"}};
      target = std::move(moved);
      expect_same(target, model, where + ": move assignment");
    }
    // Cleared storage is reused; the old texts never show through.
    fields.clear();
    model.clear();
    expect_same(fields, model, "cleared");
    for (int k = 0; k < 40; ++k) {
      const std::string name = text(static_cast<size_t>(k % 9), k + 200);
      const std::string value = text(static_cast<size_t>(k * 37 % 700), k + 300);
      fields.emplace_back(name, value);
      model.emplace_back(name, value);
    }
    expect_same(fields, model, "refilled");
  }
}

TEST(HeaderFields, EqualityComparesTextsNotStorage) {
  HeaderFields a{{"Host", "x"}, {"Accept", "*/*"}};
  HeaderFields b;
  b.emplace_back("Host", "x");
  EXPECT_NE(a, b);
  b.emplace_back("Accept", "*/*");
  EXPECT_EQ(a, b);
  b.clear();
  b.emplace_back("Host", "x");
  b.emplace_back("Accept", "*/+");
  EXPECT_NE(a, b);
  EXPECT_NE(a, (HeaderFields{{"HostA", "ccept"}, {"", "*/*"}})) << "same bytes, other split";
  EXPECT_EQ(HeaderFields(), HeaderFields{});
}

TEST(HeaderFields, SwapAndReleaseExchangeTheWholeStorage) {
  HeaderFields a{{"A", "1"}, {"B", std::string(400, 'b')}};
  HeaderFields b{{"C", "3"}};
  a.swap(b);
  expect_same(a, {{"C", "3"}}, "a after swap");
  expect_same(b, {{"A", "1"}, {"B", std::string(400, 'b')}}, "b after swap");
  HeaderFields().swap(b);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(b.capacity(), 0u);
  EXPECT_EQ(b.TextCapacity(), 0u);
}

}  // namespace
}  // namespace quarlin
