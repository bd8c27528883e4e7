#pragma once

// Absolute web addresses parsed and written as a browser engine does (the
// basic URL parser and the URL serializer of the WHATWG URL Standard, without
// a base address): leading and trailing C0 controls and spaces are cut, tabs
// and line breaks anywhere are dropped, scheme and host are lower-cased, "\"
// counts as "/" in special schemes, hosts go through `url_host`, default
// ports are dropped, "." and ".." path segments are resolved, and every
// component is percent-encoded as the Standard says. The written form
// (`Url::href`) is plain ASCII.
//
// Any bytes may come in; what the Standard refuses is std::nullopt.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "web_text/url_host.hpp"

namespace web_text::web_url {

// A parsed address. Every text member is already percent-encoded.
struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  // True when the user info held a ":", so a password was written even if
  // it is empty ("http://:@host/").
  bool password_given = false;
  std::optional<url_host::Host> host;  // none for addresses like "mailto:x"
  std::optional<std::uint16_t> port;   // none when absent or the scheme's default
  // The path segments, or one opaque text for addresses like "mailto:x".
  std::variant<std::vector<std::string>, std::string> path;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool operator==(const Url&) const = default;

  // Whether the scheme is one of ftp, file, http, https, ws and wss.
  bool special() const;

  // The address written out in full.
  std::string href() const;
};

// Parses `input` (UTF-8; ill-formed bytes read as U+FFFD) as an absolute
// address.
std::optional<Url> parse(std::string_view input);

// The default port of a special scheme (none for file and non-special ones).
std::optional<std::uint16_t> default_port(std::string_view scheme);

bool special_scheme(std::string_view scheme);

}  // namespace web_text::web_url
