#pragma once

// `SessionObjects`: the kept session objects a hosted page falls back on
// when its machine cannot answer, and the queue through which the session
// rows of a machine's list answers reach them.
//
// This is a stand-in: it holds no object store. Every read answers nothing
// and every update handed to `listed` is dropped, which is exactly how the
// kept objects behave in the desktop form, where no store is configured. Its
// one live part is the list of change marks (`changing_answer`), which needs
// no store. The write-behind store of kept objects will fill the virtual
// operations below; the observed port and the page host already call them
// through this interface.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "tessaline_ui_contract/ops/sessions_rows.hpp"
#include "tessaline_ui_contract/session_object.hpp"
#include "tessaline_web/cache/viewer_key.hpp"

namespace runtime {
class Clock;
}

namespace tessaline_web::objects {

namespace asio = boost::asio;
using cache::Uuid;
using cache::ViewerKey;
using tessaline_ui_contract::ops::sessions::SessionRow;
using tessaline_ui_contract::session_object::MachineSessionObject;

// The class of the kept object that stands for one session.
inline constexpr std::string_view SESSION_CLASS = "tessaline.session";

// One kept-object update drawn from a session row of a machine's list
// answer, waiting to be written behind the page.
struct Update {
  // The kept object's class (`SESSION_CLASS`).
  std::string object_class;
  // The object's name: the machine's identifier (hyphenated, lower case),
  // the row's `id` and its creation time in whole microseconds since the
  // Unix epoch, joined by "/".
  std::string name;
  // The facts of the row as the machine gave them.
  SessionRow facts;
  // When the row was seen.
  std::chrono::system_clock::time_point seen_at;

  bool operator==(const Update&) const = default;

  // The update for one row, or nothing when the row has no usable creation
  // time (missing or not RFC 3339) or an empty identifier, or when the
  // identifier cannot stand in an object name (a "/" or a control
  // character). Never fails.
  static std::optional<Update> row(const Uuid& machine, const SessionRow& row,
                                   std::chrono::system_clock::time_point now);
};

// What `inventory_sessions` answers: the kept session objects of a machine
// usable by the viewer, newest activity first, and the version of the kept
// machine object.
struct Inventory {
  std::vector<MachineSessionObject> sessions;
  std::int64_t version = 0;

  bool operator==(const Inventory&) const = default;
};

class SessionObjects {
 public:
  // How long a write marks a machine's kept answers as changing.
  static constexpr std::chrono::seconds CHANGE_MARK_LIFE{15};
  // The most live change marks kept at once.
  static constexpr std::size_t MAX_CHANGE_MARKS = 1024;

  explicit SessionObjects(std::shared_ptr<runtime::Clock> clock);
  virtual ~SessionObjects();
  SessionObjects(const SessionObjects&) = delete;
  SessionObjects& operator=(const SessionObjects&) = delete;

  // Whether an object store stands behind these objects (never in this
  // stand-in).
  virtual bool holds_store() const { return false; }

  // Whether updates of this viewer are taken at all: a store is held, the
  // key carries an organisation and a member, and the objects are not
  // closed. The observed port asks before it builds any update.
  bool accepts(const ViewerKey& key) const;

  // Hands the updates, in order, to the write-behind queue of the key.
  // Updates that `accepts` refuses are dropped silently. Takes its own lock
  // inside; never waits for the store, never fails.
  virtual void listed(const ViewerKey& key, std::vector<Update> updates);

  // Marks the kept answers about `machine` as changing for 15 seconds, when
  // the key carries the organisation and member it is filed under: drops
  // expired marks and the same viewer's older mark of the machine, then adds
  // the new mark unless 1024 live marks remain. No result, never fails.
  void changing_answer(const ViewerKey& key, const Uuid& machine);
  // Whether a live change mark stands for the key's viewer and the machine.
  bool changing(const ViewerKey& key, const Uuid& machine) const;

  // The kept sessions of a machine usable by the viewer, or nothing (always
  // nothing without a store). Never fails.
  virtual asio::awaitable<std::optional<Inventory>> inventory_sessions(ViewerKey key, Uuid machine) const;

  // Stops taking updates for good (the hosted core's shutdown).
  void close();

  const std::shared_ptr<runtime::Clock>& clock() const { return clock_; }

 private:
  struct Mark {
    Uuid org;
    Uuid member;
    Uuid machine;
    std::chrono::steady_clock::time_point expires;
  };

  std::shared_ptr<runtime::Clock> clock_;
  mutable std::mutex marks_mutex_;
  std::vector<Mark> marks_;
  std::atomic<bool> closed_{false};
};

}  // namespace tessaline_web::objects
