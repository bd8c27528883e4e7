#pragma once

// The address of the page a session's rows are shown on, and the judgement of
// every address a machine-supplied row holds against it: an address on the
// page's own origin may be used, one on another origin must not be loaded.
// The same module scrubs free text and JSON of addresses on other origins
// (each replaced by a bracketed note, its host gathered) and withholds text
// that reveals such an address only once its character references are
// decoded.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "web_text/web_url_relative.hpp"

namespace json {
class Value;
}

namespace tessaline_web::inert {

// The class of one address.
struct SameOrigin {
  web_text::web_url::Url url;  // the parsed absolute address
};
struct DataAddress {};     // scheme data
struct ContactAddress {};  // scheme mailto or tel
struct Outside {
  std::string host;  // the host as written in the address: no port, IPv6 in brackets
};
struct Barred {};  // any other scheme, or text that is no address
using Address = std::variant<SameOrigin, DataAddress, ContactAddress, Outside, Barred>;

// Host texts in the order they were met, each once.
using Hosts = std::vector<std::string>;

// The chat page of one session: the web host's base address and, under it,
// the mount, the machine id, "sessions", the channel and "chat". Immutable.
class RowAddress {
 public:
  // None when `base` is not a plain http or https origin (path "/", no
  // query, fragment or user information).
  static std::optional<RowAddress> make(std::string_view base, std::string_view mount,
                                        const boost::uuids::uuid& machine, std::string_view channel);

  Address classify(const web_text::web_url::Url& url) const;
  // The class of a text: outside when it parses as an absolute address on
  // another origin, else the class of the text read relative to `chat`.
  Address resolve_text(std::string_view text) const;

  const web_text::web_url::Url& base() const { return base_; }
  const web_text::web_url::Url& chat() const { return chat_; }

 private:
  RowAddress(web_text::web_url::Url base, web_text::web_url::Url chat)
      : base_(std::move(base)), chat_(std::move(chat)) {}
  web_text::web_url::Url base_;
  web_text::web_url::Url chat_;
};

// Whether the text looks like an absolute ("x:") or scheme-relative ("//")
// address.
bool looks_absolute(std::string_view text);

// The text with every address on another origin replaced by
// "[outside address: {host}]"; the hosts are added to `hosts`.
std::string replace_addresses(std::string_view text, const RowAddress& address, Hosts& hosts);

// The text with its character references decoded, up to three passes deep.
struct Decoded {
  std::string text;
  bool unknown_name = false;  // a named reference outside the short table was met
};
Decoded decoded_view(std::string_view text);

// The text scrubbed of outside addresses, withheld whole when its decoded
// form still names one; with the hosts gathered.
struct Scrubbed {
  std::string text;
  Hosts hosts;
};
Scrubbed scrub(std::string_view text, const RowAddress& address);

// Scrubs every string of a JSON value (member names stay as they are).
void scrub_json(json::Value& value, const RowAddress& address, Hosts& hosts);

// A JSON text scrubbed: none when it is no JSON; the text as it came when
// no string held an outside address, else the scrubbed value as compact
// JSON (object keys in ascending order). Hosts are added to `hosts`.
std::optional<std::string> scrub_json_text(std::string_view text, const RowAddress& address, Hosts& hosts);

// Adds a host to the list unless it is there already.
void gather(Hosts& hosts, const std::string& host);

}  // namespace tessaline_web::inert
