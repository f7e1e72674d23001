/*
 * Enforces HTTP's rule of one field per name on top of the text-based message's field editing:
 * each add or insert first calls refuseDuplicate, which logs and returns null when getFieldByName
 * finds the name, and otherwise forwards to the base. The other helpers let request and response
 * layers set where fields start, give a new message its own byte copy, and resize the header while
 * keeping field offsets in step.
 */
#include "http/http_message.h"

#include <cstring>

#include "http/http_layer_log.h"

namespace quarlin::net {

bool HttpMessage::refuseDuplicate(const std::string& fieldName) const {
  if (getFieldByName(fieldName) == nullptr) return false;
  HTTP_LAYER_LOG_ERROR("Field '" << fieldName << "' already exists!");
  return true;
}

HeaderField* HttpMessage::addField(const std::string& fieldName, const std::string& fieldValue) {
  if (refuseDuplicate(fieldName)) return nullptr;
  return TextBasedProtocolMessage::addField(fieldName, fieldValue);
}

HeaderField* HttpMessage::addField(const HeaderField& newField) {
  if (refuseDuplicate(newField.getFieldName())) return nullptr;
  return TextBasedProtocolMessage::addField(newField);
}

HeaderField* HttpMessage::insertField(HeaderField* prevField, const std::string& fieldName,
                                      const std::string& fieldValue) {
  if (refuseDuplicate(fieldName)) return nullptr;
  return TextBasedProtocolMessage::insertField(prevField, fieldName, fieldValue);
}

HeaderField* HttpMessage::insertField(HeaderField* prevField, const HeaderField& newField) {
  if (refuseDuplicate(newField.getFieldName())) return nullptr;
  return TextBasedProtocolMessage::insertField(prevField, newField);
}

HeaderField* HttpMessage::insertField(std::string prevFieldName, const std::string& fieldName,
                                      const std::string& fieldValue) {
  HeaderField* prevField = nullptr;
  // An empty prevFieldName leaves prevField null, so the field goes first; a named field that is
  // absent refuses the insert.
  if (!prevFieldName.empty()) {
    prevField = getFieldByName(prevFieldName);
    if (prevField == nullptr) return nullptr;
  }
  // Goes through the pointer overload, so the duplicate check still runs.
  return insertField(prevField, fieldName, fieldValue);
}

void HttpMessage::startFieldsAt(int offset) {
  m_FieldsOffset = static_cast<size_t>(offset);
  parseFields();
}

void HttpMessage::takeOwnedCopy(const std::string& text) {
  auto* bytes = new uint8_t[text.size()];
  // No terminator is added; m_DataLen alone bounds the bytes.
  std::memcpy(bytes, text.data(), text.size());
  m_Data = bytes;
  m_DataLen = text.size();
}

bool HttpMessage::resizeAt(int offset, int difference) {
  // A zero difference succeeds without touching the layer.
  if (difference == 0) return true;
  bool ok = difference > 0 ? extendLayer(offset, static_cast<size_t>(difference))
                           : shortenLayer(offset, static_cast<size_t>(-difference));
  if (!ok) return false;
  // Every field from the first moves by difference; growing by 5 moves a field at offset 40 to 45.
  shiftFieldsOffset(getFirstField(), difference);
  // Keeps a first field added later right after the edited line.
  m_FieldsOffset = static_cast<size_t>(static_cast<long>(m_FieldsOffset) + difference);
  return true;
}

}  // namespace quarlin::net
