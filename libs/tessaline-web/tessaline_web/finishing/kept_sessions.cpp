/*
 * Decides which kept sessions belong under a panel and fetches them. The page's row and route
 * parameters first become an ask, either the list or one channel, and that ask then picks what is
 * returned from one of two sources. Sessions from this host's states pass a reader check before
 * they are returned, in the list and the single form alike.
 */
#include "tessaline_web/finishing/kept_sessions.hpp"

#include <algorithm>
#include <utility>

#include "tessaline_ui_contract/op.hpp"
#include "tessaline_web/pages/pages.hpp"
#include "tessaline_web/session_objects/session_objects.hpp"

namespace tessaline_web::finishing {

std::optional<KeptAsk> kept_ask(const pages::Page& page, std::span<const net::Request::Param> params) {
  if (page.lists_sessions) return KeptAsk{true, {}};
  const auto channel = std::ranges::find(params, std::string_view("channel"), &net::Request::Param::name);
  if (channel == params.end() || channel->value.empty() || channel->value.starts_with('_')) return std::nullopt;
  // Such a path belongs to an operation, so the parameter would not name a session.
  if (tessaline_ui_contract::op_at_path("/sessions/" + channel->value)) return std::nullopt;
  return KeptAsk{false, channel->value};
}

namespace {

// A viewer without a member id reads nothing, whatever the state's readers are.
bool readable(const session_objects::State& state, const session_objects::Uuid* member) {
  return member != nullptr && std::find(state.readers.begin(), state.readers.end(), *member) != state.readers.end();
}

}  // namespace

std::vector<KeptSession> readable_newest(std::vector<session_objects::State> states, const cache::ViewerKey& viewer) {
  const auto* member = session_objects::member_of(viewer);
  struct Timed {
    std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> at;
    KeptSession kept;
  };
  std::vector<Timed> timed;
  for (auto& state : states) {
    if (!readable(state, member)) continue;
    const std::string& time = state.kept.activity_at     ? *state.kept.activity_at
                              : state.kept.last_reply_at ? *state.kept.last_reply_at
                                                         : state.kept.seen_at;
    // The braces evaluate left to right, so the time is parsed before the session holding that
    // string is moved away.
    timed.push_back({session_objects::rfc3339_instant(time), std::move(state.kept)});
  }
  // Two unreadable times compare as equal, which keeps the ordering valid and lets the stable sort
  // preserve their order. Times 09:00, unreadable, 10:00 come out as 10:00, 09:00, unreadable.
  std::stable_sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) {
    if (!a.at || !b.at) return a.at.has_value() && !b.at.has_value();
    return *a.at > *b.at;
  });
  std::vector<KeptSession> out;
  out.reserve(timed.size());
  for (auto& t : timed) out.push_back(std::move(t.kept));
  return out;
}

boost::asio::awaitable<std::vector<KeptSession>> kept_for(const session_objects::SessionObjects& objects,
                                                          cache::ViewerKey viewer, session_objects::Uuid machine,
                                                          KeptAsk ask) {
  if (co_await objects.machine_owned(viewer, machine)) {
    // An inventory that gives no value counts as nothing kept; the states of this host are not
    // tried instead.
    auto kept = (co_await objects.machine_away(viewer, machine)).value_or(std::vector<KeptSession>{});
    if (ask.list) co_return kept;
    for (auto& session : kept) {
      if (session.channel == ask.channel) co_return std::vector<KeptSession>{std::move(session)};
    }
    co_return std::vector<KeptSession>{};
  }
  auto states = co_await objects.newest(viewer, machine);
  if (ask.list) co_return readable_newest(std::move(states), viewer);
  // One session: the first readable state of that channel in the order the
  // store gave them, not in the list's order by time.
  const auto* member = session_objects::member_of(viewer);
  for (auto& state : states) {
    if (state.kept.channel == ask.channel && readable(state, member)) {
      co_return std::vector<KeptSession>{std::move(state.kept)};
    }
  }
  co_return std::vector<KeptSession>{};
}

}  // namespace tessaline_web::finishing
