#include "export/access_log.h"
#include "export/body_text.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

#include "exchange_fixture.h"

namespace quarlin {
namespace {

using Http = HttpFlowsManager::Http;

using testing::bytes;
using testing::set_endpoints;

void set_id(Http& h, const char* text) { ASSERT_EQ(uuid_parse(text, h.id), 0); }

std::string json_or_error(const Http& h, int indent = -1) {
  Result<std::string> r = to_access_log_json(h, indent);
  if (auto* err = std::get_if<Error>(&r)) return std::string("ERROR ") + err->what();
  return std::get<std::string>(r);
}

// A GET without a parsed response: what a connection that ended early hands over.
Http request_only() {
  Http h;
  set_id(h, "1b4e28ba-2fa1-11d2-883f-0016d3cca427");
  set_endpoints(h, "10.0.0.5", 51514, "10.0.0.9", 80);
  h.method = 0;
  h.uri = "/index.html?q=1";
  h.reqTime = 1700000000123456789;
  h.requestHeaders = {{"Host", "example.com"}, {"Accept", "a"}, {"Accept", "b"}};
  // Fields that never reach the record.
  h.statusText = "ignored";
  h.contentLength = 77;
  h.state = Http::REQ_BODY_COMPLETE;
  return h;
}

TEST(AccessLogJson, RequestWithoutResponseByteForByte) {
  EXPECT_EQ(json_or_error(request_only()),
            "{\"accessLog\":{\"fromIp\":\"10.0.0.5\",\"fromPort\":51514,\"httpStatusCode\":0,"
            "\"id\":\"1b4e28ba-2fa1-11d2-883f-0016d3cca427\",\"method\":\"GET\","
            "\"reqTime\":\"2023-11-14 22:13:20.123\",\"requestBody\":\"\","
            "\"requestHeaders\":[{\"Host\":\"example.com\"},{\"Accept\":\"a\"},{\"Accept\":\"b\"}],"
            "\"respTime\":\"1970-01-01 00:00:00.000\",\"responseBody\":\"\","
            "\"responseHeaders\":[],\"toHost\":\"10.0.0.9\",\"toPort\":80,"
            "\"uri\":\"/index.html?q=1\"}}");
}

TEST(AccessLogJson, EscapesAndSanitisedBodiesByteForByte) {
  Http h;
  set_id(h, "00112233-4455-6677-8899-aabbccddeeff");
  set_endpoints(h, "fd00::5", 65535, "fd00::9", 8080);
  h.method = 11;
  h.uri = "/caf\xC3\xA9?x=\"1\"";
  h.httpStatusCode = 12345;
  h.reqTime = 1714564803045000000;
  h.respTime = 1714564803046999999;
  h.requestHeaders = {{"X-Ctl", std::string("a\x01" "b")}};
  h.requestBody = bytes(std::string("a\"b\\c\t\n\r\0\xC3\xA9\xFF", 12));
  h.responseHeaders = {{"Content-Type", "application/json"}};
  h.responseBody = bytes("{\"ok\":true}");
  EXPECT_EQ(json_or_error(h),
            "{\"accessLog\":{\"fromIp\":\"fd00::5\",\"fromPort\":65535,\"httpStatusCode\":999,"
            "\"id\":\"00112233-4455-6677-8899-aabbccddeeff\",\"method\":\"UNKNOWN\","
            "\"reqTime\":\"2024-05-01 12:00:03.045\","
            "\"requestBody\":\"a\\\"b\\\\c\\t\\n\\r\xEF\xBF\xBD\xC3\xA9\xEF\xBF\xBD\","
            "\"requestHeaders\":[{\"X-Ctl\":\"a\\u0001b\"}],"
            "\"respTime\":\"2024-05-01 12:00:03.046\","
            "\"responseBody\":\"{\\\"ok\\\":true}\","
            "\"responseHeaders\":[{\"Content-Type\":\"application/json\"}],"
            "\"toHost\":\"fd00::9\",\"toPort\":8080,\"uri\":\"/caf\xC3\xA9?x=\\\"1\\\"\"}}");
}

TEST(AccessLogJson, NonNegativeIndentPrettyPrints) {
  const std::string pretty = json_or_error(request_only(), 2);
  EXPECT_EQ(pretty.rfind("{\n  \"accessLog\": {\n    \"fromIp\": \"10.0.0.5\",\n"
                         "    \"fromPort\": 51514,\n",
                         0),
            0u)
      << pretty;
  EXPECT_NE(pretty.find("    \"requestHeaders\": [\n      {\n        \"Host\": \"example.com\"\n"),
            std::string::npos)
      << pretty;
  EXPECT_EQ(json_or_error(request_only(), 0).find("\n\"accessLog\": {\n\"fromIp\""), 1u);
}

TEST(AccessLogJson, InvalidUtf8OutsideBodiesFailsTheRecord) {
  struct Case {
    void (*spoil)(Http&);
    std::string expected;
    const char* why;
  } cases[] = {
      {[](Http& h) { h.uri = "/caf\xE9/x"; },
       "ERROR json dump failed: [json.exception.type_error.316] invalid UTF-8 byte at index 5: "
       "0x2F",
       "ISO-8859-1 URI: the library names the byte after the lone lead"},
      {[](Http& h) { h.requestHeaders.push_back({"X-Name", "M\xFCller"}); },
       "ERROR json dump failed: [json.exception.type_error.316] invalid UTF-8 byte at index 1: "
       "0xFC",
       "ISO-8859-1 header value"},
      {[](Http& h) { h.responseHeaders.push_back({"X-\xC3", "v"}); },
       "ERROR json dump failed: [json.exception.type_error.316] incomplete UTF-8 string; last "
       "byte: 0xC3",
       "truncated sequence in a header name"},
  };
  for (const auto& c : cases) {
    Http h = request_only();
    c.spoil(h);
    EXPECT_EQ(json_or_error(h), c.expected) << c.why;
  }
}

TEST(AccessLogJson, RunningOutOfMemoryWhileWritingFailsTheRecordWithoutThrowing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator does not fail under an address-space limit";
#else
  // Address space in use now, from /proc/self/statm.
  auto mappedBytes = [] {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
  };
  // 32 MiB of stray 0xFF bytes: three output bytes each, so writing the
  // record has to grow its buffer well past the room it first reserves.
  Http h = request_only();
  h.requestBody.assign(32u << 20, 0xFF);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = mappedBytes() + (80u << 20);
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < tight.rlim_cur) {
    GTEST_SKIP() << "the hard address-space limit leaves no room for the test";
  }
  ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
  std::string got;
  bool threw = false;
  try {
    got = json_or_error(h);
  } catch (...) {
    threw = true;
  }
  ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
  EXPECT_FALSE(threw);
  EXPECT_EQ(got, "ERROR json dump failed: std::bad_alloc");
#endif
}

// The record as the JSON library itself writes it, built here member by
// member (bodies through the separately tested sanitiser), to check the
// compact writer on many exchanges at once.
std::string library_record(const Http& h) {
  char id[37];
  uuid_unparse_lower(h.id, id);
  auto sanitized = [](const std::vector<uint8_t>& b) { return sanitize_utf8(b); };
  auto headers = [](const Http::HeaderFields& fields) {
    nlohmann::json a = nlohmann::json::array();
    for (const auto& [k, v] : fields) a.push_back(nlohmann::json::object({{k, v}}));
    return a;
  };
  nlohmann::json log = {
      {"fromIp", h.fromIp},
      {"fromPort", h.fromPort},
      {"httpStatusCode", std::min(h.httpStatusCode, 999)},
      {"id", id},
      {"method", method_name(h.method)},
      {"reqTime", format_time(h.reqTime)},
      {"requestBody", sanitized(h.requestBody)},
      {"requestHeaders", headers(h.requestHeaders)},
      {"respTime", format_time(h.respTime)},
      {"responseBody", sanitized(h.responseBody)},
      {"responseHeaders", headers(h.responseHeaders)},
      {"toHost", h.toHost},
      {"toPort", h.toPort},
      {"uri", h.uri},
  };
  return nlohmann::json{{"accessLog", log}}.dump(-1, ' ', false,
                                                nlohmann::json::error_handler_t::strict);
}

TEST(AccessLogJson, CompactTextEqualsTheLibrarysDump) {
  uint32_t seed = 777;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  // Every byte that needs escaping, multi-byte characters, plain text.
  const std::string atoms[] = {"a", "Z", " ", "\"", "\\", "/", "\b", "\f", "\n", "\r", "\t",
                               std::string(1, '\0'), "\x01", "\x1F", "\x7F", "\xC3\xA9",
                               "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "{}", "[]", ":", ","};
  // Bodies also carry what the sanitiser replaces.
  const std::string bodyAtoms[] = {"a", "\"", "\\", "\t", "\n", "\r", "{", "}", " ",
                                   "0123456789", "plain text run", std::string(1, '\0'),
                                   "\x01", "\x7F", "\xFF", "\x80", "\xC3\xA9", "\xE2\x82",
                                   "\xF0\x9F\x98\x80", "\xED\xA0\x80", "\xC0\x80"};
  auto text = [&](const std::string* set, size_t count, size_t most = 12) {
    std::string s;
    for (size_t k = next() % most; k > 0; --k) s += set[(next() >> 8) % count];
    return s;
  };
  for (int round = 0; round < 300; ++round) {
    Http h;
    generate_time_uuid(h.id);
    h.fromIp = text(atoms, std::size(atoms));
    h.toHost = "10.0.0." + std::to_string(next() % 256);
    h.fromPort = static_cast<uint16_t>(next());
    h.toPort = static_cast<uint16_t>(next());
    h.method = static_cast<uint16_t>(next() % 14);
    h.httpStatusCode = static_cast<int32_t>(next()) % 2000;
    // Any int64: the whole range of dates the writer renders.
    h.reqTime = static_cast<int64_t>((uint64_t{next()} << 32) | next());
    h.respTime = static_cast<int64_t>(next()) * 999983;
    h.uri = text(atoms, std::size(atoms));
    for (size_t k = next() % 4; k > 0; --k) {
      h.requestHeaders.push_back({text(atoms, std::size(atoms)), text(atoms, std::size(atoms))});
      h.responseHeaders.push_back({text(atoms, std::size(atoms)), text(atoms, std::size(atoms))});
    }
    const std::string rb = text(bodyAtoms, std::size(bodyAtoms), 80);
    h.requestBody.assign(rb.begin(), rb.end());
    const std::string sb = text(bodyAtoms, std::size(bodyAtoms), 80);
    h.responseBody.assign(sb.begin(), sb.end());
    ASSERT_EQ(json_or_error(h), library_record(h)) << "round " << round;
  }
}

TEST(AccessLogJson, BodyCharactersAtEveryPlaceOfABlock) {
  // The writer takes bodies in blocks of 16 bytes: each kind of byte that is
  // not copied as it is, at every offset across two block boundaries, with
  // the run before and after it.
  const struct {
    const char* in;
    const char* out;
    const char* why;
  } kinds[] = {
      {"\xE2\x82\xAC", "\xE2\x82\xAC", "three-byte character"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "four-byte character"},
      {"\"", "\\\"", "quotation mark"},
      {"\\", "\\\\", "reverse solidus"},
      {"\n", "\\n", "line feed"},
      {"\r", "\\r", "carriage return"},
      {"\t", "\\t", "tab"},
      {"\xC3\xA9\"", "\xC3\xA9\\\"", "two-byte character and a quotation mark"},
      {"\x01", "\xEF\xBF\xBD", "control byte"},
      {"\x7F", "\xEF\xBF\xBD", "DEL"},
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD", "truncated sequence"},
      {"\xFF", "\xEF\xBF\xBD", "byte that leads nothing"},
  };
  for (const auto& k : kinds) {
    for (size_t offset = 0; offset <= 34; ++offset) {
      SCOPED_TRACE(std::string(k.why) + " at " + std::to_string(offset));
      for (const char* tail : {"", "z", "0123456789abcdefghijklmnopqrstuvwxyz"}) {
        Http h = request_only();
        const std::string body = std::string(offset, 'a') + k.in + tail;
        h.responseBody.assign(body.begin(), body.end());
        const std::string expected =
            "\"responseBody\":\"" + std::string(offset, 'a') + k.out + tail + "\",";
        const std::string record = json_or_error(h);
        ASSERT_NE(record.find(expected), std::string::npos) << record;
      }
    }
  }
}

TEST(AccessLogJson, TextFiguresFromTheWriterDecideAsLooksLikeText) {
  // The writer's figures must give looks_like_text's answer for every body,
  // near the threshold too, and a body it stops on early must be one that
  // fails: the record of a body that passes is the whole record.
  uint32_t seed = 4242;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  const std::string good[] = {"a", "plain text run ", "\"", "\n", "\t", "\xC3\xA9",
                              "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "0123456789abcdef"};
  const std::string bad[] = {std::string(1, '\0'), "\x01", "\x7F", "\xFF", "\x80",
                             "\xE2\x82", "\xED\xA0\x80", "\xC0\x80", "\xF0\x9F\x98"};
  constexpr double kThreshold = 0.9;
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Bad pieces from none to about a third, across bodies of 0 to ~20 KiB.
    const uint32_t badPerMille = next() % 350;
    const size_t pieces = next() % (round % 4 == 0 ? 4000 : 120);
    std::string body;
    for (size_t k = 0; k < pieces; ++k) {
      if (next() % 1000 < badPerMille) {
        body += bad[(next() >> 8) % std::size(bad)];
      } else {
        body += good[(next() >> 8) % std::size(good)];
      }
    }
    for (bool inResponse : {false, true}) {
      Http h = request_only();
      (inResponse ? h.responseBody : h.requestBody).assign(body.begin(), body.end());
      const std::vector<uint8_t>& b = inResponse ? h.responseBody : h.requestBody;
      BodyTextCounts request;
      BodyTextCounts response;
      std::string out = "kept";
      ASSERT_TRUE(append_access_log_json(out, h, kThreshold, request, response).Empty());
      const BodyTextCounts& counts = inResponse ? response : request;
      const bool expected = looks_like_text(b, kThreshold);
      ASSERT_EQ(counts.LooksLikeText(kThreshold), expected);
      EXPECT_EQ(counts.size, b.size());
      if (expected) {
        EXPECT_TRUE(request.LooksLikeText(kThreshold));
        EXPECT_TRUE(response.LooksLikeText(kThreshold));
        EXPECT_EQ(out, "kept" + json_or_error(h));
      }
      // Without a threshold the figures are the whole body's.
      BodyTextCounts all;
      BodyTextCounts unused;
      std::string whole;
      ASSERT_TRUE(append_access_log_json(whole, h, 0.0, inResponse ? unused : all,
                                         inResponse ? all : unused)
                      .Empty());
      EXPECT_EQ(whole, json_or_error(h));
      EXPECT_EQ(all.LooksLikeText(kThreshold), expected);
    }
  }
}

// looks_like_text's figures spelled out sequence by sequence.
BodyTextCounts reference_counts(const std::vector<uint8_t>& b) {
  BodyTextCounts c;
  c.size = b.size();
  for (size_t i = 0; i < b.size();) {
    const uint8_t x = b[i];
    const int len = utf8_sequence_length(x);
    ++c.text;
    if (x < 0x80) {
      if (!is_text_byte(x)) --c.text;
      ++c.valid;
      ++i;
    } else if (len != 0 && is_valid_utf8_at(b, i, len)) {
      c.valid += static_cast<uint64_t>(len);
      i += static_cast<size_t>(len);
    } else {
      ++i;
    }
  }
  return c;
}

TEST(AccessLogJson, WellFormedBodiesByteForByteWithTheirFigures) {
  // Bodies that are well-formed UTF-8 throughout, the usual case, with
  // escapes packed densely or sparsely into blocks, and control bytes, which
  // are replaced though the body is well-formed: the record and the exact
  // figures of each body.
  uint32_t seed = 31337;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  const std::string dense[] = {"\"", "\\", "\n", "\r", "\t", "a", "\xC3\xA9"};
  const std::string sparse[] = {"plain text run ", "0123456789abcdef", "\xE2\x82\xAC",
                                "\xF0\x9F\x98\x80", "\"", "\n", "\xC3\xA9"};
  const std::string controls[] = {std::string(1, '\0'), "\x01", "\x1F", "\x7F", "\x08", "\x0C"};
  for (int round = 0; round < 600; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string body;
    const size_t pieces = next() % (round % 8 == 0 ? 3000 : 150);
    const bool packed = round % 2 == 0;
    const bool withControls = round % 3 == 0;
    for (size_t k = 0; k < pieces; ++k) {
      if (withControls && next() % 50 == 0) {
        body += controls[(next() >> 8) % std::size(controls)];
      } else if (packed) {
        body += dense[(next() >> 8) % std::size(dense)];
      } else {
        body += sparse[(next() >> 8) % std::size(sparse)];
      }
    }
    Http h = request_only();
    h.responseBody.assign(body.begin(), body.end());
    h.requestBody.assign(body.rbegin(), body.rend());  // reversed: often not well-formed
    ASSERT_EQ(json_or_error(h), library_record(h));
    BodyTextCounts request;
    BodyTextCounts response;
    std::string out;
    ASSERT_TRUE(append_access_log_json(out, h, 0.0, request, response).Empty());
    for (const auto& [counts, b] : {std::make_pair(request, h.requestBody),
                                    std::make_pair(response, h.responseBody)}) {
      const BodyTextCounts expected = reference_counts(b);
      EXPECT_EQ(counts.size, expected.size);
      EXPECT_EQ(counts.text, expected.text);
      EXPECT_EQ(counts.valid, expected.valid);
    }
  }
}

TEST(AccessLogJson, OneFaultAnywhereInALongBodyRewritesItByteForByte) {
  // The writer tests well-formedness while it copies and throws its output
  // away at a fault, found up to a kilobyte later or only at the end: one
  // bad piece in an otherwise well-formed body, before, on and after the
  // block and kilobyte edges and in the tail, must still give the
  // sanitised body and the body's own figures.
  const std::string piece = "{\"note\":\"Gr\xC3\xBC\xC3\x9F" "e\",\"qty\":2}\n plain text \xE2\x82\xAC ";
  const struct {
    const char* bytes;
    const char* why;
  } faults[] = {
      {"\xFF", "byte that leads nothing"},
      {"\x80", "stray continuation"},
      {"\xE2\x82", "truncated sequence"},
      {"\xED\xA0\x80", "surrogate"},
      {"\xC0\xAF", "overlong form"},
      {"\xF4\x90\x80\x80", "above U+10FFFF"},
      {"\x01", "control byte (well-formed)"},
  };
  for (const size_t size : {size_t{32}, size_t{33}, size_t{1056}, size_t{2100}}) {
    std::string base;
    while (base.size() < size) base += piece;
    base.resize(size);
    while ((static_cast<unsigned char>(base.back()) & 0xC0) == 0x80 ||
           static_cast<unsigned char>(base.back()) >= 0xC0) {
      base.back() = 'x';  // no character cut by the size
    }
    for (const auto& f : faults) {
      for (const size_t at : {size_t{0}, size_t{15}, size_t{31}, size_t{32}, size_t{1023},
                              size_t{1024}, size_t{1055}, size - 4, size - 1, size}) {
        if (at > size) continue;
        SCOPED_TRACE(std::string(f.why) + " at " + std::to_string(at) + " of " +
                     std::to_string(size));
        const std::string body = base.substr(0, at) + f.bytes + base.substr(at);
        Http h = request_only();
        h.responseBody.assign(body.begin(), body.end());
        h.requestBody.assign(base.begin(), base.end());
        std::string out = "kept";
        BodyTextCounts request;
        BodyTextCounts response;
        ASSERT_TRUE(append_access_log_json(out, h, 0.0, request, response).Empty());
        ASSERT_EQ(out, "kept" + library_record(h));
        const BodyTextCounts expected = reference_counts(h.responseBody);
        EXPECT_EQ(response.text, expected.text);
        EXPECT_EQ(response.valid, expected.valid);
        EXPECT_EQ(request.valid, h.requestBody.size());
      }
    }
  }
}

// The compact record written into a buffer whose room holds junk, so that
// a byte the writer fails to write cannot pass for the right one left by
// an earlier record in the same memory.
std::string record_over_junk(const Http& h) {
  RecordBuffer buffer;
  constexpr size_t kRoom = 1 << 16;
  std::memset(buffer.Room(0, kRoom), '#', kRoom);
  BodyTextCounts request;
  BodyTextCounts response;
  bool textsValid = false;
  EXPECT_TRUE(append_access_log_json(buffer, h, 0.0, request, response, textsValid).Empty());
  EXPECT_TRUE(textsValid);
  return std::string(buffer.view());
}

TEST(AccessLogJson, FewEscapesAtEveryPlaceOfABlock) {
  // A block of 32 bytes with a few two-byte escapes is patched in place and
  // one with more is spread by shuffles: one escape at every place, every
  // pair, and runs and spreads of three to six, of every kind, in a block at
  // the start, in the middle and at the end of the body (the last blocks,
  // with fewer than 64 bytes left to read, are never patched), in ASCII and
  // beside characters that straddle the block edges.
  const char kinds[] = {'"', '\\', '\n', '\r', '\t'};
  std::vector<std::vector<unsigned>> sets;
  for (unsigned a = 0; a < 32; ++a) {
    sets.push_back({a});
    for (unsigned b = a + 1; b < 32; ++b) sets.push_back({a, b});
    for (unsigned count = 3; count <= 6; ++count) {
      std::vector<unsigned> run, spread;
      for (unsigned k = 0; k < count; ++k) {
        if (a + k < 32) run.push_back(a + k);
        spread.push_back((a + 7 * k) % 32);
      }
      std::sort(spread.begin(), spread.end());
      sets.push_back(run);
      sets.push_back(spread);
    }
  }
  const std::string ascii(32, 'a');
  // Block-sized pieces: a euro sign across each edge, an e-acute inside.
  const std::string mixed = "\xAC caf\xC3\xA9 0123456789 plain texts\xE2\x82";
  ASSERT_EQ(mixed.size(), 32u);
  for (const std::string* around : {&ascii, &mixed}) {
    for (const size_t size : {size_t{160}, size_t{191}, size_t{192}, size_t{200}}) {
      std::string base = *around + *around + *around + *around + *around + *around + *around;
      base = base.substr(0, size);
      base[0] = 'a';
      while (static_cast<unsigned char>(base.back()) >= 0x80) base.back() = 'z';
      for (const size_t block : {size_t{0}, size_t{2}, size_t{3}, size_t{4}}) {
        for (size_t c = 0; c < sets.size(); ++c) {
          std::string body = base;
          for (size_t k = 0; k < sets[c].size(); ++k) {
            const size_t at = 32 * block + sets[c][k];
            if (static_cast<unsigned char>(body[at]) < 0x80) body[at] = kinds[(c + k) % 5];
          }
          Http h = request_only();
          h.responseBody.assign(body.begin(), body.end());
          ASSERT_EQ(record_over_junk(h), library_record(h))
              << "set " << c << " in block " << block << " of " << size;
        }
      }
    }
  }
}

TEST(AccessLogJson, EveryAsciiByteAtEveryPlaceOfABlock) {
  // The writer tells the bytes to escape or replace from the rest by table
  // lookups on their two halves: each byte below 0x80 alone at every place
  // of a block, every other byte and a whole block of it, between a
  // character and text, against the library's record.
  for (int b = 0; b < 0x80; ++b) {
    const char c = static_cast<char>(b);
    std::vector<std::string> blocks;
    for (size_t at = 0; at < 32; ++at) {
      std::string block(32, 'a');
      block[at] = c;
      blocks.push_back(block);
    }
    std::string alternate(32, 'a');
    for (size_t at = 0; at < 32; at += 2) alternate[at] = c;
    blocks.push_back(alternate);
    blocks.push_back(std::string(32, c));
    for (const std::string& block : blocks) {
      const std::string body = std::string(30, 'x') + "\xC3\xA9" + block + std::string(40, 'z');
      Http h = request_only();
      h.responseBody.assign(body.begin(), body.end());
      ASSERT_EQ(record_over_junk(h), library_record(h)) << "byte " << b;
    }
  }
}

TEST(AccessLogJson, ReusedBufferAndRoomGrowingInsideABody) {
  // The handler keeps one buffer, whose bytes past the record are stale,
  // and a fresh buffer grows inside a body once its escapes have used up
  // the room made for it: dense blocks (twice their size) ahead of sparse
  // ones, with the record's start moved byte by byte, put that growth on
  // every block of the sparse run.
  RecordBuffer reused;
  for (size_t dense = 0; dense <= 24; ++dense) {
    for (size_t shift = 0; shift < 8; ++shift) {
      std::string body(32 * dense, '"');
      for (size_t b = 0; b < 40; ++b) {
        std::string block(32, b % 3 == 0 ? 'x' : 'y');
        block[(b * 7) % 32] = b % 2 == 0 ? '\n' : '"';
        if (b % 5 == 0) block.replace(20, 2, "\xC3\xA9");
        body += block;
      }
      Http h = request_only();
      h.uri = "/" + std::string(shift, 'u');
      h.responseBody.assign(body.begin(), body.end());
      h.requestBody.assign(body.rbegin() + 32 * dense, body.rend());
      const std::string expected = library_record(h);
      BodyTextCounts request;
      BodyTextCounts response;
      bool textsValid = true;
      RecordBuffer fresh;
      ASSERT_TRUE(append_access_log_json(fresh, h, 0.0, request, response, textsValid).Empty());
      ASSERT_EQ(std::string(fresh.view()), expected) << dense << " dense blocks, shift " << shift;
      reused.clear();
      if (reused.capacity() != 0) std::memset(reused.data(), '#', reused.capacity());
      ASSERT_TRUE(append_access_log_json(reused, h, 0.0, request, response, textsValid).Empty());
      ASSERT_EQ(std::string(reused.view()), expected) << dense << " dense blocks, shift " << shift;
    }
  }
}

TEST(AccessLogJson, HeaderListsThatEndAtTheEndOfTheRoom) {
  // A fresh buffer's room is made for the record as its texts stand; a URI
  // with escapes (six bytes each) and a body of replaced bytes (three) take
  // more and grow it on the way, so across these lengths the header lists
  // end at every place near the end of the room, the empty list ("[]")
  // included. A write past the room shows under the sanitizers.
  for (size_t uri = 0; uri < 48; ++uri) {
    for (size_t n = 0; n < 160; ++n) {
      for (size_t fields = 0; fields < 2; ++fields) {
        Http h = request_only();
        h.uri = std::string(uri, 'u') + std::string(1, '\0');
        h.requestBody.assign(n, 0x00);
        h.requestHeaders = {};
        h.responseHeaders = {};
        if (fields == 1) h.requestHeaders.emplace_back("a", "b");
        BodyTextCounts request;
        BodyTextCounts response;
        bool textsValid = false;
        RecordBuffer fresh;
        ASSERT_TRUE(append_access_log_json(fresh, h, 0.0, request, response, textsValid).Empty());
        ASSERT_EQ(std::string(fresh.view()), library_record(h))
            << uri << "-byte URI, " << n << "-byte body, " << fields << " fields";
      }
    }
  }
}

TEST(AccessLogJson, TextsOutsideTheBodiesTestedAsTheyAreCopied) {
  // Each text outside the bodies is copied and tested in one pass, in
  // pieces of 16, 8, 4 or single bytes by its length: one byte to escape,
  // one character or one fault at every place of texts of 0 to 40 bytes,
  // in every such field. The writer must stop exactly where
  // record_texts_valid fails, and otherwise write the library's record.
  const struct {
    const char* bytes;
    bool valid;
  } pieces[] = {
      {"\"", true}, {"\\", true}, {"\x01", true}, {"\x1F", true}, {"\x7F", true},
      {"\xC3\xA9", true}, {"\xF0\x9F\x98\x80", true}, {"\xFF", false}, {"\xC3", false},
      {"\xE2\x82", false}, {"\xED\xA0\x80", false},
  };
  void (*const places[])(Http&, const std::string&) = {
      [](Http& h, const std::string& t) { h.fromIp = t; },
      [](Http& h, const std::string& t) { h.toHost = t; },
      [](Http& h, const std::string& t) { h.uri = t; },
      [](Http& h, const std::string& t) { h.requestHeaders = {{t, "v"}}; },
      [](Http& h, const std::string& t) { h.requestHeaders = {{"Host", "h"}, {"X", t}}; },
      [](Http& h, const std::string& t) {
        h.responseHeaders = {{"A\"b", "c"}, {t, "d"}, {"E", t}};
      },
  };
  for (size_t place = 0; place < std::size(places); ++place) {
    for (size_t size = 0; size <= 40; ++size) {
      for (size_t at = 0; at <= size; ++at) {
        for (const auto& piece : pieces) {
          if (at == size && size != 0) break;  // the plain text is tried at 0
          std::string text(size, 'a');
          if (size != 0) text.replace(at, std::strlen(piece.bytes), piece.bytes);
          text.resize(std::max(size, at + std::strlen(piece.bytes)));
          Http h = request_only();
          h.responseBody = bytes("ok");
          places[place](h, text);
          SCOPED_TRACE("place " + std::to_string(place) + ", " + std::to_string(text.size()) +
                       " bytes, piece at " + std::to_string(at));
          RecordBuffer out;
          BodyTextCounts request;
          BodyTextCounts response;
          bool textsValid = !piece.valid;
          ASSERT_TRUE(append_access_log_json(out, h, 0.0, request, response, textsValid).Empty());
          ASSERT_EQ(textsValid, record_texts_valid(h));
          if (size != 0) {
            ASSERT_EQ(textsValid, piece.valid);
          }
          if (textsValid) {
            ASSERT_EQ(std::string(out.view()), library_record(h));
          }
          if (size == 0) break;
        }
      }
    }
  }
}

TEST(AccessLogJson, StatusIsCappedAt999) {
  struct Case {
    int32_t status;
    const char* expected;
  } cases[] = {
      {0, "\"httpStatusCode\":0,"},       {200, "\"httpStatusCode\":200,"},
      {999, "\"httpStatusCode\":999,"},   {1000, "\"httpStatusCode\":999,"},
      {12345, "\"httpStatusCode\":999,"}, {900001, "\"httpStatusCode\":999,"},
      {-5, "\"httpStatusCode\":-5,"},
  };
  for (const auto& c : cases) {
    Http h = request_only();
    h.httpStatusCode = c.status;
    EXPECT_NE(json_or_error(h).find(c.expected), std::string::npos) << c.status;
  }
}

TEST(MethodNames, CappedLookup) {
  struct Case {
    uint16_t method;
    const char* expected;
  } cases[] = {
      {0, "GET"},     {1, "HEAD"},    {2, "POST"},     {3, "PUT"},      {4, "DELETE"},
      {5, "TRACE"},   {6, "OPTIONS"}, {7, "CONNECT"},  {8, "PATCH"},    {9, "TRACK"},
      {10, "UNKNOWN"}, {11, "UNKNOWN"}, {65535, "UNKNOWN"},
  };
  for (const auto& c : cases) EXPECT_STREQ(method_name(c.method), c.expected) << c.method;
  EXPECT_STREQ(methodNames[10], "UNKNOWN");
}

TEST(HeadersToJson, ArrivalOrderDuplicatesAndCaseKept) {
  EXPECT_EQ(headers_to_json({}).dump(), "[]");
  EXPECT_EQ(headers_to_json({{"Accept", "a"}, {"accept", "b"}, {"Accept", "a"}, {"X-Empty", ""}})
                .dump(),
            "[{\"Accept\":\"a\"},{\"accept\":\"b\"},{\"Accept\":\"a\"},{\"X-Empty\":\"\"}]");
}

TEST(FormatTime, UtcWithMilliseconds) {
  struct Case {
    int64_t ns;
    const char* expected;
    const char* why;
  } cases[] = {
      {0, "1970-01-01 00:00:00.000", "the epoch: a record without a response"},
      {45000000, "1970-01-01 00:00:00.045", "leading zeros"},
      {999999999, "1970-01-01 00:00:00.999", "milliseconds truncated, not rounded"},
      {1700000000123456789, "2023-11-14 22:13:20.123", "a recent time"},
      {1714564803045000000, "2024-05-01 12:00:03.045", "no time zone applied"},
      {951782400000000000, "2000-02-29 00:00:00.000", "leap day"},
      {-1, "1969-12-31 23:59:59.999", "just before the epoch"},
      {-86400000000001, "1969-12-30 23:59:59.999", "a day and a nanosecond before it"},
      {4107542400000000000, "2100-03-01 00:00:00.000", "2100 is no leap year"},
      {2147483648000000000, "2038-01-19 03:14:08.000", "past 32-bit seconds"},
      {INT64_MAX, "2262-04-11 23:47:16.854", "the latest time a record can hold"},
      {INT64_MIN, "1677-09-21 00:12:43.145", "the earliest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(format_time(c.ns), c.expected);
    // The record writer renders its times without format_time: the same text.
    Http h = request_only();
    h.reqTime = c.ns;
    h.respTime = c.ns;
    const std::string record = json_or_error(h);
    EXPECT_NE(record.find(std::string("\"reqTime\":\"") + c.expected + "\""), std::string::npos)
        << record;
    EXPECT_NE(record.find(std::string("\"respTime\":\"") + c.expected + "\""), std::string::npos)
        << record;
  }
}

}  // namespace
}  // namespace quarlin
