/*
 * Asks the port for a session's open permission requests, turns each fact into a card, and draws
 * the cards once all of them have converted, so one incomplete fact fails the whole reading.
 */
#include "tessaline_ui/pages/session/permission_cards.hpp"

#include <utility>
#include <vector>

#include "tessaline_ui/pages/session_head/session_head.hpp"
#include "tessaline_ui_contract/ops/live.hpp"
#include "tessaline_ui_contract/ui_port.hpp"

namespace tessaline_ui::pages::session {

boost::asio::awaitable<tessaline_ui_contract::Result<markup::Markup>> read_permission_cards(
    const tessaline_ui_contract::UiPort& port, std::string channel, const request::Context& context) {
  namespace live = tessaline_ui_contract::ops::live;
  // Copies the channel, since the drawing at the end still needs it.
  live::LiveTarget target{channel};
  auto read = co_await port.live_permissions(std::move(target));
  if (!read) co_return std::unexpected(std::move(read.error()));
  if (!read->requests) co_return std::unexpected(session_head::missing_facts());
  std::vector<session_head::Permission> cards;
  for (live::PermissionFact& fact : *read->requests) {
    auto card = session_head::permission(std::move(fact));
    if (!card) co_return std::unexpected(std::move(card.error()));
    cards.push_back(std::move(*card));
  }
  // An answer that doesn't say whether the requests can be answered counts as yes.
  const bool may_answer = read->can_answer.value_or(true);
  co_return context.sync_scope([&] { return session_head::permission_cards(channel, cards, may_answer); });
}

}  // namespace tessaline_ui::pages::session
