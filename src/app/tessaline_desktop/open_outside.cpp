/*
 * Hands links to the shell's opener and writes a parsed address's origin and path as text.
 * `open_outside` checks the scheme itself and reports through `opened`, while `open_in_browser`
 * leaves the decision to the platform function of the same name. No state is kept between calls.
 */
#include "tessaline_desktop/open_outside.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "log_text/log.hpp"
#include "web_text/url_host.hpp"
#include "platform/open_outside.hpp"

namespace tessaline_desktop {

namespace {

constexpr std::string_view OPEN_OUTSIDE_TARGET = "tessaline_desktop";

}  // namespace

void open_outside(platform::Opener& shell, const web_text::web_url::Url& address, platform::Opened opened) {
  if (address.scheme != "https" && address.scheme != "http") {
    log_text::warn(
        OPEN_OUTSIDE_TARGET, "refused to open a link that is not a web address", {{"scheme", address.scheme}});
    if (opened) opened(false);
    return;
  }
  // The lambda holds its own copy of `opened`, so the callback outlives this call and the copy
  // here stays usable if the start fails.
  auto started = shell.open_outside(address.href(), [opened](platform::ShellResult<> ended) {
    if (!ended) {
      log_text::warn(OPEN_OUTSIDE_TARGET, "could not open the link in the browser", {{"error", ended.error()}});
    }
    if (opened) opened(ended.has_value());
  });
  if (!started) {
    log_text::warn(OPEN_OUTSIDE_TARGET, "could not open the link in the browser", {{"error", started.error()}});
    if (opened) opened(false);
  }
}

void open_in_browser(platform::Opener& shell, std::string_view address, std::string_view stand_in,
                     platform::Opened opened, std::string_view failed) {
  platform::ShellOutside outside(shell, failed);
  platform::open_in_browser(outside, address, stand_in, std::move(opened));
}

std::string serialized_origin(const web_text::web_url::Url& address) {
  const auto& scheme = address.scheme;
  // Other schemes, and an address without a host, have no origin to compare: "file" gives "null".
  bool tuple = scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
  if (!tuple || !address.host) {
    return "null";
  }
  std::string origin = scheme + "://" + web_text::url_host::serialize(*address.host);
  if (address.port) {
    origin += fmt::format(":{}", *address.port);
  }
  return origin;
}

std::string path_of(const web_text::web_url::Url& address) {
  if (const auto* opaque = std::get_if<std::string>(&address.path)) {
    return *opaque;
  }
  std::string path;
  // Segments {"a", "b"} give "/a/b", and a last empty segment keeps the closing slash: {"a", ""}
  // gives "/a/". An empty list gives "/".
  for (const auto& segment : std::get<std::vector<std::string>>(address.path)) {
    path += '/';
    path += segment;
  }
  return path.empty() ? "/" : path;
}

}  // namespace tessaline_desktop
