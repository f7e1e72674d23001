/*
 * Tests the header filters and BoundedBuffer. matches_skip_header compares the rendered "name:
 * value" line exactly with each list entry; content_type_kept matches a Content-Type value by full
 * or top-level type after cutting parameters and trimming; the name and chunked checks accept only
 * certain spellings. BoundedBuffer appends whole texts up to a byte limit or refuses them, and
 * Clear keeps its storage.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/bounded_buffer.h"
#include "http/http_filters.h"

namespace quarlin {
namespace {

// Entries are whole rendered lines: name, colon, space and value.
const std::vector<std::string> kProbeList = {"X-Other: 1", "User-Agent: probe/1.0"};

TEST(SkipHeader, MatchesOnlyTheExactRenderedLine) {
  struct Case {
    const char* name;
    const char* value;
    bool expected;
    const char* why;
  } cases[] = {
      {"User-Agent", "probe/1.0", true, "name, colon, space, value"},
      {"user-agent", "probe/1.0", false, "name case matters"},
      {"User-Agent", "probe/1.0 ", false, "no trimming of the value"},
      {"User-Agent", " probe/1.0", false, "no folding of white space"},
      {"User-Agent", "probe/1.", false, "a prefix is not the line"},
      {"X-Other", "1", true, "any entry of the list"},
      {"User-Agent:", "probe/1.0", false, "the colon is not part of the name"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matches_skip_header(kProbeList, c.name, c.value), c.expected) << c.why;
  }
  EXPECT_FALSE(matches_skip_header({}, "User-Agent", "probe/1.0")) << "empty list skips nothing";
  EXPECT_TRUE(matches_skip_header({": "}, "", "")) << "an empty field renders as colon and space";
}

// For " \tapplication/json \t; x=y" the cut at ';' leaves " \tapplication/json \t" and trimming
// leaves "application/json", equal to an entry. "text/html" is kept because it begins with
// "text/", while "textual/x" only begins with "text".
TEST(ContentTypeFilter, ValuesKeptByFullTypeOrTopLevelType) {
  const std::vector<std::string> keep = {"application/json", "text"};
  struct Case {
    const char* value;
    bool expected;
    const char* why;
  } cases[] = {
      {"application/json", true, "equal to an entry"},
      {"application/json; charset=utf-8", true, "parameters after ';' are cut"},
      {"application/json;charset=utf-8", true, "cut at ';' without space"},
      {" \tapplication/json \t; x=y", true, "spaces and tabs trimmed at both ends"},
      {"application/json+x", false, "a suffix makes another type"},
      {"APPLICATION/JSON", false, "case matters"},
      {"text/html", true, "top-level entry followed by '/'"},
      {"text", true, "top-level entry alone"},
      {"textual/x", false, "top-level name that only begins with the entry"},
      {"text/", true, "the entry and '/' is longer than the entry"},
      {"image/png", false, "not listed"},
      {"", false, "empty value"},
      {"  ", false, "only white space is kept as it is and matches nothing"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(content_type_kept(keep, c.value), c.expected) << c.why << ": '" << c.value << "'";
  }
}

// A value of only white space is not trimmed: " \t; x" cut at ';' is " \t", equal to the entry,
// and " \t" does not equal an empty entry.
TEST(ContentTypeFilter, WhiteSpaceOnlyValueIsComparedUntrimmed) {
  EXPECT_TRUE(content_type_kept({" \t"}, " \t; x"));
  EXPECT_FALSE(content_type_kept({""}, " \t"));
}

TEST(ContentTypeFilter, OnlyThreeSpellingsOfTheNameAreTested) {
  EXPECT_TRUE(is_content_type_name("content-type"));
  EXPECT_TRUE(is_content_type_name("Content-type"));
  EXPECT_TRUE(is_content_type_name("Content-Type"));
  EXPECT_FALSE(is_content_type_name("CONTENT-TYPE"));
  EXPECT_FALSE(is_content_type_name("content-Type"));
  EXPECT_FALSE(is_content_type_name("Content-Type "));
}

// Other codings may come before chunked, and only its first letter may be a capital.
TEST(ChunkedDetection, ValueNamesChunkedCaseSensitivelyAfterTheFirstLetter) {
  EXPECT_TRUE(names_chunked("chunked"));
  EXPECT_TRUE(names_chunked("gzip, chunked"));
  EXPECT_TRUE(names_chunked("Chunked"));
  EXPECT_FALSE(names_chunked("CHUNKED"));
  EXPECT_FALSE(names_chunked("gzip"));
  EXPECT_TRUE(is_transfer_encoding_name("transfer-encoding"));
  EXPECT_TRUE(is_transfer_encoding_name("Transfer-encoding"));
  EXPECT_TRUE(is_transfer_encoding_name("Transfer-Encoding"));
  EXPECT_FALSE(is_transfer_encoding_name("TRANSFER-ENCODING"));
}

// With an 8-byte limit, 5 + 4 = 9 is refused whole, 5 + 3 = 8 fits exactly, and an empty append
// succeeds even when the buffer is full.
TEST(BoundedBuffer, AppendsAllOrNothingUpToTheLimit) {
  BoundedBuffer buffer(8);
  EXPECT_TRUE(buffer.Append("12345").Empty());
  Error e = buffer.Append("6789");
  EXPECT_EQ(e.Text(), "overflow");
  EXPECT_EQ(buffer.size(), 5u) << "a refused append changes nothing";
  EXPECT_TRUE(buffer.Append("678").Empty()) << "reaching the limit exactly succeeds";
  EXPECT_TRUE(buffer.Append("").Empty()) << "nothing fits into a full buffer";
  EXPECT_EQ(buffer.Append("9").Text(), "overflow");
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "12345678");
}

TEST(BoundedBuffer, ClearKeepsStorageAndBytesCanBeMovedToTheFront) {
  BoundedBuffer buffer(64);
  ASSERT_TRUE(buffer.Append("header-bytes|rest-of-block").Empty());
  const size_t capacity = buffer.data.capacity();
  // rest points at offset 13, just past "header-bytes|"; Clear keeps the allocation, so those
  // bytes are still readable there afterwards.
  const uint8_t* rest = buffer.begin() + 13;
  buffer.scannedBytes = 20;
  buffer.Clear();
  EXPECT_EQ(buffer.data.capacity(), capacity);
  EXPECT_EQ(buffer.scannedBytes, 0u) << "what was searched is gone with the bytes";
  // The unparsed rest still lies in the storage behind the cleared content.
  ASSERT_TRUE(buffer.Append(std::string_view(reinterpret_cast<const char*>(rest), 13)).Empty());
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "rest-of-block");
}

}  // namespace
}  // namespace quarlin
