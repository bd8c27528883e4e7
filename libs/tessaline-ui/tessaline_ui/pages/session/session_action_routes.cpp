// The handlers of the head's actions and the context fragment, each a
// function of the form or query record its route reads.

#include <utility>

#include "markup/builder.hpp"
#include "tessaline_ui/names.hpp"
#include "tessaline_ui/answers.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/events/live_fragments.hpp"
#include "tessaline_ui/net_request.hpp"
#include "tessaline_ui/pages/rail/rail_frame.hpp"
#include "tessaline_ui/pages/recap/recap.hpp"
#include "tessaline_ui/pages/session/permission_cards.hpp"
#include "tessaline_ui/pages/session/session_actions.hpp"
#include "tessaline_ui/pages/session_head/session_shell.hpp"
#include "tessaline_ui/pages/session_views/session_views.hpp"
#include "tessaline_ui/widgets.hpp"
#include "tessaline_ui_contract/ops/live.hpp"
#include "tessaline_ui_contract/ops/sessions_writes.hpp"
#include "web_text/integer.hpp"

namespace tessaline_ui::pages::session {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace sessions = contract::ops::sessions;
namespace live = contract::ops::live;
using contract::ErrorCode;
using contract::PortError;
using markup::Builder;
using markup::Markup;

namespace session_action_routes_impl {

// The request's context for fragments and posts: the mount's list address
// as the page's own, no preferences.
request::Context plain_context(const session_head::PageState& state, const RequestView& request) {
  return request::Context::make(state.frame, request, state.frame.base.href(""), {});
}

// A 303 has the browser fetch the location with GET, whatever the method of the request was, so
// reloading the page it lands on doesn't send the form again.
Answer see_other(std::string location) {
  Answer answer;
  answer.status = 303;
  answer.set_header("Location", std::move(location));
  return answer;
}

// The route's own refusal: the machine's verdict on what was asked, which
// the page host passes on instead of its machine panel.
session_head::Finished own_refusal(Answer answer, PortError failure) {
  return session_head::Finished{answers::domain(std::move(answer)), std::move(failure)};
}

// Keeps the error beside the drawn answer, so the host gets both. Unlike `own_refusal`, the answer
// isn't passed through `answers::domain`.
session_head::Finished shared_refusal(const PortError& error) {
  return session_head::Finished{answers::refusal(error), error};
}

Answer toast(std::uint16_t status, std::string_view message) {
  return Answer::html(status, recap::error_toast(message));
}

// The error's HTTP status for a JSON answer, never a success.
std::uint16_t refused_status(const PortError& error) {
  const std::uint16_t status = contract::http_status(error.code);
  // A code that maps to a 2xx status, say 200, becomes 403, because a client that looks at the
  // status alone would take the refusal for success. A 404 or 502 goes through unchanged.
  return status >= 200 && status <= 299 ? 403 : status;
}

bool header_safe(std::string_view value) {
  // The bytes are read as unsigned so that those from 0x80 up, as in UTF-8 text, pass; as negative
  // signed values they would count as below 0x20. Tab is let through, while CR and LF fail, since
  // either could end the header line early.
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// The session's whole fork page. Needs a rendering scope.
Markup render_fork_page(const session_head::Shell& shell, const session_head::ForkValues& values,
                        const std::vector<session_head::ForkTurn>& turns, const std::optional<std::string>& error) {
  const session_head::Head& head = shell.head;
  // The form is drawn first as a section of its own, then set below the session's head, and the
  // two together go into the rail's shell. `error` is empty for a plain visit and holds the
  // refusal's text when a fork was turned down.
  const Markup section = widgets::section(
      "Fork this session", Markup(), markup::build([&](Builder& b) {
        b.el("p")
            .cls("fork-page__lede")
            .text("A fork is a new session that resumes from a copy of " + head.channel + "'s transcript.");
        b.html(session_head::fork_form("fork-form-page", head, values, error, true, turns));
      }));
  const Markup body = markup::build([&](Builder& b) {
    b.html(session_head::detail_head(head, shell.rail_facts.accounts, "chat", true));
    b.el("div").cls("detail__body").html(section);
  });
  return rail::shell(shell.rail_facts, head.channel, head.channel + " \u00B7 fork", Markup(), body);
}

// ---- reading forms and queries ----------------------------------------------

// A form field holding only white space reads as absent.
std::optional<std::string> unless_blank(std::optional<std::string> value) {
  // The trimming is for the test alone: a value with any other text comes back as typed, spaces
  // included, so " 3" reaches the number reader with its space.
  if (value && text::trim(*value).empty()) return std::nullopt;
  return value;
}

// The fork form: the name exactly as typed (the machine judges a blank
// one); `turn_index` a signed 32-bit number with no spaces.
std::expected<session_head::ForkValues, net::Response> fork_values(ForkFields fields) {
  session_head::ForkValues values;
  values.name = std::move(fields.name);
  // A blank `turn_index` means that no turn was chosen and skips the number check. The 422 is for
  // text that is there but doesn't read. `values.turn` stays unset, as the form posts an index and
  // not a turn number.
  if (auto index = unless_blank(std::move(fields.turn_index))) {
    auto number = web_text::signed_decimal<std::int32_t>(*index);
    if (!number) {
      return std::unexpected(net::Response::text(422, "The field \"turn_index\" is not a whole number.\n"));
    }
    values.turn_index = *number;
  }
  values.initial_prompt = unless_blank(std::move(fields.initial_prompt));
  return values;
}

// What every action reads of its request the same way: the request as the
// pages see it, the session's channel from the address, and the target.
struct Call {
  // Each route keeps its Call as a local, which lives in the coroutine's frame until the handler
  // it awaits is done. That matters because the handlers take the view by reference; a temporary
  // in a plain function would be gone at the first suspension.
  NetRequestView view;
  std::string channel;
  RequestTarget uri;

  explicit Call(net::Request& request)
      : view(request), channel(request.param("channel")), uri(RequestTarget::parse(request.target())) {}
};

}  // namespace session_action_routes_impl

using namespace session_action_routes_impl;

// ---- permissions -----------------------------------------------------------------

asio::awaitable<Answer> pending_permissions(const session_head::PageState& state, const RequestView& request,
                                            RequestTarget uri, std::string channel) {
  const request::Context ctx = plain_context(state, request);
  auto cards = co_await read_permission_cards(*state.port, channel, ctx);
  if (!cards) {
    const PortError& error = cards.error();
    // A session that isn't found may have been renamed, so that is looked up first and its answer
    // wins. The note about an unavailable request is for when the lookup has nothing to say.
    if (error.code == ErrorCode::not_found) {
      auto renamed = co_await answers::not_found_or_renamed(*state.port, ctx, channel, uri);
      if (renamed) co_return std::move(*renamed);
      co_return Answer::html(200, permission_unavailable(""));
    }
    if (answers::is_access_refusal(error)) co_return answers::refusal(error);
    // By default htmx swaps in successful answers and drops the body of 4xx and 5xx ones, so a
    // refusal meant to be read in place of the cards goes out as 200.
    co_return Answer::html(200, permission_refusal(error));
  }
  co_return Answer::html(200, std::move(*cards));
}

// Each way through ends in a note sent as 200, except an access refusal, which leaves early with
// its own answer. A form that didn't read is answered here without asking the machine.
asio::awaitable<Answer> submit_permission(const session_head::PageState& state, const RequestView&, std::string channel,
                                          std::string request_id, std::expected<PermissionForm, std::string> form) {
  Markup note;
  if (!form) {
    note = permission_error_markup("the answer was not understood \u2014 choose Allow once or Deny again",
                                   json::Value::object({{"code", json::Value("permission_invalid_answer")},
                                                        {"reason", json::Value(form.error())},
                                                        {"request_id", json::Value(request_id)}}));
  } else {
    // Copies the ids, since the notes below still name the request after the machine has answered.
    live::LiveAnswer answer{channel, request_id, form->behavior, form->message};
    auto done = co_await state.port->live_answer(std::move(answer));
    if (done) {
      // The call went through but doesn't say what became of the request, so the note reports
      // missing facts instead of claiming either result.
      if (!done->outcome) {
        note = permission_refusal(session_head::missing_facts());
      } else {
        // The text follows the outcome the machine reports and not the button that was pressed.
        // Just the word "allowed" gives the first text; any other outcome is shown as a denial.
        note = markup::build(
            [&](Builder& b) { b.el("p").text(*done->outcome == "allowed" ? "Allowed once." : "Denied."); });
      }
    } else {
      const PortError& error = done.error();
      // This test comes before those on the error's code, so an error that `permission_json` can
      // read is drawn from its own details even when its code is also not_found or an access
      // refusal.
      if (permission_json(error)) {
        note = permission_refusal(error);
      } else if (error.code == ErrorCode::not_found) {
        note = permission_unavailable(request_id);
      } else if (answers::is_access_refusal(error)) {
        co_return answers::refusal(error);
      } else {
        note = permission_refusal(error);
      }
    }
  }
  Answer out = Answer::html(200, note);
  // htmx raises this event in the page when the note arrives. It goes out with failures too, so
  // whatever listens can read the cards again after a request turned out to be gone. The access
  // refusal above returns without it.
  out.set_header("HX-Trigger", "permissions-changed");
  co_return out;
}

// ---- rename ----------------------------------------------------------------------

asio::awaitable<session_head::Finished> rename_fragment(const session_head::PageState& state,
                                                        const RequestView& request, RequestTarget uri,
                                                        std::string channel, RenameQuery query) {
  // The head is read before anything is drawn, for cancel as well, so neither the form nor the
  // name is shown for a session that has gone or moved.
  sessions::SessionTarget target{channel};
  auto head = co_await state.port->sessions_head(std::move(target));
  if (!head) {
    if (head.error().code == ErrorCode::not_found)
      co_return co_await session_head::missing_page(state, request, channel, uri);
    co_return shared_refusal(head.error());
  }
  // A successful read can still be for an old name: `renamed_to` then holds a value, and the
  // request goes the same way as one for a missing session.
  if (head->renamed_to) co_return co_await session_head::missing_page(state, request, channel, uri);
  const request::Context ctx = plain_context(state, request);
  // The drawing runs inside the context's scope, which addresses such as `session_path` need. The
  // lambda is an ordinary function and can't await, so every read from the port has to be finished
  // before it.
  co_return ctx.sync_scope([&] {
    // Cancel puts the plain name back. Otherwise the form starts with the current name in its
    // field, which is why the channel is passed twice; after a refused post the second one is the
    // typed name instead.
    return session_head::Finished{Answer::html(200,
                                               query.cancel ? session_head::session_name(channel, query.tab)
                                                            : rename_form(channel, channel, query.tab, std::nullopt)),
                                  std::nullopt};
  });
}

asio::awaitable<session_head::Finished> submit_rename(const session_head::PageState& state, const RequestView& request,
                                                      RequestTarget uri, std::string channel, RenameForm form) {
  const request::Context ctx = plain_context(state, request);
  // The name is checked here before the machine is asked. A refused one costs no port call and
  // comes back as 400, with the typed text still in the form and no failure recorded, since no
  // machine reported one.
  if (auto refused = names::refusal(form.new_channel, "session")) {
    const RenameAlert alert{RenameAlertKind::refused, *refused};
    co_return ctx.sync_scope([&] {
      return session_head::Finished{
          answers::domain(Answer::html(400, rename_form(channel, form.new_channel, form.tab, alert))), std::nullopt};
    });
  }
  sessions::SessionRenameRequest ask{channel, form.new_channel};
  auto done = co_await state.port->sessions_rename(std::move(ask));
  if (done) {
    co_return ctx.sync_scope([&] {
      // The address is built from the channel the machine answers with and not from the typed
      // name, so it holds even if the two differ.
      std::string location = base::session_path(done->channel);
      // An empty tab leads to the session's bare address. Any other value goes through
      // `rename_tab` first, and its result becomes the tail after the slash.
      if (!form.tab.empty()) location += "/" + std::string(session_head::rename_tab(form.tab));
      return session_head::Finished{see_other(std::move(location)), std::nullopt};
    });
  }
  const PortError& error = done.error();
  if (error.code == ErrorCode::not_found) {
    // Renamed meanwhile: on to the view the rename would have led to.
    const RequestTarget landing = ctx.sync_scope([&] {
      std::string view = base::session_path(channel);
      if (!form.tab.empty()) view += "/" + std::string(session_head::rename_tab(form.tab));
      return session_head::post_landing(channel, uri, view);
    });
    co_return session_head::landed(co_await session_head::missing_page(state, request, channel, landing), request);
  }
  // Access refusals leave before the form is drawn again, since another name wouldn't help there.
  if (answers::is_access_refusal(error)) co_return shared_refusal(error);
  Refusal refused = rename_refusal(error, form.new_channel);
  // A 409 from `rename_refusal` marks the name as taken. Any other status shows the same form with
  // the general refused alert.
  const RenameAlert alert{refused.status == 409 ? RenameAlertKind::taken : RenameAlertKind::refused, refused.text};
  co_return ctx.sync_scope([&] {
    return own_refusal(Answer::html(refused.status, rename_form(channel, form.new_channel, form.tab, alert)), error);
  });
}

// ---- pin, tags, sleep ------------------------------------------------------------

asio::awaitable<session_head::Finished> submit_pin(const session_head::PageState& state, const RequestView& request,
                                                   RequestTarget uri, std::string channel, PinForm form) {
  const request::Context ctx = plain_context(state, request);
  // The form's `back` value isn't used as it came: every redirect below takes what
  // `safe_back_path` makes of it for this channel. An absent field goes through the same call.
  const std::string back = ctx.sync_scope([&] { return safe_back_path(form.back, channel); });
  // The landing takes the place of the posted address in the pages drawn after a failure, so that
  // they refer to a view of the session and not to the action itself.
  const RequestTarget landing = ctx.sync_scope([&] { return session_head::post_landing(channel, uri, back); });
  // A header of exactly "1" asks for a JSON answer in place of a redirect. Without the header the
  // comparison is against an empty optional, which is unequal, so a plain form post takes the
  // redirect path.
  const bool in_place = request.header("x-tessaline-pin") == std::optional<std::string_view>("1");
  sessions::SessionPinRequest ask{channel, form.pinned};
  auto done = co_await state.port->sessions_pin(std::move(ask));
  if (in_place) {
    if (done) {
      Answer answer;
      answer.set_header("Content-Type", "application/json");
      // The answer describes the state at this moment, and a later post can change it, so no cache
      // may keep it.
      answer.set_header("Cache-Control", "no-store");
      // Echoes the state that was asked for, once the machine has accepted it; nothing is read
      // back from `done`.
      answer.body = form.pinned ? R"({"pinned":true})" : R"({"pinned":false})";
      co_return session_head::Finished{std::move(answer), std::nullopt};
    }
    const PortError& error = done.error();
    // The script that asked stays on its page, so a missing session is told in JSON and there is
    // no landing. The redirecting path below hands the same case to `missing_page`.
    if (error.code == ErrorCode::not_found) {
      co_return own_refusal(
          pin_error_json(
              404,
              "session_not_found",
              "This session is no longer on that machine, so it can't be pinned. Reload the page to see "
              "the current list.",
              "session_not_found; cause: sessions/pin found no session " + channel + "; fix: reload the session list"),
          error);
    }
    if (answers::is_access_refusal(error)) {
      co_return own_refusal(pin_error_json(refused_status(error), "refused", error.lines.human, error.lines.agent),
                            error);
    }
    // Whatever is left counts as a failure of the machine behind this server, hence 502. The
    // reader gets a fixed sentence, and the machine's own line travels along as the detail.
    co_return own_refusal(pin_error_json(502,
                                         "pin_failed",
                                         "The pin didn't change: the machine didn't take it. Try again in a moment.",
                                         error.lines.agent),
                          error);
  }
  if (done) co_return session_head::Finished{see_other(back), std::nullopt};
  const PortError& error = done.error();
  if (error.code == ErrorCode::not_found) {
    co_return session_head::landed(co_await session_head::missing_page(state, request, channel, landing), request);
  }
  if (answers::is_access_refusal(error)) co_return shared_refusal(error);
  std::string what = "Pin change failed";
  std::string why(answers::cause_of(error));
  auto page = co_await session_head::error_page(state, request, landing, channel, std::move(what), std::move(why), 500);
  // Drawing the error page can meet a failure of its own, which then takes precedence. Without one
  // the pin's error goes along, so the host still learns that the action failed although a page
  // was drawn.
  co_return session_head::landed(
      session_head::Finished{answers::domain(std::move(page.answer)), page.failure ? page.failure : error}, request);
}

asio::awaitable<session_head::Finished> submit_tags(const session_head::PageState& state, const RequestView& request,
                                                    RequestTarget uri, std::string channel, TagEditForm form) {
  const request::Context ctx = plain_context(state, request);
  const std::string back = ctx.sync_scope([&] { return safe_back_path(form.back, channel); });
  const RequestTarget landing = ctx.sync_scope([&] { return session_head::post_landing(channel, uri, back); });
  // Additions and removals go out in one request, so there is a single result to report for the
  // whole edit.
  sessions::SessionTagsEditRequest ask{channel, form.add, form.remove};
  auto done = co_await state.port->sessions_tags_edit(std::move(ask));
  if (done) co_return session_head::Finished{see_other(back), std::nullopt};
  const PortError& error = done.error();
  if (error.code == ErrorCode::not_found) {
    co_return session_head::landed(co_await session_head::missing_page(state, request, channel, landing), request);
  }
  if (answers::is_access_refusal(error)) co_return shared_refusal(error);
  // An invalid tag is something the user can correct, so it gets 422 and the machine's own
  // sentence for people. Any other failure gets 500 and the bare cause.
  const bool invalid = answers::code_of(error) == "tag_invalid";
  std::string what = invalid ? "Tag not changed" : "Tag change failed";
  std::string why = invalid ? error.lines.human : std::string(answers::cause_of(error));
  const std::uint16_t status = invalid ? 422 : 500;
  auto page =
      co_await session_head::error_page(state, request, landing, channel, std::move(what), std::move(why), status);
  co_return session_head::landed(
      session_head::Finished{answers::domain(std::move(page.answer)), page.failure ? page.failure : error}, request);
}

asio::awaitable<session_head::Finished> submit_sleep(const session_head::PageState& state, const RequestView& request,
                                                     RequestTarget uri, std::string channel,
                                                     std::optional<std::string> back_field) {
  // Follows the same order as the pin and tag posts: work out where to land, ask the machine, then
  // redirect on success or choose between missing session, access refusal and error page.
  const request::Context ctx = plain_context(state, request);
  const std::string back = ctx.sync_scope([&] { return safe_back_path(back_field, channel); });
  const RequestTarget landing = ctx.sync_scope([&] { return session_head::post_landing(channel, uri, back); });
  sessions::SessionTarget target{channel};
  auto done = co_await state.port->sessions_sleep(std::move(target));
  if (done) co_return session_head::Finished{see_other(back), std::nullopt};
  const PortError& error = done.error();
  if (error.code == ErrorCode::not_found) {
    co_return session_head::landed(co_await session_head::missing_page(state, request, channel, landing), request);
  }
  if (answers::is_access_refusal(error)) co_return shared_refusal(error);
  SleepRefusal refused = sleep_refusal(error);
  // Heading, reason and status come from one reading of the error, so they agree. The two strings
  // are moved out here and `refused` must not be read for them afterwards.
  auto page = co_await session_head::error_page(
      state, request, landing, channel, std::move(refused.what), std::move(refused.why), refused.status);
  co_return session_head::landed(
      session_head::Finished{answers::domain(std::move(page.answer)), page.failure ? page.failure : error}, request);
}

// ---- delete ----------------------------------------------------------------------

asio::awaitable<session_head::Finished> delete_session(const session_head::PageState& state, const RequestView& request,
                                                       RequestTarget uri, std::string channel) {
  // Built straight from the mount's base, so it needs no rendering scope. If the base's text is
  // "/ui", this gives "/ui/"; if it is empty, "/".
  const std::string list = state.frame.base.str() + "/";
  sessions::SessionTarget target{channel};
  auto done = co_await state.port->sessions_delete(std::move(target));
  if (done) {
    if (!header_safe(list)) {
      co_return session_head::Finished{toast(500, "Delete failed: the session list address is not a valid header"),
                                       std::nullopt};
    }
    Answer answer;
    // htmx answers this header with a full page load. A 303 would be followed inside the same
    // background request, and the list would end up swapped into the element that asked.
    answer.set_header("HX-Redirect", list);
    co_return session_head::Finished{std::move(answer), std::nullopt};
  }
  const PortError& error = done.error();
  if (error.code == ErrorCode::not_found) {
    const request::Context ctx = request::Context::make(state.frame, request, list, {});
    // Tells a renamed session from one that is really gone. The answer it holds is tested but not
    // sent: a rename goes on to the landing below, and a real loss becomes a toast.
    auto renamed = co_await answers::not_found_or_renamed(*state.port, ctx, channel, uri);
    if (!renamed) co_return own_refusal(toast(500, "Delete failed: Session not found: " + channel), error);
    // Renamed meanwhile: on to the session's chat under its new name.
    const RequestTarget landing = ctx.sync_scope([&] { return session_head::post_landing(channel, uri); });
    co_return session_head::landed(co_await session_head::missing_page(state, request, channel, landing), request);
  }
  if (answers::is_access_refusal(error)) co_return shared_refusal(error);
  co_return own_refusal(toast(500, "Delete failed: " + std::string(answers::cause_of(error))), error);
}

// ---- the context meter -----------------------------------------------------------

asio::awaitable<session_head::Finished> context_fragment(const session_head::PageState& state,
                                                         const RequestView& request, RequestTarget uri,
                                                         std::string channel) {
  const request::Context ctx = plain_context(state, request);
  live::LiveTarget target{channel};
  auto read = co_await state.port->live_context(std::move(target));
  // Collects both kinds of failure, a port call that failed and a reading that lacks facts, so
  // that one tail below can answer them.
  std::optional<PortError> failure;
  if (read) {
    auto fact = session_head::context(*read);
    if (fact) {
      // Needs both signs: no `used` figure, and a `measured` that equals false. An optional left
      // empty isn't equal to false, so a reading that says nothing about it is drawn as the usual
      // meter.
      const bool too_long = !read->used && read->measured == false;
      co_return ctx.sync_scope([&] {
        return session_head::Finished{
            Answer::html(
                200, too_long ? events::render_long_session_note("context") : session_views::render_ctx_meter(*fact)),
            std::nullopt};
      });
    }
    failure = std::move(fact.error());
  } else {
    failure = std::move(read.error());
  }
  // `failure` holds a value here: a good reading has already returned, and both other branches set
  // it. Reading through it without a check depends on that.
  if (failure->code == ErrorCode::not_found) {
    auto renamed = co_await answers::not_found_or_renamed(*state.port, ctx, channel, uri);
    if (renamed) co_return session_head::Finished{std::move(*renamed), std::nullopt};
    // The 404 has no body, and the error goes beside it for the host.
    Answer gone;
    gone.status = 404;
    co_return session_head::Finished{std::move(gone), std::move(*failure)};
  }
  co_return shared_refusal(*failure);
}

// ---- fork ------------------------------------------------------------------------

asio::awaitable<contract::Result<std::vector<session_head::ForkTurn>>> fork_turns(const contract::UiPort& port,
                                                                                  std::string channel) {
  sessions::SessionTarget target{std::move(channel)};
  auto read = co_await port.sessions_fork_turns(std::move(target));
  if (!read) co_return std::unexpected(std::move(read.error()));
  // A list that is absent differs from one that is empty: the first is a failure, the second
  // passes the loop and gives no turns.
  if (!read->turns) co_return std::unexpected(session_head::missing_facts());
  std::vector<session_head::ForkTurn> turns;
  turns.reserve(read->turns->size());
  for (auto& turn : *read->turns) {
    // One incomplete turn fails the whole list. Skipping it would offer a choice with a silent
    // gap, and a fork needs the exact index of its turn.
    if (!turn.number || !turn.last_number || !turn.turn_index || !turn.prompt) {
      co_return std::unexpected(session_head::missing_facts());
    }
    // The prompt is moved out, so the machine's answer is used up by this loop; the other three
    // are plain values.
    turns.push_back(session_head::ForkTurn{std::move(*turn.prompt), *turn.number, *turn.last_number, *turn.turn_index});
  }
  co_return turns;
}

asio::awaitable<session_head::Finished> fork_page(const session_head::PageState& state, const RequestView& request,
                                                  RequestTarget uri, std::string channel, ForkQuery query) {
  std::string here = answers::here(state.frame.base.str(), uri);
  auto step = co_await session_head::shell(*state.port, state.frame, request, std::move(here), channel, uri);
  // `shell` gives either the parts to draw with or an answer that is already complete, which is
  // passed on as it is.
  if (auto* finished = std::get_if<session_head::Finished>(&step)) co_return std::move(*finished);
  // This refers into `step`, which therefore has to stay in place for the rest of the handler,
  // across the await below.
  auto& shell = std::get<session_head::Shell>(step);
  auto turns = co_await fork_turns(*state.port, channel);
  if (!turns) co_return session_head::refused_page(shell.context, std::move(turns.error()));
  session_head::ForkValues values;
  values.name = shell.head.fork.suggested_fork_name;
  // The picker is a fragment for the fork dialog, not a page. It returns before the `turn` field
  // is looked at, so no turn is preselected even if the query names one.
  if (query.picker) {
    co_return shell.context.sync_scope([&] {
      return session_head::Finished{
          Answer::html(200, session_head::fork_turn_picker("fork-form-dialog-turn", *turns, values)), std::nullopt};
    });
  }
  std::optional<std::string> error;
  std::uint16_t status = 200;
  if (query.turn) {
    const session_head::ForkTurn* match = nullptr;
    for (const auto& turn : *turns) {
      // An entry can cover several turn numbers. With `number` 3 and `last_number` 5, a query for
      // 4 picks it: `values.turn` stays 4 as asked, while the index comes from the entry. The
      // first entry that fits ends the search.
      if (turn.number <= *query.turn && turn.last_number >= *query.turn) {
        match = &turn;
        break;
      }
    }
    if (match) {
      values.turn = query.turn;
      values.turn_index = match->turn_index;
    } else {
      // The page is still drawn in full, with no turn set, so another one can be chosen from the
      // list at once.
      error = "That turn has no completed copy boundary. Choose a listed turn or copy the whole conversation.";
      status = 422;
    }
  }
  co_return shell.context.sync_scope([&] {
    return session_head::Finished{Answer::html(status, render_fork_page(shell, values, *turns, error)), std::nullopt};
  });
}

asio::awaitable<session_head::Finished> submit_fork(const session_head::PageState& state, const RequestView& request,
                                                    RequestTarget uri, std::string channel,
                                                    session_head::ForkValues form) {
  // A missing name is sent as an empty one, and the prompt is copied, because `form` is drawn
  // again if the fork is refused.
  sessions::SessionForkRequest ask{channel, form.name.value_or(""), form.turn_index, form.initial_prompt};
  // A name no address could open is refused here, with the fork page as
  // the machine's own refusal of a name draws it.
  const std::optional<std::string> unsafe = names::refusal(ask.name, "session");
  // The result starts out as a refusal, so a name turned down here takes the same path as one the
  // machine turns down. When `unsafe` is empty the port's result replaces it, and the blank texts
  // from `value_or` are thrown away unseen.
  contract::Result<sessions::SessionAction> done = std::unexpected(
      PortError{ErrorCode::refused, {unsafe.value_or(""), "fork_name_invalid; cause: " + unsafe.value_or("")}});
  if (!unsafe) done = co_await state.port->sessions_fork(std::move(ask));
  if (done) {
    const request::Context ctx = plain_context(state, request);
    co_return ctx.sync_scope([&] {
      // `done->channel` is the new session, so the browser lands in the fork's chat and not in the
      // one it was copied from.
      return session_head::Finished{see_other(base::session_path(done->channel) + "/chat"), std::nullopt};
    });
  }
  const PortError error = done.error();
  const RequestTarget landing =
      plain_context(state, request).sync_scope([&] { return session_head::post_landing(channel, uri); });
  if (error.code == ErrorCode::not_found) {
    co_return session_head::landed(co_await session_head::missing_page(state, request, channel, landing), request);
  }
  if (answers::is_access_refusal(error)) co_return shared_refusal(error);
  const Refusal refused = fork_refusal(error, form.name.value_or(""));
  std::string here = answers::here(state.frame.base.str(), uri);
  // The refused form is shown on a whole page, so the head and the turns are read again; either
  // read can fail and then answers in place of the form.
  auto step = co_await session_head::shell(*state.port, state.frame, request, std::move(here), channel, landing);
  if (auto* finished = std::get_if<session_head::Finished>(&step))
    co_return session_head::landed(std::move(*finished), request);
  auto& shell = std::get<session_head::Shell>(step);
  auto turns = co_await fork_turns(*state.port, channel);
  if (!turns) co_return session_head::refused_page(shell.context, std::move(turns.error()));
  // Clears the turn number, so the page is drawn again with just the posted `turn_index`, next to
  // the name and the prompt as they were typed.
  form.turn.reset();
  co_return shell.context.sync_scope([&] {
    return own_refusal(Answer::html(refused.status, render_fork_page(shell, form, *turns, refused.text)), error);
  });
}

// ---- the routes ------------------------------------------------------------------

// Each is bound in the module's table with the records it reads, read there
// once and refused in the reader's words before it runs. Every argument of
// a handler is named before it is awaited: g++ 12 mishandles temporaries
// inside a co_await expression.

asio::awaitable<net::Response> pending_permissions_route(const session_head::PageState& state, net::Request& request) {
  Call c(request);
  Answer answer = co_await pending_permissions(state, c.view, c.uri, c.channel);
  // The permission handlers return a bare answer, so the failure passed on with it is empty even
  // when the answer shows a refusal.
  co_return session_head::to_response({std::move(answer), std::nullopt});
}

asio::awaitable<net::Response> submit_permission_route(const session_head::PageState& state, net::Request& request,
                                                       std::expected<PermissionForm, net::Response> read) {
  Call c(request);
  // A form that does not read is the note's reason, not a refusal.
  std::expected<PermissionForm, std::string> form = std::unexpected(std::string());
  if (!read) {
    // The reader's own response isn't sent. Its body is taken as the reason, trimmed because such
    // a text can end in a newline, and shown inside the note.
    form = std::unexpected(std::string(text::trim(read.error().body())));
  } else if (read->behavior != "allow" && read->behavior != "deny") {
    // The match is exact: "Allow" with a capital is turned away as well, and the reason quotes the
    // word that came in.
    form = std::unexpected("The field \"behavior\" must be allow or deny, not \"" + read->behavior + "\".");
  } else {
    form = std::move(*read);
  }
  std::string request_id(request.param("request_id"));
  Answer answer = co_await submit_permission(state, c.view, c.channel, std::move(request_id), std::move(form));
  co_return session_head::to_response({std::move(answer), std::nullopt});
}

asio::awaitable<net::Response> rename_fragment_route(const session_head::PageState& state, net::Request& request,
                                                     RenameQueryFields fields) {
  Call c(request);
  // Just "1" cancels. A `cancel` that is missing, empty or "true" draws the form.
  RenameQuery query{std::move(fields.tab), fields.cancel == std::optional<std::string>("1")};
  // `to_response` is found through the namespace of its argument, a `session_head::Finished`. The
  // permission routes pass a braced list, which has no type to search by, so they spell the name
  // in full.
  co_return to_response(co_await rename_fragment(state, c.view, c.uri, c.channel, query));
}

asio::awaitable<net::Response> submit_rename_route(const session_head::PageState& state, net::Request& request,
                                                   RenameForm form) {
  Call c(request);
  co_return to_response(co_await submit_rename(state, c.view, c.uri, c.channel, std::move(form)));
}

asio::awaitable<net::Response> submit_pin_route(const session_head::PageState& state, net::Request& request,
                                                PinFields fields) {
  Call c(request);
  // Anything other than "1" asks to unpin, and so does a missing field: a post without `pinned`
  // takes the pin away.
  PinForm form{fields.pinned == std::optional<std::string>("1"), std::move(fields.back)};
  co_return to_response(co_await submit_pin(state, c.view, c.uri, c.channel, std::move(form)));
}

asio::awaitable<net::Response> submit_tags_route(const session_head::PageState& state, net::Request& request,
                                                 TagEditForm form) {
  Call c(request);
  co_return to_response(co_await submit_tags(state, c.view, c.uri, c.channel, std::move(form)));
}

asio::awaitable<net::Response> submit_sleep_route(const session_head::PageState& state, net::Request& request,
                                                  BackForm form) {
  Call c(request);
  std::optional<std::string> back = std::move(form.back);
  co_return to_response(co_await submit_sleep(state, c.view, c.uri, c.channel, std::move(back)));
}

asio::awaitable<net::Response> delete_session_route(const session_head::PageState& state, net::Request& request) {
  Call c(request);
  co_return to_response(co_await delete_session(state, c.view, c.uri, c.channel));
}

asio::awaitable<net::Response> context_fragment_route(const session_head::PageState& state, net::Request& request) {
  Call c(request);
  co_return to_response(co_await context_fragment(state, c.view, c.uri, c.channel));
}

asio::awaitable<net::Response> fork_page_route(const session_head::PageState& state, net::Request& request,
                                               ForkQueryFields fields) {
  ForkQuery query{fields.picker == std::optional<std::string>("1"), std::nullopt};
  if (fields.turn) {
    auto turn = web_text::signed_decimal<std::uint64_t>(*fields.turn);
    // The minus sign is tested apart from the reading, so "-0" is refused even if it reads as
    // zero.
    if (!turn || fields.turn->starts_with('-')) {
      co_return net::Response::text(400, "The query field \"turn\" is not a whole number.\n");
    }
    // Stays empty when the query has no `turn`, which `fork_page` takes as the plain page with no
    // choice made, and not as turn 0.
    query.turn = *turn;
  }
  Call c(request);
  co_return to_response(co_await fork_page(state, c.view, c.uri, c.channel, query));
}

asio::awaitable<net::Response> submit_fork_route(const session_head::PageState& state, net::Request& request,
                                                 ForkFields fields) {
  // The fields are checked before anything else, so a bad `turn_index` is answered with 422 and no
  // call to the machine.
  auto values = fork_values(std::move(fields));
  if (!values) co_return std::move(values.error());
  Call c(request);
  co_return to_response(co_await submit_fork(state, c.view, c.uri, c.channel, std::move(*values)));
}

}  // namespace tessaline_ui::pages::session
