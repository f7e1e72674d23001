// Raw packet ownership, copies and byte editing; layer extension on
// standalone layers; the packet library's logger.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "net/logger.h"
#include "net/payload_layer.h"
#include "net/raw_packet.h"
#include "tests/net/net_frames.h"

namespace quarlin::net {
namespace {
using namespace quarlin::net::testing;

// Copies the packet's current bytes into a string so edits can be compared as text.
std::string str(const RawPacket& r) {
  return std::string(reinterpret_cast<const char*>(r.getRawData()), static_cast<size_t>(r.getRawDataLen()));
}

TEST(RawPacketBytes, LentBytesAreCopiedBeforeTheFirstEdit) {
  uint8_t lent[] = {'a', 'b', 'c', 'd'};
  // The false flag makes the packet borrow the array: it reports isOwningData false and points
  // straight at lent.
  RawPacket r(lent, 4, timespec{5, 6}, false, LINKTYPE_RAW);
  EXPECT_FALSE(r.isOwningData());
  EXPECT_EQ(r.getRawData(), lent);
  // The first edit copies the borrowed bytes into owned storage and inserts there. Inserting "XY"
  // at offset 2 of "abcd" gives "abXYcd", and lent is left unchanged.
  ASSERT_TRUE(r.insertData(2, reinterpret_cast<const uint8_t*>("XY"), 2));
  EXPECT_EQ(str(r), "abXYcd");
  EXPECT_TRUE(r.isOwningData());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(lent), 4), "abcd") << "the lender's bytes are untouched";
  // Removing 3 bytes from offset 0 of "abXYcd" leaves "Ycd".
  ASSERT_TRUE(r.removeData(0, 3));
  EXPECT_EQ(str(r), "Ycd");
  ASSERT_TRUE(r.appendData(reinterpret_cast<const uint8_t*>("!"), 1));
  EXPECT_EQ(str(r), "Ycd!");
  EXPECT_EQ(r.getFrameLength(), 4);
  EXPECT_EQ(r.getLinkLayerType(), LINKTYPE_RAW);
  EXPECT_EQ(r.getPacketTimeStamp().tv_sec, 5);
  uint8_t next[] = {'n'};
  // Replacing the data resets ownership: the new array is lent, and the packet points at it
  // directly.
  r.setRawData(next, 1, timespec{6, 0});
  EXPECT_FALSE(r.isOwningData()) << "data lent later stays lent: the edit's own copy does not change the rule";
  EXPECT_EQ(r.getRawData(), next);
}

TEST(RawPacketBytes, OutOfRangeEditsAreRefused) {
  RawPacket r = raw(text("abcd"));
  struct Case {
    bool ok;
    const char* why;
  };
  // Inserts accept offsets from 0 up to the current length; removals must end within it. Each
  // refused edit returns false.
  EXPECT_FALSE(r.insertData(-1, nullptr, 1)) << "negative offset";
  EXPECT_FALSE(r.insertData(5, nullptr, 1)) << "past the end";
  EXPECT_FALSE(r.removeData(3, 2)) << "removal past the end";
  EXPECT_FALSE(r.removeData(-1, 1)) << "negative offset";
  // An offset equal to the length appends, and a null source zero-fills the new bytes: "abcd"
  // grows to 6 bytes ending in two zeros.
  EXPECT_TRUE(r.insertData(4, nullptr, 2)) << "at the end, zero-filled";
  EXPECT_EQ(r.getRawDataLen(), 6);
  EXPECT_EQ(r.getRawData()[5], 0);
}

TEST(RawPacketBytes, CopiesAreDeepAndMovesTransfer) {
  RawPacket a = raw(text("frame"));
  RawPacket copy(a);
  // The copy constructor allocates its own buffer, so its pointer differs even though the bytes
  // and the timestamp match.
  EXPECT_NE(copy.getRawData(), a.getRawData());
  EXPECT_EQ(str(copy), "frame");
  EXPECT_TRUE(copy.isOwningData());
  EXPECT_EQ(copy.getPacketTimeStamp().tv_nsec, 500000000);
  std::unique_ptr<RawPacket> cloned(a.clone());
  EXPECT_EQ(str(*cloned), "frame");
  const uint8_t* bytes = a.getRawData();
  // A move hands over the same buffer pointer and leaves the source with a null data pointer.
  RawPacket moved(std::move(a));
  EXPECT_EQ(moved.getRawData(), bytes);
  EXPECT_EQ(a.getRawData(), nullptr);
  RawPacket empty;
  EXPECT_FALSE(empty.isPacketSet());
  EXPECT_FALSE(empty.isOwningData()) << "nothing to own yet";
  empty.setRawData(new uint8_t[3]{'x', 'y', 'z'}, 3, timespec{1, 2});
  EXPECT_TRUE(empty.isOwningData()) << "an empty raw packet owns what it is given later";
  // Copy assignment replaces the owned buffer with a deep copy of copy's bytes.
  empty = copy;
  EXPECT_EQ(str(empty), "frame");
}

// A standalone layer edits its own bytes.
class OwnBytes : public PayloadLayer {
 public:
  using PayloadLayer::PayloadLayer;
  using PayloadLayer::extendLayer;
  using PayloadLayer::shortenLayer;
};

// Inserting 2 zero bytes at offset 3 turns "abcdef" into "abc\0\0def". Shortening 4 bytes from
// offset 0 leaves "\0def" (length 4). On that 4-byte layer, removing 3 bytes from offset 2 and
// extending at offset 5 both fall past the end and fail.
TEST(StandaloneLayer, ExtendAndShortenItsOwnBytes) {
  OwnBytes l(reinterpret_cast<const uint8_t*>("abcdef"), 6);
  ASSERT_TRUE(l.extendLayer(3, 2));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(l.getData()), l.getDataLen()), std::string("abc\0\0def", 8));
  ASSERT_TRUE(l.shortenLayer(0, 4));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(l.getData()), l.getDataLen()), std::string("\0def", 4));
  EXPECT_FALSE(l.shortenLayer(2, 3)) << "past the end";
  EXPECT_FALSE(l.extendLayer(5, 1)) << "offset past the end";
}

struct Captured {
  Logger::LogLevel level;
  std::string message;
};
// The printer is a plain function taking no user pointer, so captured lines go to this file-scope
// vector, which is cleared at the start of the test.
std::vector<Captured> captured;
void capture(Logger::LogLevel level, const std::string& message, const char*, const char*, int) {
  captured.push_back({level, message});
}

// At the default Info level the first debug line is skipped, and its expression is never
// evaluated. The error and info lines pass. After raising the TCP module to Debug, its debug line
// is formed (formed becomes 1), while the IPv4 module is still at Info. At Error level the info
// line is dropped. That leaves 3 captured lines.
TEST(PacketLibraryLogger, LevelsPerModuleAndLazyDebugLines) {
  Logger& log = Logger::getInstance();
  EXPECT_EQ(log.getLogLevel(LogModuleHttpLayer), Logger::Info) << "default level";
  captured.clear();
  log.setLogPrinter(&capture);
  int formed = 0;
  auto expensive = [&formed]() {
    ++formed;
    return "x";
  };
  QUARLIN_NET_LOG_DEBUG(LogModuleTcpLayer, "debug " << expensive());
  EXPECT_EQ(formed, 0) << "a debug line is not formed at info level";
  QUARLIN_NET_LOG_ERROR(LogModuleHttpLayer, "Field '" << "HOST" << "' already exists!");
  QUARLIN_NET_LOG_INFO(LogModuleTcpLayer, "info");
  log.setLogLevel(LogModuleTcpLayer, Logger::Debug);
  QUARLIN_NET_LOG_DEBUG(LogModuleTcpLayer, "debug " << expensive());
  QUARLIN_NET_LOG_DEBUG(LogModuleIPv4Layer, "other module " << expensive());
  log.setLogLevel(LogModuleTcpLayer, Logger::Error);
  QUARLIN_NET_LOG_INFO(LogModuleTcpLayer, "dropped");
  log.resetAllModulesToDefault();
  // Module levels and the printer are reset before the assertions, so a failed check cannot leave
  // later tests logging into captured.
  log.resetLogPrinter();
  ASSERT_EQ(captured.size(), 3u);
  EXPECT_EQ(captured[0].level, Logger::Error);
  EXPECT_EQ(captured[0].message, "Field 'HOST' already exists!");
  EXPECT_EQ(captured[1].message, "info");
  EXPECT_EQ(captured[2].message, "debug x");
  EXPECT_EQ(formed, 1);
}

TEST(PacketLibraryLogger, DefaultSinkIsTheSystemLog) {
  // Without a printer the line goes to quarlin::Log (error level); this only
  // checks that it does so without failing.
  QUARLIN_NET_LOG_ERROR(LogModulePacket, "packet library error line from a test");
  // Debug output also depends on the global quarlin::verbose flag. The flag is saved here and
  // restored at the end so the test does not change it for others.
  bool saved = quarlin::verbose;
  quarlin::verbose = false;
  Logger::getInstance().setLogLevel(LogModulePacket, Logger::Debug);
  int formed = 0;
  QUARLIN_NET_LOG_DEBUG(LogModulePacket, "never " << ++formed);
  EXPECT_EQ(formed, 0) << "debug lines need quarlin::verbose as well";
  Logger::getInstance().resetAllModulesToDefault();
  quarlin::verbose = saved;
}

}  // namespace
}  // namespace quarlin::net
