#pragma once

// The pane's website data store over WebKitGTK: the data manager of the
// pane's own web context and its cookie manager. Every operation's
// completion runs on the main thread (GLib's default main context, which
// the shell's loop serves); an operation the engine reports as failed is
// logged and still completes.

#include <functional>
#include <memory>

#include "platform/pane_data.hpp"

using WebKitWebsiteDataManager = struct _WebKitWebsiteDataManager;

namespace tessaline_desktop::platform {

// How the store reaches the pane's data manager: `take` gives it for one
// operation, making the pane's web context if need be; `let_go` ends that
// operation's use once its completion has run, so the shell can let a
// context that no page uses go.
struct PaneStoreUse {
  std::function<WebKitWebsiteDataManager*()> take;
  std::function<void()> let_go;
};

std::unique_ptr<PaneData> webkit_pane_data(PaneStoreUse use);

}  // namespace tessaline_desktop::platform
