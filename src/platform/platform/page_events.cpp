#include "platform/page_events.hpp"

#include <utility>

#include "web_text/ascii.hpp"

namespace tessaline_desktop::platform {

bool main_frame_of(const NavigationFacts& facts) {
  using web_text::ascii_iequals;
  if (facts.new_window || ascii_iequals(facts.target, "_blank") || ascii_iequals(facts.target, "_top")) {
    return true;
  }
  if (!facts.target.empty() && !ascii_iequals(facts.target, "_self") && !ascii_iequals(facts.target, "_parent")) {
    return false;
  }
  return facts.user_gesture;
}

std::optional<PageLoad> LoadReader::event(EngineLoad event, std::string_view url) {
  switch (event) {
    case EngineLoad::started:
      // The error page starts at the address that failed; any other load
      // that starts ends it, and a later load of that address is its own.
      on_error_page_ = error_page_for_ && *error_page_for_ == url;
      if (on_error_page_) error_page_for_.reset();
      return std::nullopt;
    case EngineLoad::committed:
      failing_ = false;
      if (on_error_page_) return std::nullopt;
      error_page_for_.reset();
      return PageLoad::started;
    case EngineLoad::finished:
      if (std::exchange(failing_, false) || on_error_page_) return std::nullopt;
      return PageLoad::finished;
  }
  return std::nullopt;
}

std::optional<PageLoad> LoadReader::failed(std::string_view url, bool error_page) {
  failing_ = true;
  if (!error_page) return std::nullopt;
  error_page_for_ = std::string(url);
  return PageLoad::failed;
}

}  // namespace tessaline_desktop::platform
