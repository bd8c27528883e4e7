#pragma once

// An HTTP answer as pages make it, in plain terms; the server turns it into
// its own response type.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "markup/markup.hpp"

namespace tessaline_ui {

inline constexpr std::string_view HTML_CONTENT_TYPE = "text/html; charset=utf-8";

struct Answer {
  std::uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in order; names as written
  std::string body;
  // The answer is the page's own verdict on what the machine answered (a
  // refusal, a session or thing it did not find), not a failure to reach
  // it: the host keeps it where it would otherwise show its machine panel
  // for a refusal or a not-found. Never sent.
  bool domain_answer = false;

  // An HTML page or fragment with this status.
  static Answer html(std::uint16_t status, markup::Markup body);

  // The first value of a header (name compared without regard to case).
  std::optional<std::string_view> header(std::string_view name) const;
  // Replaces every value of the header with this one.
  void set_header(std::string_view name, std::string value);

  bool operator==(const Answer&) const = default;
};

// `Answer::domain_answer` as it travels on the server's response to the
// page host: an extension (`net::Response::extensions`), never sent.
struct DomainAnswer {};

}  // namespace tessaline_ui
