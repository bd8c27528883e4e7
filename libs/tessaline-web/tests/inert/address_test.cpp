// Row addresses and scrubbing: the chat page address a row is judged
// against, the classes of addresses, what looks like an address, the
// replacement of outside addresses in text, the decoded view of character
// references and the withholding of text that hides an address.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "tessaline_web/inert/address.hpp"

namespace {

namespace inert = tessaline_web::inert;

// Written in upper case, while the expected paths below carry the id in lower case, so the chat
// page tests also pin that change of case.
const auto MACHINE = *json::parse_uuid("0F8C3A52-1B7E-4C1D-9A2E-5D6F7A8B9C0D");

inert::RowAddress chat_page() {
  return *inert::RowAddress::make("http://127.0.0.1:8080/", "/tessalines", MACHINE, "main");
}

// Flattens the address variant to one string so that a table row can state class and detail
// together. For an outside address only the host is kept, so scheme and port do not show in the
// comparison. An alternative not tested for here falls through to "barred".
std::string class_of(const inert::Address& a) {
  if (const auto* same = std::get_if<inert::SameOrigin>(&a)) return "same " + same->url.href();
  if (std::holds_alternative<inert::DataAddress>(a)) return "data";
  if (std::holds_alternative<inert::ContactAddress>(a)) return "contact";
  if (const auto* outside = std::get_if<inert::Outside>(&a)) return "outside " + outside->host;
  return "barred";
}

TEST(RowAddressMake, RefusesEveryBaseThatIsNotAPlainOrigin) {
  for (const std::string_view base : {"http://h/x",
                                      "http://h/?q",
                                      "http://h/#f",
                                      "http://u@h/",
                                      "http://u:p@h/",
                                      "http://:@h/",
                                      "ftp://h/",
                                      "ws://h/",
                                      "file:///",
                                      "mailto:x",
                                      "h",
                                      ""}) {
    EXPECT_FALSE(inert::RowAddress::make(base, "/tessalines", MACHINE, "main")) << base;
  }
  // An explicit port, a bracketed IPv6 host, an absent trailing slash and an empty mount are all
  // accepted.
  EXPECT_TRUE(inert::RowAddress::make("https://h:9/", "", MACHINE, "main"));
  EXPECT_TRUE(inert::RowAddress::make("http://[::1]:8080", "", MACHINE, "main"));
}

TEST(RowAddressMake, BuildsTheChatPageFromItsSegments) {
  const std::string expected =
      "http://127.0.0.1:8080/tessalines/0f8c3a52-1b7e-4c1d-9a2e-5d6f7a8b9c0d/sessions/main/chat";
  // Slashes around the mount carry no meaning: the four spellings must give the same page, with no
  // empty segments in its path.
  for (const std::string_view mount : {"/tessalines", "tessalines", "//tessalines//", "/tessalines/"}) {
    const auto address = inert::RowAddress::make("http://127.0.0.1:8080/", mount, MACHINE, "main");
    ASSERT_TRUE(address) << mount;
    EXPECT_EQ(address->chat().href(), expected) << mount;
  }
  // The session name stays a single segment whatever it contains: its slashes become %2F and its
  // percent sign %25, so the ".." inside it cannot act as a step up the path.
  const auto odd = inert::RowAddress::make("http://h/", "/a b/", MACHINE, "x/../%y");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->chat().href(), "http://h/a%20b/0f8c3a52-1b7e-4c1d-9a2e-5d6f7a8b9c0d/sessions/x%2F..%2F%25y/chat");
  // A name that is nothing but two dots is spelled %2E%2E and "sessions" stays in front of it.
  // Taken as a parent step, it would have removed "sessions" from the path.
  EXPECT_EQ(inert::RowAddress::make("http://h/", "", MACHINE, "..")->chat().href(),
            "http://h/0f8c3a52-1b7e-4c1d-9a2e-5d6f7a8b9c0d/sessions/%2E%2E/chat");
}

TEST(RowAddressResolve, ClassifiesByOriginAndScheme) {
  const auto page = chat_page();
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/a", "same http://127.0.0.1:8080/a"},
      {"HTTP://127.0.0.1:8080/a", "same http://127.0.0.1:8080/a"},
      {"x", "same http://127.0.0.1:8080/tessalines/0f8c3a52-1b7e-4c1d-9a2e-5d6f7a8b9c0d/sessions/main/x"},
      {"#top", "same http://127.0.0.1:8080/tessalines/0f8c3a52-1b7e-4c1d-9a2e-5d6f7a8b9c0d/sessions/main/chat#top"},
      {"http://127.0.0.1/a", "outside 127.0.0.1"},
      {"https://127.0.0.1:8080/a", "outside 127.0.0.1"},
      {"ws://127.0.0.1:8080/s", "outside 127.0.0.1"},
      {"//evil.example/x", "outside evil.example"},
      {"\\\\evil.example/x", "outside evil.example"},
      {"http:evil.example", "outside evil.example"},
      {"https:evil.example", "outside evil.example"},
      {"http://[2001:db8::1]:444/x", "outside [2001:db8::1]"},
      {"ftp://files.example/", "outside files.example"},
      {"data:image/png;base64,AAAA", "data"},
      {"mailto:a@b.example", "contact"},
      {"tel:+1555", "contact"},
      {"javascript:alert(1)", "barred"},
      {"blob:http://127.0.0.1:8080/x", "barred"},
      {"http://", "barred"},
  };
  for (const auto& c : cases) EXPECT_EQ(class_of(page.resolve_text(c.text)), c.expected) << c.text;
}

TEST(RowAddressResolve, KeepsTheDefaultPortOfTheBase) {
  // With an https base the default port is 443, so writing it out changes nothing and the resolved
  // address drops it. wss has the same default port but a different scheme, which is enough to be
  // outside.
  const auto page = *inert::RowAddress::make("https://hub.example/", "", MACHINE, "main");
  EXPECT_EQ(class_of(page.resolve_text("https://hub.example:443/a")), "same https://hub.example/a");
  EXPECT_EQ(class_of(page.resolve_text("https://hub.example:8443/a")), "outside hub.example");
  EXPECT_EQ(class_of(page.resolve_text("wss://hub.example/a")), "outside hub.example");
}

TEST(LooksAbsolute, NamesSchemesAndDoubleSlashes) {
  struct Case {
    std::string_view text;
    bool absolute;
  };
  // Two slashes of either kind count, after leading blanks and even with a newline between them.
  // Otherwise a colon must follow a non-empty run of ASCII letters, digits, "+", "-" or ".". The
  // run may start with a digit, which makes "12:30" absolute; a space or a non-ASCII letter before
  // the colon breaks it.
  const Case cases[] = {
      {"//h/x", true},
      {"  \\\\h", true},
      {"/\\h", true},
      {"\t/\n/h", true},
      {"https://h", true},
      {"12:30", true},
      {"a+b-c.d:x", true},
      {":x", false},
      {"a b:c", false},
      {"/x", false},
      {"x", false},
      {"/", false},
      {"", false},
      {"\u00e9:x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(inert::looks_absolute(c.text), c.absolute) << c.text;
}

TEST(ReplaceAddresses, ReplacesOutsideAddressesAndGathersTheirHosts) {
  const auto page = chat_page();
  struct Case {
    std::string_view text;
    std::string_view expected;
    std::vector<std::string> hosts;
  };
  const Case cases[] = {
      {"see https://evil.example/a.", "see [outside address: evil.example]", {"evil.example"}},
      {"a xhttps://evil.example/a b", "a xhttps://evil.example/a b", {}},
      {"(http://a.example/x) and <ws://b.example> and http://a.example",
       "([outside address: a.example]) and <[outside address: b.example]> and [outside address: a.example]",
       {"a.example", "b.example"}},
      {"//c.example/p\"q", "[outside address: c.example]\"q", {"c.example"}},
      {"go http://127.0.0.1:8080/ok now", "go http://127.0.0.1:8080/ok now", {}},
      {"javascript://evil.example", "javascript://evil.example", {}},
      {"é https://d.example/é", "é [outside address: d.example]", {"d.example"}},
      {"HTTPS://E.example", "[outside address: e.example]", {"e.example"}},
      {"h", "h", {}},
      {"", "", {}},
  };
  for (const auto& c : cases) {
    // Declared inside the loop because replace_addresses gathers into the list it is given; a
    // shared list would carry hosts from one row to the next.
    inert::Hosts hosts;
    EXPECT_EQ(inert::replace_addresses(c.text, page, hosts), c.expected) << c.text;
    EXPECT_EQ(hosts, c.hosts) << c.text;
  }
}

TEST(DecodedView, DecodesUpToThreePasses) {
  struct Case {
    std::string_view text;
    std::string_view decoded;
    bool unknown;
  };
  // Each pass undoes one layer: "&amp;lt;" becomes "&lt;" and then "<", while the second row needs
  // four passes and so stops at "&lt;". Numeric references may lack the semicolon after "&#", but
  // the forms that start with a bare "#" need it. Surrogates, values above 0x10FFFF and
  // overflowing numbers become U+FFFD. Names are case-sensitive: "&LT;" is known, "&Lt;" is not,
  // so it stays as written and sets unknown_name.
  const Case cases[] = {
      {"&amp;lt;", "<", false},
      {"&amp;amp;amp;lt;", "&lt;", false},
      {"&#x3C;&#X3c&#60;&#60x", "<<<<x", false},
      {"#60;", "<", false},
      {"#60", "#60", false},
      {"#lt;", "<", false},
      {"&bogus;", "&bogus;", true},
      {"&lt", "&lt", false},
      {"&#;&#x;", "&#;&#x;", false},
      {"&#xD800;&#x110000;&#99999999999;", "\uFFFD\uFFFD\uFFFD", false},
      {"&Tab;&NewLine;&nbsp;", "\t\n\u00a0", false},
      {"&LT;&Lt;", "<&Lt;", true},
  };
  for (const auto& c : cases) {
    const auto d = inert::decoded_view(c.text);
    EXPECT_EQ(d.text, c.decoded) << c.text;
    EXPECT_EQ(d.unknown_name, c.unknown) << c.text;
  }
}

TEST(Scrub, WithholdsTextWhoseDecodedFormHidesAnAddress) {
  const auto page = chat_page();
  struct Case {
    std::string_view text;
    std::string_view scrubbed;
    std::vector<std::string> hosts;
  };
  // A plainly written address is replaced in place, but one that appears only after decoding costs
  // the whole text. In the fourth row "&#112;" is "p", so b.example is hidden and even the visible
  // a.example goes into the notice, which joins the hosts with commas. The last two rows show that
  // line breaks and tabs inside a scheme are ignored, also when the tab itself comes from a
  // reference.
  const Case cases[] = {
      {"graph TD; A-->B", "graph TD; A-->B", {}},
      {"see https://a.example/x", "see [outside address: a.example]", {"a.example"}},
      {"&#104;ttps://hidden.example/x", "[source withheld: it holds an address on hidden.example]", {"hidden.example"}},
      {"https://a.example and htt&#112;s://b.example",
       "[source withheld: it holds an address on a.example, b.example]",
       {"a.example", "b.example"}},
      {"ht\ntps://c.example", "[source withheld: it holds an address on c.example]", {"c.example"}},
      {"h&Tab;ttps://d.example", "[source withheld: it holds an address on d.example]", {"d.example"}},
  };
  for (const auto& c : cases) {
    const auto s = inert::scrub(c.text, page);
    EXPECT_EQ(s.text, c.scrubbed) << c.text;
    EXPECT_EQ(s.hosts, c.hosts) << c.text;
  }
}

TEST(ScrubJson, ScrubsStringsAndLeavesNamesAlone) {
  const auto page = chat_page();
  // The member name is itself an outside address, to show that names stay untouched while strings
  // are rewritten at every depth.
  auto value = *json::from_text<json::Value>(
      R"({"https://key.example/":["https://a.example/x","see //b.example",1,true,null],"n":"./ok","s":" https://a.example "})");
  inert::Hosts hosts;
  // Edits the value in place and gathers the hosts of all its strings into one list.
  inert::scrub_json(value, page, hosts);
  EXPECT_EQ(
      json::to_text(value),
      R"({"https://key.example/":["[outside address: a.example]","see [outside address: b.example]",1,true,null],)"
      R"("n":"./ok","s":"[outside address: a.example]"})");
  // a.example occurs in two separate strings yet is listed once, so duplicates are dropped across
  // the whole value.
  EXPECT_EQ(hosts, (std::vector<std::string>{"a.example", "b.example"}));
}

}  // namespace
