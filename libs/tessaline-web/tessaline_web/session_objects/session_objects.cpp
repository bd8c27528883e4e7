/*
 * Takes session changes and refusals from callers and passes them through one bounded queue to a
 * single writer task, which the constructor starts when a store is held. `enqueue` and `refused`
 * first ask `accepts`, then wrap the key's organisation and member into a `Command` for
 * `handover`, where drops are counted. Shutting down has two steps: `close` raises a flag that
 * turns new commands away, and the destructor closes the queue itself.
 */
#include "tessaline_web/session_objects/session_objects.hpp"

#include <utility>
#include <variant>

#include "log_text/log.hpp"
#include "tessaline_web/session_objects/wake.hpp"
#include "tessaline_web/session_objects/writer.hpp"

namespace tessaline_web::session_objects {

// The pointer leads into `key`, so copy the id before the key is moved or destroyed.
const Uuid* member_of(const ViewerKey& key) {
  const auto* member = std::get_if<cache::Who::Member>(&key.who.form);
  return member ? &member->id : nullptr;
}

bool machine_class(const Uuid&) { return false; }

std::shared_ptr<SessionObjects> SessionObjects::with_class(morvane_objects::SharedStore store, ClassOf class_of,
                                                           std::shared_ptr<runtime::Clock> clock,
                                                           asio::any_io_executor executor) {
  // `Made` is private, so although the constructor is public, outside code has to come through the
  // factories and always gets a shared object.
  return std::make_shared<SessionObjects>(
      Made{}, std::move(store), std::move(class_of), std::move(clock), std::move(executor));
}

std::shared_ptr<SessionObjects> SessionObjects::without_store(std::shared_ptr<runtime::Clock> clock) {
  return with_class(nullptr, machine_class, std::move(clock));
}

SessionObjects::SessionObjects(Made, morvane_objects::SharedStore store, ClassOf class_of,
                               std::shared_ptr<runtime::Clock> clock, asio::any_io_executor executor)
    : store_(std::move(store)),
      class_of_(std::move(class_of)),
      clock_(std::move(clock)),
      executor_(std::move(executor)),
      control_(std::make_shared<detail::Control>()),
      machine_snapshots_(clock_, MAX_SNAPSHOTS) {
  // Without a store `sender_` stays null, which `handover`, `close` and the destructor each test
  // for.
  if (!store_) return;
  sender_ = std::make_shared<detail::Queue>(executor_, QUEUE_CAPACITY);
  // The writer gets its own shares of the queue, clock and control and no pointer to this object,
  // so it can finish pending work after the object is gone.
  asio::co_spawn(
      asio::make_strand(executor_), writer_loop(store_, class_of_, sender_, clock_, control_), asio::detached);
}

SessionObjects::~SessionObjects() {
  // The writer writes what is pending, then ends.
  if (sender_) sender_->pipe.close();
}

bool SessionObjects::accepts(const ViewerKey& key) const {
  return store_ && key.org && member_of(key) != nullptr && !control_->closed.load();
}

bool SessionObjects::enqueue(const ViewerKey& key, Update update) {
  if (!accepts(key)) return false;
  Command command{Command::Changed{std::move(update), *key.org, *member_of(key)}};
  return handover(std::move(command));
}

bool SessionObjects::handover(Command command) {
  std::lock_guard lock(sender_mutex_);
  if (!sender_) return false;
  if (sender_->pipe.try_put(std::move(command)) == detail::Pipe<Command>::Put::queued) return true;
  const auto total = ++dropped_;
  log_text::warn(LOG_TARGET, "session object update dropped: bounded writer queue full", {{"dropped", total}});
  return false;
}

void SessionObjects::listed(const ViewerKey& key, std::vector<Update> updates) {
  for (Update& update : updates) enqueue(key, std::move(update));
}

void SessionObjects::refused(const ViewerKey& key, std::string_view channel, const Uuid& machine) {
  if (!accepts(key)) return;
  Command command{Command::Refusal{std::string(channel), *key.org, *member_of(key), machine}};
  handover(std::move(command));
}

std::uint64_t SessionObjects::dropped() const { return dropped_.load(); }

void SessionObjects::close(std::optional<runtime::Clock::Instant> stop) {
  {
    std::lock_guard lock(control_->mutex);
    // Calling without `stop` leaves an earlier limit standing. The limit is set before `closed`
    // and before the ring, so a writer woken by the ring finds both in place.
    if (stop) control_->stop = stop;
  }
  control_->closed.store(true);
  // The writer looks at the stop instant at its next pass.
  if (sender_) sender_->wake->ring();
}

}  // namespace tessaline_web::session_objects
