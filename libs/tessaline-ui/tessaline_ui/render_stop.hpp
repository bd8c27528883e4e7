#pragma once

// `RenderStop`, the one way a page's drawing ends early. Its own module so
// that the value types below the request context (a constant link base that
// is refused, for one) can stop a drawing without reaching up to the context.

#include <stdexcept>

namespace tessaline_ui::request {

// Stops one request's drawing: a programming error found while drawing. The
// server's handler edge catches it, logs it at ERROR and answers 500.
class RenderStop : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

}  // namespace tessaline_ui::request
