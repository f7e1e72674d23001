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

  AttributeValue() : type_(Type::Int) {}
  AttributeValue(bool v) : type_(Type::Bool) { b_ = v; }
  AttributeValue(int v) : type_(Type::Int) { i_ = v; }
  AttributeValue(long v) : type_(Type::Int) { i_ = v; }
  AttributeValue(long long v) : type_(Type::Int) { i_ = v; }
  AttributeValue(unsigned v) : type_(Type::Int) { i_ = v; }
  // Values above INT64_MAX wrap, as in the wire format's signed integers.
  AttributeValue(unsigned long v) : type_(Type::Int) { i_ = static_cast<int64_t>(v); }
  AttributeValue(unsigned long long v) : type_(Type::Int) { i_ = static_cast<int64_t>(v); }
  AttributeValue(double v) : type_(Type::Double) { d_ = v; }
  AttributeValue(const char* v) : type_(Type::String), s_(v ? v : "") {}
  AttributeValue(std::string_view v) : type_(Type::String), s_(v) {}
  AttributeValue(const std::string& v) : type_(Type::String), s_(v) {}

  Type type() const { return type_; }
  bool AsBool() const { return type_ == Type::Bool && b_; }
  int64_t AsInt() const { return type_ == Type::Int ? i_ : 0; }
  double AsDouble() const { return type_ == Type::Double ? d_ : 0.0; }
  std::string_view AsString() const { return type_ == Type::String ? s_ : std::string_view(); }

 private:
  Type type_;
  union {
    bool b_;
    int64_t i_ = 0;
    double d_;
  };
  std::string_view s_;
};

// A value that owns its text. Alternatives in the order of AttributeValue::Type.
using OwnedAttributeValue = std::variant<bool, int64_t, double, std::string>;

OwnedAttributeValue ToOwned(const AttributeValue& v);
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
  KeyValueSpan(std::initializer_list<KeyValue> list) : data_(list.begin()), size_(list.size()) {}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  KeyValueSpan(const std::vector<KeyValue>& list) : data_(list.data()), size_(list.size()) {}
  KeyValueSpan(const KeyValue* data, size_t size) : data_(data), size_(size) {}

  const KeyValue* begin() const { return data_; }
  const KeyValue* end() const { return data_ + size_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  const KeyValue* data_ = nullptr;
  size_t size_ = 0;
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
  const std::vector<Entry>& entries() const { return entries_; }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
};

}  // namespace otel
}  // namespace quarlin
