#pragma once

// The context menu of the application's web views: what acts on the page
// stays (text editing, links, images, spelling); the engine's own
// navigation of the view (Back, Forward, Stop, Reload) is left out, since
// the application decides where its views go.

typedef struct _WebKitContextMenu WebKitContextMenu;

namespace tessaline_desktop::platform {

// Takes the engine's navigation items out of `menu`, and the separators
// that then stand at either end or side by side. True when anything is left
// to show.
bool trim_context_menu(WebKitContextMenu* menu);

}  // namespace tessaline_desktop::platform
