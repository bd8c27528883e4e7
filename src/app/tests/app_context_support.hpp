#pragma once

// The application's built-in context, built once for the tests that read it.

#include "tessaline_desktop/app_context.hpp"

namespace app_tests {

inline const tessaline_desktop::AppContext& context() {
  static const tessaline_desktop::AppContext built =
      tessaline_desktop::build_app_context(tessaline_desktop::embedded_shell_files()).value();
  return built;
}

}  // namespace app_tests
