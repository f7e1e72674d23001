/*
 * Parses and edits a text header made of lines of the form name, separator, value, each ended by
 * LF or CRLF, with an empty line closing the header. A HeaderField either points into its
 * message's bytes by offsets and sizes or, when standalone, owns its own copy of one line in
 * m_NewFieldData. TextBasedProtocolMessage keeps the fields as a singly linked list built by
 * parseFields from m_FieldsOffset. Every edit first resizes the message bytes with extendLayer or
 * shortenLayer, then moves the offsets of the following fields with shiftFieldsOffset. Fields go
 * into the packet's arena when the message itself lives there, otherwise onto the heap, and
 * deleteField releases each the way it was made.
 */
#include "net/text_based_protocol.h"

#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "net/packet.h"

namespace quarlin::net {
namespace {

// ASCII only: bytes outside A to Z, including non-ASCII letters, pass through unchanged and so
// compare byte for byte.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// a equals `lowered` (already lower case) without regard to a's case.
bool equals_lowered(std::string_view a, std::string_view lowered) {
  if (a.size() != lowered.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lowered[i]) return false;
  }
  return true;
}

// A CR or an LF alone counts, since either one would end the line early.
bool has_line_break(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// Both parts empty give the bare end-of-header line. Otherwise, with name "Host", value "a", ':'
// and spaces, the text is "Host: a\r\n". The extra 4 reserved bytes cover the separator, the space
// and CRLF.
std::string field_text(const std::string& name, const std::string& value, char sep, bool spaces) {
  if (name.empty() && value.empty()) return "\r\n";
  std::string t;
  t.reserve(name.size() + value.size() + 4);
  t += name;
  t += sep;
  if (spaces) t += ' ';
  t += value;
  t += "\r\n";
  return t;
}

// Splits one line at `offset` of [data, data+len) into the field's parts.
struct LineParts {
  // nameSize counts from the line start and valueOffset is absolute in the data. fieldSize
  // includes the line ending, or runs to the end of the data when the line has no LF.
  size_t nameSize = 0, valueOffset = 0, valueSize = 0, fieldSize = 0;
  bool endOfHeader = false;
};

// The line feed ending the line that starts at `from` (len when the data
// ends first) and the first `sep` before it (len when there is none), in one
// pass. Never reads outside [data, data + len).
struct LineEnds {
  size_t lineFeed;
  size_t sep;
};

// With SSE2 the data is compared 16 bytes at a time; the separator position is recorded only once,
// so it is always the first one.
inline __attribute__((always_inline)) LineEnds find_line_ends(const uint8_t* data, size_t from, size_t len,
                                                              uint8_t sep) {
  LineEnds e{len, len};
  size_t i = from;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i sp = _mm_set1_epi8(static_cast<char>(sep));
  // One 16-byte step at `at`, its bytes before `skip` ignored; true once the
  // line feed is found.
  auto step = [&](size_t at, unsigned skip) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    // Shifting the mask right by skip drops bytes already looked at, so bit k now stands for byte
    // at + skip + k.
    const unsigned lfHits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, lf))) >> skip;
    // Once a separator is found, later blocks skip that compare, since only the first separator
    // matters.
    unsigned sepHits = e.sep == len ? static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, sp))) >> skip : 0;
    if (lfHits != 0) {
      const unsigned lfAt = static_cast<unsigned>(__builtin_ctz(lfHits));
      // Only a separator before the line feed counts.
      sepHits &= (1u << lfAt) - 1;
      if (sepHits != 0) e.sep = at + skip + static_cast<unsigned>(__builtin_ctz(sepHits));
      e.lineFeed = at + skip + lfAt;
      return true;
    }
    if (sepHits != 0) e.sep = at + skip + static_cast<unsigned>(__builtin_ctz(sepHits));
    return false;
  };
  // Only whole 16-byte blocks that end inside the data are loaded here.
  for (; i + 16 <= len; i += 16) {
    if (step(i, 0)) return e;
  }
  // The tail re-reads the last 16 bytes instead of reading past the end. With len = 20 and i = 16,
  // start is 4 and skip is 12, so only bytes 16 to 19 count. Data shorter than 16 bytes goes to
  // the byte loop below.
  if (i < len && len >= 16) {
    // The last bytes in one step: the 16 that end the data, less those
    // before i, which were looked at already.
    const size_t start = len - 16;
    step(start, static_cast<unsigned>(i - start));
    return e;
  }
#endif
  // Byte loop: the only path without SSE2, and the path for data shorter than 16 bytes.
  for (; i < len; ++i) {
    if (data[i] == '\n') {
      e.lineFeed = i;
      return e;
    }
    if (data[i] == sep && e.sep == len) e.sep = i;
  }
  return e;
}

// One scan of the line for its line feed and its first separator: the same
// parts as searching the line feed and then the separator before it.
// Inlined: it runs once per header line of every HTTP packet.
inline __attribute__((always_inline)) LineParts split_line(const uint8_t* data, size_t len, size_t offset, char sep,
                                                           bool spaces) {
  LineParts p;
  // At or past the end of the data the field is empty with fieldSize 0, which is what makes
  // parseFields stop.
  if (offset >= len) {
    p.valueOffset = offset;
    return p;
  }
  // A line starting with CR or LF closes the header. Its size is 2 for CRLF and 1 for a lone LF,
  // or for a CR not followed by LF.
  if (data[offset] == '\r' || data[offset] == '\n') {
    p.endOfHeader = true;
    p.valueOffset = offset;
    p.fieldSize = (data[offset] == '\r' && offset + 1 < len && data[offset + 1] == '\n') ? 2 : 1;
    return p;
  }
  const LineEnds ends = find_line_ends(data, offset, len, static_cast<uint8_t>(sep));
  const size_t sepPos = ends.sep;
  const size_t lineStop = ends.lineFeed;
  // For "Host: a\r\n" at offset 0, lineFeed is 8, fieldSize is 9 and contentEnd becomes 7. This
  // step also strips a CR that ends data lacking an LF.
  p.fieldSize = lineStop < len ? lineStop - offset + 1 : len - offset;
  size_t contentEnd = lineStop;
  if (contentEnd > offset && data[contentEnd - 1] == '\r') --contentEnd;
  // A separator that is the line's closing CR is not inside the content.
  if (sepPos >= contentEnd) {
    p.nameSize = contentEnd - offset;
    p.valueOffset = contentEnd;
    return p;
  }
  p.nameSize = sepPos - offset;
  // Continuing "Host: a\r\n": sepPos is 4, so nameSize is 4. v goes from 5 past the space to 6,
  // giving valueSize 1.
  size_t v = sepPos + 1;
  if (spaces) {
    while (v < contentEnd && data[v] == ' ') ++v;
  }
  p.valueOffset = v;
  p.valueSize = contentEnd - v;
  return p;
}

}  // namespace

// ---- HeaderField

HeaderField::HeaderField(const std::string& name, const std::string& value, char nameValueSeparator,
                         bool spacesAllowedBetweenNameAndValue)
    : m_NameValueSeparator(nameValueSeparator), m_SpacesAllowedBetweenNameAndValue(spacesAllowedBetweenNameAndValue) {
  initNewField(name, value);
}

// Replaces any bytes owned before. The name is at 0 and all offsets are relative to
// m_NewFieldData.
void HeaderField::initNewField(const std::string& name, const std::string& value) {
  std::string text = field_text(name, value, m_NameValueSeparator, m_SpacesAllowedBetweenNameAndValue);
  delete[] m_NewFieldData;
  m_NewFieldData = new uint8_t[text.size()];
  std::memcpy(m_NewFieldData, text.data(), text.size());
  // The built text is parsed with the same split_line as message lines, so the sizes agree with
  // fields read from a message.
  LineParts p = split_line(m_NewFieldData, text.size(), 0, m_NameValueSeparator, m_SpacesAllowedBetweenNameAndValue);
  m_NameOffsetInMessage = 0;
  m_FieldNameSize = p.nameSize;
  m_ValueOffsetInMessage = p.valueOffset;
  m_FieldValueSize = p.valueSize;
  m_FieldSize = p.fieldSize;
  m_IsEndOfHeaderField = p.endOfHeader;
}

// Inlined into the field parse loop, its one hot caller; every caller is in
// this file.
__attribute__((always_inline)) inline HeaderField::HeaderField(TextBasedProtocolMessage* message,
                                                               size_t offsetInMessage, char nameValueSeparator,
                                                               bool spacesAllowedBetweenNameAndValue)
    : m_TextBasedProtocolMessage(message),
      m_NameOffsetInMessage(offsetInMessage),
      m_NameValueSeparator(nameValueSeparator),
      m_SpacesAllowedBetweenNameAndValue(spacesAllowedBetweenNameAndValue) {
  // Parsed in place from the message bytes; no copy is made.
  LineParts p = split_line(message->m_Data, message->m_DataLen, offsetInMessage, nameValueSeparator,
                          spacesAllowedBetweenNameAndValue);
  m_FieldNameSize = p.nameSize;
  m_ValueOffsetInMessage = p.valueOffset;
  m_FieldValueSize = p.valueSize;
  m_FieldSize = p.fieldSize;
  m_IsEndOfHeaderField = p.endOfHeader;
}

// Delegates to operator=, so every copy ends up standalone.
HeaderField::HeaderField(const HeaderField& other)
    : m_NameValueSeparator(other.m_NameValueSeparator),
      m_SpacesAllowedBetweenNameAndValue(other.m_SpacesAllowedBetweenNameAndValue) {
  *this = other;
}

HeaderField& HeaderField::operator=(const HeaderField& other) {
  if (this == &other) return *this;
  // A copy is always standalone: it keeps the other's line bytes.
  uint8_t* text = new uint8_t[other.m_FieldSize > 0 ? other.m_FieldSize : 1];
  if (other.m_FieldSize > 0) std::memcpy(text, other.base() + other.m_NameOffsetInMessage, other.m_FieldSize);
  delete[] m_NewFieldData;
  m_NewFieldData = text;
  m_TextBasedProtocolMessage = nullptr;
  m_NameValueSeparator = other.m_NameValueSeparator;
  m_SpacesAllowedBetweenNameAndValue = other.m_SpacesAllowedBetweenNameAndValue;
  m_NameOffsetInMessage = 0;
  m_FieldNameSize = other.m_FieldNameSize;
  // Offsets become relative to the copied line: a name at 100 and a value at 106 give a value
  // offset of 6.
  m_ValueOffsetInMessage = other.m_ValueOffsetInMessage - other.m_NameOffsetInMessage;
  m_FieldValueSize = other.m_FieldValueSize;
  m_FieldSize = other.m_FieldSize;
  m_IsEndOfHeaderField = other.m_IsEndOfHeaderField;
  // The copy is linked into no list and belongs to no message.
  m_NextField = nullptr;
  return *this;
}

HeaderField::~HeaderField() { delete[] m_NewFieldData; }

bool HeaderField::setFieldValue(const std::string& newValue) {
  // End-of-header lines and values containing CR or LF are refused.
  if (m_IsEndOfHeaderField || has_line_break(newValue)) return false;
  TextBasedProtocolMessage* msg = m_TextBasedProtocolMessage;
  // A standalone field rebuilds its whole line text with the new value.
  if (msg == nullptr) {
    std::string name = getFieldName();
    initNewField(name, newValue);
    return true;
  }
  size_t oldSize = m_FieldValueSize;
  size_t newSize = newValue.size();
  // The message is resized at the end of the old value, so the bytes before it stay in place. For
  // old "ab" and new "abcd": 2 bytes are added at valueOffset + 2, then 4 bytes are copied, and
  // delta is +2.
  if (newSize > oldSize) {
    if (!msg->extendLayer(static_cast<int>(m_ValueOffsetInMessage + oldSize), newSize - oldSize)) return false;
  } else if (newSize < oldSize) {
    if (!msg->shortenLayer(static_cast<int>(m_ValueOffsetInMessage + newSize), oldSize - newSize)) return false;
  }
  if (newSize > 0) std::memcpy(msg->m_Data + m_ValueOffsetInMessage, newValue.data(), newSize);
  int delta = static_cast<int>(newSize) - static_cast<int>(oldSize);
  m_FieldValueSize = newSize;
  m_FieldSize = static_cast<size_t>(static_cast<long>(m_FieldSize) + delta);
  // Only the following fields shift; this field's own offsets lie before the change.
  msg->shiftFieldsOffset(m_NextField, delta);
  return true;
}

// Sets only the owner and the name offset; the value offset, the sizes and any owned bytes are
// left as they are.
void HeaderField::attachToMessage(TextBasedProtocolMessage* message, size_t offsetInMessage) {
  m_TextBasedProtocolMessage = message;
  m_NameOffsetInMessage = offsetInMessage;
}

// ---- TextBasedProtocolMessage

TextBasedProtocolMessage::~TextBasedProtocolMessage() { clearFields(); }

TextBasedProtocolMessage::TextBasedProtocolMessage(const TextBasedProtocolMessage& other)
    : Layer(other), m_FieldsOffset(other.m_FieldsOffset) {
  // Clamped so that the field copy below never starts past the copied bytes.
  if (m_FieldsOffset > m_DataLen) m_FieldsOffset = m_DataLen;
  copyFieldsFrom(other);
}

TextBasedProtocolMessage& TextBasedProtocolMessage::operator=(const TextBasedProtocolMessage& other) {
  if (this == &other) return *this;
  clearFields();
  Layer::operator=(other);
  m_FieldsOffset = other.m_FieldsOffset > m_DataLen ? m_DataLen : other.m_FieldsOffset;
  copyFieldsFrom(other);
  return *this;
}

// Appending costs O(1) through m_LastField; m_FieldCount is kept in step.
void TextBasedProtocolMessage::appendField(HeaderField* field) {
  if (m_LastField == nullptr)
    m_FieldList = field;
  else
    m_LastField->m_NextField = field;
  m_LastField = field;
  ++m_FieldCount;
}

void TextBasedProtocolMessage::copyFieldsFrom(const TextBasedProtocolMessage& other) {
  // Runs inside the base's copy constructor, where the derived class's
  // separator rules cannot be asked yet: the fields are copied with theirs.
  clearFields();
  for (HeaderField* src = other.m_FieldList; src != nullptr; src = src->m_NextField) {
    // Copying stops at the first field that does not fit the copied data. Fields are parsed again
    // from this message's own bytes at the same offsets.
    if (src->m_NameOffsetInMessage + src->m_FieldSize > m_DataLen) break;
    void* mem = fieldStorage();
    HeaderField* f = mem != nullptr ? new (mem) HeaderField(this, src->m_NameOffsetInMessage, src->m_NameValueSeparator,
                                                            src->m_SpacesAllowedBetweenNameAndValue)
                                    : new HeaderField(this, src->m_NameOffsetInMessage, src->m_NameValueSeparator,
                                                      src->m_SpacesAllowedBetweenNameAndValue);
    // Records how the field was allocated, so deleteField picks the matching release.
    f->m_InArena = mem != nullptr;
    appendField(f);
  }
}

void* TextBasedProtocolMessage::fieldStorage() {
  // Fields share the arena only with a message that lives there itself: a
  // message built over a placeholder packet may outlive that packet.
  if (m_Packet == nullptr || !m_Packet->isInArena(this)) return nullptr;
  // A null result sends the caller to the heap instead.
  return m_Packet->allocate(sizeof(HeaderField), alignof(HeaderField));
}

// Asks the separator rules on every call; used by the insert and end-of-header paths.
HeaderField* TextBasedProtocolMessage::newField(size_t offsetInMessage) {
  return newField(offsetInMessage, getHeaderFieldNameValueSeparator(), spacesAllowedBetweenHeaderFieldNameAndValue(),
                  m_Packet != nullptr && m_Packet->isInArena(this));
}

__attribute__((always_inline)) inline HeaderField* TextBasedProtocolMessage::newField(size_t offsetInMessage, char sep,
                                                                                    bool spaces, bool inArena) {
  void* mem = inArena ? m_Packet->allocate(sizeof(HeaderField), alignof(HeaderField)) : nullptr;
  HeaderField* f = mem != nullptr ? new (mem) HeaderField(this, offsetInMessage, sep, spaces)
                                  : new HeaderField(this, offsetInMessage, sep, spaces);
  f->m_InArena = mem != nullptr;
  return f;
}

void TextBasedProtocolMessage::deleteField(HeaderField* field) {
  // Arena memory is not freed one field at a time, so only the destructor runs.
  if (field->m_InArena)
    field->~HeaderField();
  else
    delete field;
}

void TextBasedProtocolMessage::clearFields() {
  HeaderField* f = m_FieldList;
  while (f != nullptr) {
    HeaderField* next = f->m_NextField;
    deleteField(f);
    f = next;
  }
  // The list is empty afterwards, so the fields can be parsed again without leaks.
  m_FieldList = m_LastField = nullptr;
  m_FieldCount = 0;
}

// For "A: 1\r\n\r\nbody" the loop reads a field at 0 of size 6, then the end-of-header line at 6,
// and stops; getHeaderLen then gives 8.
void TextBasedProtocolMessage::parseFields() {
  clearFields();
  // The separator rules and the storage choice hold for every field of the
  // message: asked once, not per line.
  const char sep = getHeaderFieldNameValueSeparator();
  const bool spaces = spacesAllowedBetweenHeaderFieldNameAndValue();
  const bool inArena = m_Packet != nullptr && m_Packet->isInArena(this);
  size_t off = m_FieldsOffset;
  while (off < m_DataLen) {
    HeaderField* f = newField(off, sep, spaces, inArena);
    appendField(f);
    // fieldSize is 0 only at the end of the data, so this check also guarantees the loop advances.
    if (f->m_IsEndOfHeaderField || f->m_FieldSize == 0) break;
    off += f->m_FieldSize;
  }
}

// Shifts the given field and every field after it; null shifts nothing, and negative counts are
// used for removals.
void TextBasedProtocolMessage::shiftFieldsOffset(HeaderField* fromField, int numOfBytesToShift) {
  for (HeaderField* f = fromField; f != nullptr; f = f->m_NextField) {
    f->m_NameOffsetInMessage = static_cast<size_t>(static_cast<long>(f->m_NameOffsetInMessage) + numOfBytesToShift);
    f->m_ValueOffsetInMessage = static_cast<size_t>(static_cast<long>(f->m_ValueOffsetInMessage) + numOfBytesToShift);
  }
}

// index picks the index-th match counting from 0. The name compare ignores case, and end-of-header
// lines are skipped. The size check avoids comparing names of other lengths.
HeaderField* TextBasedProtocolMessage::getFieldByName(std::string fieldName, int index) const {
  if (fieldName.empty() || index < 0) return nullptr;
  // Lowered once here, so each name compares against it with one lowering.
  for (char& c : fieldName) c = lower(c);
  for (HeaderField* f = m_FieldList; f != nullptr; f = f->m_NextField) {
    if (f->m_IsEndOfHeaderField || f->m_FieldNameSize != fieldName.size()) continue;
    if (equals_lowered(f->getFieldNameView(), fieldName)) {
      if (index == 0) return f;
      --index;
    }
  }
  return nullptr;
}

bool TextBasedProtocolMessage::isHeaderComplete() const {
  return m_LastField != nullptr && m_LastField->m_IsEndOfHeaderField;
}

// Gives null for the first field. When field is not in the list, it gives the last field.
HeaderField* TextBasedProtocolMessage::fieldBefore(HeaderField* field) const {
  HeaderField* prev = nullptr;
  for (HeaderField* f = m_FieldList; f != nullptr && f != field; f = f->m_NextField) prev = f;
  return prev;
}

HeaderField* TextBasedProtocolMessage::insertFieldAt(HeaderField* prevField, const std::string& fieldName,
                                                     const std::string& fieldValue) {
  // A line break inside a name or value would forge further header lines.
  if (has_line_break(fieldName) || has_line_break(fieldValue)) return nullptr;
  // Both parts empty would make an end-of-header line, which addEndOfHeader handles.
  if (fieldName.empty() && fieldValue.empty()) return nullptr;
  // Nothing may be inserted after the end-of-header line.
  if (prevField != nullptr && prevField->m_IsEndOfHeaderField) return nullptr;
  std::string text =
      field_text(fieldName, fieldValue, getHeaderFieldNameValueSeparator(), spacesAllowedBetweenHeaderFieldNameAndValue());
  // The new line goes right after prevField's line, or at the start of the fields when prevField
  // is null.
  size_t off = prevField != nullptr ? prevField->m_NameOffsetInMessage + prevField->m_FieldSize : m_FieldsOffset;
  if (off > m_DataLen) return nullptr;
  // After a line that lacks its line feed (an incomplete header) the new
  // field would run into that line.
  if (off > 0 && m_Data[off - 1] != '\n') return nullptr;
  if (!extendLayer(static_cast<int>(off), text.size())) return nullptr;
  std::memcpy(m_Data + off, text.data(), text.size());
  // The field is parsed from the bytes just written. It is not linked yet, so the shift below
  // moves only the fields that were already after the insertion point.
  HeaderField* f = newField(off);
  HeaderField* next = prevField != nullptr ? prevField->m_NextField : m_FieldList;
  shiftFieldsOffset(next, static_cast<int>(text.size()));
  f->m_NextField = next;
  if (prevField != nullptr)
    prevField->m_NextField = f;
  else
    m_FieldList = f;
  // Inserted at the tail, so the new field becomes the last one.
  if (next == nullptr) m_LastField = f;
  ++m_FieldCount;
  return f;
}

HeaderField* TextBasedProtocolMessage::addField(const std::string& fieldName, const std::string& fieldValue) {
  HeaderField* prev = m_LastField;
  // When the header is complete, the new field goes before its closing empty line.
  if (prev != nullptr && prev->m_IsEndOfHeaderField) prev = fieldBefore(prev);
  return insertFieldAt(prev, fieldName, fieldValue);
}

HeaderField* TextBasedProtocolMessage::addField(const HeaderField& newField) {
  // An end-of-header field is added as such; any other field is rebuilt from its name and value.
  if (newField.isEndOfHeader()) return addEndOfHeader();
  return addField(newField.getFieldName(), newField.getFieldValue());
}

HeaderField* TextBasedProtocolMessage::addEndOfHeader() {
  // A complete header is left unchanged and its existing closing line is returned.
  if (isHeaderComplete()) return m_LastField;
  size_t off = getHeaderLen();
  // As in insertFieldAt, a last line without LF would merge with the new empty line.
  if (off > 0 && off <= m_DataLen && m_Data[off - 1] != '\n') return nullptr;
  if (!extendLayer(static_cast<int>(off), 2)) return nullptr;
  std::memcpy(m_Data + off, "\r\n", 2);
  HeaderField* f = newField(off);
  appendField(f);
  return f;
}

HeaderField* TextBasedProtocolMessage::insertField(HeaderField* prevField, const std::string& fieldName,
                                                   const std::string& fieldValue) {
  return insertFieldAt(prevField, fieldName, fieldValue);
}

HeaderField* TextBasedProtocolMessage::insertField(std::string prevFieldName, const std::string& fieldName,
                                                   const std::string& fieldValue) {
  // An empty name means inserting as the first field.
  if (prevFieldName.empty()) return insertField(static_cast<HeaderField*>(nullptr), fieldName, fieldValue);
  // The first field with that name, ignoring case, is used.
  HeaderField* prev = getFieldByName(prevFieldName);
  if (prev == nullptr) return nullptr;
  return insertField(prev, fieldName, fieldValue);
}

HeaderField* TextBasedProtocolMessage::insertField(HeaderField* prevField, const HeaderField& newField) {
  return insertField(prevField, newField.getFieldName(), newField.getFieldValue());
}

bool TextBasedProtocolMessage::removeField(std::string fieldName, int index) {
  HeaderField* f = getFieldByName(fieldName, index);
  return f != nullptr && removeField(f);
}

bool TextBasedProtocolMessage::removeField(HeaderField* fieldToRemove) {
  if (fieldToRemove == nullptr) return false;
  HeaderField* prev = nullptr;
  HeaderField* f = m_FieldList;
  while (f != nullptr && f != fieldToRemove) {
    prev = f;
    f = f->m_NextField;
  }
  if (f == nullptr) return false;
  // The bytes are removed first; if that fails, the list is left untouched.
  if (!shortenLayer(static_cast<int>(f->m_NameOffsetInMessage), f->m_FieldSize)) return false;
  shiftFieldsOffset(f->m_NextField, -static_cast<int>(f->m_FieldSize));
  if (prev != nullptr)
    prev->m_NextField = f->m_NextField;
  else
    m_FieldList = f->m_NextField;
  // Removing the last field makes its predecessor the new tail, or null when none is left.
  if (m_LastField == f) m_LastField = prev;
  --m_FieldCount;
  deleteField(f);
  return true;
}

void TextBasedProtocolMessage::parseNextLayer() {
  size_t hl = getHeaderLen();
  // Bytes after the header, if there are any, become the payload layer.
  if (hl < m_DataLen) setPayloadAsNextLayer(m_Data + hl, m_DataLen - hl);
}

size_t TextBasedProtocolMessage::getHeaderLen() const {
  // The header ends where the last field's line ends, or at m_FieldsOffset when there are no
  // fields, and is clamped to the data length.
  size_t len = m_LastField != nullptr ? m_LastField->m_NameOffsetInMessage + m_LastField->m_FieldSize : m_FieldsOffset;
  return len > m_DataLen ? m_DataLen : len;
}

}  // namespace quarlin::net
