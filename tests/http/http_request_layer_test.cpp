/*
 * Tests the HTTP request layer: the method table, the `parseMethod` token rules, how the first
 * line is parsed from a layer's bytes, text output, copies, building a new request and editing the
 * line and fields. Most tests build a layer from a byte string with `standalone` and compare the
 * first line's getters with hand-traced expectations. One test compares those getters, for each
 * prefix of several lines, with its own model built from `parseMethod` and a substring search. The
 * editing steps live in `run_request_edits`, which reads bytes through a callback. That lets one
 * ordered list of edits be checked on a standalone layer and on a layer parsed from a TCP frame,
 * whose raw bytes must change with it.
 */
#include "http/http_request_layer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "http/tcp_next_layer.h"
#include "http_layer_test_util.h"
#include "net/packet.h"
#include "net/tcp_layer.h"

namespace quarlin::net {
namespace {

using testing::LogCapture;
using testing::standalone;
using M = HttpRequestLayer;

// Enum values 0 to 9 must index `methodNameTable` in the same order. `methodByNameTable` must map
// each token back. The value right after the last method is `HttpMethodUnknown` and the next is
// `HttpMethodInvalid`.
TEST(HttpMethodTable, ValuesAndTokensAreTheListedOnes) {
  struct Entry {
    M::HttpMethod method;
    int value;
    const char* token;
  };
  const Entry entries[] = {
      {M::HttpGET, 0, "GET"},         {M::HttpHEAD, 1, "HEAD"},       {M::HttpPOST, 2, "POST"},
      {M::HttpPUT, 3, "PUT"},         {M::HttpDELETE, 4, "DELETE"},   {M::HttpTRACE, 5, "TRACE"},
      {M::HttpOPTIONS, 6, "OPTIONS"}, {M::HttpCONNECT, 7, "CONNECT"}, {M::HttpPATCH, 8, "PATCH"},
      {M::HttpTRACK, 9, "TRACK"},
  };
  // With ten entries, and each of the ten listed tokens found exactly once, the reverse map holds
  // no tokens besides the listed ones.
  EXPECT_EQ(methodByNameTable.size(), 10u);
  for (const auto& e : entries) {
    EXPECT_EQ(static_cast<int>(e.method), e.value);
    EXPECT_EQ(methodNameTable[e.value], e.token);
    // `ASSERT` ends the test on a missing token before `at()` could throw `std::out_of_range` for
    // it.
    ASSERT_EQ(methodByNameTable.count(e.token), 1u) << e.token;
    EXPECT_EQ(methodByNameTable.at(e.token), e.method);
    // Each token is recognised at the start of a payload, and the token
    // argument stays untouched for table methods.
    std::string token = "untouched";
    // The appended " / HTTP/1.1\r\n" supplies the space that must follow the token, so "GET"
    // becomes "GET / HTTP/1.1\r\n" and passes the four-byte minimum.
    const std::string line = std::string(e.token) + " / HTTP/1.1\r\n";
    EXPECT_EQ(HttpRequestFirstLine::parseMethod(line.data(), line.size(), &token), e.method) << e.token;
    EXPECT_EQ(token, "untouched");
  }
  EXPECT_EQ(static_cast<int>(M::HttpMethodUnknown), 10);
  EXPECT_EQ(static_cast<int>(M::HttpMethodInvalid), 11);
}

// The cases show the rules. At least four bytes are needed, and a space must appear somewhere
// other than position 0. The token is every byte before the first space, looked up exactly and
// case-sensitively. Only unknown tokens are copied out.
TEST(HttpRequestParseMethod, TokenRules) {
  struct Case {
    std::string data;
    M::HttpMethod expected;
    std::string token;  // what the token argument holds afterwards
    const char* reason;
  };
  // "GET" alone is refused even though it is a table name, because the length check comes before
  // any lookup.
  const Case cases[] = {
      {"GET /", M::HttpGET, "", "table method"},
      {"GET", M::HttpMethodInvalid, "", "fewer than 4 bytes"},
      {"GETX", M::HttpMethodInvalid, "", "4 bytes without a space"},
      {" GET / HTTP/1.1", M::HttpMethodInvalid, "", "space at position 0"},
      {"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", M::HttpMethodInvalid, "", "binary without any space"},
      {"get / HTTP/1.1", M::HttpMethodUnknown, "get", "lookup is case-sensitive"},
      {"Get /", M::HttpMethodUnknown, "Get", "lookup is case-sensitive"},
      {"FOO /x", M::HttpMethodUnknown, "FOO", "no line feed or version needed"},
      {"GETS /", M::HttpMethodUnknown, "GETS", "prefix of a method is not the method"},
      {"VERYLONGMETHODNAME /", M::HttpMethodUnknown, "VERYLONGMETHODNAME", "long token kept whole"},
      {"A\r\nB C", M::HttpMethodUnknown, "A\r\nB", "bytes before the space form the token"},
      {std::string("G\0T /", 5), M::HttpMethodUnknown, std::string("G\0T", 3), "zero byte inside the token"},
  };
  for (const auto& c : cases) {
    std::string token;
    EXPECT_EQ(HttpRequestFirstLine::parseMethod(c.data.data(), c.data.size(), &token), c.expected) << c.reason;
    EXPECT_EQ(token, c.token) << c.reason;
    // A null token argument is accepted and changes only whether the token is stored, not the
    // returned method.
    EXPECT_EQ(HttpRequestFirstLine::parseMethod(c.data.data(), c.data.size(), nullptr), c.expected) << c.reason;
  }
  // Null data with a nonzero length is reported as invalid rather than read.
  EXPECT_EQ(HttpRequestFirstLine::parseMethod(nullptr, 10, nullptr), M::HttpMethodInvalid);
  // The token argument is replaced, not appended to.
  std::string token = "old";
  HttpRequestFirstLine::parseMethod("NEW /", 5, &token);
  EXPECT_EQ(token, "NEW");
}

// One expected outcome of parsing a layer: method, raw token as returned by `getUnknownMethod`,
// URI, version, whether a line end was found, and first-line size in bytes.
struct LineCase {
  std::string bytes;
  M::HttpMethod method;
  std::string rawToken;
  std::string uri;
  HttpVersion version;
  bool complete;
  int size;
  const char* reason;
};

// The URI runs from one byte past the method's space up to the first " HTTP/" marker followed by
// at least three bytes. Those three bytes are the version text. With a marker, the line end is
// searched after the version. So "GET /x\r\nHost: a HTTP/1.1\r\n\r\n" has URI "/x\r\nHost: a" and
// size 26, not 8. Without a marker, the size runs to the first line feed or the layer's end, and
// an unknown token is demoted to invalid.
TEST(HttpRequestFirstLine, ParsesTheLineAtTheStartOfTheLayer) {
  const LineCase cases[] = {
      {"GET /a HTTP/1.1\r\n", M::HttpGET, "", "/a", OneDotOne, true, 17, "plain request line"},
      {"TRACK / HTTP/1.0\r\n", M::HttpTRACK, "", "/", OneDotZero, true, 18, "TRACK is a table method"},
      {"PATCH /p HTTP/0.9\n", M::HttpPATCH, "", "/p", ZeroDotNine, true, 18, "bare line feed ends the line"},
      {"FOO /x HTTP/1.1\r\n", M::HttpMethodUnknown, "FOO", "/x", OneDotOne, true, 17,
       "unknown token followed by a version marker is kept"},
      {"FOO /x\r\n", M::HttpMethodInvalid, "FOO", "", HttpVersionUnknown, false, 8,
       "unknown token without a marker is demoted, token kept"},
      {"FOO HTTP/1.1\r\n", M::HttpMethodInvalid, "FOO", "", HttpVersionUnknown, false, 14,
       "the marker must start with a space after the method's space"},
      {"FOO x HTTP/9.9\r\n", M::HttpMethodUnknown, "FOO", "x", HttpVersionUnknown, true, 16,
       "any three bytes after the marker keep an unknown token"},
      {"get / HTTP/1.1\r\n", M::HttpMethodUnknown, "get", "/", OneDotOne, true, 16, "lower-case token"},
      {"GET /x", M::HttpGET, "", "", HttpVersionUnknown, false, 6, "no version: empty URI, incomplete"},
      {"GET / HTTP/2.0\r\n", M::HttpGET, "", "/", HttpVersionUnknown, true, 16,
       "unknown version text with a valid marker"},
      {"GET  HTTP/1.1\r\n", M::HttpGET, "", "", OneDotOne, true, 15, "two spaces: empty URI"},
      {"GET HTTP/1.1\r\n", M::HttpGET, "", "", HttpVersionUnknown, false, 14, "one space: no marker"},
      {"GET", M::HttpMethodInvalid, "", "", HttpVersionUnknown, false, 3, "three bytes"},
      {"GETX", M::HttpMethodInvalid, "", "", HttpVersionUnknown, false, 4, "four bytes without a space"},
      {" GET / HTTP/1.1\r\n", M::HttpMethodInvalid, "", "", HttpVersionUnknown, false, 17, "leading space"},
      {"GET /x HTT", M::HttpGET, "", "", HttpVersionUnknown, false, 10, "marker cut short"},
      {"GET /x HTTP/1", M::HttpGET, "", "", HttpVersionUnknown, false, 13, "fewer than three bytes after it"},
      {"GET /x HTTP/1.1", M::HttpGET, "", "/x", OneDotOne, false, 15, "no line feed after the version"},
      {"GET /x\r\nHost: a HTTP/1.1\r\n\r\n", M::HttpGET, "", "/x\r\nHost: a", OneDotOne, true, 26,
       "version taken from a later header line"},
      {"", M::HttpMethodInvalid, "", "", HttpVersionUnknown, false, 0, "empty layer"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh layer over its own bytes, so no parse state carries over between
    // cases.
    auto layer = standalone<HttpRequestLayer>(c.bytes);
    const HttpRequestFirstLine* line = layer->getFirstLine();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->getMethod(), c.method) << c.reason;
    EXPECT_EQ(line->getUnknownMethod(), c.rawToken) << c.reason;
    EXPECT_EQ(line->getUri(), c.uri) << c.reason;
    EXPECT_EQ(line->getVersion(), c.version) << c.reason;
    EXPECT_EQ(line->isComplete(), c.complete) << c.reason;
    EXPECT_EQ(line->getSize(), c.size) << c.reason;
  }
}

// The model below is the test's reference: method from `parseMethod`, then URI and version from
// `std::string::find`. Each prefix of each line must give the same method, URI and version from
// the layer.
TEST(HttpRequestFirstLine, VersionMarkerFoundAsASubstringSearchFindsIt) {
  // Spaces before, inside and after the marker, marker pieces and the marker
  // at the very end, against the first " HTTP/" a substring search finds.
  const std::string lines[] = {
      "GET /a b c HTTP/1.1\r\nHost: h\r\n\r\n",
      "GET /a  HTTP HTTP/ HTTP/1.0\r\n",
      "POST /x HTTP HTTP/1.1 HTTP/1.0\r\n",
      "PUT      HTTP/1.1\n",
      "FOO /u HTTP /v HTTP/0.9\r\n",
      "GET /u\r\nX: HTTP/1.1 HTTP/1.0\r\n",
      "GET /no/marker/here at all, only spaces   ",
      "HEAD / HTTP/",
  };
  for (const std::string& whole : lines) {
    // Every prefix length from 0 to the full size is tried. That cuts the marker and the three
    // version bytes at each position, including the nine-byte boundary.
    for (size_t len = 0; len <= whole.size(); ++len) {
      const std::string bytes = whole.substr(0, len);
      auto layer = standalone<HttpRequestLayer>(bytes);
      const HttpRequestFirstLine* line = layer->getFirstLine();
      std::string token;
      const auto method = HttpRequestFirstLine::parseMethod(bytes.data(), bytes.size(), &token);
      std::string uri;
      HttpVersion version = HttpVersionUnknown;
      bool marker = false;
      if (method != M::HttpMethodInvalid) {
        // The URI begins one byte past the token. For a table method that is its text length plus
        // one; for an unknown method, the raw token length plus one. For example, "FOO /u" gives
        // offset 4.
        const size_t uriOffset = (method == M::HttpMethodUnknown ? token.size() : http_method_text(method).size()) + 1;
        // Starting the search at the URI offset means a " HTTP/" that begins at the method's own
        // space is not counted. In "FOO HTTP/1.1" the marker sits at 3, below offset 4, so there
        // is no marker.
        const size_t q = bytes.find(" HTTP/", uriOffset);
        // Nine bytes are needed: six for " HTTP/" and three of version text. "HEAD / HTTP/" has q
        // = 6 and length 12, short of 15, so it has no marker and no version.
        if (q != std::string::npos && q + 9 <= bytes.size()) {
          marker = true;
          uri = bytes.substr(uriOffset, q - uriOffset);
          // Whatever three bytes follow the marker are read as version text; unrecognised text
          // gives `HttpVersionUnknown` while the marker still counts.
          version = http_version_from_text(bytes.data() + q + 6, 3);
        }
      }
      // Only unknown tokens depend on the marker. A table method such as GET keeps its value on a
      // line with no version.
      const auto expectedMethod = (method == M::HttpMethodUnknown && !marker) ? M::HttpMethodInvalid : method;
      EXPECT_EQ(line->getMethod(), expectedMethod) << bytes;
      EXPECT_EQ(line->getUri(), uri) << bytes;
      EXPECT_EQ(line->getVersion(), version) << bytes;
    }
  }
}

// The line's version text is "2.0", which reads as unknown, yet the marker exists, so `setVersion`
// can overwrite those three bytes. The length does not change.
TEST(HttpRequestFirstLine, SetVersionRewritesAnUnknownVersionInPlace) {
  auto layer = standalone<HttpRequestLayer>("GET / HTTP/2.0\r\nHost: h\r\n\r\n");
  ASSERT_EQ(layer->getFirstLine()->getVersion(), HttpVersionUnknown);
  layer->getFirstLine()->setVersion(OneDotOne);
  EXPECT_EQ(layer->getFirstLine()->getVersion(), OneDotOne);
  EXPECT_EQ(testing::layer_bytes(layer->getData(), layer->getDataLen()), "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  // 16 is the length of "GET / HTTP/1.1\r\n", unchanged by the same-length rewrite.
  EXPECT_EQ(layer->getFieldByName("Host")->getOffsetInMessage(), 16u);
  // Without a marker there is nothing to rewrite.
  auto noVersion = standalone<HttpRequestLayer>("GET /x");
  // With no marker there are no version bytes to overwrite, so both the bytes and the parsed
  // version stay as they were.
  noVersion->getFirstLine()->setVersion(OneDotOne);
  EXPECT_EQ(noVersion->getFirstLine()->getVersion(), HttpVersionUnknown);
  EXPECT_EQ(testing::layer_bytes(noVersion->getData(), noVersion->getDataLen()), "GET /x");
}

// At the default level parsing logs nothing, whatever the bytes. At debug level an unknown token
// is logged first, then either the summary line or the resolve failure. A table method without a
// marker, as in "GET /x", logs neither.
TEST(HttpRequestFirstLine, DebugLinesOnlyAtDebugLevel) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"GET /a HTTP/1.1\r\n", {"Method='GET'; HTTP version='1.1'; URI='/a'"}},
      {"FOO /x HTTP/2.0\r\n", {"Unknown HTTP method: FOO", "Method='Unknown'; HTTP version='Unknown'; URI='/x'"}},
      {"FOO /x\r\n", {"Unknown HTTP method: FOO", "Couldn't resolve HTTP request method"}},
      {"\x01\x02\x03\x04", {"Couldn't resolve HTTP request method"}},
      {"GET /x", {}},
  };
  for (const auto& c : cases) {
    {
      LogCapture quiet;
      standalone<HttpRequestLayer>(c.bytes);
      EXPECT_TRUE(quiet.all().empty()) << c.bytes;
    }
    LogCapture debug(/*debugHttpLayer=*/true);
    standalone<HttpRequestLayer>(c.bytes);
    EXPECT_EQ(debug.all(), c.lines) << c.bytes;
  }
}

TEST(HttpRequestLayer, FieldsUrlAndText) {
  auto layer = standalone<HttpRequestLayer>("GET /a HTTP/1.1\r\nHost: example\r\n\r\n");
  EXPECT_EQ(layer->getProtocol(), HTTPRequest);
  EXPECT_TRUE(layer->isMemberOfProtocolFamily(HTTP));
  EXPECT_EQ(layer->getOsiModelLayer(), OsiModelApplicationLayer);
  // The end-of-header blank line is counted as a field of its own, after Host.
  ASSERT_EQ(layer->getFieldCount(), 2);  // Host and the end of the header
  EXPECT_EQ(layer->getFirstField()->getFieldName(), "Host");
  EXPECT_TRUE(layer->getFirstField()->getNextField()->isEndOfHeader());
  // 34 = 17 for "GET /a HTTP/1.1\r\n" + 15 for "Host: example\r\n" + 2 for the closing "\r\n".
  EXPECT_EQ(layer->getHeaderLen(), 34u);
  // The URL is the Host value followed by the URI. The next two lines show the Host lookup ignores
  // case and a missing Host leaves the bare URI.
  EXPECT_EQ(layer->getUrl(), "example/a");
  EXPECT_EQ(layer->toString(), "HTTP request, GET /a HTTP/1.1");

  EXPECT_EQ(standalone<HttpRequestLayer>("GET /a HTTP/1.1\r\nhOsT: other\r\n\r\n")->getUrl(), "other/a");
  EXPECT_EQ(standalone<HttpRequestLayer>("GET /a HTTP/1.1\r\nAccept: */*\r\n\r\n")->getUrl(), "/a");
}

// Because the method is demoted to invalid, the header fields after the line are not parsed, so
// even a present Host line is not found.
TEST(HttpRequestLayer, LineWithoutVersionHasNoFields) {
  auto layer = standalone<HttpRequestLayer>("FOO /x\r\nHost: h\r\n\r\n");
  EXPECT_EQ(layer->getFirstLine()->getMethod(), M::HttpMethodInvalid);
  EXPECT_EQ(layer->getFieldCount(), 0);
  EXPECT_EQ(layer->getFieldByName("Host"), nullptr);
}

// The text is "HTTP request, " plus the first line without its two line-end bytes. A line over 120
// bytes is cut to 117 bytes plus "..." (120 in all), a zero byte ends the text early, and a layer
// this short gives "CORRUPT DATA".
TEST(HttpRequestLayer, TextForm) {
  const std::string longUri = "/" + std::string(200, 'a');
  // "GET /" (5) + 106 bytes + " HTTP/1.1" (9) = 120, the longest line shown uncut.
  const std::string line120 = "GET /" + std::string(106, 'b') + " HTTP/1.1";  // 120 bytes
  ASSERT_EQ(line120.size(), 120u);
  struct Case {
    std::string bytes;
    std::string text;
    const char* reason;
  };
  const Case cases[] = {
      {"GET " + longUri + " HTTP/1.1\r\n\r\n",
       "HTTP request, " + ("GET " + longUri).substr(0, 117) + "...", "long line cut to 117 bytes and ..."},
      {line120 + "\r\n", "HTTP request, " + line120, "120 bytes are shown whole"},
      {line120 + "X\r\n", "HTTP request, " + (line120 + "X").substr(0, 117) + "...", "121 bytes are cut"},
      {"GE", "HTTP request, CORRUPT DATA", "two bytes"},
      {"", "HTTP request, CORRUPT DATA", "no bytes"},
      {std::string("GET /a\0b HTTP/1.1\r\n", 19), "HTTP request, GET /a", "text ends at a zero byte"},
      {"\x16\x03\x01 hello\r\n", "HTTP request, \x16\x03\x01 hello",
       "not HTTP: the start of the bytes, less two"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(standalone<HttpRequestLayer>(c.bytes)->toString(), c.text) << c.reason;
  }
  // 14 is the length of "HTTP request, " and 120 is the 117 kept bytes plus three dots.
  EXPECT_EQ(standalone<HttpRequestLayer>("GET " + longUri + " HTTP/1.1\r\n")->toString().size(), 14u + 120u);
}

// A copy is detached from any packet and holds its own buffer. It keeps the header only, dropping
// the trailing "BODY", and parses its own first line again, so unknown tokens and fields survive.
TEST(HttpRequestLayer, CopyAndAssignmentReparseTheLine) {
  auto original = standalone<HttpRequestLayer>("FOO /x HTTP/1.1\r\nHost: h\r\n\r\nBODY");
  HttpRequestLayer copy(*original);
  EXPECT_EQ(copy.getFirstLine()->getMethod(), M::HttpMethodUnknown);
  EXPECT_EQ(copy.getFirstLine()->getUnknownMethod(), "FOO");
  EXPECT_EQ(copy.getFirstLine()->getUri(), "/x");
  EXPECT_EQ(copy.getPacket(), nullptr);
  EXPECT_NE(copy.getData(), original->getData());
  // The copy holds the header only, not what follows it.
  EXPECT_EQ(testing::layer_bytes(copy.getData(), copy.getDataLen()), "FOO /x HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_NE(copy.getFieldByName("host"), nullptr);
  EXPECT_EQ(copy.getFieldByName("host")->getFieldValue(), "h");
  // The copy's line belongs to the copy: editing it leaves the original alone.
  EXPECT_TRUE(copy.getFirstLine()->setMethod(M::HttpGET));
  EXPECT_EQ(testing::layer_bytes(copy.getData(), 6), "GET /x");
  EXPECT_EQ(original->getFirstLine()->getMethod(), M::HttpMethodUnknown);

  auto target = standalone<HttpRequestLayer>("GET /other HTTP/1.0\r\n\r\n");
  *target = *original;
  EXPECT_EQ(target->getFirstLine()->getMethod(), M::HttpMethodUnknown);
  EXPECT_EQ(target->getFirstLine()->getUnknownMethod(), "FOO");
  EXPECT_EQ(target->getFirstLine()->getVersion(), OneDotOne);
  EXPECT_EQ(target->getUrl(), "h/x");
}

// The constructor writes only "METHOD URI HTTP/x.y\r\n", with no fields and no end-of-header line.
// Its 23 bytes are 4 + 1 + 7 + 1 + 8 + 2.
TEST(HttpRequestLayer, NewRequest) {
  HttpRequestLayer layer(M::HttpPOST, "/submit", OneDotZero);
  EXPECT_EQ(testing::layer_bytes(layer.getData(), layer.getDataLen()), "POST /submit HTTP/1.0\r\n");
  EXPECT_EQ(layer.getPacket(), nullptr);
  EXPECT_EQ(layer.getFirstLine()->getMethod(), M::HttpPOST);
  EXPECT_EQ(layer.getFirstLine()->getUri(), "/submit");
  EXPECT_EQ(layer.getFirstLine()->getVersion(), OneDotZero);
  EXPECT_TRUE(layer.getFirstLine()->isComplete());
  EXPECT_EQ(layer.getFirstLine()->getSize(), 23);
  EXPECT_EQ(layer.getFieldCount(), 0);
  // The added field starts right after the 23-byte line, and no closing blank line is written for
  // it.
  ASSERT_NE(layer.addField("Host", "h"), nullptr);
  EXPECT_EQ(testing::layer_bytes(layer.getData(), layer.getDataLen()), "POST /submit HTTP/1.0\r\nHost: h\r\n");
  EXPECT_EQ(layer.getFirstField()->getOffsetInMessage(), 23u);

  struct Bad {
    M::HttpMethod method;
    HttpVersion version;
    const char* message;
  };
  // The method is checked before the version: the second row has both unknown but reports the
  // method.
  const Bad bad[] = {
      {M::HttpMethodUnknown, OneDotOne, "Method supplied was HttpMethodUnknown"},
      {M::HttpMethodUnknown, HttpVersionUnknown, "Method supplied was HttpMethodUnknown"},
      {M::HttpMethodInvalid, OneDotOne, "Method supplied was HttpMethodInvalid"},
      {M::HttpGET, HttpVersionUnknown, "Version supplied was HttpVersionUnknown"},
  };
  for (const auto& b : bad) {
    try {
      HttpRequestLayer refused(b.method, "/", b.version);
      ADD_FAILURE() << "no exception for " << b.message;
    } catch (const HttpRequestFirstLine::HttpRequestFirstLineException& e) {
      EXPECT_STREQ(e.what(), b.message);
    }
  }
}

// Each add and insert overload compares names case-insensitively, so "HOST" collides with "Host".
// Each returns null, logs one error naming the new spelling, and leaves the bytes unchanged.
TEST(HttpRequestLayer, DuplicateNamesAreRefusedByEveryAddAndInsert) {
  auto layer = standalone<HttpRequestLayer>("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  const std::string before = testing::layer_bytes(layer->getData(), layer->getDataLen());
  HeaderField* host = layer->getFieldByName("Host");
  struct Op {
    const char* what;
    std::function<HeaderField*()> run;
  };
  const Op ops[] = {
      {"addField(name, value)", [&] { return layer->addField("HOST", "x"); }},
      {"addField(field)", [&] { return layer->addField(HeaderField("HOST", "x")); }},
      {"insertField(prev, name, value)", [&] { return layer->insertField(host, "HOST", "x"); }},
      {"insertField(prev, field)", [&] { return layer->insertField(host, HeaderField("HOST", "x")); }},
      {"insertField(prevName, name, value)", [&] { return layer->insertField(std::string("Host"), "HOST", "x"); }},
  };
  for (const auto& op : ops) {
    LogCapture log;
    EXPECT_EQ(op.run(), nullptr) << op.what;
    EXPECT_EQ(log.errors(), std::vector<std::string>{"Field 'HOST' already exists!"}) << op.what;
    EXPECT_EQ(testing::layer_bytes(layer->getData(), layer->getDataLen()), before) << op.what;
  }
  // Inserting after a field name that does not exist returns null.
  EXPECT_EQ(layer->insertField(std::string("Missing"), "New", "1"), nullptr);
}

// The edits of the request line, each checked on the bytes and on the offset
// of the first field; run on a standalone layer and on a layer in a packet.
void run_request_edits(HttpRequestLayer* layer, const std::function<std::string()>& bytes) {
  // The steps run in order, each starting from the state the previous one left. The layer must
  // begin as "GET /a HTTP/1.1\r\n" followed by `tail`.
  HttpRequestFirstLine* line = layer->getFirstLine();
  const std::string tail = "Host: example\r\nAccept: */*\r\n\r\n";
  struct Step {
    const char* what;
    std::function<bool()> edit;
    bool accepted;
    std::string line;
  };
  // `setUri` adds a leading slash, so "index" becomes "/index" and "" becomes "/". A refused
  // method and an unknown version leave the bytes unchanged. `setVersion` returns nothing, so its
  // lambdas report `true`.
  const Step steps[] = {
      {"longer method", [&] { return line->setMethod(M::HttpDELETE); }, true, "DELETE /a HTTP/1.1\r\n"},
      {"shorter method", [&] { return line->setMethod(M::HttpPUT); }, true, "PUT /a HTTP/1.1\r\n"},
      {"unknown method refused", [&] { return line->setMethod(M::HttpMethodUnknown); }, false,
       "PUT /a HTTP/1.1\r\n"},
      {"URI without slash", [&] { return line->setUri("index"); }, true, "PUT /index HTTP/1.1\r\n"},
      {"empty URI", [&] { return line->setUri(""); }, true, "PUT / HTTP/1.1\r\n"},
      {"longer URI", [&] { return line->setUri("/a/b/c?d=e"); }, true, "PUT /a/b/c?d=e HTTP/1.1\r\n"},
      {"version", [&] { line->setVersion(OneDotZero); return true; }, true, "PUT /a/b/c?d=e HTTP/1.0\r\n"},
      {"unknown version ignored", [&] { line->setVersion(HttpVersionUnknown); return true; }, true,
       "PUT /a/b/c?d=e HTTP/1.0\r\n"},
      {"TRACK", [&] { return line->setMethod(M::HttpTRACK); }, true, "TRACK /a/b/c?d=e HTTP/1.0\r\n"},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(s.edit(), s.accepted) << s.what;
    EXPECT_EQ(bytes(), s.line + tail) << s.what;
    EXPECT_EQ(line->getSize(), static_cast<int>(s.line.size())) << s.what;
    ASSERT_NE(layer->getFieldByName("Host"), nullptr);
    // The Host offset equals the line's new length after each step, so every resize of the line
    // must also move all later fields. Accept is 15 bytes further on, the length of "Host:
    // example\r\n".
    EXPECT_EQ(layer->getFieldByName("Host")->getOffsetInMessage(), s.line.size()) << s.what;
    EXPECT_EQ(layer->getFieldByName("Host")->getFieldValue(), "example") << s.what;
    EXPECT_EQ(layer->getFieldByName("Accept")->getOffsetInMessage(), s.line.size() + 15) << s.what;
  }
  EXPECT_EQ(line->getMethod(), M::HttpTRACK);
  EXPECT_EQ(line->getUri(), "/a/b/c?d=e");
  EXPECT_EQ(line->getVersion(), OneDotZero);
  EXPECT_EQ(layer->getUrl(), "example/a/b/c?d=e");

  // Fields added after the edits land in the right place.
  ASSERT_NE(layer->addField("X-New", "1"), nullptr);
  // `addField` appends after the last field but before the blank end-of-header line; `insertField`
  // places the new field right after the named one.
  ASSERT_NE(layer->insertField(layer->getFieldByName("Host"), "X-After-Host", "2"), nullptr);
  EXPECT_EQ(bytes(), "TRACK /a/b/c?d=e HTTP/1.0\r\nHost: example\r\nX-After-Host: 2\r\nAccept: */*\r\n"
                     "X-New: 1\r\n\r\n");
  EXPECT_EQ(layer->getFieldByName("X-After-Host")->getOffsetInMessage(), 42u);
  EXPECT_EQ(layer->getFieldByName("X-New")->getOffsetInMessage(), 72u);
}

TEST(HttpRequestLayerEditing, StandaloneLayer) {
  auto layer = standalone<HttpRequestLayer>("GET /a HTTP/1.1\r\nHost: example\r\nAccept: */*\r\n\r\n");
  {
    LogCapture log;
    run_request_edits(layer.get(), [&] { return testing::layer_bytes(layer->getData(), layer->getDataLen()); });
    // The one logged error comes from the step that asks for `HttpMethodUnknown`.
    EXPECT_EQ(log.errors(), std::vector<std::string>{"Requested method is HttpMethodUnknown"});
  }
}

TEST(HttpRequestLayerEditing, LayerInsideAPacket) {
  // Called before the frame is parsed; the `ASSERT_NE` below checks that the TCP payload became an
  // `HttpRequestLayer`.
  install_http_next_layer();
  const std::string head = "GET /a HTTP/1.1\r\nHost: example\r\nAccept: */*\r\n\r\n";
  RawPacket raw = testing::raw_packet_of(testing::tcp_frame(5000, 80, head));
  Packet packet(&raw);
  auto* layer = packet.getLayerOfType<HttpRequestLayer>();
  ASSERT_NE(layer, nullptr);
  ASSERT_EQ(layer->getPacket(), &packet);
  auto bytes = [&] {
    // The packet's frame and the layer's view must agree after every edit.
    const std::string frame = testing::layer_bytes(raw.getRawData(), static_cast<size_t>(raw.getRawDataLen()));
    const std::string view = testing::layer_bytes(layer->getData(), layer->getDataLen());
    // The frame must grow or shrink by exactly what the layer does, so edits resize the raw packet
    // and not just the layer's view.
    EXPECT_EQ(frame.size(), testing::kFrameHeadersLen + view.size());
    EXPECT_EQ(frame.substr(testing::kFrameHeadersLen), view);
    return view;
  };
  LogCapture log;
  run_request_edits(layer, bytes);
  // The TCP header ahead of the layer keeps its destination port through all the resizing.
  EXPECT_EQ(packet.getLayerOfType<TcpLayer>()->getDstPort(), 80);
}

}  // namespace
}  // namespace quarlin::net
