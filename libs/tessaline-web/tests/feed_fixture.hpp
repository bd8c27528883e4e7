/*
 * Lets a test act as both sources of an `ItemFeed`: stream items pushed into a channel and
 * approval reads sent to a watch cell. The feed's producer passes on items from the channel until
 * the end mark, a failed receive or a sink that declines more. Pushes don't wait for a reader, so
 * a test can queue its script before it reads the feed.
 */
#pragma once

// A session's watch as a test scripts it: items handed over one by one
// (none ends them) and the hub's approvals cell, read through an `ItemFeed`
// on the hub rig's runtime.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hub_fixture.hpp"
#include "runtime/channel.hpp"
#include "runtime/watch.hpp"
#include "tessaline_web/stream/item_feed.hpp"

namespace feed_fixture {

namespace stream = tessaline_web::stream;
namespace hub = tessaline_web::hub;
using tessaline_ui_contract::ops::live::PermissionFact;

struct ScriptedWatch {
  explicit ScriptedWatch(hub_rig::Rig& rig)
      : rig(rig),
        items(std::make_shared<runtime::Channel<std::optional<stream::Item>>>(rig.rt.executor(), 64)),
        cell(rig.rt.executor(), nullptr) {}

  // The feed over this script; `coin` decides when both sources wait.
  stream::ItemFeed feed(stream::ItemFeed::Order order, std::function<bool()> coin = {}) {
    // The lambda holds its own share of the channel, so the queue lives as long as the producer
    // does, even past this struct.
    stream::ItemProducer produce = [items = items](stream::Sink sink) -> boost::asio::awaitable<void> {
      for (;;) {
        auto next = co_await items->receive();
        // The outer result is empty when the receive fails, the inner one when `end` was called;
        // both are tested before the item is moved out.
        if (!next || !*next) co_return;
        if (!co_await sink(std::move(**next))) co_return;
      }
    };
    return stream::ItemFeed(rig.rt.executor(), std::move(produce), cell.subscribe(), order, std::move(coin));
  }

  void item(stream::Item item) { EXPECT_TRUE(items->try_send(std::move(item))); }
  void end() { EXPECT_TRUE(items->try_send(std::nullopt)); }
  void approvals(std::vector<PermissionFact> requests, std::optional<bool> can_answer = true) {
    cell.send(std::make_shared<const hub::ApprovalRead>(hub::ApprovalRead{std::move(requests), can_answer}));
  }

  // Held by reference, so the rig must outlive the script.
  hub_rig::Rig& rig;
  std::shared_ptr<runtime::Channel<std::optional<stream::Item>>> items;
  runtime::Watch<hub::ApprovalValue> cell;
};

inline PermissionFact fact(std::string id, std::optional<std::string> tool = std::nullopt,
                           std::optional<std::string> description = std::nullopt) {
  PermissionFact f;
  f.request_id = std::move(id);
  f.tool_name = std::move(tool);
  f.description = std::move(description);
  return f;
}

inline stream::Fragment fragment(std::string_view event, std::string data, std::optional<std::uint64_t> id = {}) {
  stream::Fragment f;
  f.event = event;
  f.data = std::move(data);
  f.id = id;
  return f;
}

inline stream::Item hello() {
  return stream::Item{std::vector<stream::Fragment>{fragment(stream::names::HELLO, "connected:main")}};
}

}  // namespace feed_fixture
