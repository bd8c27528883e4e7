#pragma once

// Remembered sign-ins. So far only the request mark the viewer reads:
// `Offline`, set when a request was let in from a kept sign-in while the
// platform was silent.

namespace tessaline_web::remembered {

// Request mark without fields: the sign-in was replayed from a kept copy.
struct Offline {};

}  // namespace tessaline_web::remembered
