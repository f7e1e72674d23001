// TextBasedProtocolMessage and HeaderField: the base of line-oriented
// protocol layers (HTTP) whose header is a first line followed by
// "name<separator>value" fields and an empty line.
//
// Field parsing (parseFields, called by the derived layer after it has set
// m_FieldsOffset to the end of its first line):
//  - one field per line, up to and including its LF; the last line may lack
//    the LF (an incomplete header), then the field runs to the data's end;
//  - the name ends at the first separator on the line (a line without one
//    is a field whose name is the whole line minus its CR and whose value is
//    empty); spaces after the separator are skipped when the derived class
//    allows them; the value ends before the line's CR LF or LF;
//  - a line that starts with CR or LF is the end-of-header field: name and
//    value empty, isEndOfHeader() true; parsing stops after it.
// Fields are kept in arrival order; getFieldByName matches names without
// regard to letter case.
//
// Ownership: the message owns its HeaderField objects (in the packet's
// arena when the message itself was created there by packet parsing; on the
// heap otherwise, so a message over a placeholder packet may outlive it). A HeaderField* stays valid until that
// field is removed or the message is destroyed; strings returned by value
// are copies. Field offsets are kept relative to the layer's data, so they
// survive the raw data moving when the layer is extended or shortened.
//
// Editing (add/insert/remove/set value) moves bytes through extendLayer /
// shortenLayer; every view into the old bytes dies.
//
// Thread rules: one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/layer.h"

namespace quarlin::net {

class TextBasedProtocolMessage;

class HeaderField {
 public:
  // A standalone field "name<sep> value\r\n" (no space after the separator
  // when spacesAllowedBetweenNameAndValue is false), to add to a message.
  HeaderField(const std::string& name, const std::string& value, char nameValueSeparator = ':',
              bool spacesAllowedBetweenNameAndValue = true);
  // Copies the other's text into a standalone field (no message).
  HeaderField(const HeaderField& other);
  HeaderField& operator=(const HeaderField& other);
  ~HeaderField();

  // Bytes of the whole line, line end included.
  size_t getFieldSize() const { return m_FieldSize; }
  std::string getFieldName() const { return std::string(getFieldNameView()); }
  std::string getFieldValue() const { return std::string(getFieldValueView()); }
  // Zero-copy forms; the views die with the next edit of the message.
  std::string_view getFieldNameView() const;
  std::string_view getFieldValueView() const;
  // Replaces the value (moving the rest of the message); false on failure.
  bool setFieldValue(const std::string& newValue);
  // The empty line that ends the header.
  bool isEndOfHeader() const { return m_IsEndOfHeaderField; }
  // The next field of the message, or null.
  HeaderField* getNextField() const { return m_NextField; }
  // Offset of the line's first byte in the message's data.
  size_t getOffsetInMessage() const { return m_NameOffsetInMessage; }
  // Offset and size of the value inside the message's data.
  size_t getValueOffsetInMessage() const { return m_ValueOffsetInMessage; }
  size_t getValueSize() const { return m_FieldValueSize; }
  size_t getNameSize() const { return m_FieldNameSize; }

 private:
  // A field parsed from message bytes at offsetInMessage.
  HeaderField(TextBasedProtocolMessage* message, size_t offsetInMessage, char nameValueSeparator,
              bool spacesAllowedBetweenNameAndValue);
  void initNewField(const std::string& name, const std::string& value);
  const uint8_t* base() const;
  void attachToMessage(TextBasedProtocolMessage* message, size_t offsetInMessage);

  uint8_t* m_NewFieldData = nullptr;  // own text of a standalone field
  TextBasedProtocolMessage* m_TextBasedProtocolMessage = nullptr;
  size_t m_NameOffsetInMessage = 0;
  size_t m_FieldNameSize = 0;
  size_t m_ValueOffsetInMessage = 0;
  size_t m_FieldValueSize = 0;
  size_t m_FieldSize = 0;
  char m_NameValueSeparator = ':';
  bool m_SpacesAllowedBetweenNameAndValue = true;
  bool m_IsEndOfHeaderField = false;
  bool m_InArena = false;
  HeaderField* m_NextField = nullptr;

  friend class TextBasedProtocolMessage;
};

class TextBasedProtocolMessage : public Layer {
 public:
  ~TextBasedProtocolMessage() override;

  // The index-th field (from 0, arrival order) whose name equals fieldName
  // without regard to case; null when there is none.
  HeaderField* getFieldByName(std::string fieldName, int index = 0) const;
  HeaderField* getFirstField() const { return m_FieldList; }
  HeaderField* getNextField(HeaderField* prevField) const {
    return prevField != nullptr ? prevField->getNextField() : nullptr;
  }
  // Number of fields, the end-of-header field included.
  int getFieldCount() const { return m_FieldCount; }
  // True when the end-of-header field was seen.
  bool isHeaderComplete() const;

  // Adds a field after the last field and before the end-of-header field.
  virtual HeaderField* addField(const std::string& fieldName, const std::string& fieldValue);
  virtual HeaderField* addField(const HeaderField& newField);
  // Adds the end-of-header field when there is none (answers it either way).
  HeaderField* addEndOfHeader();
  // Inserts after prevField (null: before the first field).
  virtual HeaderField* insertField(HeaderField* prevField, const std::string& fieldName, const std::string& fieldValue);
  // Inserts after the first field named prevFieldName (case-insensitive);
  // an empty name inserts first; null when a non-empty name is not found.
  virtual HeaderField* insertField(std::string prevFieldName, const std::string& fieldName,
                                   const std::string& fieldValue);
  virtual HeaderField* insertField(HeaderField* prevField, const HeaderField& newField);
  // Removes the index-th field of that name / the given field (which must
  // belong to this message). False when not found.
  bool removeField(std::string fieldName, int index = 0);
  bool removeField(HeaderField* fieldToRemove);

  // The bytes after the header become one PayloadLayer.
  void parseNextLayer() override;
  // End of the last parsed field (of the empty line when one was seen);
  // m_FieldsOffset when there is no field.
  size_t getHeaderLen() const override;
  void computeCalculateFields() override {}

 protected:
  TextBasedProtocolMessage(uint8_t* data, size_t dataLen, Layer* prevLayer, Packet* packet, ProtocolType protocol)
      : Layer(data, dataLen, prevLayer, packet, protocol) {}
  // No bytes, no packet (a new message; the derived class sets the bytes).
  explicit TextBasedProtocolMessage(ProtocolType protocol) { m_Protocol = protocol; }
  // Copies the header bytes and re-creates the fields (standalone copy).
  TextBasedProtocolMessage(const TextBasedProtocolMessage& other);
  TextBasedProtocolMessage& operator=(const TextBasedProtocolMessage& other);

  // Parses the fields from m_FieldsOffset (discarding any parsed before).
  void parseFields();
  // Adds numOfBytesToShift to the offsets of fromField and every field
  // after it.
  void shiftFieldsOffset(HeaderField* fromField, int numOfBytesToShift);

  virtual char getHeaderFieldNameValueSeparator() const = 0;
  virtual bool spacesAllowedBetweenHeaderFieldNameAndValue() const = 0;

  HeaderField* m_FieldList = nullptr;
  HeaderField* m_LastField = nullptr;
  int m_FieldCount = 0;
  size_t m_FieldsOffset = 0;

 private:
  HeaderField* insertFieldAt(HeaderField* prevField, const std::string& fieldName, const std::string& fieldValue);
  HeaderField* fieldBefore(HeaderField* field) const;
  HeaderField* newField(size_t offsetInMessage);
  // newField with the separator rules and whether the message lives in its
  // packet's arena already asked.
  HeaderField* newField(size_t offsetInMessage, char sep, bool spaces, bool inArena);
  // Links `field` in after the last field and counts it.
  void appendField(HeaderField* field);
  void* fieldStorage();
  void deleteField(HeaderField* field);
  void clearFields();
  void copyFieldsFrom(const TextBasedProtocolMessage& other);

  friend class HeaderField;
};

// The views are read for every field by the HTTP parser: inline.
inline const uint8_t* HeaderField::base() const {
  return m_TextBasedProtocolMessage != nullptr ? m_TextBasedProtocolMessage->m_Data : m_NewFieldData;
}

inline std::string_view HeaderField::getFieldNameView() const {
  if (m_FieldNameSize == 0) return {};
  return {reinterpret_cast<const char*>(base() + m_NameOffsetInMessage), m_FieldNameSize};
}

inline std::string_view HeaderField::getFieldValueView() const {
  if (m_FieldValueSize == 0) return {};
  return {reinterpret_cast<const char*>(base() + m_ValueOffsetInMessage), m_FieldValueSize};
}

}  // namespace quarlin::net
