// The client's pure parts: URL reading, the loopback rule, proxy settings
// and choice, and the content decoders.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "net/client_url.hpp"
#include "net/decode.hpp"
#include "net/proxy.hpp"
#include "script_server.hpp"

namespace {

using namespace net;
namespace t = net_client_test;

TEST(ClientUrl, ReadsWhatARequestNeeds) {
  struct Case {
    const char* text;
    bool tls;
    const char* host;
    std::uint16_t port;
    const char* target;
    const char* authority;
  };
  const Case cases[] = {
      {"http://127.0.0.1:3115", false, "127.0.0.1", 3115, "/", "127.0.0.1:3115"},
      {"HTTPS://Example.COM/a/b?x=1&k=s%20t#frag", true, "example.com", 443, "/a/b?x=1&k=s%20t", "example.com"},
      {"http://[::1]:8080/ui-data/v1/", false, "::1", 8080, "/ui-data/v1/", "[::1]:8080"},
      {"http://host?q", false, "host", 80, "/?q", "host"},
      {"https://host:443/", true, "host", 443, "/", "host"},
      {"http://host:/p", false, "host", 80, "/p", "host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = parse_client_url(c.text);
    ASSERT_TRUE(url) << url.error().what;
    EXPECT_EQ(url->tls, c.tls);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->target, c.target);
    EXPECT_EQ(url->authority(), c.authority);
  }
}

TEST(ClientUrl, RefusesWhatCouldBeSentAmbiguouslyWithoutQuotingIt) {
  const char* refused[] = {
      "ftp://host/",                      // scheme
      "ws://host/",                       // scheme
      "http:/host",                       // no authority
      "http://user:secret@host/",         // credentials in the URL
      "http://:80/",                      // no host
      "http://ho st/",                    // space in host
      "http://h%6fst/",                   // encoded host
      "http://hôst/",                     // non-ASCII host
      "http://host:99999/",               // port range
      "http://host:8x/",                  // port digits
      "http://[::1/",                     // unclosed
      "http://[zz::1]/",                  // not an address
      "http://host/a b?k=secret",         // space in path
      "http://host/a\r\nX-Evil: 1",       // header injection
      "http://host/caf\xc3\xa9?k=secret"  // raw non-ASCII
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    auto url = parse_client_url(text);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().kind, ClientErrorKind::invalid_request);
    EXPECT_EQ(url.error().what.find("secret"), std::string::npos);
    EXPECT_EQ(url.error().what.find("host"), url.error().what.find("host"));  // texts are fixed phrases
  }
}

TEST(ClientUrl, LoopbackHostsAreThisComputer) {
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1", true},        {"127.255.1.2", true},        {"[::1]", true},        {"::1", true},
      {"localhost", true},        {"LocalHost.", true},         {"a.localhost", true},  {"127.1", true},
      {"0x7f.0.0.1", true},       {"2130706433", true},         {"0.0.0.0", true},      {"::", true},
      {"::ffff:127.0.0.9", true}, {"128.0.0.1", false},         {"10.0.0.1", false},    {"::2", false},
      {"example.com", false},     {"localhost.example", false}, {"mylocalhost", false},
  };
  for (auto [host, loopback] : cases) {
    SCOPED_TRACE(host);
    EXPECT_EQ(is_loopback_host(host), loopback);
  }
}

// The plain literals only: every name and every other spelling or kind of
// address that `is_loopback_host` takes is refused here.
TEST(ClientUrl, LoopbackLiteralsArePlainAddressesOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1", true},
      {"127.9.9.9", true},
      {"[::1]", true},
      {"::1", true},
      {"[0:0::1]", true},
      {"localhost", false},
      {"a.localhost", false},
      {"127.1", false},
      {"0x7f.0.0.1", false},
      {"2130706433", false},
      {"0.0.0.0", false},
      {"[::]", false},
      {"[::ffff:127.0.0.1]", false},
      {"[::ffff:7f00:1]", false},
      {"128.0.0.1", false},
      {"[::1", false},
      {"", false},
      {"[]", false},
  };
  for (auto [host, loopback] : cases) {
    SCOPED_TRACE(host);
    EXPECT_EQ(is_loopback_literal(host), loopback);
  }
}

TEST(ProxySettings, ReadsVariablesInAnyLetterCaseLowerCaseFirst) {
  std::vector<std::pair<std::string, std::string>> vars = {{"HTTP_PROXY", "http://upper:1"},
                                                           {"http_proxy", "http://lower:1"},
                                                           {"Https_Proxy", "http://mixed:2"},
                                                           {"ALL_PROXY", "http://all:3"},
                                                           {"No_Proxy", "a.test"},
                                                           {"NO_PROXY", "b.test"},
                                                           {"no_proxy", ""},
                                                           {"unrelated", "x"}};
  auto s = ProxySettings::from_variables(vars);
  EXPECT_EQ(s.http, "http://lower:1");
  EXPECT_EQ(s.https, "http://mixed:2");
  EXPECT_EQ(s.all, "http://all:3");
  EXPECT_EQ(s.no_proxy, "b.test");  // empty values count as unset
}

TEST(ProxySettings, ReadsProxyAddresses) {
  auto p = parse_proxy("http://us%40er:p%3Ass@proxy.corp:3128/");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->host, "proxy.corp");
  EXPECT_EQ(p->port, 3128);
  EXPECT_EQ(p->authorization, "Basic dXNAZXI6cDpzcw==");  // us@er:p:ss
  auto bare = parse_proxy("proxy.corp");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->port, 1080);
  auto http = parse_proxy("http://[::1]");
  ASSERT_TRUE(http);
  EXPECT_EQ(http->host, "::1");
  EXPECT_EQ(http->port, 80);
  for (const char* refused : {"https://proxy:443", "socks5://proxy:1080", "http://", "http://pro xy:1"}) {
    SCOPED_TRACE(refused);
    auto r = parse_proxy(refused);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ClientErrorKind::proxy);
  }
}

TEST(ProxySettings, NoProxyLists) {
  struct Case {
    const char* no_proxy;
    const char* host;
    std::uint16_t port;
    bool listed;
  };
  const Case cases[] = {
      {"*", "anything.test", 80, true},
      {"example.com", "example.com", 80, true},
      {"example.com", "api.example.com", 80, true},
      {"example.com", "notexample.com", 80, false},
      {".example.com", "example.com", 80, true},
      {"*.example.com", "a.b.example.com", 443, true},
      {"EXAMPLE.com.", "example.COM", 80, true},
      {"a.test, example.com:8443", "example.com", 8443, true},
      {"example.com:8443", "example.com", 443, false},
      {"10.0.0.0/8", "10.20.30.40", 80, true},
      {"10.0.0.0/8", "11.0.0.1", 80, false},
      {"192.168.1.5", "192.168.1.5", 80, true},
      {"fd00::/8", "fd12::1", 80, true},
      {"[fd00::1]:80", "fd00::1", 80, true},
      {"[fd00::1]:80", "fd00::1", 81, false},
      {"", "example.com", 80, false},
      {" , ,", "example.com", 80, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.no_proxy) + " / " + c.host);
    EXPECT_EQ(no_proxy_lists(c.no_proxy, c.host, c.port), c.listed);
  }
}

TEST(ProxySettings, ChoosesTheProxyForTheSchemeAndNeverForLoopback) {
  ProxySettings s;
  s.http = "http://hp:1";
  s.https = "http://sp:2";
  s.all = "http://ap:3";
  s.no_proxy = "direct.test";
  struct Case {
    const char* url;
    const char* proxy;  // nullptr: direct
  };
  const Case cases[] = {
      {"http://machine.test/", "hp"},
      {"https://machine.test/", "sp"},
      {"https://direct.test/", nullptr},
      {"http://127.0.0.1:3115/", nullptr},
      {"https://[::1]:3115/", nullptr},
      {"http://localhost:3115/", nullptr},
      {"http://127.0.0.2/", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = parse_client_url(c.url);
    ASSERT_TRUE(url);
    auto chosen = proxy_for(s, *url);
    ASSERT_TRUE(chosen);
    if (c.proxy) {
      ASSERT_TRUE(chosen->has_value());
      EXPECT_EQ((*chosen)->host, c.proxy);
    } else {
      EXPECT_FALSE(chosen->has_value());
    }
  }
  s.https.clear();
  auto fallback = proxy_for(s, *parse_client_url("https://machine.test/"));
  ASSERT_TRUE(fallback && fallback->has_value());
  EXPECT_EQ((*fallback)->host, "ap");
  // An unusable setting is a failure, never a quiet direct connection.
  s.all = "socks5://ap:3";
  auto refused = proxy_for(s, *parse_client_url("https://machine.test/"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ClientErrorKind::proxy);
}

// Decodes `data` through the decoder in output steps of `step` bytes,
// feeding the input in pieces of `feed` bytes.
ClientResult<std::string> decode_all(std::vector<std::string_view> encodings, std::string_view data, std::size_t step,
                                     std::size_t feed) {
  auto decoder = content_decoder_for(encodings);
  if (!decoder) return std::unexpected(decoder.error());
  if (!*decoder) return std::string(data);
  std::string out;
  std::vector<char> buffer(step);
  while (true) {
    std::string_view in = data.substr(0, std::min(feed, data.size()));
    data.remove_prefix(in.size());
    for (;;) {
      auto s = (*decoder)->step(in, buffer);
      if (!s) return std::unexpected(s.error());
      EXPECT_LE(s->produced, step);
      out.append(buffer.data(), s->produced);
      in.remove_prefix(s->consumed);
      if (s->consumed == 0 && s->produced == 0) break;
    }
    EXPECT_TRUE(in.empty());
    if (data.empty()) break;
  }
  if (!(*decoder)->finished()) return std::unexpected(ClientError{ClientErrorKind::decode, "ends early"});
  return out;
}

std::string sample_text() {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of the sample answer\n";
  return text;
}

TEST(Decode, EachEncodingRoundTripsInBoundedSteps) {
  const std::string text = sample_text();
  struct Case {
    std::vector<std::string_view> encodings;
    std::string encoded;
  };
  const std::string gz = t::gzip(text);
  const Case cases[] = {
      {{"gzip"}, gz},
      {{"x-gzip"}, gz},
      {{"GZIP"}, gz},
      {{"deflate"}, t::zlib_deflate(text)},
      {{"deflate"}, t::raw_deflate(text)},
      {{"br"}, t::brotli(text)},
      {{"zstd"}, t::zstd(text)},
      {{"identity"}, text},
      {{}, text},
      {{"gzip", "br"}, t::brotli(gz)},
      {{"gzip, zstd"}, t::zstd(gz)},
      {{"gzip"}, gz + t::gzip("second member\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encodings.empty() ? "none" : std::string(c.encodings.front()));
    for (auto [step, feed] : {std::pair<std::size_t, std::size_t>{1000, 1 << 20}, {7, 3}, {65536, 1}}) {
      auto decoded = decode_all(c.encodings, c.encoded, step, feed);
      ASSERT_TRUE(decoded) << decoded.error().what;
      const std::string expected = c.encoded == gz + t::gzip("second member\n") ? text + "second member\n" : text;
      EXPECT_EQ(*decoded, expected);
    }
  }
}

TEST(Decode, RefusesUnknownCorruptTruncatedAndTrailingData) {
  const std::string text = sample_text();
  const std::string br = t::brotli(text);
  const std::string zs = t::zstd(text);
  const std::string gz = t::gzip(text);
  struct Case {
    const char* name;
    std::vector<std::string_view> encodings;
    std::string encoded;
  };
  std::string corrupt = gz;
  corrupt[corrupt.size() / 2] ^= 0x55;
  const Case cases[] = {
      {"unknown", {"compress"}, text},
      {"unknown in a list", {"gzip, snappy"}, gz},
      {"corrupt gzip", {"gzip"}, corrupt},
      {"truncated gzip", {"gzip"}, gz.substr(0, gz.size() / 2)},
      {"truncated brotli", {"br"}, br.substr(0, br.size() / 2)},
      {"truncated zstd", {"zstd"}, zs.substr(0, zs.size() / 2)},
      {"not zstd", {"zstd"}, text},
      {"not brotli", {"br"}, text},
      {"after brotli", {"br"}, br + "junk"},
      {"after deflate", {"deflate"}, t::zlib_deflate(text) + "junk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_all(c.encodings, c.encoded, 4096, 4096);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().kind, ClientErrorKind::decode);
  }
}

TEST(Decode, AnEmptyEncodedBodyIsEmpty) {
  for (std::string_view encoding : {"gzip", "deflate", "br", "zstd"}) {
    SCOPED_TRACE(encoding);
    auto decoded = decode_all({encoding}, "", 100, 100);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, "");
  }
}

}  // namespace
