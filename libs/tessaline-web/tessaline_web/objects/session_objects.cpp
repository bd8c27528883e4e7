/*
 * Turns session rows into named updates and remembers for a short while which machines a viewer
 * has just changed. The store side does nothing here: updates are dropped and the inventory is
 * empty. The marks are shared between threads under `marks_mutex_`, while `closed_` is atomic so
 * that `accepts` needs no lock.
 */
#include "tessaline_web/objects/session_objects.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include "runtime/clock.hpp"
#include "tessaline_web/clients/records.hpp"

namespace tessaline_web::objects {

namespace {

const Uuid* member_of(const ViewerKey& key) {
  const auto* member = std::get_if<cache::Who::Member>(&key.who.form);
  return member ? &member->id : nullptr;
}

// An identifier that may stand as one piece of an object name.
bool name_piece(std::string_view id) {
  if (id.empty()) return false;
  return std::none_of(id.begin(), id.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // "/" joins the pieces of a name, so an id such as "a/b" would read as two.
    return c == '/' || byte < 0x20 || byte == 0x7f;
  });
}

}  // namespace

std::optional<Update> Update::row(const Uuid& machine, const SessionRow& row,
                                  std::chrono::system_clock::time_point now) {
  if (!row.created_at || !name_piece(row.id)) return std::nullopt;
  const auto created = clients::UtcTime::parse(*row.created_at);
  if (!created) return std::nullopt;
  Update update;
  update.object_class = std::string(SESSION_CLASS);
  // With the creation time in the name, an id used again later gives a different object.
  update.name =
      fmt::format("{}/{}/{}", boost::uuids::to_string(machine), row.id, created->instant.time_since_epoch().count());
  update.facts = row;
  update.seen_at = now;
  return update;
}

SessionObjects::SessionObjects(std::shared_ptr<runtime::Clock> clock) : clock_(std::move(clock)) {}

SessionObjects::~SessionObjects() = default;

bool SessionObjects::accepts(const ViewerKey& key) const {
  // `holds_store` is virtual and false in this class, so this stays false unless a derived class
  // overrides it.
  return holds_store() && key.org.has_value() && member_of(key) != nullptr && !closed_.load();
}

void SessionObjects::listed(const ViewerKey&, std::vector<Update>) {
  // No store: the updates have nowhere to go.
}

void SessionObjects::changing_answer(const ViewerKey& key, const Uuid& machine) {
  const Uuid* member = member_of(key);
  if (!key.org || member == nullptr) return;
  const auto now = clock_->now();
  std::lock_guard lock(marks_mutex_);
  // Clearing comes before the size test, so renewing a mark frees its own place. At 1024 live
  // marks a new one is dropped.
  std::erase_if(marks_, [&](const Mark& mark) {
    return mark.expires <= now || (mark.org == *key.org && mark.member == *member && mark.machine == machine);
  });
  if (marks_.size() < MAX_CHANGE_MARKS) marks_.push_back(Mark{*key.org, *member, machine, now + CHANGE_MARK_LIFE});
}

bool SessionObjects::changing(const ViewerKey& key, const Uuid& machine) const {
  const Uuid* member = member_of(key);
  if (!key.org || member == nullptr) return false;
  const auto now = clock_->now();
  std::lock_guard lock(marks_mutex_);
  return std::any_of(marks_.begin(), marks_.end(), [&](const Mark& mark) {
    // Expired marks are skipped here and removed by the next `changing_answer` that carries an
    // organisation and a member.
    return mark.expires > now && mark.org == *key.org && mark.member == *member && mark.machine == machine;
  });
}

asio::awaitable<std::optional<Inventory>> SessionObjects::inventory_sessions(ViewerKey, Uuid) const {
  co_return std::nullopt;
}

void SessionObjects::close() { closed_.store(true); }

}  // namespace tessaline_web::objects
