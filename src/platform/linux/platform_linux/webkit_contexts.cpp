#include "platform_linux/webkit_state.hpp"
#include "platform_linux/webkit_shell.hpp"
#include "log_text/log.hpp"
#include "platform_linux/webkit_pane_data.hpp"
#include "platform_linux/webkit_pane_store.hpp"
#include "platform/pane_store.hpp"

#include <algorithm>
#include <utility>

namespace tessaline_desktop::platform {

namespace {

// The pane downloads nothing: a download is cancelled as it starts, before
// a destination is chosen, so no byte reaches the disk.
void on_pane_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
  log_text::info("tessaline_desktop::pane",
                 "the browser pane does not download files; open the page in your browser for that");
}

// The context of the application's own pages (the chat view and the shell
// pages), made with a memory bound for their page processes. What the
// engine builds and can rebuild (caches, decoded resources, font data) it
// keeps until it is told to release memory, which with its defaults happens
// only near the machine's whole memory. With these settings the engine measures each page process every
// POLL_SECONDS; above CONSERVATIVE of the limit it drops what it can
// rebuild, above STRICT it also collects and trims at once. The limit sits
// well above what one chat holds (about 60 MB, a shell page 27), so a
// process at rest is not made to release again and again, and no process
// is ever ended for its size. A long road of picks from the rail (no
// page load between them) is measured by `ROAD=rail
// bench/window_memory_walk.sh`. The pane's tabs
// keep their own context. Each measure reads the process's whole
// /proc/self/smaps, 20-30 ms of CPU for a page process, so it is taken
// every 30 s (the engine's own default) rather than every few: at every
// 2 s the measures alone kept the window at 2 % of a core at rest
// (bench/window_idle_cpu.sh).
constexpr guint PAGE_MEMORY_LIMIT_MB = 200;
constexpr double CONSERVATIVE = 0.5;
constexpr double STRICT = 0.6;
constexpr double POLL_SECONDS = 30.0;

WebKitWebContext* application_web_context() {
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, PAGE_MEMORY_LIMIT_MB);
  // The engine takes a conservative threshold only below the strict one it
  // holds (0.5 when new) and a strict one only above the conservative one:
  // the strict threshold goes first, or the conservative one is refused and
  // stays at its default.
  webkit_memory_pressure_settings_set_strict_threshold(pressure, STRICT);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, CONSERVATIVE);
  webkit_memory_pressure_settings_set_poll_interval(pressure, POLL_SECONDS);
  // The setting is fixed when a context is made, so the application's
  // pages have a context of their own rather than the engine's default one
  // (which nothing else here uses); like the default, it lives as long as
  // the process.
  auto* context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  return context;
}

}  // namespace

void make_application_context(WebKitState& shell) {
  shell.context = application_web_context();
  // This context serves only the application's own pages (the chat
  // view's pages of the local host and the shell pages; the pane's tabs
  // have a context of their own): they come from this computer, so the
  // engine keeps no pages in its back-forward cache and no large memory or
  // disk cache for them.
  webkit_web_context_set_cache_model(shell.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(
      shell.context, std::string(SHELL_SCHEME).c_str(), serve_shell_request, &shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(SHELL_SCHEME).c_str());
  // Starting a page process takes the engine a third of a second or more
  // before the page's first request; made now, it starts while the host
  // and the window are being made rather than after them. The empty page
  // asks nothing of the network.
  make_warm_page(shell);
}

WebKitWebContext* WebKitState::pane_web_context() {
  if (pane_context != nullptr) {
    return pane_context;
  }
  WebKitWebsiteDataManager* data = nullptr;
  if (auto folder = owner->data_dir()) {
    const auto base = *folder / std::string(PANE_STORE_ID);
    data = webkit_website_data_manager_new(
        "base-data-directory", (base / "data").c_str(), "base-cache-directory", (base / "cache").c_str(), nullptr);
    // The pane's cookies are kept on disk with the rest of its data: they
    // outlive a quit unless Keep cookies is off.
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                                 (base / "cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  pane_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  g_signal_connect(pane_context, "download-started", G_CALLBACK(on_pane_download), nullptr);
  // Before any page of the pane is made: its first connection already goes
  // through the guard.
  apply_pane_proxy();
  return pane_context;
}

WebKitWebsiteDataManager* WebKitState::take_pane_store() {
  ++pane_store_uses;
  return webkit_web_context_get_website_data_manager(pane_web_context());
}

void WebKitState::let_pane_store_go() {
  pane_store_uses = std::max(0, pane_store_uses - 1);
  if (pane_store_uses > 0 || pane_page_made || pane_rest_source != 0) {
    return;
  }
  // A little later, not at once: the store's steps often follow one
  // another through the main loop (the launch's wipe lists, removes, then
  // sweeps cookies), and each would start the network process again.
  pane_rest_source = g_timeout_add(
      2000,
      [](gpointer data) -> gboolean {
        auto* impl = static_cast<WebKitState*>(data);
        impl->pane_rest_source = 0;
        if (impl->pane_store_uses == 0 && !impl->pane_page_made && impl->pane_context != nullptr) {
          g_object_unref(impl->pane_context);
          impl->pane_context = nullptr;
        }
        return G_SOURCE_REMOVE;
      },
      this);
}

void WebKitState::apply_pane_proxy() const {
  if (pane_context == nullptr || !pane_proxy) {
    return;
  }
  // No host is left out of the proxy: loopback and private addresses go
  // through the guard too, which judges them.
  WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(pane_proxy->c_str(), nullptr);
  webkit_website_data_manager_set_network_proxy_settings(
      webkit_web_context_get_website_data_manager(pane_context), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
  webkit_network_proxy_settings_free(settings);
}

std::unique_ptr<PaneData> WebKitShell::pane_data() {
  // The pane's context is made on the store's first operation, not here:
  // the application asks for its store at start-up.
  return webkit_pane_data({.take = [impl = impl_.get()] { return impl->take_pane_store(); },
                           .let_go = [impl = impl_.get()] { impl->let_pane_store_go(); }});
}

std::unique_ptr<PaneStore> WebKitShell::pane_store() {
  return webkit_pane_store(
      [impl = impl_.get()](std::string proxy) {
        impl->pane_proxy = std::move(proxy);
        impl->apply_pane_proxy();
      },
      [this] { return on_main_thread(); });
}

}  // namespace tessaline_desktop::platform
