// Header-field parsing, lookup and editing of the text-message base, on
// layers inside a packet and on standalone layers; and the TCP next-layer
// factory that installs such layers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/eth_layer.h"
#include "net/ip_layer.h"
#include "net/ipv4_layer.h"
#include "net/packet.h"
#include "net/payload_layer.h"
#include "net/tcp_layer.h"
#include "net/text_based_protocol.h"
#include "net/udp_layer.h"
#include "tests/net/net_frames.h"

namespace quarlin::net {
namespace {
using namespace quarlin::net::testing;

// A minimal line protocol: first line, then "name: value" fields.
class LineMessage : public TextBasedProtocolMessage {
 public:
  // Wraps bytes owned elsewhere, such as a frame's TCP payload. init() runs in the body, after the
  // base constructor, because it reads m_Data and m_DataLen to find the field section.
  LineMessage(uint8_t* data, size_t len, Layer* prev, Packet* packet)
      : TextBasedProtocolMessage(data, len, prev, packet, HTTPRequest) {
    init();
  }
  // m_Data and m_DataLen are set before init() so the scan for the first line feed sees the copied
  // bytes. Otherwise the message would have no data to parse.
  explicit LineMessage(const std::string& bytes) : TextBasedProtocolMessage(HTTPRequest) {
    m_DataLen = bytes.size();
    m_Data = new uint8_t[bytes.size() + 1];
    std::memcpy(m_Data, bytes.data(), bytes.size());
    init();
  }
  // The defaulted copy operations defer to the base class. HeaderFieldCopies expects a copy to
  // hold its own bytes and fields and no packet.
  LineMessage(const LineMessage& other) = default;
  LineMessage& operator=(const LineMessage& other) = default;

  std::string toString() const override { return "Line message"; }
  OsiModelLayer getOsiModelLayer() const override { return OsiModelApplicationLayer; }
  // Reads the current m_Data rather than the input string, so after an edit it shows the rewritten
  // message. run_edits compares against it.
  std::string bytes() const { return std::string(reinterpret_cast<const char*>(m_Data), m_DataLen); }
  size_t fieldsOffset() const { return m_FieldsOffset; }

 protected:
  char getHeaderFieldNameValueSeparator() const override { return ':'; }
  bool spacesAllowedBetweenHeaderFieldNameAndValue() const override { return true; }

 private:
  void init() {
    const void* lf = std::memchr(m_Data, '\n', m_DataLen);
    // The field section starts one past the first line feed. For "X\r\nA: 1" the LF is at 2, so
    // fields start at 3. With no LF it starts at m_DataLen, so "GET /" gets no fields.
    m_FieldsOffset = lf != nullptr ? static_cast<size_t>(static_cast<uint8_t*>(const_cast<void*>(lf)) - m_Data) + 1 : m_DataLen;
    parseFields();
  }
};

// Renders each field as [name|value] and the end-of-header field as <END>, stepping with the
// message's getNextField.
std::string fields(const TextBasedProtocolMessage& m) {
  std::string s;
  for (HeaderField* f = m.getFirstField(); f != nullptr; f = m.getNextField(f)) {
    s += f->isEndOfHeader() ? std::string("<END>") : "[" + f->getFieldName() + "|" + f->getFieldValue() + "]";
  }
  return s;
}

// Lists each field's offset from the start of the message, stepping through the fields' own links;
// for "X\r\nHost: h\r\n\r\n" this gives 3,12. The end-of-header field has an offset too.
std::string offsets(const TextBasedProtocolMessage& m) {
  std::string s;
  for (HeaderField* f = m.getFirstField(); f != nullptr; f = f->getNextField()) {
    if (!s.empty()) s += ",";
    s += std::to_string(f->getOffsetInMessage());
  }
  return s;
}

TEST(HeaderFieldParsing, LinesBecomeFieldsInArrivalOrder) {
  struct Case {
    std::string bytes;
    std::string expected;
    size_t headerLen;
    const char* why;
  };
  // headerLen runs through the end-of-header line, or to the end of the data when there is none.
  // In the first case 16 + 15 + 14 + 2 = 47, so the body is not counted.
  const std::vector<Case> cases = {
      {"GET / HTTP/1.1\r\nHost: example\r\nAccept:  */*\r\n\r\nbody", "[Host|example][Accept|*/*]<END>", 47,
       "CR LF lines, spaces after the colon skipped, header ends at the empty line"},
      {"X\nA: 1\nB:2\n\n", "[A|1][B|2]<END>", 12, "bare LF lines"},
      {"X\r\nA: 1\r\nB: par", "[A|1][B|par]", 15, "an incomplete last line runs to the end"},
      {"X\r\nnoColon\r\n\r\n", "[noColon|]<END>", 14, "a line without separator is all name"},
      {"X\r\nE:\r\n\r\n", "[E|]<END>", 9, "empty value"},
      {"X\r\nHost: a:8080\r\n\r\n", "[Host|a:8080]<END>", 19, "the name ends at the first colon"},
      {"X\r\n: v\r\n\r\n", "[|v]<END>", 10, "empty name"},
      {"X\r\nA: v  \r\n\r\n", "[A|v  ]<END>", 13, "trailing blanks stay in the value"},
      {"X\r\nA: 1\r\n\rjunk", "[A|1]<END>", 10, "a line starting with CR ends the header"},
      {"X\r\n\r\nA: 1\r\n", "<END>", 5, "nothing after the end of the header is a field"},
      {"GET /", "", 5, "a first line without line feed leaves no fields"},
  };
  for (const Case& c : cases) {
    LineMessage m(c.bytes);
    EXPECT_EQ(fields(m), c.expected) << c.why;
    EXPECT_EQ(m.getHeaderLen(), c.headerLen) << c.why;
  }
}

// A line message whose separator rules are chosen by the test.
class RuledMessage : public TextBasedProtocolMessage {
 public:
  // Sets m_FieldsOffset directly instead of searching for a line feed, so the field section can
  // follow a first line of any length, including none.
  RuledMessage(const std::string& bytes, size_t fieldsOffset, char sep, bool spaces)
      : TextBasedProtocolMessage(HTTPRequest), m_Sep(sep), m_Spaces(spaces) {
    m_DataLen = bytes.size();
    m_Data = new uint8_t[bytes.size() + 1];
    std::memcpy(m_Data, bytes.data(), bytes.size());
    m_FieldsOffset = fieldsOffset;
    parseFields();
  }
  std::string toString() const override { return "Ruled message"; }
  OsiModelLayer getOsiModelLayer() const override { return OsiModelApplicationLayer; }

 protected:
  char getHeaderFieldNameValueSeparator() const override { return m_Sep; }
  bool spacesAllowedBetweenHeaderFieldNameAndValue() const override { return m_Spaces; }

 private:
  // m_Sep and m_Spaces feed the two overrides, so one class covers every rule in the table,
  // including separators that are also line-end bytes.
  char m_Sep;
  bool m_Spaces;
};

// The fields as the line split worked before its single scan: the line feed
// first, then the separator before the line's content end.
std::string reference_fields(const std::string& d, size_t off, char sep, bool spaces) {
  std::string s;
  const size_t len = d.size();
  // Models the split one line at a time. A line that starts with CR or LF ends the header.
  // Otherwise the line's extent is found first, and the separator is searched only inside its
  // content.
  while (off < len) {
    if (d[off] == '\r' || d[off] == '\n') {
      // A CR LF pair gives a 2-byte end-of-header field. A lone CR or LF gives 1: with "\rjunk"
      // only the CR is taken, and parsing stops there.
      const size_t size = (d[off] == '\r' && off + 1 < len && d[off + 1] == '\n') ? 2 : 1;
      s += "<END@" + std::to_string(off) + "+" + std::to_string(size) + ">";
      break;
    }
    const size_t lf = d.find('\n', off);
    const size_t lineStop = lf != std::string::npos ? lf : len;
    // A line's size includes its line feed. A last line without one runs to the end of the data,
    // so a truncated "B: par" still becomes a field.
    const size_t size = lf != std::string::npos ? lineStop - off + 1 : len - off;
    size_t contentEnd = lineStop;
    // Only one CR right before the line feed is left out of the content. With '\r' as the
    // separator, a CR inside a line can still split name from value.
    if (contentEnd > off && d[contentEnd - 1] == '\r') --contentEnd;
    const size_t at = d.substr(off, contentEnd - off).find(sep);
    std::string name, value;
    // With no separator the value offset sits at the content end and the value is empty, which is
    // what parsed_fields prints for a name-only line.
    size_t valueOffset = contentEnd;
    if (at == std::string::npos) {
      name = d.substr(off, contentEnd - off);
    } else {
      name = d.substr(off, at);
      // The value starts one past the separator. Only spaces are skipped, only when the rule
      // allows it, and never past the content end, so "A:   " gives an empty value.
      size_t v = off + at + 1;
      while (spaces && v < contentEnd && d[v] == ' ') ++v;
      valueOffset = v;
      value = d.substr(v, contentEnd - v);
    }
    s += "[" + name + "|" + value + "@" + std::to_string(off) + "," + std::to_string(valueOffset) + "+" +
         std::to_string(size) + "]";
    off += size;
  }
  return s;
}

// Prints the same notation from the parsed fields' offsets, value offsets and sizes, so any
// differing line boundary or value start makes the strings differ.
std::string parsed_fields(const TextBasedProtocolMessage& m) {
  std::string s;
  for (HeaderField* f = m.getFirstField(); f != nullptr; f = f->getNextField()) {
    if (f->isEndOfHeader()) {
      s += "<END@" + std::to_string(f->getOffsetInMessage()) + "+" + std::to_string(f->getFieldSize()) + ">";
      continue;
    }
    // A name-only line has its value offset at its content end; the view is
    // empty either way.
    s += "[" + f->getFieldName() + "|" + f->getFieldValue() + "@" + std::to_string(f->getOffsetInMessage()) + "," +
         std::to_string(f->getValueOffsetInMessage()) + "+" + std::to_string(f->getFieldSize()) + "]";
  }
  return s;
}

// Each block is tried after first lines of 0 to 17 bytes and cut at every length from the field
// start to its end. Every line boundary and separator then lands at each position of a 16-byte
// step, and partial last lines of each length are parsed.
TEST(HeaderFieldParsing, SingleScanSplitsLinesAsTheTwoSearchesDid) {
  // Lines around the 16-byte steps of the scan, with separators and line
  // feeds at the ends of a step, CRs inside lines, and odd separators.
  const std::string longName(37, 'n');
  const std::vector<std::string> blocks = {
      "Host: example.com\r\nAccept: */*\r\nContent-Length: 1234\r\n\r\nbody: not a field\r\n",
      "A:b\nCC:dd\n0123456789abcde:v\n0123456789abcdef:\n" + longName + ":   spaced   \r\n\n",
      "no separator on this line at all, long enough\r\nx\r\n:\r\n::\r\n \r\n\r\n",
      "Key: value\rwith CR inside\r\nK2:\r\r\nK3: v\r\r\n\r\n",
      "Trailing: line without its line feed, running to the end of the data",
      "0123456789abcde\n0123456789abcdef\n0123456789abcdef0\n" + longName + "\r\n\r",
      "\r\nfirst line is the end of the header",
      "\n",
  };
  // '\n' as separator can never fall inside a line's content, so every line is a bare name. '\r'
  // may match only CRs inside a line. ':' with and without spaces checks where the value starts.
  const std::vector<std::pair<char, bool>> rules = {{':', true}, {':', false}, {'\r', true}, {'\n', true}, {'=', true}};
  for (const std::string& block : blocks) {
    for (size_t prefix = 0; prefix < 18; ++prefix) {
      // A first line of `prefix` bytes moves every line against the steps.
      const std::string whole = std::string(prefix, 'F') + block;
      for (size_t len = prefix; len <= whole.size(); ++len) {
        const std::string bytes = whole.substr(0, len);
        for (const auto& [sep, spaces] : rules) {
          RuledMessage m(bytes, prefix, sep, spaces);
          ASSERT_EQ(parsed_fields(m), reference_fields(bytes, prefix, sep, spaces))
              << "block " << block.substr(0, 12) << " prefix " << prefix << " length " << len << " separator "
              << static_cast<int>(sep) << (spaces ? " spaces" : "");
        }
      }
    }
  }
}

TEST(HeaderFieldParsing, LookupIgnoresCaseAndCountsDuplicates) {
  LineMessage m("X\r\nSet-Cookie: a\r\nHost: h\r\nset-cookie: b\r\n\r\n");
  ASSERT_NE(m.getFieldByName("HOST"), nullptr);
  EXPECT_EQ(m.getFieldByName("HOST")->getFieldValue(), "h");
  // The index counts case-blind matches in message order, so both spellings of the cookie field
  // are reached. A third index gives nullptr.
  EXPECT_EQ(m.getFieldByName("Set-Cookie", 0)->getFieldValue(), "a");
  EXPECT_EQ(m.getFieldByName("SET-COOKIE", 1)->getFieldValue(), "b");
  EXPECT_EQ(m.getFieldByName("Set-Cookie", 2), nullptr);
  EXPECT_EQ(m.getFieldByName("Missing"), nullptr);
  EXPECT_EQ(m.getFieldByName(""), nullptr) << "the end-of-header field has no findable name";
  // Four fields: the three named lines plus the end-of-header field.
  EXPECT_EQ(m.getFieldCount(), 4);
  EXPECT_TRUE(m.isHeaderComplete());
  EXPECT_EQ(m.getFieldByName("Host")->getFieldName(), "Host") << "names keep their case";
  LineMessage odd("X\r\nA[@: 1\r\nz\xC4: 2\r\n\r\n");
  // '[' and '{', like '@' and '`', differ only in the bit that separates upper- and lower-case
  // letters. A fold that did not check for A-Z first would match them.
  EXPECT_EQ(odd.getFieldByName("a{`"), nullptr) << "only A-Z fold: [ and { differ, as @ and `";
  ASSERT_NE(odd.getFieldByName("a[@"), nullptr);
  EXPECT_EQ(odd.getFieldByName("Z\xE4"), nullptr) << "bytes above ASCII do not fold";
  ASSERT_NE(odd.getFieldByName("Z\xC4"), nullptr);
}

TEST(HeaderFieldParsing, MessageOverAPlaceholderPacketMayOutliveIt) {
  std::string bytes = "X\r\nA: 1\r\n\r\n";
  std::unique_ptr<LineMessage> m;
  {
    Packet placeholder(1, LINKTYPE_ETHERNET);
    // The message reads the caller's string in place, and its placeholder packet goes out of scope
    // before the fields are read.
    m = std::make_unique<LineMessage>(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size(), nullptr, &placeholder);
  }
  EXPECT_EQ(fields(*m), "[A|1]<END>") << "its fields do not live in the placeholder's arena";
  Packet other(1, LINKTYPE_ETHERNET);
  LineMessage onPlaceholder(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size(), nullptr, &other);
  // The placeholder does not hold this message as a layer, so addField gives nullptr and the
  // borrowed string is not written.
  EXPECT_EQ(onPlaceholder.addField("B", "2"), nullptr) << "not part of the placeholder's chain: no edit";
  EXPECT_EQ(bytes, "X\r\nA: 1\r\n\r\n");
  m.reset();
}

// The same edits, checked against the bytes and the field offsets, on a
// standalone message and on one inside a packet.
struct Editor {
  virtual ~Editor() = default;
  // msg() gives the message to edit and bytes() its current bytes. run_edits can then check both
  // kinds of message the same way.
  virtual LineMessage* msg() = 0;
  virtual std::string bytes() = 0;
};

struct StandaloneEditor : Editor {
  LineMessage m{std::string("X\r\nHost: h\r\n\r\n")};
  LineMessage* msg() override { return &m; }
  std::string bytes() override { return m.bytes(); }
};

// The factory receives the TCP payload and builds a LineMessage over it, with the TCP layer as its
// previous layer and the given packet as its packet.
Layer* make_line_message(uint8_t* payload, size_t len, TcpLayer* tcp, Packet* packet) {
  return newLayer<LineMessage>(packet, payload, len, tcp, packet);
}

struct InPacketEditor : Editor {
  RawPacket r;
  std::unique_ptr<Packet> p;
  InPacketEditor() {
    Bytes payload = text("X\r\nHost: h\r\n\r\n");
    V4 v;
    // The IPv4 payload is the 20-byte TCP header plus the message.
    v.payloadLen = static_cast<uint16_t>(20 + payload.size());
    // A raw packet that does not own its bytes, as a capture device lends them.
    frame = cat({eth(0x0800), ipv4(v), tcp(1234, 80), payload});
    // The raw packet borrows frame's bytes, so a growing edit has to move the frame to a buffer of
    // its own.
    r.initWithRawData(frame.data(), static_cast<int>(frame.size()), timespec{1, 0});
    // The factory is a global setting read while the packet parses. It is cleared right away so
    // packets built later get plain payload layers.
    set_tcp_next_layer_factory(&make_line_message);
    p = std::make_unique<Packet>(&r);
    set_tcp_next_layer_factory(nullptr);
  }
  LineMessage* msg() override { return p->getLayerOfType<LineMessage>(); }
  std::string bytes() override {
    // Skips 14 Ethernet, 20 IPv4 and 20 TCP header bytes of r's current data, which is the moved
    // buffer once an edit has grown the frame.
    return std::string(reinterpret_cast<const char*>(r.getRawData()) + 54, static_cast<size_t>(r.getRawDataLen()) - 54);
  }
  Bytes frame;
};

void run_edits(Editor& e, const char* where) {
  LineMessage* m = e.msg();
  ASSERT_NE(m, nullptr) << where;
  EXPECT_EQ(offsets(*m), "3,12") << where;

  HeaderField* a = m->addField("Accept", "*/*");
  ASSERT_NE(a, nullptr) << where;
  EXPECT_EQ(e.bytes(), "X\r\nHost: h\r\nAccept: */*\r\n\r\n") << where;
  EXPECT_EQ(offsets(*m), "3,12,25") << where;

  // A null position inserts before the first field. "A: 1\r\n" is 6 bytes, so Host moves from 3 to
  // 9 and every later offset moves by 6.
  HeaderField* first = m->insertField(static_cast<HeaderField*>(nullptr), "A", "1");
  ASSERT_NE(first, nullptr) << where;
  EXPECT_EQ(e.bytes(), "X\r\nA: 1\r\nHost: h\r\nAccept: */*\r\n\r\n") << where;
  EXPECT_EQ(offsets(*m), "3,9,18,31") << where;

  // Inserts after the field found by name, matched case-blind. A name that matches no field gives
  // nullptr and leaves the bytes as they were.
  HeaderField* mid = m->insertField(std::string("host"), "B", "22");
  ASSERT_NE(mid, nullptr) << where;
  EXPECT_EQ(e.bytes(), "X\r\nA: 1\r\nHost: h\r\nB: 22\r\nAccept: */*\r\n\r\n") << where;
  EXPECT_EQ(offsets(*m), "3,9,18,25,38") << where;
  EXPECT_EQ(m->insertField(std::string("nope"), "C", "3"), nullptr) << where;

  // 14 value bytes replace 1, so every later field moves by 13: B from 18 to 31, Accept from 25 to
  // 38, the end from 38 to 51.
  ASSERT_TRUE(m->getFieldByName("Host")->setFieldValue("longer.example")) << where;
  EXPECT_EQ(e.bytes(), "X\r\nA: 1\r\nHost: longer.example\r\nB: 22\r\nAccept: */*\r\n\r\n") << where;
  EXPECT_EQ(offsets(*m), "3,9,31,38,51") << where;
  // Shrinking back to one byte moves the later fields back by 13, restoring the earlier offsets.
  ASSERT_TRUE(m->getFieldByName("host")->setFieldValue("s")) << where;
  EXPECT_EQ(e.bytes(), "X\r\nA: 1\r\nHost: s\r\nB: 22\r\nAccept: */*\r\n\r\n") << where;
  EXPECT_EQ(offsets(*m), "3,9,18,25,38") << where;

  // Removal by name is case-blind too, and later fields move back by the 8 bytes of "B: 22\r\n".
  EXPECT_TRUE(m->removeField("b")) << where;
  EXPECT_EQ(e.bytes(), "X\r\nA: 1\r\nHost: s\r\nAccept: */*\r\n\r\n") << where;
  EXPECT_EQ(offsets(*m), "3,9,18,31") << where;
  EXPECT_TRUE(m->removeField(m->getFirstField())) << where;
  EXPECT_EQ(e.bytes(), "X\r\nHost: s\r\nAccept: */*\r\n\r\n") << where;
  EXPECT_EQ(fields(*m), "[Host|s][Accept|*/*]<END>") << where;
  EXPECT_FALSE(m->removeField("gone")) << where;
  // The message has no body, so its header length equals all of its bytes after the edits.
  EXPECT_EQ(m->getHeaderLen(), e.bytes().size()) << where;
}

TEST(HeaderFieldEditing, StandaloneMessage) {
  StandaloneEditor e;
  run_edits(e, "standalone");
}

TEST(HeaderFieldEditing, MessageInsideAPacketMovesTheFrame) {
  InPacketEditor e;
  run_edits(e, "in packet");
  // The frame moved to an owned buffer; every layer points into it and the
  // IP and TCP layers grew with the message.
  EXPECT_TRUE(e.r.isOwningData());
  // 54 header bytes plus the 27-byte final message, 3 + 9 + 13 + 2.
  EXPECT_EQ(e.r.getRawDataLen(), 54 + 27);
  auto* ip = e.p->getLayerOfType<IPv4Layer>();
  EXPECT_EQ(ip->getData(), e.r.getRawData() + 14);
  // The IPv4 layer spans its own header, the TCP header and the message, so both lengths grew
  // along with the message.
  EXPECT_EQ(ip->getDataLen(), 20u + 20u + 27u);
  EXPECT_EQ(e.p->getLayerOfType<TcpLayer>()->getDataLen(), 20u + 27u);
  // The borrowed frame still holds the original payload at the message's start.
  EXPECT_EQ(e.frame[54 + 3], 'H') << "the lender's bytes are untouched";
}

TEST(HeaderFieldEditing, LineBreaksCannotBeInjected) {
  LineMessage m(std::string("X\r\nHost: h\r\n\r\n"));
  // A CR or LF in a name or value refuses the whole edit: addField gives nullptr, setFieldValue
  // gives false, and the bytes stay unchanged.
  EXPECT_EQ(m.addField("Evil", "a\r\nInjected: 1"), nullptr);
  EXPECT_EQ(m.addField("Bad\nName", "v"), nullptr);
  EXPECT_FALSE(m.getFieldByName("Host")->setFieldValue("x\ny"));
  EXPECT_EQ(m.bytes(), "X\r\nHost: h\r\n\r\n");
}

TEST(HeaderFieldEditing, NoFieldIsAddedAfterALineWithoutLineFeed) {
  // The last line has no line feed. Adding a field or an end of header after it is refused, as it
  // is on a message with no field section.
  LineMessage partial(std::string("X\r\nA: par"));
  EXPECT_EQ(partial.addField("B", "2"), nullptr);
  EXPECT_EQ(partial.addEndOfHeader(), nullptr);
  EXPECT_EQ(partial.bytes(), "X\r\nA: par");
  LineMessage firstLineOnly(std::string("GET /"));
  EXPECT_EQ(firstLineOnly.addField("B", "2"), nullptr);
  EXPECT_EQ(firstLineOnly.bytes(), "GET /");
}

TEST(HeaderFieldEditing, EndOfHeaderIsAddedOnce) {
  LineMessage m(std::string("X\r\nA: 1\r\n"));
  EXPECT_FALSE(m.isHeaderComplete());
  HeaderField* end = m.addEndOfHeader();
  ASSERT_NE(end, nullptr);
  EXPECT_TRUE(end->isEndOfHeader());
  // A second call returns the existing end-of-header field and adds no bytes.
  EXPECT_EQ(m.addEndOfHeader(), end);
  EXPECT_EQ(m.bytes(), "X\r\nA: 1\r\n\r\n");
  // A field added to a complete header goes before its end-of-header line.
  HeaderField* b = m.addField(HeaderField("B", "2"));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(m.bytes(), "X\r\nA: 1\r\nB: 2\r\n\r\n") << "added before the end of the header";
}

TEST(HeaderFieldCopies, CopiesOwnTheirBytesAndFields) {
  LineMessage original(std::string("X\r\nHost: h\r\n\r\nbody"));
  LineMessage copy(original);
  // The copy keeps only the header; the 4-byte body is not part of it.
  EXPECT_EQ(copy.bytes(), "X\r\nHost: h\r\n\r\n") << "a copy holds the header only";
  EXPECT_EQ(fields(copy), "[Host|h]<END>");
  // Editing the copy rewrites the copy's own bytes; the original keeps its value.
  copy.getFieldByName("Host")->setFieldValue("other");
  EXPECT_EQ(original.getFieldByName("Host")->getFieldValue(), "h");
  LineMessage assigned(std::string("Y\r\n\r\n"));
  assigned = copy;
  EXPECT_EQ(fields(assigned), "[Host|other]<END>");
  // Assignment copies the fields but not the packet.
  EXPECT_EQ(assigned.getPacket(), nullptr);

  HeaderField standalone("Name", "Value");
  EXPECT_EQ(standalone.getFieldName(), "Name");
  EXPECT_EQ(standalone.getFieldValue(), "Value");
  // "Name: Value\r\n" is 4 + 2 + 5 + 2 = 13 bytes.
  EXPECT_EQ(standalone.getFieldSize(), 13u);
  HeaderField fromMessage(*original.getFirstField());
  EXPECT_EQ(fromMessage.getFieldValue(), "h");
  // Copying the field after Host, the end-of-header field, keeps it an end of header.
  EXPECT_TRUE(HeaderField(*original.getFieldByName("Host")->getNextField()).isEndOfHeader());
}

TEST(TcpNextLayerFactory, ChoosesTheLayerAfterTcp) {
  Bytes payload = text("X\r\nA: 1\r\n\r\ntail");
  V4 v;
  v.payloadLen = static_cast<uint16_t>(20 + payload.size());
  RawPacket r = raw(cat({eth(0x0800), ipv4(v), tcp(1, 2), payload}));

  Packet plain(&r);
  // Without a factory, the bytes after TCP become a payload layer.
  EXPECT_NE(plain.getLayerOfType<PayloadLayer>(), nullptr) << "no factory: a payload layer";

  set_tcp_next_layer_factory(&make_line_message);
  Packet parsed(&r);
  set_tcp_next_layer_factory(nullptr);
  auto* m = parsed.getLayerOfType<LineMessage>();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->getPrevLayer(), parsed.getLayerOfType<TcpLayer>());
  EXPECT_EQ(m->getPacket(), &parsed);
  auto* tail = parsed.getLayerOfType<PayloadLayer>();
  ASSERT_NE(tail, nullptr) << "the bytes after the header become a payload layer";
  // "tail" is the 4 bytes after the 11-byte header, handed to a payload layer after the message.
  EXPECT_EQ(tail->getPayloadLen(), 4u);
  // LineMessage passes HTTPRequest to its base, which makes the packet count as HTTP.
  EXPECT_TRUE(parsed.isPacketOfType(HTTP));

  // A factory that returns nullptr falls back to the payload layer.
  set_tcp_next_layer_factory([](uint8_t*, size_t, TcpLayer*, Packet*) -> Layer* { return nullptr; });
  Packet declined(&r);
  set_tcp_next_layer_factory(nullptr);
  EXPECT_NE(declined.getLayerOfType<PayloadLayer>(), nullptr) << "a declining factory gives a payload layer";
  EXPECT_EQ(declined.getLayerOfType<LineMessage>(), nullptr);

  RawPacket bare = raw(cat({eth(0x0800), ipv4(V4{6, 0x0A000001, 0x0A000002, 20}), tcp(1, 2)}));
  set_tcp_next_layer_factory(&make_line_message);
  Packet empty(&bare);
  set_tcp_next_layer_factory(nullptr);
  // With no bytes after the TCP header, TCP gets no next layer even though the factory is set.
  EXPECT_EQ(empty.getLayerOfType<TcpLayer>()->getNextLayer(), nullptr) << "no payload, no factory call";
}

// A payload layer that counts its destructor runs: a subclass of a class
// whose layers the packet drops without a destructor call.
int countedDestructions = 0;
class CountedPayload : public PayloadLayer {
 public:
  CountedPayload(uint8_t* data, size_t len, Layer* prev, Packet* packet) : PayloadLayer(data, len, prev, packet) {}
  ~CountedPayload() override { ++countedDestructions; }
};

TEST(TcpNextLayerFactory, LayersOfOtherClassesAreStillDestroyed) {
  Bytes payload = text("counted");
  V4 v;
  v.payloadLen = static_cast<uint16_t>(20 + payload.size());
  RawPacket r = raw(cat({eth(0x0800), ipv4(v), tcp(1, 2), payload}));
  // The counter is global, so it is reset before this test counts.
  countedDestructions = 0;
  set_tcp_next_layer_factory([](uint8_t* data, size_t len, TcpLayer* tcp, Packet* packet) -> Layer* {
    return newLayer<CountedPayload>(packet, data, len, tcp, packet);
  });
  {
    Packet parsed(&r);
    // Cleared before the re-parse, so the re-parse builds a plain PayloadLayer, and leaving the
    // scope adds no count.
    set_tcp_next_layer_factory(nullptr);
    ASSERT_NE(parsed.getLayerOfType<CountedPayload>(), nullptr);
    // Re-parsing the same raw packet rebuilds the layers, destroying the CountedPayload from the
    // first parse.
    parsed.setRawPacket(&r, false);
    EXPECT_EQ(countedDestructions, 1) << "a re-parse destroys the layers of the last one";
  }
  EXPECT_EQ(countedDestructions, 1) << "the re-parse made plain payload layers";
  set_tcp_next_layer_factory([](uint8_t* data, size_t len, TcpLayer* tcp, Packet* packet) -> Layer* {
    return newLayer<CountedPayload>(packet, data, len, tcp, packet);
  });
  { Packet parsed(&r); }
  set_tcp_next_layer_factory(nullptr);
  EXPECT_EQ(countedDestructions, 2) << "the packet's end destroys it";
}

// A message class of the same kind as LineMessage, which names its kind for
// the typed lookups.
class OtherRequest : public TextBasedProtocolMessage {
 public:
  // Same protocol family as LineMessage, so a lookup by protocol alone could not tell the two
  // classes apart.
  static constexpr ProtocolTypeFamily kLayerProtocols = HTTPRequest;
};

TEST(TypedLayerLookup, FindsLayersByClassNotByKindAlone) {
  Bytes payload = text("X\r\nA: 1\r\n\r\ntail");
  V4 v;
  v.payloadLen = static_cast<uint16_t>(20 + payload.size());
  RawPacket r = raw(cat({eth(0x0800), ipv4(v), tcp(1, 2), payload}));
  set_tcp_next_layer_factory(&make_line_message);
  Packet p(&r);
  set_tcp_next_layer_factory(nullptr);
  auto* line = p.getLayerOfType<LineMessage>();
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->getProtocol(), HTTPRequest);
  EXPECT_EQ(p.getLayerOfType<OtherRequest>(), nullptr) << "same kind, another class";
  EXPECT_EQ(p.getLayerOfType<TextBasedProtocolMessage>(), line) << "a base class";
  EXPECT_EQ(p.getLayerOfType<EthLayer>(), p.getFirstLayer());
  auto* v4 = p.getLayerOfType<IPv4Layer>();
  ASSERT_NE(v4, nullptr);
  EXPECT_EQ(p.getLayerOfType<IPLayer>(), static_cast<IPLayer*>(v4)) << "the IP interface of the IPv4 layer";
  EXPECT_EQ(p.getLayerOfType<UdpLayer>(), nullptr);
  // true searches from the last layer, which here is the payload layer holding "tail".
  EXPECT_EQ(p.getLayerOfType<PayloadLayer>(true), p.getLastLayer()) << "from the end";
  EXPECT_EQ(p.getNextLayerOfType<TcpLayer>(p.getFirstLayer()), p.getLayerOfType<TcpLayer>());
  // Searching backwards from the last layer passes the message and TCP before reaching the IPv4
  // layer through its IPLayer base.
  EXPECT_EQ(p.getPrevLayerOfType<IPLayer>(p.getLastLayer()), static_cast<IPLayer*>(v4));
}

}  // namespace
}  // namespace quarlin::net
