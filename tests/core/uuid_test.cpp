/*
 * Checks generate_time_uuid, uuid_time_ns and format_uuid against libuuid, which reads the same 16
 * bytes on its own. An id must carry version 1, the DCE variant and a node with its multicast bit
 * set, and the clock sequence and node stay fixed within the process. The embedded time must lie
 * between clock readings taken around the call. The text form must match uuid_unparse_lower, and
 * timestamps must rise within each thread and never repeat across four threads.
 */
#include "core/uuid.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"

namespace quarlin {
namespace {

struct Id {
  // The 16 bytes of an id, passed wherever libuuid expects a uuid_t.
  unsigned char b[16];
};

Id make() {
  Id id;
  generate_time_uuid(id.b);
  return id;
}

// The 60-bit timestamp as the text form's groups give it back: time_hi
// (less the version digit), time_mid, time_low.
uint64_t timestamp_of(const Id& id) {
  // The & 0x0F drops the version nibble. For the known id, bytes 11 d1, 9d ad and 6b a7 b8 10 give
  // 0x1d19dad6ba7b810.
  return (uint64_t{id.b[6] & 0x0Fu} << 56) | (uint64_t{id.b[7]} << 48) |
         (uint64_t{id.b[4]} << 40) | (uint64_t{id.b[5]} << 32) | (uint64_t{id.b[0]} << 24) |
         (uint64_t{id.b[1]} << 16) | (uint64_t{id.b[2]} << 8) | uint64_t{id.b[3]};
}

TEST(TimeUuid, CarriesVersionVariantAndOneRandomMulticastNode) {
  const Id a = make();
  const Id b = make();
  // libuuid reads the fields independently of our code.
  EXPECT_EQ(uuid_type(a.b), UUID_TYPE_DCE_TIME);
  EXPECT_EQ(uuid_variant(a.b), UUID_VARIANT_DCE);
  EXPECT_EQ(a.b[6] >> 4, 1) << "version digit";
  // The variant is the top two bits of byte 8, which must be 1 then 0.
  EXPECT_EQ(a.b[8] & 0xC0, 0x80) << "variant bits 10";
  EXPECT_EQ(a.b[10] & 0x01, 0x01) << "multicast bit of the node id";
  EXPECT_EQ(std::memcmp(a.b + 8, b.b + 8, 8), 0) << "clock sequence and node fixed per process";
  // With the node and clock sequence equal, the two ids must differ in their time bytes.
  EXPECT_NE(std::memcmp(a.b, b.b, 16), 0);
}

TEST(TimeUuid, EmbeddedTimeIsTheTimeOfMaking) {
  for (int i = 0; i < 1000; ++i) {
    const int64_t before = wall_clock_ns();
    const Id id = make();
    const int64_t after = wall_clock_ns();
    const int64_t t = uuid_time_ns(id.b);
    // 100-ns resolution, truncated.
    ASSERT_GE(t, before - 100) << i;
    ASSERT_LE(t, after) << i;
    struct timeval tv {};
    const time_t seconds = uuid_time(id.b, &tv);
    // Both values cut t down the same way; for example, t = 1700000000123456700 gives 1700000000
    // seconds and 123456 microseconds.
    ASSERT_EQ(int64_t{seconds}, t / 1000000000) << "libuuid reads the same time";
    ASSERT_EQ(int64_t{tv.tv_usec}, (t / 1000) % 1000000);
  }
}

TEST(TimeUuid, TimeOfAKnownId) {
  // A version-1 id from RFC 9562's namespace table: 1998-02-04 22:13:53.1511824 UTC.
  uuid_t known;
  ASSERT_EQ(uuid_parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8", known), 0);
  // The value ends in 00 because the id counts 100-ns units, which uuid_time_ns turns into
  // nanoseconds since the Unix epoch.
  EXPECT_EQ(uuid_time_ns(known), 886630433151182400);
}

TEST(TimeUuid, TextFormIsLibuuidsLowerCaseForm) {
  const struct {
    const char* text;
    const char* why;
  } cases[] = {
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c8", "mixed digits and letters"},
      {"00000000-0000-0000-0000-000000000000", "all zero"},
      {"ffffffff-ffff-ffff-ffff-ffffffffffff", "all ones"},
      {"0123abcd-4567-89ef-fedc-ba9876543210", "every digit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    uuid_t id;
    ASSERT_EQ(uuid_parse(c.text, id), 0);
    char text[37];
    // The buffer is filled with 'x' first, so any of the 36 characters or the terminating NUL that
    // format_uuid fails to write shows in the compared text.
    std::memset(text, 'x', sizeof text);
    format_uuid(id, text);
    EXPECT_EQ(std::string(text), c.text);
  }
  const Id made = make();
  char ours[37];
  char theirs[37];
  format_uuid(made.b, ours);
  uuid_unparse_lower(made.b, theirs);
  EXPECT_STREQ(ours, theirs);
}

TEST(TimeUuid, UniqueAndIncreasingAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 50000;
  std::vector<std::vector<Id>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&made, t] {
      // Each thread writes only made[t], and reserve keeps the vector from reallocating while ids
      // are made.
      made[t].reserve(kPerThread);
      for (int i = 0; i < kPerThread; ++i) made[t].push_back(make());
    });
  }
  for (auto& th : threads) th.join();
  std::vector<uint64_t> all;
  for (const auto& ids : made) {
    for (size_t i = 1; i < ids.size(); ++i) {
      // The comparison is strict, so even two ids made within one 100-ns tick must get different
      // timestamps.
      ASSERT_LT(timestamp_of(ids[i - 1]), timestamp_of(ids[i])) << "one thread's ids increase";
    }
    for (const auto& id : ids) all.push_back(timestamp_of(id));
  }
  std::sort(all.begin(), all.end());
  // After sorting, any repeated timestamp sits next to its twin, where adjacent_find finds it.
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end())
      << "two threads got the same timestamp";
  EXPECT_EQ(all.size(), size_t{kThreads} * kPerThread);
}

}  // namespace
}  // namespace quarlin
