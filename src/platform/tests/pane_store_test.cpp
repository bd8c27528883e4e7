/*
 * Checks the headless pane store, which takes a SOCKS route and a switch that turns WebRTC off,
 * and lets a test read both back. The first test covers the calls that succeed. The second makes
 * them fail through the calling thread and two public flags, and checks that nothing was recorded.
 */
#include "platform/pane_store.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace {

using tessaline_desktop::platform::HeadlessPaneStore;
using tessaline_desktop::platform::SocksRoute;

SocksRoute route() { return SocksRoute{"127.0.0.1", 40123, "user", "secret", false}; }

TEST(HeadlessPaneStore, RecordsTheRouteAndTheWebRtcSwitchOnTheMainThread) {
  HeadlessPaneStore store;
  EXPECT_FALSE(store.route().has_value());
  EXPECT_FALSE(store.webrtc_off());
  ASSERT_TRUE(store.keep_webrtc_off().has_value());
  ASSERT_TRUE(store.route_store_to_socks(route()).has_value());
  EXPECT_TRUE(store.webrtc_off());
  ASSERT_TRUE(store.route().has_value());
  EXPECT_EQ(store.route()->port, 40123);
  EXPECT_EQ(store.route()->username, "user");
  EXPECT_EQ(store.route()->password, "secret");
  EXPECT_FALSE(store.route()->failover_allowed);
}

TEST(HeadlessPaneStore, FailsAsARealStoreCan) {
  HeadlessPaneStore store;
  // A default `std::expected<void, ...>` holds success, so the error checked below can come only
  // from the worker's call.
  std::expected<void, std::string> off_thread;
  std::thread([&] { off_thread = store.route_store_to_socks(route()); }).join();
  EXPECT_EQ(off_thread, std::unexpected(std::string("not on the main thread")));

  store.keeps_proxy = false;
  EXPECT_EQ(store.route_store_to_socks(route()), std::unexpected(std::string("the data store did not keep its proxy")));
  EXPECT_FALSE(store.route().has_value());

  store.can_stop_webrtc = false;
  EXPECT_FALSE(store.keep_webrtc_off().has_value());
  EXPECT_FALSE(store.webrtc_off());
}

}  // namespace
