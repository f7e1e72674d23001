// The ids of exchanges made from a real capture: time-based, carrying the
// time their record was opened or reset, and increasing along a connection.
#include <gtest/gtest.h>

#include <string>

#include "core/clock.h"
#include "core/uuid.h"
#include "flow_harness.h"

namespace quarlin {
namespace {

TEST(ExchangeIds, CarryTheTimeTheirRecordWasMade) {
  // Three GETs on one keep-alive connection.
  testing::FlowHarness h;
  const int64_t before = wall_clock_ns();
  ASSERT_TRUE(h.FeedPcap(std::string(QUARLIN_TEST_DATA_DIR) + "/flows_keepalive.pcap").Empty());
  h.Finish();
  const int64_t after = wall_clock_ns();
  ASSERT_EQ(h.records.size(), 3u);
  int64_t previous = before - 100;
  for (const auto& r : h.records) {
    SCOPED_TRACE(r.uri);
    EXPECT_EQ(r.id[6] >> 4, 1) << "version 1";
    const int64_t t = uuid_time_ns(r.id);
    // The id is made when the record is opened (first exchange) or reset
    // (the next ones); the request time is stamped after that.
    EXPECT_GT(t, previous);
    EXPECT_LE(t, r.reqTime);
    EXPECT_LE(r.reqTime, after);
    previous = t;
  }
}

}  // namespace
}  // namespace quarlin
