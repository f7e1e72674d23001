/*
 * Tests the HTTP response layer: parsing the status line through a layer and through the static
 * parsers, mapping status numbers to codes, class values or the failure value, matching version
 * text, debug logging, reading Content-Length, text output, building, copying and editing. Numbers
 * read from the wire become a table code, `900000 + n / 100` for an unlisted number in 100 to 599,
 * or 999999 otherwise. One test checks that mapping for each number from -2 to 1000. The prefix
 * test ties `parseStatusNumber`, `parseStatusCode` and the next-layer choice for port 80 together.
 * `run_response_edits` holds one ordered list of edits, which is checked on a standalone layer and
 * on a layer inside a packet.
 */
#include "http/http_response_layer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "http/tcp_next_layer.h"
#include "http_layer_test_util.h"
#include "net/packet.h"

namespace quarlin::net {
namespace {

using testing::LogCapture;
using testing::standalone;
using Code = HttpResponseStatusCode;

// One expected parse of a response layer: version, status value, the text from
// `getStatusCodeString`, whether a line end was found, and first-line size.
struct StatusCase {
  std::string bytes;
  HttpVersion version;
  int status;
  std::string reason;  // getStatusCodeString
  bool complete;
  int size;
  const char* why;
};

// The cases show the rules. Version comes from the three bytes after an exact, case-sensitive
// "HTTP/". Code digits are bytes 9 to 11, read only if the version is known and a line end
// follows. Bytes 8 and 12 are never examined. The reason is byte 13 up to the line feed, with one
// carriage return dropped. An empty reason falls back to the table's text, while a class value
// gives empty text.
TEST(HttpResponseFirstLine, ParsesTheStatusLine) {
  const StatusCase cases[] = {
      {"HTTP/1.1 200 OK\r\n", OneDotOne, 200, "OK", true, 17, "plain status line"},
      {"HTTP/1.1 200 Fine\r\n", OneDotOne, 200, "Fine", true, 19, "reason from the wire, not the table"},
      {"HTTP/1.0 404 Not Found\n", OneDotZero, 404, "Not Found", true, 23, "bare line feed"},
      {"HTTP/0.9 302 Found\r\n", ZeroDotNine, 302, "Found", true, 20, "version 0.9"},
      {"HTTP/1.1 200\r\n", OneDotOne, 200, "OK", true, 14, "no reason text: the table's text"},
      {"HTTP/1.1 200 \r\n", OneDotOne, 200, "OK", true, 15, "empty reason phrase"},
      {"HTTP/1.1 299 Whatever\r\n", OneDotOne, 900002, "", true, 23, "code outside the table"},
      {"HTTP/1.1 600 X\r\n", OneDotOne, 999999, "", true, 16, "above the classes"},
      {"HTTP/1.1 099 X\r\n", OneDotOne, 999999, "", true, 16, "below the classes"},
      {"HTTP/2.0 200 OK\r\n", HttpVersionUnknown, 999999, "", true, 17, "unknown version: code not parsed"},
      {"http/1.1 200 OK\r\n", HttpVersionUnknown, 999999, "", true, 17, "prefix is case-sensitive"},
      {"HTTP/1.1 2x0 OK\r\n", OneDotOne, 999999, "", true, 17, "digit missing"},
      {"HTTP/1.1 200 OK\r\r\n", OneDotOne, 200, "OK\r", true, 18, "only one carriage return is dropped"},
      {"HTTP/1.1 200 OK", OneDotOne, 999999, "", false, 15, "no line feed"},
      {"HTTP/1.1-200-OK\r\n", OneDotOne, 200, "OK", true, 17, "bytes 8 and 12 are not examined"},
      {"HTTP/1.", HttpVersionUnknown, 999999, "", false, 7, "shorter than 8 bytes"},
      {"HTTP/1.1 20", OneDotOne, 999999, "", false, 11, "shorter than 12 bytes"},
      {"HTTP/1.1 200\n", OneDotOne, 200, "OK", true, 13, "shorter than 14 bytes"},
      {"HTTP/1.1 200", OneDotOne, 999999, "", false, 12, "no line end after the code"},
      {"\r\nHTTP/1.1 200 OK\r\n", HttpVersionUnknown, 999999, "", true, 2, "line end first"},
      {"", HttpVersionUnknown, 999999, "", false, 0, "empty layer"},
  };
  for (const auto& c : cases) {
    auto layer = standalone<HttpResponseLayer>(c.bytes);
    const HttpResponseFirstLine* line = layer->getFirstLine();
    EXPECT_EQ(line->getVersion(), c.version) << c.why;
    EXPECT_EQ(line->getStatusCodeAsInt(), c.status) << c.why;
    EXPECT_EQ(line->getStatusCode().toInt(), c.status) << c.why;
    EXPECT_EQ(line->getStatusCodeString(), c.reason) << c.why;
    EXPECT_EQ(line->isComplete(), c.complete) << c.why;
    EXPECT_EQ(line->getSize(), c.size) << c.why;
  }
}

// The static parsers work on raw bytes. `parseStatusCode` reads the digits even when the version
// bytes are wrong. Unlike the layer's `getStatusCodeString`, it keeps the wire text "Whatever" as
// the message of the class value 900002.
TEST(HttpResponseFirstLine, StaticParsersOnRawBytes) {
  struct Case {
    std::string bytes;
    HttpVersion version;
    int status;
    std::string message;  // the status code's message
    const char* why;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\n", OneDotOne, 200, "OK", "plain"},
      {"XXXXX1.1 200 OK\r\n", HttpVersionUnknown, 200, "OK", "parseStatusCode ignores the version bytes"},
      {"HTTP/1.1 302 Moved\r\n", OneDotOne, 302, "Moved", "wire text kept as message"},
      {"HTTP/1.1 299 Whatever\r\n", OneDotOne, 900002, "Whatever", "class value keeps its message"},
      {"HTTP/1.1 200\r\n", OneDotOne, 200, "OK", "an empty reason phrase is allowed"},
      {"HTTP/1.1 2x0 OK\r\n", OneDotOne, 999999, "Status Code Unknown", "failure has no message"},
      {"HTTP/1.2 200 OK\r\n", HttpVersionUnknown, 200, "OK", "1.2 is not a version"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HttpResponseFirstLine::parseVersion(c.bytes.data(), c.bytes.size()), c.version) << c.why;
    const Code code = HttpResponseFirstLine::parseStatusCode(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(code.toInt(), c.status) << c.why;
    EXPECT_EQ(code.getMessage(), c.message) << c.why;
  }
  // Null data with a nonzero length gives the unknown version and the failure value 999999, not a
  // read.
  EXPECT_EQ(HttpResponseFirstLine::parseVersion(nullptr, 20), HttpVersionUnknown);
  EXPECT_EQ(HttpResponseFirstLine::parseStatusCode(nullptr, 20).toInt(), 999999);
}

TEST(HttpResponseFirstLine, StatusNumberAgreesWithTheStatusCode) {
  // parseStatusNumber decides the response test of the next-layer choice:
  // a number of 100-599 exactly where parseStatusCode gives a table code or
  // a class value, and the reason text parseStatusCode keeps.
  const std::string lines[] = {
      "HTTP/1.1 200 OK\r\n", "HTTP/1.1 099 Low\r\n", "HTTP/1.1 600 High\r\n", "HTTP/1.1 599 \r\n",
      "HTTP/1.0 100\n",      "HTTP/1.1 404 \n",      "HTTP/1.1 2x0 OK\r\n",   "HTTP/1.1 299 Class text\r\n",
      "HTTP/1.1 301 Moved Permanently\r\nLocation: /\r\n\r\n", "HTTP/1.1 200 no line feed",
      "HTTP/1.1 999 Nine\r\n", "HTTP/1.1 000\r\n",
  };
  install_http_next_layer();
  for (const std::string& whole : lines) {
    for (size_t len = 0; len <= whole.size(); ++len) {
      const char* data = whole.data();
      // The choice of a response layer for the payload from port 80, as it
      // was made from the status code.
      RawPacket raw = testing::raw_packet_of(testing::tcp_frame(80, 5000, whole.substr(0, len)));
      Packet packet(&raw);
      // A packet is an HTTP response only if it is nonempty, its version is known and its code is
      // not 999999. Parsed values are a table code (at most 599), a class value in 900001 to
      // 900005, or 999999.
      const int parsedValue = HttpResponseFirstLine::parseStatusCode(data, len).toInt();
      const bool response = len > 0 && HttpResponseFirstLine::parseVersion(data, len) != HttpVersionUnknown &&
                            (parsedValue <= 599 || (parsedValue >= 900001 && parsedValue <= 900005));
      EXPECT_EQ(packet.isPacketOfType(HTTPResponse), response) << whole.substr(0, len);
      // 12345 is larger than any prefix here, so a success that left the length unset would fail
      // the `ASSERT_LE` below.
      size_t reasonLen = 12345;
      const int number = HttpResponseFirstLine::parseStatusNumber(data, len, &reasonLen);
      // Passing null for the reason length must not change the number returned.
      EXPECT_EQ(HttpResponseFirstLine::parseStatusNumber(data, len, nullptr), number);
      const Code code = HttpResponseFirstLine::parseStatusCode(data, len);
      const int value = code.toInt();
      const bool onWire = value <= 599 || (value >= 900001 && value <= 900005);
      // A number in 100 to 599 corresponds exactly to a table code or class value. For example,
      // "099" and "600" land outside it and become 999999.
      EXPECT_EQ(number >= 100 && number <= 599, onWire) << whole.substr(0, len);
      // A negative number is the failure case and must match the failure value.
      if (number < 0) {
        EXPECT_EQ(value, 999999) << whole.substr(0, len);
        continue;
      }
      // The reason starts at byte 13 and must end within the prefix. "HTTP/1.1 404 \n" with length
      // 14 gives 13 + 0 ≤ 14.
      ASSERT_LE(13 + reasonLen, len) << whole.substr(0, len);
      const std::string reason(data + 13, reasonLen);
      // An empty reason leaves the message to the table's text, so the message is compared only
      // when wire text exists.
      if (!reason.empty()) {
        EXPECT_EQ(code.getMessage(), reason) << whole.substr(0, len);
      }
      // Building a code from the number and the wire text must reproduce the parsed code, class
      // values included.
      EXPECT_EQ(code, Code(number, reason)) << whole.substr(0, len);
    }
  }
}

TEST(HttpResponseFirstLine, EveryNumberFindsItsCodeOrClass) {
  // The numbers read from the wire against the text table, which names the
  // same table codes.
  for (int n = -2; n <= 1000; ++n) {
    // A number is a table code if it lies in 100 to 599 and the text table has an entry for it.
    const bool tableCode = n >= 100 && n <= 599 && !http_status_code_text(static_cast<Code::Value>(n)).empty();
    // 299 has no entry, so it becomes 900000 + 2 = 900002. 99, 600 and -1 all become 999999.
    const int expected = tableCode ? n : (n >= 100 && n <= 599 ? 900000 + n / 100 : 999999);
    EXPECT_EQ(Code(n).toInt(), expected) << n;
  }
}

// Every one of the 9^3 = 729 three-byte combinations of these bytes is tried. Only "0.9", "1.0"
// and "1.1" match, as enum values 0, 1 and 2. A two-byte length never matches, even for a prefix
// such as "1.".
TEST(HttpResponseFirstLine, VersionTextIsOneOfTheThreeExactly) {
  const char bytes[] = {'0', '1', '9', '.', '2', 'x', '\0', '\xFF', ' '};
  const std::string table[] = {"0.9", "1.0", "1.1"};
  for (char a : bytes) {
    for (char b : bytes) {
      for (char c : bytes) {
        const char text[3] = {a, b, c};
        HttpVersion expected = HttpVersionUnknown;
        for (int i = 0; i < 3; ++i) {
          if (std::string(text, 3) == table[i]) expected = static_cast<HttpVersion>(i);
        }
        EXPECT_EQ(http_version_from_text(text, 3), expected) << std::string(text, 3);
        EXPECT_EQ(http_version_from_text(text, 2), HttpVersionUnknown);
      }
    }
  }
}

// At debug level a failure line comes first, then the summary. Where no code was parsed, the
// summary prints status 0, although `getStatusCodeAsInt` gives 999999 for the same bytes. A class
// value prints its number with empty text.
TEST(HttpResponseFirstLine, DebugLinesOnlyAtDebugLevel) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\n", {"Version='1.1'; Status code=200 'OK'"}},
      {"HTTP/1.1 299 Whatever\r\n", {"Version='1.1'; Status code=900002 ''"}},
      {"http/1.1 200 OK\r\n",
       {"HTTP response does not begin with 'HTTP/'", "Version='Unknown'; Status code=0 ''"}},
      {"HTTP/1", {"HTTP response length < 8, cannot identify version", "Version='Unknown'; Status code=0 ''"}},
  };
  for (const auto& c : cases) {
    {
      LogCapture quiet;
      standalone<HttpResponseLayer>(c.bytes);
      EXPECT_TRUE(quiet.all().empty()) << c.bytes;
    }
    LogCapture debug(/*debugHttpLayer=*/true);
    standalone<HttpResponseLayer>(c.bytes);
    EXPECT_EQ(debug.all(), c.lines) << c.bytes;
  }
}

// Content-Length is found by name regardless of case, the first of several fields wins, and a
// missing field gives 0. The value is read like `atoi`: leading white space and one sign are
// skipped, digits are taken up to the first other byte, and no digits gives 0.
TEST(HttpResponseLayer, ContentLengthAsAtoiReadsIt) {
  struct Case {
    std::string fields;
    int expected;
    const char* why;
  };
  const Case cases[] = {
      {"content-length: 42\r\n", 42, "lower-case name"},
      {"Content-Length: 42\r\n", 42, "usual spelling"},
      {"CONTENT-LENGTH: 42\r\n", 42, "capitals"},
      {"Content-Length: abc\r\n", 0, "no digits"},
      {"Content-Length: -5\r\n", -5, "sign"},
      {"Content-Length: +7\r\n", 7, "plus sign"},
      {"Content-Length: 12abc\r\n", 12, "digits up to the first other byte"},
      {"Content-Length:\t 13\r\n", 13, "white space before the digits"},
      {"Content-Length: \r\n", 0, "empty value"},
      {"Content-Length: 99999999999999\r\n", 2147483647, "saturates instead of overflowing"},
      {"Content-Length: -99999999999999\r\n", -2147483647 - 1, "saturates below"},
      {"Content-Length: 1\r\nContent-Length: 2\r\n", 1, "first of several"},
      {"Content-Type: text/plain\r\n", 0, "no such field"},
  };
  for (const auto& c : cases) {
    auto layer = standalone<HttpResponseLayer>("HTTP/1.1 200 OK\r\n" + c.fields + "\r\n");
    EXPECT_EQ(layer->getContentLength(), c.expected) << c.why;
  }
}

// The text is "HTTP response, " plus the status line without its line end, cut to 117 bytes plus
// "..." when longer. A layer that opens with a line end, bare or with CR, is "CORRUPT DATA", and a
// zero byte ends the text.
TEST(HttpResponseLayer, TextForm) {
  const std::string reason(130, 'r');
  struct Case {
    std::string bytes;
    std::string text;
    const char* why;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nServer: x\r\n\r\n", "HTTP response, HTTP/1.1 200 OK", "status line without its end"},
      {"HTTP/1.1 200 " + reason + "\r\n", "HTTP response, " + ("HTTP/1.1 200 " + reason).substr(0, 117) + "...",
       "long line"},
      {"\r\nHTTP/1.1 200 OK\r\n", "HTTP response, CORRUPT DATA", "begins with CR LF"},
      {"\nHTTP/1.1 200 OK\r\n", "HTTP response, CORRUPT DATA", "begins with a line feed"},
      {std::string("HTTP/1.1 200 O\0K\r\n", 18), "HTTP response, HTTP/1.1 200 O", "ends at a zero byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(standalone<HttpResponseLayer>(c.bytes)->toString(), c.text) << c.why;
}

TEST(HttpResponseLayer, NewResponses) {
  struct Case {
    HttpVersion version;
    Code code;
    std::string text;  // third constructor argument; empty: two-argument form
    std::string bytes;
  };
  // The two-argument form writes the code's own message, which for 302 is the table text "(various
  // messages)". A third argument replaces it, and a code built with its own text, such as "Fine",
  // carries that text.
  const Case cases[] = {
      {OneDotOne, Code(Code::Http200OK), "", "HTTP/1.1 200 OK\r\n"},
      {OneDotZero, Code(404), "", "HTTP/1.0 404 Not Found\r\n"},
      {OneDotOne, Code(302), "", "HTTP/1.1 302 (various messages)\r\n"},
      {OneDotOne, Code(302), "Found", "HTTP/1.1 302 Found\r\n"},
      {OneDotOne, Code(200, "Fine"), "", "HTTP/1.1 200 Fine\r\n"},
      {OneDotOne, Code(200, "Fine"), "Great", "HTTP/1.1 200 Great\r\n"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<HttpResponseLayer> layer =
        c.text.empty() ? std::make_unique<HttpResponseLayer>(c.version, c.code)
                       : std::make_unique<HttpResponseLayer>(c.version, c.code, c.text);
    EXPECT_EQ(testing::layer_bytes(layer->getData(), layer->getDataLen()), c.bytes);
    EXPECT_EQ(layer->getPacket(), nullptr);
    EXPECT_TRUE(layer->getFirstLine()->isComplete());
    EXPECT_EQ(layer->getFirstLine()->getSize(), static_cast<int>(c.bytes.size()));
    EXPECT_EQ(layer->getFirstLine()->getStatusCodeAsInt(), c.code.toInt());
    EXPECT_EQ(layer->getProtocol(), HTTPResponse);
  }

  struct Bad {
    HttpVersion version;
    Code code;
    const char* message;
  };
  // The code is checked before the version, so the second row, with both unknown, reports the
  // code. The refusal message includes the code's text, such as "2XX Status Code Unknown".
  const Bad bad[] = {
      {OneDotOne, Code(299), "Status code supplied was 2XX Status Code Unknown"},
      {HttpVersionUnknown, Code(700), "Status code supplied was Status Code Unknown"},
      {HttpVersionUnknown, Code(200), "Version supplied was HttpVersionUnknown"},
  };
  for (const auto& b : bad) {
    try {
      HttpResponseLayer refused(b.version, b.code);
      ADD_FAILURE() << "no exception for " << b.message;
    } catch (const HttpResponseFirstLine::HttpResponseFirstLineException& e) {
      EXPECT_STREQ(e.what(), b.message);
    }
  }
}

// The copy keeps only the header, so the trailing "body" is gone, yet Content-Length still reads
// 4. Reparsing keeps the wire reason "Fine" instead of the table's "OK".
TEST(HttpResponseLayer, CopyAndAssignmentReparseTheLine) {
  auto original = standalone<HttpResponseLayer>("HTTP/1.1 200 Fine\r\nContent-Length: 4\r\n\r\nbody");
  HttpResponseLayer copy(*original);
  EXPECT_EQ(copy.getFirstLine()->getStatusCodeAsInt(), 200);
  EXPECT_EQ(copy.getFirstLine()->getStatusCodeString(), "Fine");
  EXPECT_EQ(copy.getContentLength(), 4);
  EXPECT_EQ(testing::layer_bytes(copy.getData(), copy.getDataLen()), "HTTP/1.1 200 Fine\r\nContent-Length: 4\r\n\r\n");
  auto target = standalone<HttpResponseLayer>("HTTP/1.0 500 Internal Server Error\r\n\r\n");
  *target = *original;
  EXPECT_EQ(target->getFirstLine()->getVersion(), OneDotOne);
  EXPECT_EQ(target->getFirstLine()->getStatusCodeString(), "Fine");
  EXPECT_EQ(target->getContentLength(), 4);
}

// The name check ignores case, so "content-length" is refused. The first value stays in place and
// is still read.
TEST(HttpResponseLayer, DuplicateContentLengthIsRefused) {
  auto layer = standalone<HttpResponseLayer>("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n");
  LogCapture log;
  EXPECT_EQ(layer->addField("content-length", "2"), nullptr);
  EXPECT_EQ(log.errors(), std::vector<std::string>{"Field 'content-length' already exists!"});
  EXPECT_EQ(layer->getContentLength(), 1);
}

// The edits of the status line and the content length, each checked on the
// bytes and on the field offsets; run standalone and inside a packet.
void run_response_edits(HttpResponseLayer* layer, const std::function<std::string()>& bytes) {
  // The layer must begin as "HTTP/1.1 200 OK\r\nServer: s\r\nContent-Length: 42\r\n\r\n". Each
  // step starts from the bytes the previous step left.
  HttpResponseFirstLine* line = layer->getFirstLine();
  struct Step {
    const char* what;
    std::function<bool()> edit;
    bool accepted;
    std::string expected;
  };
  // A class value such as 4xx is refused and changes nothing. `setContentLength` rewrites an
  // existing field's value in place; after removal, naming "Server" inserts it right after that
  // field.
  const Step steps[] = {
      {"longer reason", [&] { return line->setStatusCode(Code(404)); }, true,
       "HTTP/1.1 404 Not Found\r\nServer: s\r\nContent-Length: 42\r\n\r\n"},
      {"own reason text", [&] { return line->setStatusCode(Code(Code::Http500InternalServerError), "Oops"); },
       true, "HTTP/1.1 500 Oops\r\nServer: s\r\nContent-Length: 42\r\n\r\n"},
      {"unsupported refused", [&] { return line->setStatusCode(Code(Code::HttpStatus4xxCodeUnknown)); }, false,
       "HTTP/1.1 500 Oops\r\nServer: s\r\nContent-Length: 42\r\n\r\n"},
      {"version", [&] { line->setVersion(OneDotZero); return true; }, true,
       "HTTP/1.0 500 Oops\r\nServer: s\r\nContent-Length: 42\r\n\r\n"},
      {"content length replaced", [&] { return layer->setContentLength(7) != nullptr; }, true,
       "HTTP/1.0 500 Oops\r\nServer: s\r\nContent-Length: 7\r\n\r\n"},
      {"content length removed then added after Server",
       [&] { return layer->removeField("Content-Length") && layer->setContentLength(1234, "Server") != nullptr; },
       true, "HTTP/1.0 500 Oops\r\nServer: s\r\nContent-Length: 1234\r\n\r\n"},
      {"shorter reason", [&] { return line->setStatusCode(Code(200)); }, true,
       "HTTP/1.0 200 OK\r\nServer: s\r\nContent-Length: 1234\r\n\r\n"},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(s.edit(), s.accepted) << s.what;
    EXPECT_EQ(bytes(), s.expected) << s.what;
    // The line size runs to and includes the first line feed; for example, "HTTP/1.1 404 Not
    // Found\r\n" is 24.
    const size_t lineLen = s.expected.find('\n') + 1;
    EXPECT_EQ(line->getSize(), static_cast<int>(lineLen)) << s.what;
    ASSERT_NE(layer->getFieldByName("Server"), nullptr) << s.what;
    EXPECT_EQ(layer->getFieldByName("Server")->getOffsetInMessage(), lineLen) << s.what;
    // Content-Length follows Server by 11 bytes, the length of "Server: s\r\n", so it moves with
    // every resize of the status line.
    EXPECT_EQ(layer->getFieldByName("Content-Length")->getOffsetInMessage(), lineLen + 11) << s.what;
  }
  EXPECT_EQ(line->getStatusCodeAsInt(), 200);
  EXPECT_EQ(line->getVersion(), OneDotZero);
  EXPECT_EQ(layer->getContentLength(), 1234);
  // Without the field and without the named previous field it goes first.
  ASSERT_TRUE(layer->removeField("Content-Length"));
  ASSERT_NE(layer->setContentLength(5, "Missing"), nullptr);
  EXPECT_EQ(bytes(), "HTTP/1.0 200 OK\r\nContent-Length: 5\r\nServer: s\r\n\r\n");
  // 36 = 17 for "HTTP/1.0 200 OK\r\n" + 19 for "Content-Length: 5\r\n".
  EXPECT_EQ(layer->getFieldByName("Server")->getOffsetInMessage(), 36u);
}

TEST(HttpResponseLayerEditing, StandaloneLayer) {
  auto layer = standalone<HttpResponseLayer>("HTTP/1.1 200 OK\r\nServer: s\r\nContent-Length: 42\r\n\r\n");
  LogCapture log;
  run_response_edits(layer.get(), [&] { return testing::layer_bytes(layer->getData(), layer->getDataLen()); });
  // The only error comes from the refused class code, logged with its value 900004 and its
  // message.
  EXPECT_EQ(log.errors(), std::vector<std::string>{"Requested status code is 900004:4XX Status Code Unknown"});
}

TEST(HttpResponseLayerEditing, LayerInsideAPacket) {
  install_http_next_layer();
  const std::string head = "HTTP/1.1 200 OK\r\nServer: s\r\nContent-Length: 42\r\n\r\n";
  RawPacket raw = testing::raw_packet_of(testing::tcp_frame(80, 5000, head));
  Packet packet(&raw);
  auto* layer = packet.getLayerOfType<HttpResponseLayer>();
  ASSERT_NE(layer, nullptr);
  auto bytes = [&] {
    const std::string frame = testing::layer_bytes(raw.getRawData(), static_cast<size_t>(raw.getRawDataLen()));
    const std::string view = testing::layer_bytes(layer->getData(), layer->getDataLen());
    // Every edit must resize the raw frame by the same amount as the layer, with the bytes before
    // the layer unchanged in length.
    EXPECT_EQ(frame.size(), testing::kFrameHeadersLen + view.size());
    EXPECT_EQ(frame.substr(testing::kFrameHeadersLen), view);
    return view;
  };
  LogCapture log;
  run_response_edits(layer, bytes);
}

// "HTTP/1.1 2" is 10 bytes. The status edit is refused and logs "Cannot change layer size", but
// the version bytes exist, so `setVersion` still rewrites them.
TEST(HttpResponseLayerEditing, RefusedOnLinesTooShortToEdit) {
  LogCapture log;
  auto tiny = standalone<HttpResponseLayer>("HTTP/1.1 2");
  EXPECT_FALSE(tiny->getFirstLine()->setStatusCode(Code(200)));
  EXPECT_EQ(testing::layer_bytes(tiny->getData(), tiny->getDataLen()), "HTTP/1.1 2");
  tiny->getFirstLine()->setVersion(OneDotZero);
  EXPECT_EQ(testing::layer_bytes(tiny->getData(), tiny->getDataLen()), "HTTP/1.0 2");
  // "HTTP/1" is under 8 bytes, so a known version is refused with an error. Asking for the unknown
  // version logs nothing, leaving exactly two errors.
  auto shorter = standalone<HttpResponseLayer>("HTTP/1");
  shorter->getFirstLine()->setVersion(OneDotZero);
  EXPECT_EQ(testing::layer_bytes(shorter->getData(), shorter->getDataLen()), "HTTP/1");
  shorter->getFirstLine()->setVersion(HttpVersionUnknown);
  EXPECT_EQ(testing::layer_bytes(shorter->getData(), shorter->getDataLen()), "HTTP/1");
  EXPECT_EQ(log.errors(), (std::vector<std::string>{
                              "Cannot change layer size",
                              "Cannot set the version of a status line shorter than 8 bytes",
                          }));
}

}  // namespace
}  // namespace quarlin::net
