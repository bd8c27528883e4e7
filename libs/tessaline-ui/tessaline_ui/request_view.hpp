#pragma once

// What the pages read of an HTTP request: its header values and its target.
// The server's request type implements `RequestView`; `HeaderList` is a plain
// owned implementation for pages drawn outside a server and for tests.
//
// Cookies are read from the `Cookie` header values by each reader itself:
// the theme, the rail folds and the viewer's clock each have their own rules
// for which pair counts, so there is no one shared cookie look-up.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaline_ui {

// The request target as it arrived (still percent-encoded): the path, and
// the query when the target has a "?" (an empty query is still a query).
struct RequestTarget {
  std::string path;
  std::optional<std::string> query;

  // Splits an origin-form target ("/a/b?x=1") at its first "?"; a "#" and
  // what follows it are not part of a request target and are dropped.
  static RequestTarget parse(std::string_view target);

  bool operator==(const RequestTarget&) const = default;
};

class RequestView {
 public:
  virtual ~RequestView() = default;

  // Every value of the header `name` (compared without regard to ASCII
  // case), in the order they arrived.
  virtual std::vector<std::string_view> header_values(std::string_view name) const = 0;
  virtual RequestTarget target() const = 0;

  // The first value of the header, if any.
  std::optional<std::string_view> header(std::string_view name) const;
};

// A request held as plain values.
class HeaderList final : public RequestView {
 public:
  HeaderList() = default;
  HeaderList(std::initializer_list<std::pair<std::string, std::string>> headers, std::string target = "/");

  HeaderList& add(std::string name, std::string value);

  std::vector<std::string_view> header_values(std::string_view name) const override;
  RequestTarget target() const override { return RequestTarget::parse(target_); }

 private:
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string target_ = "/";
};

// Text helpers shared by the request readers.
namespace text {

// True when every byte is visible ASCII (0x20 to 0x7E) or a tab: the rule a
// header value must pass before any reader looks into it.
bool is_visible(std::string_view value);
// Without ASCII white space (space, tab, line feed, carriage return, form
// feed, vertical tab) at the ends.
std::string_view trim(std::string_view value);
std::string_view trim_start(std::string_view value);

}  // namespace text

}  // namespace tessaline_ui
