#pragma once

// The pane's website data store over WebKitGTK: the data manager of the
// pane's own web context and its cookie manager. Every operation's
// completion runs on the main thread (GLib's default main context, which
// the shell's loop serves); an operation the engine reports as failed is
// logged and still completes.

#include <memory>

#include "platform/pane_data.hpp"

using WebKitWebsiteDataManager = struct _WebKitWebsiteDataManager;

namespace tessaline_desktop::platform {

// Holds a reference to `manager` for its life.
std::unique_ptr<PaneData> webkit_pane_data(WebKitWebsiteDataManager* manager);

}  // namespace tessaline_desktop::platform
