// HttpMessage: the common base of the HTTP request and response layers.
//
// Fixes HTTP's header-field syntax over the packet library's text-based
// message (separator ':', spaces allowed after it), answers OSI layer 7, and
// refuses every way of adding a field whose name (any letter case) is
// already present: the error line "Field '<name>' already exists!" and a
// null answer, with nothing changed.
//
// Thread rules: a message is used only by the thread that made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/layer.h"
#include "net/protocol_type.h"
#include "net/text_based_protocol.h"

namespace quarlin::net {

class HttpMessage : public TextBasedProtocolMessage {
 public:
  ~HttpMessage() override = default;

  OsiModelLayer getOsiModelLayer() const override { return OsiModelApplicationLayer; }

  // Each answers the new field, or null when a field of that name exists
  // (or the base refuses the edit).
  HeaderField* addField(const std::string& fieldName, const std::string& fieldValue) override;
  HeaderField* addField(const HeaderField& newField) override;
  HeaderField* insertField(HeaderField* prevField, const std::string& fieldName,
                           const std::string& fieldValue) override;
  HeaderField* insertField(HeaderField* prevField, const HeaderField& newField) override;
  // After the field named prevFieldName (case-insensitive; empty: first);
  // null when a non-empty name is not found or the name is taken.
  HeaderField* insertField(std::string prevFieldName, const std::string& fieldName,
                           const std::string& fieldValue) override;

 protected:
  HttpMessage(uint8_t* data, size_t dataLen, Layer* prevLayer, Packet* packet, ProtocolType protocol)
      : TextBasedProtocolMessage(data, dataLen, prevLayer, packet, protocol) {}
  explicit HttpMessage(ProtocolType protocol) : TextBasedProtocolMessage(protocol) {}
  // Copies the header bytes (owned, no packet) and the fields.
  HttpMessage(const HttpMessage& other) = default;
  HttpMessage& operator=(const HttpMessage& other) = default;

  char getHeaderFieldNameValueSeparator() const override { return ':'; }
  bool spacesAllowedBetweenHeaderFieldNameAndValue() const override { return true; }

  // For the first lines. Sets the start of the fields and parses them.
  void startFieldsAt(int offset);
  // Sets the start of the fields of a new message, which has none yet.
  void setFieldsOffsetOnly(int offset) { m_FieldsOffset = static_cast<size_t>(offset); }
  // Gives a new message its bytes: an owned copy of `text`. REQUIRES: the
  // layer has no packet and no bytes yet.
  void takeOwnedCopy(const std::string& text);
  // Grows (difference > 0) or shrinks the layer at `offset` and moves the
  // fields and their start along; false, with nothing changed, when the
  // layer cannot be resized there.
  bool resizeAt(int offset, int difference);

 private:
  bool refuseDuplicate(const std::string& fieldName) const;
};

}  // namespace quarlin::net
