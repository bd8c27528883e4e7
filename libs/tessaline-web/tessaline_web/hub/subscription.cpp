#include "tessaline_web/hub/subscription.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "log_text/log.hpp"
#include "tessaline_ui_contract/together.hpp"

namespace tessaline_web::hub {

namespace {

namespace together = tessaline_ui_contract::together;

asio::awaitable<void> retire_later(std::weak_ptr<Inner> hub, std::shared_ptr<Upstream> upstream,
                                   std::shared_ptr<runtime::Clock> clock, runtime::Clock::Duration linger,
                                   std::uint64_t spell) {
  // An upstream told to stop meanwhile (the hub shutting down, room made
  // for another) ends its linger at once: a stopping host never waits it out.
  auto stop = upstream->stop.subscribe();
  if (!stop.get()) co_await together::any_of(clock->sleep_for(linger), stop.changed());
  retire(hub, upstream, spell);
}

asio::awaitable<void> poll_approvals(runtime::Clock::Duration pause, std::shared_ptr<Upstream> upstream) {
  bool warned = false;
  const auto unwatched = [&] { return upstream->approval_views.load() == 0 || upstream->ended(); };
  for (;;) {
    if (unwatched()) {
      upstream->polling.store(false);
      // A view may have asked in between and found the flag still set.
      if (unwatched()) co_return;
      if (upstream->polling.exchange(true)) co_return;  // another poller took over
    }
    auto read = upstream->read_approvals();
    Result<LivePermissions> got = co_await std::move(read);
    if (!got) {
      if (!warned) {
        warned = true;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(pause).count();
        const std::string message = fmt::format(
            "tessaline hub could not read pending approvals; cause: the machine refused live/permissions; fix: none "
            "needed, the hub keeps asking every {} ms",
            ms);
        log_text::warn(HUB_LOG, message, {{"upstream", upstream->id}, {"reason", got.error().lines.agent}});
      }
    } else {
      ApprovalRead candidate{got->requests.value_or(std::vector<PermissionFact>{}), got->can_answer};
      upstream->approvals.modify([&](ApprovalValue& value) {
        if (value && *value == candidate) return false;  // the same answer wakes nobody
        value = std::make_shared<const ApprovalRead>(std::move(candidate));
        return true;
      });
    }
    co_await upstream->clock->sleep_for(pause);
  }
}

}  // namespace

void start_poller(runtime::Clock::Duration pause, std::shared_ptr<Upstream> upstream) {
  const auto executor = upstream->executor;
  asio::co_spawn(executor, poll_approvals(pause, std::move(upstream)), asio::detached);
}

void retire(const std::weak_ptr<Inner>& hub, const std::shared_ptr<Upstream>& upstream,
            std::optional<std::uint64_t> spell) {
  if (auto inner = hub.lock()) {
    std::lock_guard table(inner->table_mutex);
    {
      std::lock_guard state(upstream->state_mutex);
      if (upstream->state.views != 0) return;  // a view joined or resumed meanwhile
      // A view came and went since: the later spell's own linger decides.
      if (spell && upstream->state.idle_spells != *spell) return;
    }
    std::erase(inner->upstreams, upstream);
  }
  upstream->request_stop();
  upstream->finish(UpstreamEnd::closed());
}

Subscription::Subscription(std::shared_ptr<Upstream> upstream, std::weak_ptr<Inner> hub, std::size_t position)
    : upstream_(std::move(upstream)), position_(position), hub_(std::move(hub)) {
  changes_.emplace(upstream_->changes.subscribe());
  std::lock_guard lock(upstream_->state_mutex);
  generation_ = upstream_->state.generation;
}

Subscription::Subscription(Subscription&& other) noexcept
    : changes_(std::move(other.changes_)),
      pieces_(std::move(other.pieces_)),
      upstream_(std::move(other.upstream_)),
      position_(other.position_),
      quiet_(other.quiet_),
      queue_(std::move(other.queue_)),
      caught_up_(std::move(other.caught_up_)),
      caught_chars_(std::move(other.caught_chars_)),
      caught_message_(std::move(other.caught_message_)),
      hub_(std::move(other.hub_)),
      generation_(other.generation_),
      watching_approvals_(std::exchange(other.watching_approvals_, false)) {
  other.upstream_.reset();
  other.changes_.reset();
  other.pieces_.reset();
}

Subscription::~Subscription() {
  if (!upstream_) return;
  if (watching_approvals_) upstream_->approval_views.fetch_sub(1);
  bool ended = false;
  std::uint64_t spell = 0;
  {
    std::lock_guard lock(upstream_->state_mutex);
    const std::size_t before = upstream_->state.views;
    if (before > 0) --upstream_->state.views;
    if (before >= 2) return;
    ended = upstream_->state.ending.has_value();
    spell = ++upstream_->state.idle_spells;
  }
  // An ended upstream leaves the table through its own task.
  if (ended) return;
  auto inner = hub_.lock();
  if (!inner) {
    retire(hub_, upstream_);
    return;
  }
  // No grace period, or nowhere to run its task: retired at once.
  if (inner->linger <= runtime::Clock::Duration::zero() || !inner->executor) {
    retire(hub_, upstream_);
    return;
  }
  asio::co_spawn(inner->executor, retire_later(hub_, upstream_, inner->clock, inner->linger, spell), asio::detached);
}

void Subscription::with_pieces() {
  if (pieces_) return;
  // The receiver first: a piece taken into the words so far after this is
  // both in them and received, and dropped as held (`due_piece`).
  pieces_.emplace(upstream_->pieces.subscribe());
  std::lock_guard lock(upstream_->state_mutex);
  const Writing& writing = upstream_->state.writing;
  for (const Writing::Block& block : writing.blocks) {
    if (block.text.empty()) continue;
    caught_up_.push_back(PieceItem(
        writing.count,
        std::make_shared<const LivePiece>(LivePiece{writing.turn, writing.message_id, block.index, 0, block.text})));
    caught_chars_.emplace_back(block.index, block.chars);
  }
  if (!caught_up_.empty()) caught_message_ = writing.message_id;
}

runtime::Watch<ApprovalValue>::Receiver Subscription::approvals() {
  if (!watching_approvals_) {
    watching_approvals_ = true;
    upstream_->approval_views.fetch_add(1);
  }
  const auto inner = hub_.lock();
  const runtime::Clock::Duration pause = inner ? inner->poll_every : runtime::Clock::Duration(POLL_EVERY);
  // The receiver comes first, so that the first value a new poller
  // publishes is a change it sees.
  auto receiver = upstream_->approvals.subscribe();
  if (!upstream_->polling.exchange(true)) start_poller(pause, upstream_);
  return receiver;
}

std::optional<std::uint64_t> Subscription::turn() const {
  std::lock_guard lock(upstream_->state_mutex);
  return upstream_->state.turn;
}

std::optional<std::uint64_t> Subscription::settled_through(std::uint64_t boundary) const {
  std::lock_guard lock(upstream_->state_mutex);
  const auto& frames = upstream_->state.frames;
  if (position_ >= frames.size()) return std::nullopt;
  for (std::size_t i = frames.size(); i-- > position_;) {
    const LiveFrame& frame = *frames[i];
    if (const auto* b = std::get_if<LiveFrame::Boundary>(&frame.data)) {
      if (b->transcript_boundary && *b->transcript_boundary <= boundary) return b->position;
    } else if (const auto* r = std::get_if<LiveFrame::BoundaryReset>(&frame.data)) {
      if (r->transcript_boundary && *r->transcript_boundary <= boundary) return r->position;
    }
  }
  return std::nullopt;
}

bool Subscription::held_already(const LivePiece& piece) const {
  if (caught_chars_.empty() || piece.message_id != caught_message_) return false;
  for (const auto& [index, chars] : caught_chars_) {
    if (index == piece.index) return piece.offset < chars;
  }
  return false;
}

std::shared_ptr<const LivePiece> Subscription::due_piece() {
  if (!pieces_) return due_from_queues();
  // Every piece waiting, taken under one lock; lost pieces are skipped.
  const auto keep = [this](PieceItem item) { queue_.push_back(std::move(item)); };
  if (queue_.empty() && caught_up_.empty()) {
    // The usual case: nothing new (no lock taken), or one piece sent and
    // due at the view's position (or overtaken by the body), taken from
    // the ring as it is, not through the queue.
    std::optional<PieceItem> only =
        pieces_->take_due_or_all([this](const PieceItem& item) { return item.first <= position_; }, keep);
    if (only) {
      if (only->first == position_ && (caught_chars_.empty() || !held_already(*only->second))) {
        return std::move(only->second);
      }
      return nullptr;  // held by the words so far, or overtaken by the body: dropped
    }
    if (queue_.empty()) return nullptr;  // nothing new
  } else {
    pieces_->take_all(keep);
  }
  return due_from_queues();
}

std::shared_ptr<const LivePiece> Subscription::due_from_queues() {
  // The words so far come before any piece that follows them; a view
  // already past where they stood takes them at once.
  if (!caught_up_.empty()) {
    if (caught_up_.front().first > position_) return nullptr;
    return caught_up_.pop_front().second;
  }
  while (!queue_.empty()) {
    if (queue_.front().first > position_) return nullptr;  // not due yet
    PieceItem front = queue_.pop_front();
    if (held_already(*front.second)) continue;
    if (front.first == position_) return std::move(front.second);
    // The body has overtaken it: dropped.
  }
  return nullptr;
}

void PieceQueue::push_back(PieceItem item) { items_.push_back(std::move(item)); }

PieceItem PieceQueue::pop_front() {
  PieceItem item = std::move(items_[front_]);
  if (++front_ == items_.size()) {
    items_.clear();
    front_ = 0;
  } else if (front_ >= 32 && 2 * front_ >= items_.size()) {
    items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(front_));
    front_ = 0;
  }
  return item;
}

void Subscription::mark_seen() { changes_->mark_seen(); }

asio::awaitable<bool> Subscription::changed() { co_return co_await changes_->changed(); }

unsigned& Subscription::inline_depth() {
  thread_local unsigned depth = 0;
  return depth;
}

std::optional<Subscription::Item> Subscription::ready_item() {
  changes_->mark_seen();
  // Made where it is answered: an item moves several times on its way to
  // the caller, once fewer so.
  if (auto piece = due_piece()) return std::optional<Item>(std::in_place, Item::Kind::piece, std::move(piece));
  // The state as it was when last read finding nothing new (a piece
  // leaves it so): no lock taken. Read before the state, so a change
  // made meanwhile is read again next time.
  const std::uint64_t state_seen = upstream_->state_changes.load(std::memory_order_acquire);
  if (quiet_ != state_seen) {
    std::lock_guard lock(upstream_->state_mutex);
    const State& state = upstream_->state;
    if (position_ < state.frames.size()) {
      auto frame = state.frames[position_];
      ++position_;
      quiet_.reset();
      return std::optional<Item>(std::in_place, Item::Kind::frame, nullptr, std::move(frame));
    }
    if (state.ending) {
      switch (state.ending->kind) {
        case UpstreamEnd::Kind::closed: return Item{Item::Kind::closed, nullptr, nullptr, std::nullopt};
        case UpstreamEnd::Kind::rotated: return Item{Item::Kind::rotated, nullptr, nullptr, std::nullopt};
        case UpstreamEnd::Kind::failed:
          return Item{Item::Kind::failed, nullptr, nullptr, state.ending->error.value_or(PortError::not_found())};
      }
    }
    quiet_ = state_seen;
  }
  return std::nullopt;
}

asio::awaitable<Subscription::Item> Subscription::next() { co_return co_await async_next(asio::deferred); }

}  // namespace tessaline_web::hub
