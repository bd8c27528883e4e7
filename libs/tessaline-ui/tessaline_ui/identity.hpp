#pragma once

// The signed-in person as pages see it.

#include <optional>
#include <string>
#include <vector>

namespace tessaline_ui::identity {

// Every field optional (fill it with designated initializers); in the order
// a diagnostic print lists them.
struct Viewer {
  std::optional<std::string> member{};                     // member identifier in the organisation (UUID text)
  std::optional<std::string> org{};                        // organisation identifier (UUID text)
  std::optional<std::string> machine{};                    // machine identifier (UUID text)
  std::optional<std::vector<std::string>> capabilities{};  // what the person may do on this machine
  std::optional<std::string> email{};
  std::optional<std::string> name{};
  // The identity subject; its presence means "signed in" to pages that keep
  // a choice per person. The web host leaves it absent.
  std::optional<std::string> subject{};

  bool operator==(const Viewer&) const = default;
};

// The viewer of the current rendering context (none when nobody is signed
// in). Needs a rendering scope, like `request::current`.
std::optional<Viewer> current();

}  // namespace tessaline_ui::identity
