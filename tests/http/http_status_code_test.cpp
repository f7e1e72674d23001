/*
 * Checks the status code type against a local copy of its code table: each listed number must keep
 * its value and text, every other number must fold into an unknown value for its class, the
 * unknown values must carry their own texts, and a customised message must change the text but not
 * equality or hash. The last test checks the HTTP version lookup: exact three-byte texts map to
 * the three known versions, and anything else maps to the unknown value.
 */
#include "http/http_status_code.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "http/http_version.h"

namespace quarlin::net {
namespace {

// The code table as the system defines it (these texts, not the registry's).
const std::map<int, std::string> kCodeTable = {
    {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
    {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
    {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
    {208, "Already Reported"}, {226, "IM Used"},
    {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "(various messages)"}, {303, "See Other"},
    {304, "Not Modified"}, {305, "Use Proxy"}, {306, "Switch Proxy"}, {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
    {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
    {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Request Entity Too Large"},
    {414, "Request-URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"}, {418, "I'm a teapot"}, {419, "Authentication Timeout"},
    {420, "(various messages)"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
    {424, "Failed Dependency"}, {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
    {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"}, {440, "Login Timeout"},
    {444, "No Response"}, {449, "Retry With"}, {450, "Blocked by Windows Parental Controls"},
    {451, "(various messages)"}, {494, "Request Header Too Large"}, {495, "Cert Error"}, {496, "No Cert"},
    {497, "HTTP to HTTPS"}, {498, "Token expired/invalid"}, {499, "(various messages)"},
    {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
    {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
    {509, "Bandwidth Limit Exceeded"}, {510, "Not Extended"}, {511, "Network Authentication Required"},
    {520, "Origin Error"}, {521, "Web server is down"}, {522, "Connection timed out"},
    {523, "Proxy Declined Request"}, {524, "A timeout occurred"}, {598, "Network read timeout error"},
    {599, "Network connect timeout error"},
};

TEST(HttpStatusCodeTable, HoldsExactlyTheListedCodesWithTheirTexts) {
  // std::map silently drops a duplicated key in its initializer list, so the count catches a typo
  // that would otherwise shrink the table unnoticed.
  ASSERT_EQ(kCodeTable.size(), 83u);
  for (const auto& [number, text] : kCodeTable) {
    HttpResponseStatusCode code(number);
    EXPECT_EQ(code.toInt(), number) << number;
    EXPECT_FALSE(code.isUnsupportedCode()) << number;
    EXPECT_EQ(code.getMessage(), text) << number;
    // The free text function is checked too by casting the raw number to the enum, which holds
    // only if each listed enum value equals its status number.
    EXPECT_EQ(http_status_code_text(static_cast<HttpResponseStatusCode::Value>(number)), text) << number;
  }
}

TEST(HttpStatusCodeTable, EveryOtherNumberFoldsIntoItsClass) {
  // The range runs past both ends of 100..599, so negatives, 0..99 and 600..1099 are all covered;
  // numbers in the table are skipped because the first test owns them.
  for (int number = -5; number < 1100; ++number) {
    if (kCodeTable.count(number) != 0) continue;
    int expected = 999999;
    // For example, 299 gives 900000 + 2 = 900002, the 2XX unknown value, and 427 gives 900004; -5,
    // 99 or 600 stay at the catch-all 999999.
    if (number >= 100 && number <= 599) expected = 900000 + number / 100;
    HttpResponseStatusCode code(number);
    EXPECT_EQ(code.toInt(), expected) << number;
    EXPECT_TRUE(code.isUnsupportedCode()) << number;
  }
}

TEST(HttpStatusCodeTable, UnknownValuesHaveTheirTexts) {
  struct Case {
    HttpResponseStatusCode::Value value;
    int number;
    const char* text;
  };
  const Case cases[] = {
      {HttpResponseStatusCode::HttpStatus1xxCodeUnknown, 900001, "1XX Status Code Unknown"},
      {HttpResponseStatusCode::HttpStatus2xxCodeUnknown, 900002, "2XX Status Code Unknown"},
      {HttpResponseStatusCode::HttpStatus3xxCodeUnknown, 900003, "3XX Status Code Unknown"},
      {HttpResponseStatusCode::HttpStatus4xxCodeUnknown, 900004, "4XX Status Code Unknown"},
      {HttpResponseStatusCode::HttpStatus5xxCodeUnknown, 900005, "5XX Status Code Unknown"},
      {HttpResponseStatusCode::HttpStatusCodeUnknown, 999999, "Status Code Unknown"},
  };
  for (const auto& c : cases) {
    HttpResponseStatusCode code(c.value);
    EXPECT_EQ(code.toInt(), c.number);
    // toString gives the folded number, not the one first given, so the 1XX unknown value prints
    // as "900001".
    EXPECT_EQ(code.toString(), std::to_string(c.number));
    EXPECT_TRUE(code.isUnsupportedCode());
    EXPECT_EQ(code.getMessage(), c.text);
  }
}

TEST(HttpStatusCode, CustomizedMessageOverridesTheTableTextButNotEquality) {
  HttpResponseStatusCode fine(200, "Fine");
  EXPECT_EQ(fine.getMessage(), "Fine");
  // Equality compares only the number, both against a constructed object and against the bare enum
  // value.
  EXPECT_EQ(fine, HttpResponseStatusCode(HttpResponseStatusCode::Http200OK));
  EXPECT_EQ(fine, HttpResponseStatusCode::Http200OK);
  EXPECT_NE(fine, HttpResponseStatusCode(201));
  // The hash must agree with equality, so codes that differ only in message land in the same
  // bucket of a hashed container.
  EXPECT_EQ(std::hash<HttpResponseStatusCode>()(fine),
            std::hash<HttpResponseStatusCode>()(HttpResponseStatusCode(200)));
  // An empty message is no customisation: the table text shows.
  EXPECT_EQ(HttpResponseStatusCode(302, "").getMessage(), "(various messages)");
  // An unknown number keeps the message it was given.
  HttpResponseStatusCode odd(299, "Whatever");
  // 299 is not in the table, so it folds to 900002 as in the folding test, yet the given message
  // is kept instead of the 2XX unknown text.
  EXPECT_EQ(odd.toInt(), 900002);
  EXPECT_EQ(odd.getMessage(), "Whatever");
}

TEST(HttpVersionTable, TextsAndExactLookup) {
  struct Case {
    const char* text;
    // The length is passed apart from the pointer, so lookups can work on slices that are not
    // null-terminated.
    size_t len;
    HttpVersion expected;
    const char* reason;
  };
  const Case cases[] = {
      {"0.9", 3, ZeroDotNine, "known"},
      {"1.0", 3, OneDotZero, "known"},
      {"1.1", 3, OneDotOne, "known"},
      {"2.0", 3, HttpVersionUnknown, "not in the table"},
      {"1.2", 3, HttpVersionUnknown, "not in the table"},
      {"1.1 ", 4, HttpVersionUnknown, "length must be three"},
      {"1.", 2, HttpVersionUnknown, "too short"},
      {nullptr, 0, HttpVersionUnknown, "no bytes"},
  };
  // The null case checks that zero bytes with no pointer gives the unknown value.
  for (const auto& c : cases) EXPECT_EQ(http_version_from_text(c.text, c.len), c.expected) << c.reason;
  EXPECT_STREQ(http_version_text(ZeroDotNine), "0.9");
  EXPECT_STREQ(http_version_text(OneDotZero), "1.0");
  EXPECT_STREQ(http_version_text(OneDotOne), "1.1");
  // The unknown version has no text and returns a null pointer, so a caller must check before
  // printing it.
  EXPECT_EQ(http_version_text(HttpVersionUnknown), nullptr);
  // Pins the unknown version's numeric value at 3, so any reordering of the enum shows up here.
  EXPECT_EQ(static_cast<int>(HttpVersionUnknown), 3);
}

}  // namespace
}  // namespace quarlin::net
