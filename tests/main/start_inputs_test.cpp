#include "main/start_inputs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarlin {
namespace {

using Strings = std::vector<std::string>;

TEST(SecurityProtocolTest, Texts) {
  using Type = Kafka::SecurityProtocolType;
  struct Case {
    std::string text;
    bool ok;
    Type type;
  };
  const Case cases[] = {
      {"plaintext", true, Type::Plaintext},
      {"sasl_plaintext", true, Type::SaslPlaintext},
      {"ssl", true, Type::Ssl},
      {"sasl_ssl", true, Type::SaslSsl},
      {"SSL", false, Type::Plaintext},
      {"Sasl_Ssl", false, Type::Plaintext},
      {"", false, Type::Plaintext},
      {" ssl", false, Type::Plaintext},
  };
  for (const Case& c : cases) {
    auto result = parse_security_protocol(c.text);
    if (c.ok) {
      ASSERT_EQ(result.index(), 1u) << c.text;
      EXPECT_EQ(std::get<1>(result), c.type) << c.text;
    } else {
      ASSERT_EQ(result.index(), 0u) << c.text;
      EXPECT_EQ(std::string(std::get<Error>(result).what()), "unknown security protocol: '" + c.text + "'");
    }
  }
}

TEST(NetworksTest, Lists) {
  struct Case {
    Strings texts;
    std::string error;
    Strings parsed;  // the networks in the output list afterwards
    const char* why;
  };
  const Case cases[] = {
      {{}, "", {}, "empty list"},
      {{"10.0.0.0/8", "192.168.1.0/255.255.255.0"}, "", {"10.0.0.0/8", "192.168.1.0/24"}, "prefix and netmask forms"},
      {{"10.1.2.3/8"}, "", {"10.0.0.0/8"}, "host bits cleared"},
      {{"10.0.0.1"}, "bad network address '10.0.0.1'", {}, "a bare address is no network"},
      {{"10.0.0.0/33"}, "bad network address '10.0.0.0/33'", {}, "prefix too long"},
      {{"1.2.3.0/255.0.255.0"}, "bad network address '1.2.3.0/255.0.255.0'", {}, "netmask not contiguous"},
      {{"10.0.0.0/8", "fd00::/8", "172.16.0.0/12"}, "unsupported IP type 'fd00::/8'", {"10.0.0.0/8"},
       "IPv6 stops the walk; what came before stays"},
      {{"1.1.1.0/24", "junk", "2.2.2.0/24"}, "bad network address 'junk'", {"1.1.1.0/24"}, "first failure ends the walk"},
  };
  for (const Case& c : cases) {
    std::vector<net::IPNetwork> out;
    Error e = parse_networks(out, c.texts);
    EXPECT_EQ(std::string(e.what()), c.error) << c.why;
    Strings parsed;
    for (const auto& n : out) parsed.push_back(n.toString());
    EXPECT_EQ(parsed, c.parsed) << c.why;
  }
}

TEST(NetworksTest, AppendsWithoutClearing) {
  std::vector<net::IPNetwork> out;
  ASSERT_TRUE(parse_networks(out, {"10.0.0.0/8"}).Empty());
  ASSERT_TRUE(parse_networks(out, {"192.168.0.0/16"}).Empty());
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].toString(), "10.0.0.0/8");
  EXPECT_EQ(out[1].toString(), "192.168.0.0/16");
}

}  // namespace
}  // namespace quarlin
