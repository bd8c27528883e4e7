/*
 * Reads a web view's page state into a plain record and writes such a record as one JSON object by
 * hand, which keeps the key order fixed.
 */
#include "pane/observe.hpp"

#include <cmath>

#include "json/writer.hpp"
#include "platform/web_views.hpp"

namespace tessaline_desktop::pane::observe {

std::string to_json(const Shown& shown) {
  std::string out = R"({"url":)";
  json::append_escaped(out, shown.url);
  out += R"(,"title":)";
  json::append_escaped(out, shown.title);
  out += R"(,"loading":)";
  out += shown.loading ? "true" : "false";
  out += R"(,"progress":)";
  // JSON has no form for NaN or infinity, so a progress that is not finite becomes null and the
  // text still parses.
  if (std::isfinite(shown.progress)) {
    json::append_double(out, shown.progress);
  } else {
    out += "null";
  }
  out += R"(,"back":)";
  out += shown.back ? "true" : "false";
  out += R"(,"forward":)";
  out += shown.forward ? "true" : "false";
  out += '}';
  return out;
}

Shown read(const platform::WebViews& shell, std::string_view view) {
  auto state = shell.page_state(view);
  if (!state) {
    return {};
  }
  return Shown{.url = state->url,
               .title = state->title,
               .loading = state->loading,
               .progress = state->progress,
               .back = state->back,
               .forward = state->forward};
}

}  // namespace tessaline_desktop::pane::observe
