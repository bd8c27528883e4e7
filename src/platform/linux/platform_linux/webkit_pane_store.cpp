#include "platform_linux/webkit_pane_store.hpp"

#include <webkit2/webkit2.h>

#include <string>
#include <utility>

#include "web_text/percent.hpp"

namespace tessaline_desktop::platform {

namespace {

class WebKitPaneStore final : public PaneStore {
 public:
  WebKitPaneStore(std::function<void(std::string)> use_proxy, std::function<bool()> on_main_thread)
      : use_proxy_(std::move(use_proxy)), on_main_thread_(std::move(on_main_thread)) {}
  ~WebKitPaneStore() override = default;
  WebKitPaneStore(const WebKitPaneStore&) = delete;
  WebKitPaneStore& operator=(const WebKitPaneStore&) = delete;

  bool proxy_supported() const override { return true; }

  std::expected<void, std::string> keep_webrtc_off() override {
    if (!on_main_thread_()) return std::unexpected(std::string("not on the main thread"));
    // Every web view of the pane is made with WebRTC off; nothing else can
    // turn it on.
    return {};
  }

  std::expected<void, std::string> route_store_to_socks(const SocksRoute& route) override {
    if (!on_main_thread_()) return std::unexpected(std::string("not on the main thread"));
    if (route.port == 0 || route.host.empty()) return std::unexpected(std::string("bad port"));
    if (route.failover_allowed) {
      // The engine never falls back to a direct connection when its proxy
      // fails; a route that asks for one is not what this store does.
      return std::unexpected(std::string("the data store cannot fall back to direct connections"));
    }
    std::string uri = socks_proxy_uri(route);
    // The engine takes any address it can parse; one it cannot is refused
    // here, before the pane's pages rely on it.
    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(uri.c_str(), nullptr);
    if (settings == nullptr) return std::unexpected(std::string("the data store did not take its proxy"));
    webkit_network_proxy_settings_free(settings);
    use_proxy_(std::move(uri));
    return {};
  }

 private:
  std::function<void(std::string)> use_proxy_;
  std::function<bool()> on_main_thread_;
};

}  // namespace

std::string socks_proxy_uri(const SocksRoute& route) {
  std::string uri = "socks5://";
  uri += web_text::unreserved_encoded(route.username);
  uri += ':';
  uri += web_text::unreserved_encoded(route.password);
  uri += '@';
  uri += route.host;
  uri += ':';
  uri += std::to_string(route.port);
  return uri;
}

std::unique_ptr<PaneStore> webkit_pane_store(std::function<void(std::string)> use_proxy,
                                             std::function<bool()> on_main_thread) {
  return std::make_unique<WebKitPaneStore>(std::move(use_proxy), std::move(on_main_thread));
}

}  // namespace tessaline_desktop::platform
