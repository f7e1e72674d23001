// Resource attributes: the environment text's parsing and the merge order.
#include <gtest/gtest.h>

#include <cstdlib>

#include "otel/resource.h"

namespace quarlin::otel::sdk {
namespace {

// Only alternative 3 of the value variant is read as text; an absent key, or a value of any other
// kind, reads as "<absent>".
std::string str(const OwnedAttributes& a, const std::string& key) {
  const auto* v = a.Find(key);
  return v && v->index() == 3 ? std::get<3>(*v) : std::string("<absent>");
}

TEST(ParseResourceAttributes, ReadsPairsAndRejectsTheWholeTextOnAnyBadPair) {
  struct Case {
    const char* text;
    bool ok;
    size_t count;
    const char* key;
    const char* value;
    const char* why;
  } cases[] = {
      {"", true, 0, "", "", "empty text: no attributes"},
      {"a=1", true, 1, "a", "1", "one pair"},
      {" a = x y , b=2", true, 2, "a", "x y", "blanks around keys and values trimmed, inner kept"},
      {"k=%2C%3D%20", true, 1, "k", ",= ", "percent-decoded value"},
      {"k=", true, 1, "k", "", "an empty value is a value"},
      {"a=1,a=2", true, 1, "a", "2", "a later duplicate wins"},
      {"a=1,b", false, 0, "", "", "a pair without '=' discards everything"},
      {"=1", false, 0, "", "", "empty key"},
      {"a=%zz", false, 0, "", "", "bad escape"},
      {"a=%2", false, 0, "", "", "truncated escape"},
      {"a=1,", false, 0, "", "", "trailing empty pair"},
  };
  for (const auto& c : cases) {
    OwnedAttributes out;
    // Seeded before parsing, so a rejected text can be shown to leave the output untouched.
    out.Set("untouched", AttributeValue("yes"));
    EXPECT_EQ(parse_resource_attributes(c.text, &out), c.ok) << c.why;
    if (!c.ok) {
      EXPECT_EQ(str(out, "untouched"), "yes") << c.why;
      continue;
    }
    // The seeded entry is not counted: for "a=1" the size must be 1, not 2, so a successful parse
    // replaces the previous contents of out.
    EXPECT_EQ(out.size(), c.count) << c.why;
    if (c.count) EXPECT_EQ(str(out, c.key), c.value) << c.why;
  }
}

TEST(Resource, CallerAttributesWinOverTheEnvironmentWhichWinsOverTheSdk) {
  // The variable is removed right after Create so that it does not reach later tests.
  setenv("OTEL_RESOURCE_ATTRIBUTES", "service.name=env,host.name=h1,telemetry.sdk.language=rust", 1);
  auto r = Resource::Create({{"service.name", "quarlin"}, {"service.version", "1.14.0-abcdef0"}});
  unsetenv("OTEL_RESOURCE_ATTRIBUTES");
  const auto& a = r.GetAttributes();
  EXPECT_EQ(str(a, "service.name"), "quarlin");
  EXPECT_EQ(str(a, "service.version"), "1.14.0-abcdef0");
  EXPECT_EQ(str(a, "host.name"), "h1");
  EXPECT_EQ(str(a, "telemetry.sdk.language"), "rust") << "the environment may override the SDK's own";
  // The SDK's own keys that the environment does not mention are still present.
  EXPECT_NE(str(a, "telemetry.sdk.name"), "<absent>");
}

TEST(Resource, ServiceNameComesFromOtelServiceNameOrDefaults) {
  setenv("OTEL_SERVICE_NAME", "svc", 1);
  setenv("OTEL_RESOURCE_ATTRIBUTES", "service.name=other", 1);
  // OTEL_SERVICE_NAME beats a service.name given in OTEL_RESOURCE_ATTRIBUTES; with neither set and
  // no caller value, the name falls back to "unknown_service".
  EXPECT_EQ(str(Resource::Create({}).GetAttributes(), "service.name"), "svc");
  unsetenv("OTEL_SERVICE_NAME");
  unsetenv("OTEL_RESOURCE_ATTRIBUTES");
  EXPECT_EQ(str(Resource::Create({}).GetAttributes(), "service.name"), "unknown_service");
}

}  // namespace
}  // namespace quarlin::otel::sdk
