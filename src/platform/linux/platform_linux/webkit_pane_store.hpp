#pragma once

// The pane's website data store as the network guard routes it, over
// WebKitGTK: the data manager of the pane's own web context (its data and
// cache folders of its own) takes a custom proxy setting, a socks5 address
// with the guard's credentials and no host left out, so every connection of
// the pane's pages goes through the guard. The pane's web views are made
// with WebRTC off (`add_web_view`), so nothing reaches around the proxy.

#include <functional>
#include <memory>
#include <string>

#include "platform/pane_store.hpp"

namespace tessaline_desktop::platform {

// `use_proxy` hands the proxy address to the pane's web context, which
// applies it to its data manager at once or, when the context is not made
// yet, as it is made; `on_main_thread` tells the main thread (the shell's).
std::unique_ptr<PaneStore> webkit_pane_store(std::function<void(std::string)> use_proxy,
                                             std::function<bool()> on_main_thread);

// The proxy address the store is given for a route: socks5://, the
// username and password percent-encoded, the host and the port. It holds
// the secrets: never logged.
std::string socks_proxy_uri(const SocksRoute& route);

}  // namespace tessaline_desktop::platform
