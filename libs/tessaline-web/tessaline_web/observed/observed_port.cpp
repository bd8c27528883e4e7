#include "tessaline_web/observed/observed_port.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "json/record.hpp"
#include "log_text/log.hpp"
#include "tessaline_ui_contract/masking.hpp"
#include "tessaline_ui_contract/ui_port.hpp"

namespace tessaline_web::observed {

namespace asio = boost::asio;
namespace link = contract::ops::link;
namespace sessions = contract::ops::sessions;
namespace slice = contract::ops::slice;
using contract::ErrorCode;
using contract::OpTypes;

// The class table and the port interface come from the same list; a stream
// is exactly a row that answers an event stream.
#define TESSALINE_OBSERVED_CHECK(variant, method, name, path, verb, request, answer)            \
  static_assert((op_class(Op::variant) == OpClass::stream) == contract::is_stream<Op::variant>, \
                "the observed port's stream class disagrees with the operation list");
TESSALINE_UI_OPS(TESSALINE_OBSERVED_CHECK)
#undef TESSALINE_OBSERVED_CHECK

PortError redact_error(PortError error, const json::SecretMask& secrets) {
  if (secrets.empty()) return error;
  error.lines.human = secrets.text(error.lines.human);
  error.lines.agent = secrets.text(error.lines.agent);
  return error;
}

namespace {

bool cancelled(const asio::cancellation_state& state) { return state.cancelled() != asio::cancellation_type::none; }

std::string machine_text(const cache::ViewerKey& key) {
  return key.machine ? boost::uuids::to_string(*key.machine) : std::string("none");
}

// The rows of the rail's list rebuilt from kept objects.
slice::SessionsSummary kept_answer(const session_objects::Inventory& kept, std::chrono::system_clock::time_point now) {
  slice::SessionsSummary out;
  out.sessions.emplace();
  for (const auto& object : kept.sessions) {
    if (!object.archived) out.sessions->push_back(object.summary());
  }
  out.now = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  out.cache_ttl_secs = 300;
  out.cache_alert_lead_secs = 60;
  out.print = session_objects::revision_text(kept.revision);
  return out;
}

}  // namespace

struct ObservedPort::Steps {
  using Self = std::shared_ptr<const ObservedPort>;
  template <Op op>
  using Answer = typename OpTypes<op>::Answer;
  template <Op op>
  using Request = typename OpTypes<op>::Request;

  // The recording step, under the operation's index (its place in the
  // operation list; the rail's list records as "sessions.summary").
  template <class T>
  static Result<T> record(const ObservedPort& port, Op op, Result<T> answer) {
    if ((op == Op::SessionsSummary || op == Op::SessionsHead) && log_text::enabled(log_text::Level::info)) {
      const std::string machine = machine_text(port.parts_.key);
      log_text::info(LOG_TARGET,
                     "tessaline machine request completed",
                     {{"machine", machine}, {"operation", contract::variant_name(op)}});
    }
    if (answer) return answer;
    PortError error = redact_error(std::move(answer.error()), port.parts_.secrets);
    const auto index = static_cast<std::size_t>(op);
    const bool lacks_operation = error.code == ErrorCode::unknown_op ||
                                 (error.code == ErrorCode::not_found && index <= 7 && op != Op::SessionsSetAccount);
    if (lacks_operation) port.parts_.capability_cache->remove(port.parts_.key);
    // A machine that is gone, slow, refusing or sending what cannot be read
    // is a failure a person reading the log looks for; an item it does not
    // hold or an operation it does not offer is an answer.
    if (error.code != ErrorCode::not_found && error.code != ErrorCode::unknown_op) {
      log_text::warn(LOG_TARGET,
                     "tessaline machine request failed",
                     {{"machine", machine_text(port.parts_.key)},
                      {"operation", contract::variant_name(op)},
                      {"error", error.lines.agent}});
    }
    {
      std::lock_guard lock(port.failures_mutex_);
      port.failures_.push_back(FailureEntry{error, lacks_operation});
    }
    return std::unexpected(std::move(error));
  }

  // What a dropped operation leaves behind for whoever still reads it: the
  // machine's answer without the secrets, recorded nowhere.
  template <class T>
  static Result<T> unrecorded(const ObservedPort& port, Result<T> answer) {
    if (!answer) return std::unexpected(redact_error(std::move(answer.error()), port.parts_.secrets));
    return answer;
  }

  static void drop_viewer_reads(const ObservedPort& port) {
    port.parts_.page_cache->invalidate(port.parts_.key);
    port.parts_.capability_cache->remove(port.parts_.key);
  }

  static void mark_change(const ObservedPort& port) {
    if (port.parts_.key.machine) port.parts_.objects->changing_answer(port.parts_.key, *port.parts_.key.machine);
  }

  // Reads, streams and writes.
  template <Op op>
  static Pending<Answer<op>> ordinary(Self self, Request<op> request) {
    if constexpr (is_write(op)) drop_viewer_reads(*self);
    auto answer = co_await contract::call<op>(*self->parts_.port, std::move(request));
    if (cancelled(co_await asio::this_coro::cancellation_state)) co_return unrecorded(*self, std::move(answer));
    auto recorded = record(*self, op, std::move(answer));
    if constexpr (is_write(op)) {
      drop_viewer_reads(*self);
      mark_change(*self);
    }
    co_return recorded;
  }

  // The capabilities, kept per viewer for 60 seconds from when they were
  // kept. Every write drops the viewer's page reads together with the
  // capabilities, so the page cache's ticket also tells whether a write
  // came between the machine call and its answer: capabilities read while
  // a write ran are answered but not kept after it.
  static Pending<slice::Capabilities> capabilities(Self self, Request<Op::Capabilities> request) {
    CapabilityCache& kept = *self->parts_.capability_cache;
    cache::PageCache& pages = *self->parts_.page_cache;
    if (auto hit = kept.get(self->parts_.key, kept.now())) co_return std::move(*hit);
    const auto ticket = pages.read(self->parts_.key, Op::Capabilities).token;
    auto answer = co_await self->parts_.port->capabilities(std::move(request));
    if (cancelled(co_await asio::this_coro::cancellation_state)) co_return unrecorded(*self, std::move(answer));
    auto recorded = record(*self, Op::Capabilities, std::move(answer));
    const bool no_write_since = !ticket || pages.read(self->parts_.key, Op::Capabilities).token == ticket;
    if (recorded && no_write_since) kept.insert(self->parts_.key, *recorded, kept.now() + CAPABILITIES_LIFE);
    co_return recorded;
  }

  // The account, preference and recap-setting reads through the page
  // cache. The ticket taken before the machine call keeps an answer read
  // while a write of the viewer ran from being kept after it.
  template <Op op>
  static Pending<Answer<op>> page_read(Self self, Request<op> request) {
    cache::PageCache& pages = *self->parts_.page_cache;
    cache::PageRead held = pages.read(self->parts_.key, op);
    if (held.answer) {
      // A kept answer that no longer reads as the record counts as a miss.
      if (auto kept = json::from_text<Answer<op>>(*held.answer)) co_return std::move(*kept);
    }
    auto answer = co_await contract::call<op>(*self->parts_.port, std::move(request));
    if (cancelled(co_await asio::this_coro::cancellation_state)) co_return unrecorded(*self, std::move(answer));
    auto recorded = record(*self, op, std::move(answer));
    if (recorded) pages.insert(self->parts_.key, op, json::to_text(*recorded), held.token);
    co_return recorded;
  }

  // The session lists: on success their rows go to the kept objects.
  template <Op op>
  static Pending<Answer<op>> rows_read(Self self, Request<op> request) {
    auto answer = co_await contract::call<op>(*self->parts_.port, std::move(request));
    if (cancelled(co_await asio::this_coro::cancellation_state)) co_return unrecorded(*self, std::move(answer));
    auto recorded = record(*self, op, std::move(answer));
    if (recorded) {
      if constexpr (op == Op::SessionsHead) {
        if (recorded->session) self->keep_rows({*recorded->session});
        self->keep_rows(recorded->family ? *recorded->family : std::vector<sessions::SessionRow>{});
      } else {
        self->keep_rows(recorded->sessions ? *recorded->sessions : std::vector<sessions::SessionRow>{});
      }
    }
    co_return recorded;
  }

  // The page a prompt is sent from when the request does not say: the
  // viewer's latest report for the session on this machine.
  static std::optional<link::MessagePage> latest_page(const ObservedPort& port, const std::string& channel) {
    const cache::ViewerKey& key = port.parts_.key;
    const auto* member = std::get_if<cache::Who::Member>(&key.who.form);
    if (!key.org || member == nullptr || !key.machine) return std::nullopt;
    auto entry = port.parts_.contexts->latest(page_context::Key{channel, *key.org, member->id, *key.machine});
    if (!entry) return std::nullopt;
    if (!entry->context) return link::MessagePage{link::MessagePage::Unknown{std::string(link::PAGE_TOO_LARGE)}};
    return link::MessagePage::checked(std::move(*entry->context));
  }

  // The composer send: a write that carries the page it was written on and
  // marks the change before its second cache drops.
  static Pending<Answer<Op::SessionsComposerSend>> composer_send(Self self, Request<Op::SessionsComposerSend> request) {
    if (!request.page) request.page = latest_page(*self, request.channel);
    drop_viewer_reads(*self);
    auto answer = co_await self->parts_.port->sessions_composer_send(std::move(request));
    if (cancelled(co_await asio::this_coro::cancellation_state)) co_return unrecorded(*self, std::move(answer));
    auto recorded = record(*self, Op::SessionsComposerSend, std::move(answer));
    mark_change(*self);
    drop_viewer_reads(*self);
    co_return recorded;
  }

  // The rail's list; when the machine is offline or slow, the sessions kept
  // for it answer instead, and the page host sees no fault.
  static Pending<slice::SessionsSummary> list_summary(Self self) {
    auto answer = co_await self->parts_.port->sessions_summary(slice::Read{});
    if (cancelled(co_await asio::this_coro::cancellation_state)) co_return unrecorded(*self, std::move(answer));
    const cache::ViewerKey& key = self->parts_.key;
    const bool machine_silent =
        !answer && (answer.error().code == ErrorCode::offline || answer.error().code == ErrorCode::slow);
    if (!machine_silent || !key.machine) co_return record(*self, Op::SessionsSummary, std::move(answer));
    auto kept = co_await self->parts_.objects->inventory_sessions(key, *key.machine, true);
    if (cancelled(co_await asio::this_coro::cancellation_state)) co_return unrecorded(*self, std::move(answer));
    if (!kept) co_return record(*self, Op::SessionsSummary, std::move(answer));
    auto summary = kept_answer(*kept, self->parts_.clock->wall_now());
    // The machine failed all the same: a WARN with what failed.
    log_text::warn(
        LOG_TARGET,
        "rail answered from kept objects: the machine could not answer",
        {{"machine", machine_text(key)}, {"error", redact_error(answer.error(), self->parts_.secrets).lines.agent}});
    co_return summary;
  }

  // Picks the steps of an operation's class. Only sets up the coroutine:
  // nothing runs before it is awaited.
  template <Op op>
  static Pending<Answer<op>> start(Self self, Request<op> request) {
    constexpr OpClass cls = op_class(op);
    if constexpr (op == Op::Capabilities) {
      return capabilities(std::move(self), std::move(request));
    } else if constexpr (cls == OpClass::cached_read) {
      return page_read<op>(std::move(self), std::move(request));
    } else if constexpr (cls == OpClass::keeps_rows) {
      return rows_read<op>(std::move(self), std::move(request));
    } else if constexpr (cls == OpClass::special) {
      static_assert(op == Op::SessionsComposerSend);
      return composer_send(std::move(self), std::move(request));
    } else {
      return ordinary<op>(std::move(self), std::move(request));
    }
  }
};

std::shared_ptr<ObservedPort> ObservedPort::make(ObservedParts parts) {
  if (!parts.clock && parts.objects) parts.clock = parts.objects->clock();
  return std::shared_ptr<ObservedPort>(new ObservedPort(std::move(parts)));
}

#define TESSALINE_OBSERVED_METHOD(variant, method, name, path, verb, Request, Answer) \
  Pending<contract::Answer> ObservedPort::method(contract::Request request) const {   \
    return Steps::start<Op::variant>(shared_from_this(), std::move(request));         \
  }
TESSALINE_UI_OPS(TESSALINE_OBSERVED_METHOD)
#undef TESSALINE_OBSERVED_METHOD

Pending<slice::SessionsSummary> ObservedPort::session_list_summary() const {
  return Steps::list_summary(shared_from_this());
}

void ObservedPort::keep_rows(const std::vector<sessions::SessionRow>& rows) const {
  const cache::ViewerKey& key = parts_.key;
  if (!key.machine || !parts_.objects->accepts(key)) return;
  const auto now = parts_.clock->wall_now();
  std::vector<session_objects::Update> updates;
  updates.reserve(rows.size());
  for (const auto& row : rows) {
    if (auto update = session_objects::Update::row(*key.machine, row, now)) updates.push_back(std::move(*update));
  }
  std::lock_guard lock(listed_mutex_);
  if (listed_.flushed) {
    parts_.objects->listed(key, std::move(updates));
    return;
  }
  const std::size_t held = listed_.updates.size();
  const std::size_t room = held >= HELD_UPDATES_MAX ? 0 : HELD_UPDATES_MAX - held;
  if (updates.size() > room) {
    log_text::warn(LOG_TARGET, "session object list rows dropped: bounded page queue full");
    updates.erase(updates.begin() + static_cast<std::ptrdiff_t>(room), updates.end());
  }
  for (auto& update : updates) listed_.updates.push_back(std::move(update));
}

void ObservedPort::flush_listed() const {
  std::lock_guard lock(listed_mutex_);
  if (listed_.flushed) return;
  listed_.flushed = true;
  std::vector<session_objects::Update> updates = std::exchange(listed_.updates, {});
  parts_.objects->listed(parts_.key, std::move(updates));
}

std::vector<FailureEntry> ObservedPort::failures() const {
  std::lock_guard lock(failures_mutex_);
  return failures_;
}

std::size_t ObservedPort::held_updates() const {
  std::lock_guard lock(listed_mutex_);
  return listed_.updates.size();
}

}  // namespace tessaline_web::observed
