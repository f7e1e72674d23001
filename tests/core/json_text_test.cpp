#include "core/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quarlin {
namespace {

TEST(JsonText, EscapesAsTheLibraryDumpDoes) {
  struct Case {
    std::string in;
    std::string out;
    const char* why;
  };
  const Case cases[] = {
      {"", "\"\"", "empty text"},
      {"plain text", "\"plain text\"", "nothing to escape"},
      {"q\"b\\", "\"q\\\"b\\\\\"", "quote and backslash"},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\"", "the five named control characters"},
      {std::string("\x00\x01\x0b\x1f", 4), "\"\\u0000\\u0001\\u000b\\u001f\"",
       "other control bytes as lower-case \\u00xx"},
      {"\x7f/", "\"\x7f/\"", "DEL and slash as is"},
      {"caf\xc3\xa9 \xff", "\"caf\xc3\xa9 \xff\"", "bytes 0x80 and above as is, valid or not"},
      {"abcdefgh\"ijklmnop", "\"abcdefgh\\\"ijklmnop\"", "an escape between two clean 8-byte blocks"},
      {"abcdefg\n", "\"abcdefg\\n\"", "an escape that ends the first 8-byte block"},
      {"abcdefghijklmnopq\\", "\"abcdefghijklmnopq\\\\\"", "an escape after two clean blocks and one byte"},
      {"abcdefghij\x01klmnopqrstuvwxyz", "\"abcdefghij\\u0001klmnopqrstuvwxyz\"",
       "clean text on both sides of a \\u00xx escape"},
  };
  // Each case starts from an empty string, so the expected text is exactly the quoted and escaped
  // input.
  for (const Case& c : cases) {
    std::string out;
    append_json_string(out, c.in);
    EXPECT_EQ(out, c.out) << c.why;
  }
}

TEST(JsonText, AppendsAfterWhatIsThereAndGrowsForEscapeOnlyText) {
  // Every byte becomes six: more than the room made ahead for the text.
  std::string out = "x:";
  // Unlike append_json_string, this adds no quotes: the result is the kept "x:" followed by 1000
  // six-byte escapes, 2 + 6000 = 6002 bytes.
  append_json_escaped(out, std::string(1000, '\x01'));
  std::string expected = "x:";
  for (int i = 0; i < 1000; ++i) expected += "\\u0001";
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace quarlin
