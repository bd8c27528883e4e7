/*
 * Stands in for the pane's data store by recording the requested settings. Both setters check the
 * thread and then the flags before they take the lock, which guards the recorded route and WebRTC
 * switch; the getters return copies made under it.
 */
#include "platform/pane_store.hpp"

namespace tessaline_desktop::platform {

HeadlessPaneStore::HeadlessPaneStore(std::thread::id main_thread) : main_thread_(main_thread) {}

std::expected<void, std::string> HeadlessPaneStore::keep_webrtc_off() {
  if (std::this_thread::get_id() != main_thread_) return std::unexpected(std::string("not on the main thread"));
  if (!can_stop_webrtc) return std::unexpected(std::string("the web views cannot keep WebRTC off"));
  std::lock_guard lock(mutex_);
  webrtc_off_ = true;
  return {};
}

std::expected<void, std::string> HeadlessPaneStore::route_store_to_socks(const SocksRoute& route) {
  if (std::this_thread::get_id() != main_thread_) return std::unexpected(std::string("not on the main thread"));
  if (!supports_proxy) return std::unexpected(std::string("this system has no proxy for a web view"));
  // The refusals up to here leave an earlier route in place.
  if (route.port == 0) return std::unexpected(std::string("bad port"));
  std::lock_guard lock(mutex_);
  if (keeps_proxy) {
    route_ = route;
  } else {
    // Drops any earlier route as well, so the read-back below fails instead of finding the old
    // one.
    route_.reset();
  }
  // Read back, as a real store is checked.
  if (!route_) return std::unexpected(std::string("the data store did not keep its proxy"));
  return {};
}

std::optional<SocksRoute> HeadlessPaneStore::route() const {
  std::lock_guard lock(mutex_);
  return route_;
}

bool HeadlessPaneStore::webrtc_off() const {
  std::lock_guard lock(mutex_);
  return webrtc_off_;
}

}  // namespace tessaline_desktop::platform
