/*
 * Converts attribute values between viewing and owning forms and keeps an owned key/value list
 * with linear lookup. The variant index of an owned value matches AttributeValue::Type, and both
 * the conversion and the comparison rely on that match.
 */
#include "otel/attributes.h"

namespace quarlin {
namespace otel {

OwnedAttributeValue to_owned(const AttributeValue& v) {
  switch (v.type()) {
    case AttributeValue::Type::Bool:
      return OwnedAttributeValue(std::in_place_index<0>, v.AsBool());
    case AttributeValue::Type::Int:
      return OwnedAttributeValue(std::in_place_index<1>, v.AsInt());
    case AttributeValue::Type::Double:
      return OwnedAttributeValue(std::in_place_index<2>, v.AsDouble());
    case AttributeValue::Type::String:
      break;
  }
  // String values end here, as does any type value outside the four cases. The viewed text is
  // copied so the result outlives the caller's buffer.
  return OwnedAttributeValue(std::in_place_index<3>, std::string(v.AsString()));
}

bool operator==(const AttributeValue& a, const OwnedAttributeValue& b) {
  // Values of different types never compare equal, so an Int 1 does not equal a Double 1.0.
  if (static_cast<size_t>(a.type()) != b.index()) return false;
  switch (a.type()) {
    case AttributeValue::Type::Bool:
      return a.AsBool() == std::get<0>(b);
    case AttributeValue::Type::Int:
      return a.AsInt() == std::get<1>(b);
    case AttributeValue::Type::Double:
      return a.AsDouble() == std::get<2>(b);
    case AttributeValue::Type::String:
      break;
  }
  return a.AsString() == std::get<3>(b);
}

void OwnedAttributes::Set(std::string_view key, const AttributeValue& value) {
  Set(key, to_owned(value));
}

void OwnedAttributes::Set(std::string_view key, OwnedAttributeValue value) {
  // A linear scan, so a repeated key overwrites its value and keeps its original position in the
  // list.
  for (auto& e : entryList) {
    if (e.first == key) {
      e.second = std::move(value);
      return;
    }
  }
  entryList.emplace_back(std::string(key), std::move(value));
}

const OwnedAttributeValue* OwnedAttributes::Find(std::string_view key) const {
  for (const auto& e : entryList)
    if (e.first == key) return &e.second;
  return nullptr;
}

}  // namespace otel
}  // namespace quarlin
