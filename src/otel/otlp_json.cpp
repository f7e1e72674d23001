/*
 * Builds the OTLP JSON request bodies by appending straight to one string, with no document tree
 * in between. encode_spans first buckets spans by resource and then scope pointer, then writes the
 * nested resourceSpans, scopeSpans and spans arrays; encode_metrics writes one resource and the
 * scope, metric and data-point nesting in the order given. Each helper in the unnamed namespace
 * writes exactly one JSON value, and callers supply the keys, commas and brackets around it.
 */
#include "otel/otlp_json.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "core/json_text.h"
#include "core/utf8.h"

namespace quarlin {
namespace otel {
namespace otlp {
namespace {

// Appends `s` as a JSON string. Bytes that are not valid UTF-8 become
// U+FFFD, one each, so a hostile attribute value cannot break the document.
void append_string(std::string& out, std::string_view s) {
  out.push_back('"');
  // Valid bytes are not copied one by one: they pile up in the range from `run` to `i` and are
  // escaped in one call when a bad byte or the end is reached.
  size_t run = 0;  // start of the valid text not yet written
  size_t i = 0;
  while (i < s.size()) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data()) + i;
    const int len = utf8_sequence_length(*p);
    // When a sequence fails, only the byte at `i` is replaced and the scan resumes at `i + 1`, so
    // each rejected byte yields exactly one U+FFFD and the bytes after it are judged afresh as
    // possible sequence starts.
    if (len == 1 || (len != 0 && valid_utf8_sequence(p, s.size() - i, len))) {
      i += static_cast<size_t>(len);
      continue;
    }
    append_json_escaped(out, s.substr(run, i - run));
    out += "\xef\xbf\xbd";
    run = ++i;
  }
  append_json_escaped(out, s.substr(run));
  out.push_back('"');
}

void append_int(std::string& out, int64_t v) {
  // 64-bit integers go out as quoted decimal strings, as the protobuf JSON mapping asks, so values
  // above 2^53 survive readers that parse numbers as doubles; 1700000000000000000 becomes
  // "1700000000000000000".
  out.push_back('"');
  out += std::to_string(v);
  out.push_back('"');
}

void append_double(std::string& out, double v) {
  // JSON has no NaN or infinity literals; the protobuf JSON mapping spells them as these strings.
  if (std::isnan(v)) { out += "\"NaN\""; return; }
  if (std::isinf(v)) { out += v > 0 ? "\"Infinity\"" : "\"-Infinity\""; return; }
  char buf[32];
  // Seventeen significant digits let any finite double read back to the same value, e.g. 0.1
  // prints as 0.10000000000000001; forms such as 1e+300 are still valid JSON numbers.
  std::snprintf(buf, sizeof buf, "%.17g", v);
  out += buf;
}

void append_value(std::string& out, const OwnedAttributeValue& v) {
  // Alternatives 0, 1 and 2 are bool, int64 and double; every other index takes the default
  // branch, which reads alternative 3 as a string.
  switch (v.index()) {
    case 0:
      out += std::get<0>(v) ? "{\"boolValue\":true}" : "{\"boolValue\":false}";
      break;
    case 1:
      out += "{\"intValue\":";
      append_int(out, std::get<1>(v));
      out += "}";
      break;
    case 2:
      out += "{\"doubleValue\":";
      append_double(out, std::get<2>(v));
      out += "}";
      break;
    default:
      out += "{\"stringValue\":";
      append_string(out, std::get<3>(v));
      out += "}";
  }
}

// Writes the OTLP KeyValue list, [{"key":...,"value":{...}}, ...]; an empty set gives [].
void append_attributes(std::string& out, const OwnedAttributes& attributes) {
  out += "[";
  bool first = true;
  for (const auto& e : attributes.entries()) {
    if (!first) out += ",";
    first = false;
    out += "{\"key\":";
    append_string(out, e.first);
    out += ",\"value\":";
    append_value(out, e.second);
    out += "}";
  }
  out += "]";
}

void append_resource(std::string& out, const sdk::Resource* resource) {
  out += "\"resource\":{\"attributes\":";
  // A null resource still writes an empty attribute list so the object stays well-formed, and then
  // schemaUrl is left out.
  if (resource) append_attributes(out, resource->GetAttributes());
  else out += "[]";
  out += "}";
  if (resource && !resource->GetSchemaURL().empty()) {
    out += ",\"schemaUrl\":";
    append_string(out, resource->GetSchemaURL());
  }
}

void append_scope(std::string& out, const sdk::InstrumentationScope* scope) {
  out += "\"scope\":{\"name\":";
  // Name and version are always written, as empty strings for a null scope; schemaUrl appears only
  // when non-empty.
  append_string(out, scope ? scope->name : std::string());
  out += ",\"version\":";
  append_string(out, scope ? scope->version : std::string());
  out += "}";
  if (scope && !scope->schemaUrl.empty()) {
    out += ",\"schemaUrl\":";
    append_string(out, scope->schemaUrl);
  }
}

void append_span(std::string& out, const sdk::SpanData& s) {
  out += "{\"traceId\":\"";
  out += s.context.trace_id().ToHex();
  out += "\",\"spanId\":\"";
  out += s.context.span_id().ToHex();
  out += "\"";
  // Only a valid parent id is written, so root spans carry no parentSpanId key.
  if (s.parentSpanId.IsValid()) {
    out += ",\"parentSpanId\":\"";
    out += s.parentSpanId.ToHex();
    out += "\"";
  }
  out += ",\"flags\":";
  // Flags, kind and status code are plain JSON numbers; only the 64-bit times use quoted strings.
  out += std::to_string(s.context.trace_flags().flags());
  out += ",\"name\":";
  append_string(out, s.name);
  out += ",\"kind\":";
  out += std::to_string(static_cast<int>(s.kind));
  out += ",\"startTimeUnixNano\":";
  append_int(out, s.startTimeUnixNano);
  out += ",\"endTimeUnixNano\":";
  append_int(out, s.endTimeUnixNano);
  out += ",\"attributes\":";
  append_attributes(out, s.attributes);
  // Dropped counts appear only when non-zero, both here and for events below.
  if (s.droppedAttributes) out += ",\"droppedAttributesCount\":" + std::to_string(s.droppedAttributes);
  out += ",\"events\":[";
  for (size_t i = 0; i < s.events.size(); ++i) {
    if (i) out += ",";
    out += "{\"timeUnixNano\":";
    append_int(out, s.events[i].timeUnixNano);
    out += ",\"name\":";
    append_string(out, s.events[i].name);
    out += ",\"attributes\":";
    append_attributes(out, s.events[i].attributes);
    out += "}";
  }
  out += "]";
  if (s.droppedEvents) out += ",\"droppedEventsCount\":" + std::to_string(s.droppedEvents);
  out += ",\"status\":{";
  // The message is left out when empty; "code" always follows, so the comma written after the
  // message never dangles.
  if (!s.statusDescription.empty()) {
    out += "\"message\":";
    append_string(out, s.statusDescription);
    out += ",";
  }
  out += "\"code\":";
  out += std::to_string(static_cast<int>(s.statusCode));
  out += "}}";
}

}  // namespace

std::string encode_spans(const std::vector<std::unique_ptr<sdk::SpanData>>& spans) {
  // Group by resource, then by scope, keeping first-seen order.
  struct ScopeGroup {
    const sdk::InstrumentationScope* scope;
    std::vector<const sdk::SpanData*> spans;
  };
  struct ResourceGroup {
    const sdk::Resource* resource;
    std::vector<ScopeGroup> scopes;
  };
  std::vector<ResourceGroup> groups;
  // Groups match by pointer identity with a linear search, so equal but distinct resource objects
  // form separate groups; spans A(r1,s1), B(r2,s1), C(r1,s2) give r1 with [s1:[A], s2:[C]], then
  // r2 with [s1:[B]].
  for (const auto& p : spans) {
    if (!p) continue;
    const sdk::Resource* r = p->resource.get();
    const sdk::InstrumentationScope* sc = p->scope.get();
    ResourceGroup* rg = nullptr;
    for (auto& g : groups)
      if (g.resource == r) rg = &g;
    // `groups` grows only here, before the scope lookup, so `rg` stays valid for the rest of this
    // pass; `sg` likewise points into `rg->scopes` after its only growth.
    if (!rg) rg = &groups.emplace_back(ResourceGroup{r, {}});
    ScopeGroup* sg = nullptr;
    for (auto& g : rg->scopes)
      if (g.scope == sc) sg = &g;
    if (!sg) sg = &rg->scopes.emplace_back(ScopeGroup{sc, {}});
    sg->spans.push_back(p.get());
  }

  std::string out;
  // 512 bytes per span is only a guess to cut reallocations; the string still grows past it when
  // needed.
  out.reserve(512 * spans.size() + 256);
  out += "{\"resourceSpans\":[";
  for (size_t i = 0; i < groups.size(); ++i) {
    if (i) out += ",";
    out += "{";
    append_resource(out, groups[i].resource);
    out += ",\"scopeSpans\":[";
    for (size_t j = 0; j < groups[i].scopes.size(); ++j) {
      if (j) out += ",";
      out += "{";
      append_scope(out, groups[i].scopes[j].scope);
      out += ",\"spans\":[";
      const auto& list = groups[i].scopes[j].spans;
      for (size_t k = 0; k < list.size(); ++k) {
        if (k) out += ",";
        append_span(out, *list[k]);
      }
      out += "]}";
    }
    out += "]}";
  }
  out += "]}";
  return out;
}

std::string encode_metrics(const sdk::ResourceMetrics& metrics) {
  // One ResourceMetrics has one resource, so resourceMetrics always holds exactly one element,
  // even with no scopes.
  std::string out = "{\"resourceMetrics\":[{";
  append_resource(out, metrics.resource.get());
  out += ",\"scopeMetrics\":[";
  for (size_t i = 0; i < metrics.scopeMetrics.size(); ++i) {
    const auto& sm = metrics.scopeMetrics[i];
    if (i) out += ",";
    out += "{";
    append_scope(out, sm.scope.get());
    out += ",\"metrics\":[";
    for (size_t j = 0; j < sm.metrics.size(); ++j) {
      const auto& m = sm.metrics[j];
      if (j) out += ",";
      out += "{\"name\":";
      append_string(out, m.name);
      out += ",\"description\":";
      append_string(out, m.description);
      out += ",\"unit\":";
      append_string(out, m.unit);
      // Only counters become OTLP sums; every other instrument type is written as a gauge, with no
      // start time, temporality or monotonic flag.
      const bool sum = m.type == sdk::InstrumentType::kCounter;
      out += sum ? ",\"sum\":{\"dataPoints\":[" : ",\"gauge\":{\"dataPoints\":[";
      for (size_t k = 0; k < m.points.size(); ++k) {
        const auto& p = m.points[k];
        if (k) out += ",";
        out += "{\"attributes\":";
        append_attributes(out, p.attributes);
        if (sum) {
          out += ",\"startTimeUnixNano\":";
          append_int(out, p.startTimeUnixNano);
        }
        out += ",\"timeUnixNano\":";
        append_int(out, p.timeUnixNano);
        out += ",\"asInt\":";
        // Every point goes out as asInt; there is no asDouble path.
        append_int(out, p.value);
        out += "}";
      }
      out += "]";
      if (sum) {
        out += ",\"aggregationTemporality\":";
        out += std::to_string(static_cast<int>(m.temporality));
        out += m.isMonotonic ? ",\"isMonotonic\":true" : ",\"isMonotonic\":false";
      }
      out += "}}";
    }
    out += "]}";
  }
  out += "]}]}";
  return out;
}

}  // namespace otlp
}  // namespace otel
}  // namespace quarlin
