// Fuzz target: hostile addresses through the WHATWG URL parser, alone and
// against a base, and hostile hosts through the host parser. What the
// parser takes must come back the same when its serialisation is read
// again (an address's href and a host's text are fixed points), must keep
// the parts the Standard's serialisation promises (a lower-case scheme, a
// port that is never the scheme's default), and the relative parse of an
// absolute address must equal its own parse. A violation aborts with the
// input that caused it.
//
// Built with g++ under the address and undefined-behaviour sanitizers and
// libFuzzer by scripts/fuzz-parsers.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "web_text/url_host.hpp"
#include "web_text/web_url.hpp"
#include "web_text/web_url_relative.hpp"

namespace {

namespace web_url = web_text::web_url;
namespace url_host = web_text::url_host;

[[noreturn]] void fail(const char* what, std::string_view input, std::string_view detail) {
  std::fprintf(stderr,
               "%s\ninput: %.*s\ndetail: %.*s\n",
               what,
               static_cast<int>(input.size()),
               input.data(),
               static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

const web_url::Url& base() {
  static const web_url::Url url = *web_url::parse("http://user:pass@example.test:8080/a/b/c?q=1#f");
  return url;
}

void check_url(std::string_view input, const web_url::Url& url) {
  const std::string href = url.href();
  auto again = web_url::parse(href);
  if (!again) fail("an address's href does not parse", input, href);
  if (again->href() != href) fail("an address's href is not a fixed point", input, href + " -> " + again->href());
  // The one thing an href drops is an empty password's ":" (`password_given`).
  auto first = url;
  first.password_given = again->password_given;
  if (*again != first) fail("an address read from its href differs from the first reading", input, href);
  for (char c : url.scheme) {
    if (c >= 'A' && c <= 'Z') fail("an address keeps an upper-case scheme", input, href);
  }
  if (url.port && url.port == web_url::default_port(url.scheme)) fail("an address keeps its default port", input, href);
  if (url.special() && !url.host) fail("a special address without a host", input, href);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto url = web_url::parse(text);
  if (url) check_url(text, *url);

  auto relative = web_url::parse(text, base());
  if (relative) {
    check_url(text, *relative);
    // Only "http:x" borrows from a base of the same special scheme; an
    // address of any other scheme that parses alone is independent of it.
    if (url && url->scheme != base().scheme && *relative != *url) {
      fail("an absolute address reads differently against a base", text, relative->href() + " / " + url->href());
    }
  }

  for (bool opaque : {false, true}) {
    auto host = url_host::parse_host(text, opaque);
    if (!host) continue;
    const std::string serialized = url_host::serialize(*host);
    auto again = url_host::parse_host(serialized, opaque);
    if (!again) fail("a host's text does not parse", text, serialized);
    if (url_host::serialize(*again) != serialized) fail("a host's text is not a fixed point", text, serialized);
  }
  return 0;
}
