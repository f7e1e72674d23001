// Attribute values and key/value lists of the telemetry layer.
//
// Defines:
//   AttributeValue       - a non-owning view of one value (bool, int64, double, text)
//   OwnedAttributeValue  - the same value owning its text, kept by recorded data
//   KeyValue             - one attribute as passed by callers (views only)
//   KeyValueSpan         - a non-owning view of a list of KeyValue
//   OwnedAttributes      - an owning list of attributes, in insertion order
//
// Lifetimes: AttributeValue, KeyValue and KeyValueSpan only view the caller's
// texts and arrays; they are valid for the call they are passed to. Anything
// that keeps an attribute copies it into an OwnedAttributeValue.
//
//   span->SetAttribute("manager", name);              // std::string
//   counter->Add(1, {{"temberox.quarlin.http_manager", name}});
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quarlin {
namespace otel {

class AttributeValue {
 public:
  enum class Type : uint8_t { Bool, Int, Double, String };

  AttributeValue() : valueType(Type::Int) {}
  AttributeValue(bool v) : valueType(Type::Bool) { boolValue = v; }
  AttributeValue(int v) : valueType(Type::Int) { intValue = v; }
  AttributeValue(long v) : valueType(Type::Int) { intValue = v; }
  AttributeValue(long long v) : valueType(Type::Int) { intValue = v; }
  AttributeValue(unsigned v) : valueType(Type::Int) { intValue = v; }
  // Values above INT64_MAX wrap, as in the wire format's signed integers.
  AttributeValue(unsigned long v) : valueType(Type::Int) { intValue = static_cast<int64_t>(v); }
  AttributeValue(unsigned long long v) : valueType(Type::Int) { intValue = static_cast<int64_t>(v); }
  AttributeValue(double v) : valueType(Type::Double) { doubleValue = v; }
  AttributeValue(const char* v) : valueType(Type::String), stringValue(v ? v : "") {}
  AttributeValue(std::string_view v) : valueType(Type::String), stringValue(v) {}
  AttributeValue(const std::string& v) : valueType(Type::String), stringValue(v) {}

  Type type() const { return valueType; }
  bool AsBool() const { return valueType == Type::Bool && boolValue; }
  int64_t AsInt() const { return valueType == Type::Int ? intValue : 0; }
  double AsDouble() const { return valueType == Type::Double ? doubleValue : 0.0; }
  std::string_view AsString() const { return valueType == Type::String ? stringValue : std::string_view(); }

 private:
  Type valueType;
  union {
    bool boolValue;
    int64_t intValue = 0;
    double doubleValue;
  };
  std::string_view stringValue;
};

// A value that owns its text. Alternatives in the order of AttributeValue::Type.
using OwnedAttributeValue = std::variant<bool, int64_t, double, std::string>;

OwnedAttributeValue to_owned(const AttributeValue& v);
bool operator==(const AttributeValue& a, const OwnedAttributeValue& b);

using KeyValue = std::pair<std::string_view, AttributeValue>;

class KeyValueSpan {
 public:
  KeyValueSpan() = default;
// The view of a braced list lives as long as the call it is passed to, which
// is all a KeyValueSpan promises.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winit-list-lifetime"
#endif
  KeyValueSpan(std::initializer_list<KeyValue> list) : first(list.begin()), count(list.size()) {}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  KeyValueSpan(const std::vector<KeyValue>& list) : first(list.data()), count(list.size()) {}
  KeyValueSpan(const KeyValue* data, size_t size) : first(data), count(size) {}

  const KeyValue* begin() const { return first; }
  const KeyValue* end() const { return first + count; }
  size_t size() const { return count; }
  bool empty() const { return count == 0; }

 private:
  const KeyValue* first = nullptr;
  size_t count = 0;
};

// Attributes in insertion order; setting an existing key replaces its value
// in place.
class OwnedAttributes {
 public:
  using Entry = std::pair<std::string, OwnedAttributeValue>;

  void Set(std::string_view key, const AttributeValue& value);
  void Set(std::string_view key, OwnedAttributeValue value);
  // Null when the key is absent. Valid until the next Set.
  const OwnedAttributeValue* Find(std::string_view key) const;
  const std::vector<Entry>& entries() const { return entryList; }
  size_t size() const { return entryList.size(); }
  bool empty() const { return entryList.empty(); }

 private:
  std::vector<Entry> entryList;
};

}  // namespace otel
}  // namespace quarlin
