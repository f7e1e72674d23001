/*
 * Pins the format of hex_dump: a leading line feed, then lines of an eight-digit hex offset, two
 * spaces, sixteen three-character hex cells (padded with spaces on a short line), one space and
 * the text, which is not padded. Bytes outside the printable range show as dots. Only the first
 * 1024 bytes are dumped, and a remark with the total in hex follows when data was cut.
 */
#include "http/hex_dump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace quarlin {
namespace {

// Counts line feeds, so the leading empty line counts as one.
size_t count_lines(const std::string& s) { return std::count(s.begin(), s.end(), '\n'); }

TEST(HexDump, EmptyDataIsOneLineFeed) { EXPECT_EQ(hex_dump(""), "\n"); }

TEST(HexDump, ShortLinePadsCellsButNotCharacters) {
  // Three cells, thirteen empty cells of three spaces, one space, the text.
  EXPECT_EQ(hex_dump("abc"), "\n00000000  61 62 63 " + std::string(13 * 3, ' ') + " abc\n");
}

TEST(HexDump, FullLineIsSeventyFiveCharactersAndLineFeed) {
  const std::string dump = hex_dump("0123456789abcdef");
  EXPECT_EQ(dump,
            "\n00000000  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  0123456789abcdef\n");
  // 8 offset digits, 2 spaces, 16 cells of 3 characters, 1 space and 16 text characters make 75.
  EXPECT_EQ(dump.size(), 1u + 75u + 1u);
}

TEST(HexDump, SeventeenBytesStartASecondLineAtOffsetSixteen) {
  EXPECT_EQ(hex_dump("0123456789abcdefX"),
            std::string("\n00000000  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  0123456789abcdef\n") +
            "00000010  58 " + std::string(15 * 3, ' ') + " X\n");
}

TEST(HexDump, BytesOutsidePrintableRangeShowAsDots) {
  // Only 0x20 to 0x7e print, so space and tilde are the ends of the range, while 0x7f, 0x1f and
  // 0x80 lie just outside it.
  const std::string data("\x7f\x1f\x80 ~", 5);
  EXPECT_EQ(hex_dump(data), "\n00000000  7f 1f 80 20 7e " + std::string(11 * 3, ' ') + " ... ~\n");
}

TEST(HexDump, ExactlyTheCapHasNoRemark) {
  const std::string dump = hex_dump(std::string(1024, 'z'));
  // 1024 bytes make 64 full lines of 16, the last one starting at offset 0x3f0 = 1008.
  EXPECT_EQ(count_lines(dump), 1u + 64u);
  EXPECT_EQ(dump.find("<THERE"), std::string::npos);
  EXPECT_NE(dump.find("\n000003f0  7a "), std::string::npos);
}

TEST(HexDump, LongerDataIsCutAtTheCapWithTotalInHex) {
  const std::string dump = hex_dump(std::string(2000, 'z'));
  EXPECT_EQ(count_lines(dump), 1u + 64u);
  EXPECT_NE(dump.find("\n000003f0  7a "), std::string::npos);
  EXPECT_EQ(dump.find("00000400"), std::string::npos);
  // 2000 is 0x7d0; the remark follows the last line feed and has none of its own, so the line
  // count stays 1 + 64.
  const std::string tail = "zzzzzzzzzzzzzzzz\n<THERE IS MORE DATA, TOTAL: 7d0>";
  ASSERT_GE(dump.size(), tail.size());
  EXPECT_EQ(dump.substr(dump.size() - tail.size()), tail);
}

}  // namespace
}  // namespace quarlin
