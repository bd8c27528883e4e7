#pragma once

// The browser pane's website data store, as the pane's network guard needs
// it: a store of the pane's own whose every connection goes through the
// guard's SOCKS5 proxy on 127.0.0.1, never directly, and web views that keep
// WebRTC off.
//
// WebRTC carries media and data over UDP, and a SOCKS5 CONNECT proxy carries
// TCP only: a page with WebRTC on could reach this computer or a private
// network around the guard. So a store that cannot keep WebRTC off is not
// routed, and the guard is then not counted as running.
//
// On Linux the window's implementation sets WebKitGTK's network proxy
// settings (a socks5 address with the credentials, no bypass list) on the
// pane's network session and turns the web views' WebRTC setting off;
// `HeadlessPaneStore` records what it was asked, for tests.

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace tessaline_desktop::platform {

// The identifier of the pane's own website data store.
inline constexpr std::string_view PANE_STORE_ID = "tessaline-pane-1";

// Where the store sends its connections. The username and password are
// secrets: never logged or shown.
struct SocksRoute {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::string username;
  std::string password;
  // Whether a connection may go direct when the proxy fails: never for the pane.
  bool failover_allowed = false;
};

class PaneStore {
 public:
  virtual ~PaneStore() = default;

  // Whether this system's web views can take a proxy for one data store.
  virtual bool proxy_supported() const = 0;

  // Keeps WebRTC off in every web view of the pane. Main thread only. The
  // error is a short reason.
  virtual std::expected<void, std::string> keep_webrtc_off() = 0;

  // Routes every connection of the pane's data store through the SOCKS5
  // proxy with the credentials, with no fall-back to direct connections, and
  // reads the setting back. Main thread only. The error is a short reason:
  // "not on the main thread", "the data store did not keep its proxy", ...
  virtual std::expected<void, std::string> route_store_to_socks(const SocksRoute& route) = 0;
};

// A store with no window behind it. It checks the thread and records the
// route and the WebRTC switch; the public flags make it fail as a real
// store can.
class HeadlessPaneStore final : public PaneStore {
 public:
  // `main_thread`: the thread that counts as the main thread (the one that
  // makes the store, by default).
  explicit HeadlessPaneStore(std::thread::id main_thread = std::this_thread::get_id());

  bool supports_proxy = true;  // false: a system whose web views take no proxy
  bool keeps_proxy = true;     // false: the store drops the proxy it was given
  bool can_stop_webrtc = true;

  bool proxy_supported() const override { return supports_proxy; }
  std::expected<void, std::string> keep_webrtc_off() override;
  std::expected<void, std::string> route_store_to_socks(const SocksRoute& route) override;

  // What the store holds now.
  std::optional<SocksRoute> route() const;
  bool webrtc_off() const;

 private:
  std::thread::id main_thread_;
  mutable std::mutex mutex_;
  std::optional<SocksRoute> route_;
  bool webrtc_off_ = false;
};

}  // namespace tessaline_desktop::platform
