// quarlin::otel::sdk::Resource: the attributes that name the producing
// process, carried by every export of a provider.
//
// Create merges, lowest precedence first: the SDK's own attributes
// ("telemetry.sdk.name", "telemetry.sdk.language" = "cpp",
// "telemetry.sdk.version"), the attributes of the environment
// (OTEL_RESOURCE_ATTRIBUTES, then OTEL_SERVICE_NAME for "service.name"), and
// the caller's attributes. A resource without "service.name" gets
// "unknown_service". Immutable after creation; any thread may read it.
#pragma once

#include <string>
#include <string_view>

#include "otel/attributes.h"

namespace quarlin {
namespace otel {
namespace sdk {

class Resource {
 public:
  // The SDK's attributes merged with the environment's and `attributes`.
  static Resource Create(KeyValueSpan attributes, std::string_view schemaUrl = "");
  static Resource GetEmpty();
  // The SDK's own attributes only.
  static Resource GetDefault();

  // A resource with this one's attributes updated by `other`'s: on a shared
  // key `other` wins. The schema URL is `other`'s unless that one is empty.
  Resource Merge(const Resource& other) const;

  const OwnedAttributes& GetAttributes() const { return attributes; }
  const std::string& GetSchemaURL() const { return schemaUrl; }

 private:
  OwnedAttributes attributes;
  std::string schemaUrl;
};

// Parses an OTEL_RESOURCE_ATTRIBUTES value: comma-separated key=value pairs,
// blanks around keys and values trimmed, values percent-decoded, every value
// a string. An empty text gives no attributes. Any malformed pair (no '=',
// empty key, bad percent escape) discards the whole text: returns false and
// leaves `out` unchanged.
bool parse_resource_attributes(std::string_view text, OwnedAttributes* out);

}  // namespace sdk
}  // namespace otel
}  // namespace quarlin
