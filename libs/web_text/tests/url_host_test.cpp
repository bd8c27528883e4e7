// Host parsing and address parsing as a browser engine does them: the
// examples of the URL Standard, the many spellings of one IPv4 address, IPv6
// forms, and inputs of any bytes.

#include <optional>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "web_text/url_host.hpp"
#include "web_text/web_url.hpp"

namespace {

namespace url_host = web_text::url_host;
namespace web_url = web_text::web_url;

using std::string_literals::operator""s;

std::optional<std::string> href(std::string_view input) {
  const auto url = web_url::parse(input);
  if (!url) return std::nullopt;
  return url->href();
}

enum class Kind { domain, ipv4, ipv6, failure };

Kind kind_of(const std::optional<url_host::Host>& host) {
  if (!host) return Kind::failure;
  if (std::holds_alternative<url_host::Ipv4>(*host)) return Kind::ipv4;
  if (std::holds_alternative<url_host::Ipv6>(*host)) return Kind::ipv6;
  return Kind::domain;
}

TEST(HostParser, ExamplesOfTheStandard) {
  struct Row {
    const char* input;
    Kind kind;
    const char* written;
  };
  const Row rows[] = {
      {"EXAMPLE.COM", Kind::domain, "example.com"},
      {"example%2Ecom", Kind::domain, "example.com"},
      {"fa\xC3\x9F.ExAmPlE", Kind::domain, "xn--fa-hia.example"},  // non-transitional: ß stays ß
      {"0", Kind::ipv4, "0.0.0.0"},
      {"%30", Kind::ipv4, "0.0.0.0"},
      {"0x", Kind::ipv4, "0.0.0.0"},
      {"0xffffffff", Kind::ipv4, "255.255.255.255"},
      {"[0:0::1]", Kind::ipv6, "[::1]"},
      {"[0:0::1%5D", Kind::failure, nullptr},
      {"[0:0::%31]", Kind::failure, nullptr},
      {"09", Kind::failure, nullptr},
      {"example.255", Kind::failure, nullptr},
      {"example^example", Kind::failure, nullptr},
      // More of the IPv4 parser: five parts, a number too large for what is
      // left, a part over 255 before the last.
      {"1.2.3.4.5", Kind::failure, nullptr},
      {"0x100000000", Kind::failure, nullptr},
      {"4294967296", Kind::failure, nullptr},
      {"1.2.65536", Kind::failure, nullptr},
      {"256.0.0.1", Kind::failure, nullptr},
      {"1.2.3.256", Kind::failure, nullptr},
      {"1..2", Kind::failure, nullptr},
      {"1.0x", Kind::ipv4, "1.0.0.0"},
      {"1.2.3.4.", Kind::ipv4, "1.2.3.4"},
      {"99999999999999999999999", Kind::failure, nullptr},
      // The last label decides: not a number, so a domain, whatever comes before.
      {"1.2.3.4..", Kind::domain, "1.2.3.4.."},
      {"1.2.3.example", Kind::domain, "1.2.3.example"},
      {"0x7g", Kind::domain, "0x7g"},
      {"test.0x", Kind::failure, nullptr},
      // Domain code points: forbidden ones, a percent sign left after decoding,
      // empty results.
      {"a%25b", Kind::failure, nullptr},
      {"%", Kind::failure, nullptr},
      {"a b", Kind::failure, nullptr},
      {"a<b", Kind::failure, nullptr},
      {"a%00b", Kind::failure, nullptr},
      {"a\x7F", Kind::failure, nullptr},
      {"\xC2\xAD", Kind::failure, nullptr},  // a soft hyphen maps to nothing
      {"a..b", Kind::domain, "a..b"},        // DNS lengths are not checked
      {"-a-.com", Kind::domain, "-a-.com"},  // nor hyphen placement
      {"a_b*c", Kind::domain, "a_b*c"},      // nor the STD3 rules
      {"xn--ls8h.la", Kind::domain, "xn--ls8h.la"},
      {"\xF0\x9F\x92\xA9.la", Kind::domain, "xn--ls8h.la"},
      {"%EF%BF%BD", Kind::failure, nullptr},  // U+FFFD
      {"\xFF", Kind::failure, nullptr},       // ill-formed UTF-8 reads as U+FFFD
      {"xn--", Kind::failure, nullptr},
      {"a\xE2\x80\x8D"
       "b.com",
       Kind::failure,
       nullptr},  // a joiner with nothing to join
      // Right-to-left labels must satisfy the bidi rule; Node's parser skips
      // it, browser engines and the Standard do not.
      {"a\xD7\x90", Kind::failure, nullptr},
      {"\xD9\xA3\xD9\xA4.com", Kind::failure, nullptr},
      {"\xD7\x90\xD7\x91.com", Kind::domain, "xn--4dbc.com"},
      // An ACE label that decodes to ASCII alone is refused by UTS #46 (Node's
      // parser lets it through).
      {"xn--a-", Kind::failure, nullptr},
  };
  for (const Row& row : rows) {
    const auto host = url_host::parse_host(row.input, false);
    EXPECT_EQ(kind_of(host), row.kind) << row.input;
    if (host && row.written) {
      EXPECT_EQ(url_host::serialize(*host), row.written) << row.input;
    }
  }
}

TEST(HostParser, OpaqueHostsOfOtherSchemes) {
  EXPECT_EQ(url_host::serialize(*url_host::parse_host("\xC3\xB1", true)), "%C3%B1");
  EXPECT_EQ(url_host::serialize(*url_host::parse_host("%", true)), "%");
  EXPECT_EQ(url_host::serialize(*url_host::parse_host("127.1", true)), "127.1");  // numbers stay text
  EXPECT_TRUE(std::holds_alternative<url_host::EmptyHost>(*url_host::parse_host("", true)));
  EXPECT_FALSE(url_host::parse_host("a b", true));
  EXPECT_FALSE(url_host::parse_host("a@b", true));
  EXPECT_EQ(url_host::serialize(*url_host::parse_host("[::1]", true)), "[::1]");
}

TEST(HostParser, EveryNumericSpellingOfLoopbackIsIpv4) {
  const char* spellings[] = {
      "127.0.0.1",
      "127.1",
      "127.0.1",
      "0x7f.1",
      "0X7F.0.0.1",
      "0x7f000001",
      "2130706433",
      "017700000001",
      "0177.0.0.01",
      "0177.1",
      "127.0.0.1.",
      "000000000000000000000177.0.0.1",
      "0x000000007f.1",
      "%31%32%37.0.0.1",
      "127%2E0%2e0%2E1",
      "\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.\xEF\xBC\x90.\xEF\xBC\x90.\xEF\xBC\x91",  // full-width digits
      "127\xE3\x80\x82"
      "0\xE3\x80\x82"
      "0\xE3\x80\x82"
      "1",  // ideographic full stops
      "127\xEF\xBC\x8E"
      "0.0.1",                              // full-width full stop
      "%EF%BC%91%EF%BC%92%EF%BC%97.0.0.1",  // full-width digits, percent-encoded
  };
  for (const char* spelling : spellings) {
    const auto host = url_host::parse_host(spelling, false);
    ASSERT_EQ(kind_of(host), Kind::ipv4) << spelling;
    EXPECT_EQ(std::get<url_host::Ipv4>(*host).address, 0x7f000001u) << spelling;
  }
}

TEST(HostParser, Ipv6FormsAndTheirWrittenForm) {
  struct Row {
    const char* input;
    const char* written;  // nullptr: refused
  };
  const Row rows[] = {
      {"::", "::"},
      {"::1", "::1"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"1:0::", "1::"},
      {"::ffff:127.0.0.1", "::ffff:7f00:1"},
      {"::FFFF:7F00:1", "::ffff:7f00:1"},
      {"::127.0.0.1", "::7f00:1"},
      {"64:ff9b::10.0.0.1", "64:ff9b::a00:1"},
      {"2001:db8::1:0:0:1", "2001:db8::1:0:0:1"},  // the first of two equal runs
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},           // the longest run
      {"1:2:3:4:5:6:7:0", "1:2:3:4:5:6:7:0"},      // a single zero stays
      {"0001:02:003:4::", "1:2:3:4::"},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
      {"00001::", nullptr},  // five digits
      {":1", nullptr},
      {"1:", nullptr},
      {"1:::2", nullptr},
      {"1::2::3", nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"1:2:3:4:5:6:7", nullptr},
      {"::1.2.3", nullptr},
      {"::1.2.3.4.5", nullptr},
      {"::1.2.3.04", nullptr},  // no leading zeros in the IPv4 form
      {"::1.2.3.256", nullptr},
      {"1:2:3:4:5:6:7:1.2.3.4", nullptr},
      {"::1%25eth0", nullptr},
      {"::%31", nullptr},
      {"\xEF\xBC\x9A\xEF\xBC\x9A\xEF\xBC\x91", nullptr},  // full-width forms are not mapped here
      {"", nullptr},
  };
  for (const Row& row : rows) {
    const auto host = url_host::parse_host("["s + row.input + "]", false);
    if (row.written == nullptr) {
      EXPECT_FALSE(host) << row.input;
    } else {
      ASSERT_EQ(kind_of(host), Kind::ipv6) << row.input;
      EXPECT_EQ(url_host::serialize(*host), "["s + row.written + "]") << row.input;
    }
  }
  EXPECT_FALSE(url_host::parse_host("[::1", false));
  EXPECT_FALSE(url_host::parse_host("[", false));
  EXPECT_FALSE(url_host::parse_host("::1", false));  // unbracketed: ":" is forbidden in a domain
}

TEST(AddressParser, ExamplesOfTheStandard) {
  struct Row {
    const char* input;
    const char* written;  // nullptr: refused
  };
  const Row rows[] = {
      {"https:example.org", "https://example.org/"},
      {"https://////example.com///", "https://example.com///"},
      {"https://example.com/././foo", "https://example.com/foo"},
      {"hello:world", "hello:world"},
      {"file:///C|/demo", "file:///C:/demo"},
      {"file://loc%61lhost/", "file:///"},
      {"https://user:password@example.org/", "https://user:password@example.org/"},
      {"https://example.org/foo bar", "https://example.org/foo%20bar"},
      {"https://EXAMPLE.com/../x", "https://example.com/x"},
      {"https://ex ample.org/", nullptr},
      {"example", nullptr},
      {"https://example.com:demo", nullptr},
      {"http://[www.example.com]/", nullptr},
      {"https://example.org//", "https://example.org//"},
      {"https://example.com/[]?[]#[]", "https://example.com/[]?[]#[]"},
      {"https://example/%?%#%", "https://example/%?%#%"},
      {"https://example/%25?%25#%25", "https://example/%25?%25#%25"},
      // Trimming, tabs and line breaks, backslashes, default ports.
      {" \x01http://example.com/\x1F ", "http://example.com/"},
      {"ht\ttp://exa\nmple.co\rm/p\ta\nth", "http://example.com/path"},
      {"http:\\\\example.com\\a\\..\\b", "http://example.com/b"},
      {"HTTP://A:80/", "http://a/"},
      {"https://a:0443/", "https://a/"},
      {"http://a:443/", "http://a:443/"},
      {"http://a:/", "http://a/"},
      {"http://a:65536/", nullptr},
      {"http://a:8a/", nullptr},
      {"http://a:99999999999999999999/", nullptr},
      {"http:", nullptr},
      {"http://", nullptr},
      {"http://@/", nullptr},
      {"http://u@/", nullptr},
      // User info: ":" splits once, "@" before the last one is encoded.
      {"http://a@b@c/", "http://a%40b@c/"},
      {"http://:@c/", "http://c/"},
      {"http://u:@c/", "http://u@c/"},
      {"http://u:p:q@c/", "http://u:p%3Aq@c/"},
      // Components are encoded by their own sets.
      {"http://a/\xC3\xBC?q=1 2'#f g`", "http://a/%C3%BC?q=1%202%27#f%20g%60"},
      {"foo://a/?'", "foo://a/?'"},
      {"http://a/^`{}|", "http://a/^%60%7B%7D|"},
      {"http://a/b/%2e%2E/c/.%2e", "http://a/"},
      // Other schemes.
      {"localhost:3000", "localhost:3000"},
      {"mailto:A@B", "mailto:A@B"},
      {"foo://[/", nullptr},
      {"foo://a b/", nullptr},
      {"non-spec:/.//p", "non-spec:/.//p"},
      {"non-spec:/..//p", "non-spec:/.//p"},
      // Node's parser writes this as "foo://h"; the Standard keeps the "/".
      {"foo://h/..", "foo://h/"},
      {"file://C:/x", "file:///C:/x"},
      {"file://host/x", "file://host/x"},
  };
  for (const Row& row : rows) {
    const auto got = href(row.input);
    if (row.written == nullptr) {
      EXPECT_FALSE(got) << row.input << " gave " << got.value_or("");
    } else {
      EXPECT_EQ(got, std::optional<std::string>(row.written)) << row.input;
    }
  }
}

TEST(AddressParser, ComponentsOfAParsedAddress) {
  const auto url = web_url::parse("HTTPS://u:@[::1]:8443/a/b?q#f");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "u");
  EXPECT_EQ(url->password, "");
  EXPECT_TRUE(url->password_given);
  const url_host::Host loopback = url_host::Ipv6{{0, 0, 0, 0, 0, 0, 0, 1}};
  EXPECT_EQ(url->host, loopback);
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(std::get<std::vector<std::string>>(url->path), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(url->query, "q");
  EXPECT_EQ(url->fragment, "f");

  const auto opaque = web_url::parse("mailto:someone@example.com");
  ASSERT_TRUE(opaque);
  EXPECT_FALSE(opaque->host);
  EXPECT_EQ(std::get<std::string>(opaque->path), "someone@example.com");
}

// Random bytes and mangled addresses: nothing crashes, and whatever parses
// writes plain ASCII that parses back to itself.
TEST(AddressParser, AnyBytesAreSafeAndWrittenFormsAreStable) {
  const std::string seeds[] = {
      "http://127.0.0.1/",
      "https://[::ffff:10.0.0.1]:8080/a?b#c",
      "http://u:p@x.example/%2e%2e/",
      "file:///C|/x/../y",
      "foo://h/a/../../b",
      "http://\xEF\xBC\x91.2.3.4/",
      "http://xn--ls8h.la",
      "a:b",
      "ws://[1::]/?'",
  };
  const std::string alphabet = "/\\:@[]?#%.0123456789abcfxX \t\n\x7F\x80\xC3\xBC\xE3\x80\x82";
  std::mt19937 random(12345);
  int parsed = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text = seeds[random() % std::size(seeds)];
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = random() % (text.size() + 1);
      switch (random() % 3) {
        case 0: text.insert(at, 1, alphabet[random() % alphabet.size()]); break;
        case 1:
          if (at < text.size()) text.erase(at, 1);
          break;
        default: text.insert(at, 1, static_cast<char>(random() % 256)); break;
      }
    }
    const auto url = web_url::parse(text);
    if (!url) continue;
    ++parsed;
    const std::string written = url->href();
    for (const char c : written) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << written;
    const auto again = web_url::parse(written);
    ASSERT_TRUE(again) << written;
    EXPECT_EQ(again->href(), written) << "from " << text;
  }
  EXPECT_GT(parsed, 1000);
}

}  // namespace
