/*
 * Parses the key=value list format of OTEL_RESOURCE_ATTRIBUTES and builds Resource values by
 * layering attribute sets. Create reads the environment on every call and merges the default,
 * environment and caller layers through Merge, each later layer overwriting shared keys.
 * parse_resource_attributes also serves the OTLP header variables, so its all-or-nothing rule
 * applies there too.
 */
#include "otel/resource.h"

#include <cstdlib>
#include <mutex>

#include "core/log.h"
#include "core/version.h"

namespace quarlin {
namespace otel {
namespace sdk {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool percent_decode(std::string_view in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out->push_back(in[i]);
      continue;
    }
    // Two characters must follow the '%': "%2C" passes and decodes to 2*16+12 = 44, while "a%2" or
    // "%zz" fails the whole value.
    if (i + 2 >= in.size()) return false;
    int hi = hex_value(in[i + 1]);
    int lo = hex_value(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

}  // namespace

bool parse_resource_attributes(std::string_view text, OwnedAttributes* out) {
  OwnedAttributes parsed;
  // Blank text is valid and clears `out`.
  if (trim(text).empty()) {
    *out = parsed;
    return true;
  }
  std::string value;
  while (true) {
    // A trailing comma leaves an empty last pair with no '=', so "a=1," fails the whole text.
    size_t comma = text.find(',');
    std::string_view pair = text.substr(0, comma);
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view key = trim(pair.substr(0, eq));
    if (key.empty()) return false;
    if (!percent_decode(trim(pair.substr(eq + 1)), &value)) return false;
    // Every value is stored as a string, even one that looks numeric.
    parsed.Set(key, OwnedAttributeValue(std::in_place_index<3>, value));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  *out = std::move(parsed);
  return true;
}

Resource Resource::GetEmpty() { return Resource(); }

Resource Resource::GetDefault() {
  Resource r;
  r.attributes.Set("telemetry.sdk.language", AttributeValue("cpp"));
  r.attributes.Set("telemetry.sdk.name", AttributeValue("quarlin-otel"));
  r.attributes.Set("telemetry.sdk.version", AttributeValue(kVersion));
  return r;
}

Resource Resource::Merge(const Resource& other) const {
  Resource merged = *this;
  for (const auto& e : other.attributes.entries()) merged.attributes.Set(e.first, e.second);
  if (!other.schemaUrl.empty()) merged.schemaUrl = other.schemaUrl;
  return merged;
}

Resource Resource::Create(KeyValueSpan attributes, std::string_view schemaUrl) {
  Resource env;
  if (const char* text = std::getenv("OTEL_RESOURCE_ATTRIBUTES")) {
    // A function-local once_flag logs the error at most once per process, although Create re-reads
    // the variable on each call.
    static std::once_flag reported;
    if (!parse_resource_attributes(text, &env.attributes)) {
      std::call_once(reported, [text] {
        log_at(Log::Level::Error, "ignoring malformed OTEL_RESOURCE_ATTRIBUTES: ", text);
      });
    }
  }
  // An empty OTEL_SERVICE_NAME is ignored; a non-empty one overrides any service.name from
  // OTEL_RESOURCE_ATTRIBUTES.
  if (const char* name = std::getenv("OTEL_SERVICE_NAME"); name && *name) {
    env.attributes.Set("service.name", AttributeValue(name));
  }
  Resource own;
  for (const auto& kv : attributes) own.attributes.Set(kv.first, kv.second);
  own.schemaUrl = std::string(schemaUrl);

  // The merge order sets precedence: environment service.name=a and caller service.name=b give b,
  // and the caller's schema URL wins when non-empty.
  Resource r = GetDefault().Merge(env).Merge(own);
  // The fallback applies only when no layer supplied service.name.
  if (!r.attributes.Find("service.name")) r.attributes.Set("service.name", AttributeValue("unknown_service"));
  return r;
}

}  // namespace sdk
}  // namespace otel
}  // namespace quarlin
