/*
 * Shares one upstream per session and viewer key among all the views that watch it. subscribe
 * joins a live upstream or opens one within the limits and waits until it has opened or failed;
 * resume only rejoins an existing one at a known place; shutdown ends them all and waits for their
 * tasks. The table and the closing flag are guarded by table_mutex, each upstream's state by its
 * own state_mutex. Where both are needed, table_mutex is taken first, and new code must keep that
 * order.
 */
#include "tessaline_web/hub/hub.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "log_text/log.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "tessaline_web/session_objects/records.hpp"

namespace tessaline_web::hub {

namespace {

using tessaline_ui_contract::ErrorCode;
using tessaline_ui_contract::UiPort;

// The answer can be acted on only while the caller holds table_mutex: open_or_join and resume add
// views under that lock, so neither can join between this check and an eviction.
bool idle(const Upstream& upstream) {
  std::lock_guard lock(upstream.state_mutex);
  return upstream.state.views == 0;
}

// Ignores the session and whatever else the viewer holds, so one person's different sessions on a
// machine count together.
bool same_person(const HubKey& a, const HubKey& b) {
  return a.machine == b.machine && a.viewer.who == b.viewer.who && a.viewer.org == b.viewer.org;
}

// Whether one more upstream for `key` would pass a limit.
bool over_limits(const std::vector<std::shared_ptr<Upstream>>& table, const HubKey& key) {
  // True once the table holds MAX_UPSTREAMS entries. Every entry counts towards the limits, idle
  // ones too, which is why make_room can help by evicting.
  if (table.size() > MAX_UPSTREAMS - 1) return true;
  std::size_t org = 0;
  std::size_t machine = 0;
  std::size_t person = 0;
  for (const auto& up : table) {
    if (up->key.viewer.org == key.viewer.org) ++org;
    if (up->key.machine == key.machine) ++machine;
    if (same_person(up->key, key)) ++person;
  }
  return org >= MAX_PER_ORG || machine >= MAX_PER_MACHINE || person >= MAX_PER_PERSON;
}

void evict(std::vector<std::shared_ptr<Upstream>>& table, std::size_t index) {
  // This copy of the pointer keeps the upstream alive after the erase, which may drop the table's
  // own share. The later entries move down by one, so callers look at the same index again instead
  // of stepping on.
  auto upstream = table[index];
  table.erase(table.begin() + static_cast<std::ptrdiff_t>(index));
  upstream->request_stop();
  upstream->finish(UpstreamEnd::closed());
}

// What the table decided for a view: join or open this upstream (the view
// already counted), or refuse.
struct Decision {
  std::shared_ptr<Upstream> upstream;
  std::optional<PortError> refusal;
};

}  // namespace

PortError limits_reached() {
  return PortError{
      ErrorCode::refused,
      tessaline_ui_contract::ErrorLines{
          "Too many open views. Close another view and try again.",
          fmt::format("live_streams; cause: the session hub holds its most live session bodies (at most {} sessions "
                      "per person on one machine, {} per machine, {} per organization, {} in all; views of one "
                      "session never count); fix: close views of other sessions on this machine, or retry when one "
                      "ends",
                      MAX_PER_PERSON,
                      MAX_PER_MACHINE,
                      MAX_PER_ORG,
                      MAX_UPSTREAMS)}};
}

// Call with table_mutex held. Upstreams that still have views are never evicted, so the result is
// false when those alone fill a limit. Example: a person at MAX_PER_PERSON with one idle upstream
// loses that one, the count falls to one below the limit, and the new key fits if the other limits
// allow it.
bool make_room(std::vector<std::shared_ptr<Upstream>>& table, const HubKey& key) {
  // This viewer's idle upstreams on the machine go first, whatever the
  // limits say.
  for (std::size_t i = 0; i < table.size();) {
    const HubKey& k = table[i]->key;
    // Compares the whole viewer, which is narrower than same_person with its who and org.
    if (k.machine == key.machine && k.viewer == key.viewer && idle(*table[i])) {
      evict(table, i);
    } else {
      ++i;
    }
  }
  // Then idle upstreams, nearest to the new key first, while over a limit.
  const std::array<std::function<bool(const HubKey&)>, 4> passes{
      [&](const HubKey& k) { return same_person(k, key); },
      [&](const HubKey& k) { return k.viewer.org == key.viewer.org; },
      [&](const HubKey& k) { return k.machine == key.machine; },
      [](const HubKey&) { return true; },
  };
  for (const auto& in_group : passes) {
    for (std::size_t i = 0; i < table.size();) {
      // Checked again before each candidate, so these passes stop at the first eviction that makes
      // enough room.
      if (!over_limits(table, key)) return true;
      if (in_group(table[i]->key) && idle(*table[i])) {
        evict(table, i);
      } else {
        ++i;
      }
    }
  }
  return !over_limits(table, key);
}

Hub::Hub(std::shared_ptr<session_objects::SessionObjects> objects, std::shared_ptr<runtime::Clock> clock,
         asio::any_io_executor executor, runtime::Clock::Duration linger, runtime::Clock::Duration poll_every)
    : inner_(std::make_shared<Inner>(std::move(objects), std::move(clock), std::move(executor), linger, poll_every)) {}

// Counts table entries, so an upstream that has ended but is not yet cleaned away is included.
std::size_t Hub::upstreams() const {
  std::lock_guard lock(inner_->table_mutex);
  return inner_->upstreams.size();
}

bool Hub::closing() const {
  std::lock_guard lock(inner_->table_mutex);
  return inner_->closing;
}

// The list is a snapshot, but the upstreams in it are shared and go on changing; their state still
// needs state_mutex.
std::vector<std::shared_ptr<Upstream>> Hub::table() const {
  std::lock_guard lock(inner_->table_mutex);
  return inner_->upstreams;
}

namespace {

Decision open_or_join(const std::shared_ptr<Inner>& inner, HubKey key, const std::shared_ptr<const UiPort>& port) {
  std::lock_guard table_lock(inner->table_mutex);
  // Read under the lock that shutdown sets it under, so no upstream can be added after shutdown
  // has gone through the table.
  if (inner->closing) return Decision{nullptr, PortError::offline()};
  auto& table = inner->upstreams;
  // Join a live upstream of the key; joining applies no limit.
  for (const auto& up : table) {
    if (!(up->key == key)) continue;
    std::lock_guard state(up->state_mutex);
    // An ending upstream must not gain a view, since its frames are about to stop. The search goes
    // on, and a fresh upstream is opened if no live one is found.
    if (up->state.ending) continue;
    ++up->state.views;
    return Decision{up, std::nullopt};
  }
  // Clean away ended upstreams and any left of this key.
  std::erase_if(table, [&](const std::shared_ptr<Upstream>& up) { return up->key == key || up->ended(); });
  if (!make_room(table, key)) return Decision{nullptr, limits_reached()};

  // fetch_add returns the old value, so after 4 opens this one gets id 5; the id is also the
  // running count of opens in the log.
  const std::uint64_t id = inner->opens.fetch_add(1) + 1;
  // Copies the session out of the key before the key is moved into the upstream below.
  ReadApprovals read = [port, session = key.session]() {
    tessaline_ui_contract::ops::live::LiveTarget target{session};
    return port->live_permissions(std::move(target));
  };
  auto upstream = std::make_shared<Upstream>(std::move(key), std::move(read), id, inner->executor, inner->clock);
  table.push_back(upstream);
  const std::string machine = session_objects::machine_text(upstream->key.machine);
  const std::string label = session_label(upstream->key.session);
  log_text::info(HUB_LOG,
                 "tessaline hub opened an upstream",
                 {{"upstream", id}, {"machine", machine}, {"session", label}, {"opens", id}, {"live", table.size()}});
  // table_mutex is still held here, so shutdown cannot find this upstream before its task handle
  // is stored.
  auto task = runtime::spawn_task(inner->executor, run(port, upstream, inner));
  {
    std::lock_guard task_lock(upstream->task_mutex);
    upstream->task = std::move(task);
  }
  return Decision{std::move(upstream), std::nullopt};
}

}  // namespace

asio::awaitable<Result<Subscription>> Hub::subscribe(HubKey key, std::shared_ptr<const UiPort> port) {
  Decision decision = open_or_join(inner_, std::move(key), port);
  if (decision.refusal) co_return std::unexpected(std::move(*decision.refusal));
  // Made before the first wait, so the view already counted has an owner on every way out.
  // Position 0 is in front of the first frame.
  Subscription subscription(decision.upstream, inner_, 0);
  // Mark the change count seen, then read, then wait: no change is missed.
  auto changes = decision.upstream->changes.subscribe();
  for (;;) {
    Opened opened;
    {
      // The state is copied out so that the lock is released before the wait; holding a mutex
      // across co_await could block other threads or be unlocked on the wrong one.
      std::lock_guard lock(decision.upstream->state_mutex);
      opened = decision.upstream->state.opened;
    }
    if (opened.opened) co_return Result<Subscription>(std::move(subscription));
    if (opened.failure) co_return std::unexpected(std::move(*opened.failure));
    if (!co_await changes.changed()) co_return std::unexpected(PortError::not_found());
  }
}

asio::awaitable<Result<Subscription>> Hub::subscribe(HubKey key, const tessaline_ui_contract::http::HttpPort& port) {
  // Not a coroutine itself: the copy is taken before the caller's port can go.
  std::shared_ptr<const UiPort> copy = std::make_shared<const tessaline_ui_contract::http::HttpPort>(port);
  return subscribe(std::move(key), std::move(copy));
}

// Rejoins the upstream just behind the frame numbered after, or gives none when that place cannot
// be found. It opens nothing and applies no limit.
std::optional<Subscription> Hub::resume(const HubKey& key, std::uint64_t after) {
  std::shared_ptr<Upstream> found;
  std::size_t position = 0;
  {
    std::lock_guard table(inner_->table_mutex);
    if (inner_->closing) return std::nullopt;
    const auto it = std::find_if(
        inner_->upstreams.begin(), inner_->upstreams.end(), [&](const auto& up) { return up->key == key; });
    if (it == inner_->upstreams.end()) return std::nullopt;
    std::lock_guard state_lock((*it)->state_mutex);
    State& state = (*it)->state;
    if (state.ending || !state.ready || state.frames.empty()) return std::nullopt;
    bool matched = false;
    for (std::size_t i = 0; i < state.frames.size(); ++i) {
      const LiveFrame& frame = *state.frames[i];
      const auto kind = frame.kind();
      using Kind = tessaline_ui_contract::ops::live::LiveFrameKind;
      // Only these four kinds are compared by position; frames of other kinds are passed over.
      if (kind != Kind::event && kind != Kind::replay_complete && kind != Kind::boundary &&
          kind != Kind::boundary_reset) {
        continue;
      }
      if (frame.position() == after) {
        // With event frames at positions 7, 8 and 9, after = 7 matches index 0 and gives 1, so
        // frame 8 comes next. The first match wins: a later frame with the same number is still
        // delivered.
        position = i + 1;
        matched = true;
        break;
      }
    }
    if (!matched) return std::nullopt;
    // Counted while both locks are held, so the upstream cannot be evicted as idle before the
    // Subscription exists.
    ++state.views;
    found = *it;
  }
  return std::optional<Subscription>(std::in_place, std::move(found), inner_, position);
}

asio::awaitable<void> Hub::shutdown() {
  std::vector<runtime::TaskHandle> tasks;
  {
    std::lock_guard table(inner_->table_mutex);
    inner_->closing = true;
    for (const auto& up : inner_->upstreams) {
      up->request_stop();
      up->finish(UpstreamEnd::closed());
      std::lock_guard task_lock(up->task_mutex);
      // The exchange takes the handle out, so a second shutdown does not join the same task again.
      if (up->task) tasks.push_back(*std::exchange(up->task, std::nullopt));
    }
  }
  // Joined after table_mutex is released: the tasks share inner, and one that needed the table to
  // finish would otherwise wait for ever.
  for (const auto& task : tasks) co_await task.join();
}

}  // namespace tessaline_web::hub
