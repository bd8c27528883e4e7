#pragma once

// The page bundle as a machine's contract endpoint answers it: a POST to
// "/_bundle" holding a `DoorBundle` of up to twelve reads. Each read runs
// through the contract router over the same port, as a GET of its operation
// with its query text, exactly as if it had come alone; all run at once,
// each within the bundle's wait on the given clock. The answers come back
// together, in the order of the reads, as one `DoorBundleAnswer`:
//
// - a read the router has not answered when the wait is over is missing
//   "late";
// - a read of an operation a bundle cannot carry, or whose query does not
//   form a request address, is answered with the refusal, not dropped;
// - the answers are kept within what a client accepts for a whole answer
//   (`fit_answers`): one that does not fit is missing "too_large".
//
// A bundle that breaks the format rules is refused whole with
// `invalid_request`; the router answers other methods `unknown_op`, so a
// machine that serves only `serve` is one that knows no bundles.

#include <memory>

#include "net/router.hpp"
#include "runtime/clock.hpp"

namespace tessaline_ui_contract {
class UiPort;
}

namespace tessaline_ui_contract::serve {

// The bundle endpoint's path under the contract prefix.
inline constexpr std::string_view BUNDLE_PATH = "/_bundle";

// The POST handler of the bundle over `port`; the reads wait on `clock`.
net::Handler bundle(std::shared_ptr<const UiPort> port, std::shared_ptr<runtime::Clock> clock);

// `serve(port)` with the bundle endpoint beside the operations.
net::Router serve_with_bundle(std::shared_ptr<const UiPort> port, std::shared_ptr<runtime::Clock> clock);

}  // namespace tessaline_ui_contract::serve
