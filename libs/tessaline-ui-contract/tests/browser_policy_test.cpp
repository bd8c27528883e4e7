// The agent address policy: which addresses an agent may open in the browser
// pane, and the host and address rules behind it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tessaline_ui_contract/ops/browser_policy.hpp"
#include "platform_words/words.hpp"

namespace {

using namespace tessaline_ui_contract::ops::browser;
using std::string_view_literals::operator""sv;

// Packs four octets with the first one highest, so v4(127, 0, 0, 1) is 0x7F000001. Each argument
// must be 0 to 255, since nothing is masked and a larger one would spill into its neighbour. The
// unsigned type keeps a shift such as 255 << 24 free of signed overflow.
constexpr std::uint32_t v4(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }

// The phrases are compared in full, so any change of wording has to be made here too.
TEST(AgentMayOpen, RefusalPhrases) {
  EXPECT_EQ(refusal_reason(AgentRefusal::not_full_address), "not a full web address");
  EXPECT_EQ(refusal_reason(AgentRefusal::not_web_scheme), "not an http or https address");
  EXPECT_EQ(refusal_reason(AgentRefusal::credentials), "an address with a user name or password in it");
  EXPECT_EQ(refusal_reason(AgentRefusal::no_host), "an address with no host");
  EXPECT_EQ(refusal_reason(AgentRefusal::local_name), "a local name, not a public web address");
  // TESSALINE_WORD_THIS_COMPUTER must expand to a string literal: it is joined to its neighbours
  // at compile time, and the expected phrase follows whatever word the platform uses.
  EXPECT_EQ(refusal_reason(AgentRefusal::spelled_address),
            "a name with an address on " TESSALINE_WORD_THIS_COMPUTER " or a private network written into it");
  EXPECT_EQ(refusal_reason(AgentRefusal::private_address),
            "an address on " TESSALINE_WORD_THIS_COMPUTER " or a private network");
}

// Success yields the parsed address, and its href is compared rather than the input, because the
// policy judges the host after parsing. What is opened is therefore the normalised form, not the
// text the agent gave.
TEST(AgentMayOpen, AllowedAddressesComeBackNormalised) {
  struct Row {
    std::string_view in;
    const char* opened;
  };
  const Row rows[] = {
      {"https://example.com/path", "https://example.com/path"},
      {"  https://example.com/a b \n", "https://example.com/a%20b"},
      {"\xE3\x80\x80https://example.com\xC2\xA0", "https://example.com/"},  // Unicode white space around
      {"HTTPS://Example.COM:443/./x/../y?q#f", "https://example.com/y?q#f"},
      {"http://ex\tample.com/", "http://example.com/"},
      {"http://m\xC3\xBCnchen.de/", "http://xn--mnchen-3ya.de/"},
      {"http://@example.com/", "http://example.com/"},  // an "@" with no user name and no password
      {"http://8.8.8.8/", "http://8.8.8.8/"},
      {"http://134744072/", "http://8.8.8.8/"},
      {"http://[2400::1]/", "http://[2400::1]/"},
      {"http://[2606:4700:4700::1111]:8080/", "http://[2606:4700:4700::1111]:8080/"},
      {"http://shop.glocal/", "http://shop.glocal/"},
      {"http://01020304.example.com/", "http://01020304.example.com/"},
      {"http://10-0-1.example.com/", "http://10-0-1.example.com/"},
      {"http://10-0-256-1.example.com/", "http://10-0-256-1.example.com/"},
      // A backslash ends the host as "/" does, so the rest is path.
      {"http://example.com\\@127.0.0.1/", "http://example.com/@127.0.0.1/"},
  };
  for (const Row& row : rows) {
    const auto got = agent_may_open(row.in);
    // The assertion leaves the test on a refusal, so the next line never reads an address that is
    // not there. The message is built only on failure, which is when an error exists to be named.
    ASSERT_TRUE(got) << row.in << ": " << refusal_reason(got.error());
    EXPECT_EQ(got->href(), row.opened) << row.in;
  }
}

// An address can break several rules at once, and the reason reported is that of the first check
// it fails: parsing, then scheme, then user info, then the rules for the host.
TEST(AgentMayOpen, RefusalsFollowTheOrderOfTheChecks) {
  struct Row {
    // A string_view carries its own length, which the row with an embedded zero byte relies on:
    // with the sv suffix the text reaches the policy whole, while a plain character pointer would
    // end at "http:".
    std::string_view in;
    AgentRefusal refusal;
  };
  using enum AgentRefusal;
  const Row rows[] = {
      // Not an absolute address at all.
      {"", not_full_address},
      {" \n ", not_full_address},
      {"example.com", not_full_address},
      {"/relative/path", not_full_address},
      {"http://", not_full_address},
      {"http://exa mple.com/", not_full_address},
      {"http://[::1/", not_full_address},
      {"http://%zz%/", not_full_address},
      {"http://example.com:99999/", not_full_address},
      {"http://foo.0x7f/", not_full_address},  // ends in a number that is no address
      {"http://1.2.3.4.5/", not_full_address},
      {"\xFF\xFE", not_full_address},
      {"http:\0//127.0.0.1/"sv, not_full_address},
      // Parsed, but not the web.
      {"localhost:3000", not_web_scheme},
      {"ftp://example.com/", not_web_scheme},
      {"file:///etc/hosts", not_web_scheme},
      {"data:text/html,<p>hi", not_web_scheme},
      {"about:blank", not_web_scheme},
      {"javascript:alert(1)", not_web_scheme},
      {"ws://example.com/", not_web_scheme},
      {"blob:https://example.com/x", not_web_scheme},
      // User info comes before any host check.
      {"http://user@example.com/", credentials},
      {"http://user:pw@example.com/", credentials},
      {"http://:pw@example.com/", credentials},
      {"http://user:@example.com/", credentials},
      {"http://:@example.com/", credentials},
      {"http://user@127.0.0.1/", credentials},
      // Local names.
      {"http://localhost/", local_name},
      {"http://localhost./", local_name},
      {"http://LOCALHOST:8080/", local_name},
      // "localhost" in full-width letters.
      {"http://\xEF\xBD\x8C\xEF\xBD\x8F\xEF\xBD\x83\xEF\xBD\x81\xEF\xBD\x8C"
       "\xEF\xBD\x88\xEF\xBD\x8F\xEF\xBD\x93\xEF\xBD\x94/",
       local_name},
      {"http://local%68ost%2E/", local_name},
      {"http://printer/", local_name},
      {"http://nas.local/", local_name},
      {"http://a.b.home.arpa/", local_name},
      {"http://app.localhost/", local_name},
      {"http://box.tail1234.ts.net/", local_name},
      {"http://app.lvh.me/", local_name},
      {"http://127.0.0.1.nip.io/", local_name},  // local and spelled: the local check comes first
      {"http://7f000001.c0a80001.rbndr.us/", local_name},
      // Names with a private address written into them.
      {"http://c0a80101.example.com/", spelled_address},
      {"http://10-0-0-1.example.com/", spelled_address},
      {"http://192.168.1.1.example.com/", spelled_address},
      {"http://127.0.0.1../", spelled_address},  // two trailing dots make it a name
      // Addresses of this Mac or a private network, however they are spelled.
      {"http://127.0.0.1/", private_address},
      {"http://127.1/", private_address},
      {"http://0x7f.1/", private_address},
      {"http://2130706433/", private_address},
      {"http://0x7f000001/", private_address},
      {"http://017700000001/", private_address},
      {"http://127.0.0.1./", private_address},
      {"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.\xEF\xBC\x90.\xEF\xBC\x90.\xEF\xBC\x91/", private_address},
      {"http://%31%32%37.0.0.1/", private_address},
      {"http://12\t7.0.0\n.1/", private_address},
      {"http://0/", private_address},
      {"http://0.0.0.0:3000/", private_address},
      {"http://192.168.0.1/", private_address},
      {"http://169.254.169.254/latest/meta-data/", private_address},
      {"http://[::1]/", private_address},
      {"http://[::]/", private_address},
      {"http://[0:0:0:0:0:0:0:1]/", private_address},
      {"http://[::ffff:127.0.0.1]/", private_address},
      {"http://[::ffff:1.2.3.4]/", private_address},
      {"http://[::ffff:7f00:1]/", private_address},
      {"http://[fe80::1]/", private_address},
      {"http://[fc00::1]/", private_address},
      {"http://[fd12:3456::1]/", private_address},
      {"http://[2001:db8::1]/", private_address},
      {"http://[2002::1]/", private_address},
  };
  for (const Row& row : rows) {
    const auto got = agent_may_open(row.in);
    // The streamed part runs only when the assertion fails, that is, when an address was returned,
    // so reading got there is valid.
    ASSERT_FALSE(got) << row.in << " opened as " << got->href();
    EXPECT_EQ(got.error(), row.refusal) << row.in << ": " << refusal_reason(got.error());
  }
}

// The function is called on bare host names here, so it has to cope with upper case, trailing dots
// and empty text itself, without the parser having normalised them first.
TEST(LocalName, Names) {
  // A name is local when nothing is left after its trailing dots, when it is a single label such
  // as "printer", or when it ends in a listed suffix. Some entries look public but are not:
  // nip.io, for example, resolves 10.0.0.1.nip.io to the address written in the name.
  const char* local[] = {
      "",
      ".",
      "...",
      "localhost",
      "LOCALHOST",
      "localhost.",
      "localhost..",
      "printer",
      "printer.",
      "nas.local",
      "NAS.LOCAL.",
      "a.internal",
      "intranet",
      "x.intranet",
      "x.lan",
      "x.home",
      "x.corp",
      "x.private",
      "home.arpa",
      "printer.home.arpa",
      "box.tail1234.ts.net",
      "x.localdomain",
      "a.localhost",
      "localtest.me",
      "x.localtest.me",
      "lvh.me",
      "a.vcap.me",
      "10.0.0.1.nip.io",
      "a-10-0-0-1.sslip.io",
      "x.xip.io",
      "x.traefik.me",
      "7f000001.c0a80001.rbndr.us",
      "make-127.0.0.1-rebind.1u.ms",
  };
  // A suffix must match whole labels at the very end. "notlvh.me" merely shares letters with
  // lvh.me, "x.lvh.mex" runs on past it, and "home.arpa.example" has it in the wrong place.
  const char* not_local[] = {
      "example.com",
      "shop.glocal",
      "localhost.example.com",
      "home.arpa.example",
      "notlvh.me",
      "ts.net.example",
      "x.lvh.mex",
      "home.example",
      "m\xC3\xBCnchen.de",
  };
  for (const char* name : local) EXPECT_TRUE(local_name(name)) << name;
  for (const char* name : not_local) EXPECT_FALSE(local_name(name)) << name;
}

// The rows sit on both sides of the range borders, so a mask that is one bit too wide or too
// narrow changes at least one answer.
TEST(PrivateV4, RangesAndTheirEdges) {
  struct Row {
    std::uint32_t address;
    bool is_private;
  };
  const Row rows[] = {
      {v4(0, 0, 0, 0), true},          {v4(0, 255, 255, 255), true},   {v4(1, 0, 0, 0), false},
      {v4(9, 255, 255, 255), false},   {v4(10, 0, 0, 0), true},        {v4(10, 255, 255, 255), true},
      {v4(11, 0, 0, 0), false},        {v4(100, 63, 255, 255), false}, {v4(100, 64, 0, 0), true},
      {v4(100, 127, 255, 255), true},  {v4(100, 128, 0, 0), false},    {v4(126, 255, 255, 255), false},
      {v4(127, 0, 0, 1), true},        {v4(127, 255, 255, 255), true}, {v4(128, 0, 0, 0), false},
      {v4(169, 253, 255, 255), false}, {v4(169, 254, 169, 254), true}, {v4(169, 255, 0, 0), false},
      {v4(172, 15, 255, 255), false},  {v4(172, 16, 0, 0), true},      {v4(172, 31, 255, 255), true},
      {v4(172, 32, 0, 0), false},      {v4(192, 0, 0, 1), true},       {v4(192, 0, 1, 1), false},
      {v4(192, 0, 2, 1), true},        {v4(192, 0, 3, 0), false},      {v4(192, 167, 255, 255), false},
      {v4(192, 168, 0, 0), true},      {v4(192, 168, 255, 255), true}, {v4(192, 169, 0, 0), false},
      {v4(198, 17, 255, 255), false},  {v4(198, 18, 0, 0), true},      {v4(198, 19, 255, 255), true},
      {v4(198, 20, 0, 0), false},      {v4(198, 51, 100, 7), true},    {v4(198, 51, 101, 0), false},
      {v4(203, 0, 113, 9), true},      {v4(203, 0, 114, 0), false},    {v4(223, 255, 255, 255), false},
      {v4(224, 0, 0, 1), true},        {v4(239, 255, 255, 255), true}, {v4(240, 0, 0, 0), true},
      {v4(255, 255, 255, 255), true},  {v4(8, 8, 8, 8), false},        {v4(1, 1, 1, 1), false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(private_v4(row.address), row.is_private) << std::hex << row.address;
    // The octet overload must agree with the integer one, so the same address is split with its
    // highest byte first. Each cast keeps the low eight bits: for 0xA9FEA9FE the octets are 169,
    // 254, 169, 254.
    const std::array<std::uint8_t, 4> octets{static_cast<std::uint8_t>(row.address >> 24),
                                             static_cast<std::uint8_t>(row.address >> 16),
                                             static_cast<std::uint8_t>(row.address >> 8),
                                             static_cast<std::uint8_t>(row.address)};
    EXPECT_EQ(private_v4(octets), row.is_private) << std::hex << row.address;
  }
}

// The rule runs the other way from IPv4: an address is private unless it lies in 2000::/3, and
// some blocks inside that range are private as well.
TEST(PrivateV6, RangesAndTheirEdges) {
  using Pieces = std::array<std::uint16_t, 8>;
  struct Row {
    Pieces address;
    bool is_private;
  };
  const Row rows[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0}, true},                 // ::
      {{0, 0, 0, 0, 0, 0, 0, 1}, true},                 // ::1
      {{0, 0, 0, 0, 0, 0, 0x0808, 0x0808}, true},       // ::8.8.8.8, IPv4-compatible
      {{0, 0, 0, 0, 0, 0xFFFF, 0x7F00, 1}, true},       // ::ffff:127.0.0.1
      {{0, 0, 0, 0, 0, 0xFFFF, 0x0808, 0x0808}, true},  // ::ffff:8.8.8.8: every mapped address
      {{0x64, 0xFF9B, 0, 0, 0, 0, 0x0808, 0x0808}, true},
      {{0x2002, 0, 0, 0, 0, 0, 0, 1}, true},
      {{0x2001, 0, 0, 0, 0, 0, 0, 1}, true},       // Teredo
      {{0x2001, 0x0DB8, 0, 0, 0, 0, 0, 1}, true},  // documentation
      {{0x2001, 0x0DB9, 0, 0, 0, 0, 0, 1}, false},
      {{0x2001, 0x4860, 0x4860, 0, 0, 0, 0, 0x8888}, false},
      {{0x2003, 0, 0, 0, 0, 0, 0, 1}, false},
      {{0x2400, 0, 0, 0, 0, 0, 0, 1}, false},
      {{0x3FFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, false},  // the last of 2000::/3
      {{0x4000, 0, 0, 0, 0, 0, 0, 1}, true},
      {{0x1FFF, 0xFFFF, 0, 0, 0, 0, 0, 1}, true},
      {{0xFC00, 0, 0, 0, 0, 0, 0, 1}, true},
      {{0xFDFF, 0, 0, 0, 0, 0, 0, 1}, true},
      {{0xFE80, 0, 0, 0, 0, 0, 0, 1}, true},
      {{0xFF02, 0, 0, 0, 0, 0, 0, 1}, true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(private_v6(row.address), row.is_private) << std::hex << row.address[0] << ":" << row.address[1];
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < 8; ++i) {
      // Each piece becomes two bytes, high byte first, which is network order: 0x2001 at index 0
      // gives bytes 0x20 and 0x01. With the bytes swapped, the second overload would see a
      // different address.
      bytes[2 * i] = static_cast<std::uint8_t>(row.address[i] >> 8);
      bytes[2 * i + 1] = static_cast<std::uint8_t>(row.address[i]);
    }
    EXPECT_EQ(private_v6(bytes), row.is_private) << std::hex << row.address[0] << ":" << row.address[1];
  }
}

// This catches names that are not addresses themselves but have a private one written into a
// label, so that a host like c0a80101.example.com is refused.
TEST(SpellsPrivateV4, HexAndDecimalSpellings) {
  const char* spelled[] = {
      "c0a80101.example.com",
      "C0A80101.example.com",
      "x-7f000001-y.example.com",
      "0a000001",
      "10-0-0-1.example.com",
      "a.10.0.0.1.b",
      "010-000-000-001.example.com",
      "x-192-168-1-1",
      "1-2-10-0-0-1",  // a later run of four
      "100.64.0.1.x",
      "a.0.0.0.0",
      "e0000001.example.com",
  };
  // A spelling of a public address is fine, as with 01020304 and 1.2.3.4. Seven, nine or ten
  // digits are not an address, and neither are eight characters that include a "g". The "0x"
  // prefix makes a part that is not plain hex. A part above 255, such as 256 or 1000, cannot be an
  // octet, and three parts are too few.
  const char* not_spelled[] = {
      "01020304.example.com",
      "08080808.example.com",
      "10-0-1.example.com",
      "10-0-256-1.example.com",
      "10-0-0-1000.example.com",
      "0x7f000001.example.com",
      "7f00001.example.com",
      "7f0000011.example.com",
      "2130706433.example.com",
      "0177-0-0-1.example.com",  // octal is read as decimal 177
      "10--0-0-1",               // an empty part breaks the run
      "example.com",
      "",
      "...",
      "g7f00001.example.com",
      "1.2.3.4",
  };
  for (const char* name : spelled) EXPECT_TRUE(spells_private_v4(name)) << name;
  for (const char* name : not_spelled) EXPECT_FALSE(spells_private_v4(name)) << name;
}

}  // namespace
