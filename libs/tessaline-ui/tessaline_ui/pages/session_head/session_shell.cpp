// The shared first step of the session pages and the pages they answer
// instead of themselves.

#include "tessaline_ui/pages/session_head/session_shell.hpp"

#include <tuple>
#include <utility>

#include "markup/builder.hpp"
#include "tessaline_ui/accounts.hpp"
#include "tessaline_ui/answers.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/layout.hpp"
#include "tessaline_ui/pages/rail/rail_frame.hpp"
#include "tessaline_ui/pages/rail/rail_load.hpp"
#include "tessaline_ui/states.hpp"
#include "tessaline_ui_contract/together.hpp"

namespace tessaline_ui::pages::session_head {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace sessions = contract::ops::sessions;
namespace slice = contract::ops::slice;
using markup::Builder;
using markup::Markup;

namespace session_shell_impl {

// The port is held by reference across the await, so it must outlive the coroutine. A failed read
// comes back as a value, which shell_with inspects.
asio::awaitable<contract::Result<slice::Prefs>> read_prefs(const contract::UiPort& port) {
  slice::Read read;
  auto got = co_await port.prefs_read(std::move(read));
  co_return got;
}

asio::awaitable<contract::Result<rail::Facts>> read_rail(const contract::UiPort& port, const request::Frame& frame) {
  auto got = co_await rail::load(port, frame);
  co_return got;
}

// The channel is taken by value because the coroutine's frame has to own it, while shell_with goes
// on using its own copy for the pages.
asio::awaitable<contract::Result<sessions::SessionHead>> read_head(const contract::UiPort& port, std::string channel) {
  sessions::SessionTarget target{std::move(channel)};
  auto got = co_await port.sessions_head(std::move(target));
  co_return got;
}

// An error page must not go out under a success status, so 204 becomes 502, while 404 stays 404.
std::uint16_t failure_status(const contract::PortError& failure) {
  std::uint16_t status = failure.http_status();
  if (status >= 200 && status <= 299) status = 502;
  return status;
}

// The parent hint: the `parent_id` of the first rail row with the session's id.
std::optional<std::string> parent_hint(const rail::Facts& rail_facts, const sessions::SessionHead& head) {
  // Without a session there is no id to look up. The first row with the id settles the matter, so
  // if that row has no parent id, no later row is tried.
  if (!head.session) return std::nullopt;
  for (const rail::Session& row : rail_facts.sessions) {
    if (row.row.id == head.session->id) return row.row.parent_id;
  }
  return std::nullopt;
}

// Compared with the start of the failure's agent text in refused_in_pane. The semicolon belongs to
// the match, so a longer word that merely begins the same way does not count.
constexpr std::string_view CLEANUP_PREFIX = "transcript_parse_limit;";

}  // namespace session_shell_impl

using namespace session_shell_impl;

bool renamed_elsewhere(const sessions::SessionHead& head, std::string_view channel) {
  return head.renamed_to && !head.renamed_to->empty() && *head.renamed_to != channel;
}

// The page is drawn from the failure's lines before the failure is moved into the result. Finished
// carries the failure along, which lets missing_is_the_machines_answer look at its code later.
Finished refused_page(const request::Context& context, contract::PortError failure) {
  const std::uint16_t status = failure_status(failure);
  Markup page = context.sync_scope([&] {
    return layout::base_inner(
        "Sessions", "home", accounts::error_markup(failure.lines.human, failure.lines.agent), Markup());
  });
  return Finished{Answer::html(status, std::move(page)), std::move(failure)};
}

// The head is passed as a bare pointer and is not owned, so it must stay alive until the call
// returns. Both the page title and the heading work without one.
Finished refused_in_pane(const request::Context& context, const rail::Facts& rail_facts, std::string_view channel,
                         const std::optional<std::pair<const Head*, std::string_view>>& head,
                         contract::PortError failure) {
  // Codes other than `refused` leave the session frame here, before the rail or the head is drawn.
  if (failure.code != contract::ErrorCode::refused) return refused_page(context, std::move(failure));
  const std::uint16_t status = failure_status(failure);
  std::string title(channel);
  // A channel "abc" with the view "info" gives the title "abc · info"; without a head the title is
  // just "abc".
  if (head) title += " \u00B7 " + std::string(head->second);
  Markup page = context.sync_scope([&] {
    Markup body = markup::build([&](Builder& b) {
      if (head) {
        b.html(detail_head(*head->first, rail_facts.accounts, head->second, false));
      } else {
        b.el("div").cls("detail__head").body([&] { b.el("h1").cls("detail__title vy-display").text(channel); });
      }
      std::optional<states::Action> back;
      // The cleanup button is offered for this one kind of refusal; for others `back` stays empty.
      if (failure.lines.agent.starts_with(CLEANUP_PREFIX)) {
        back = states::Action{"Clean up asleep sessions", base::href("sessions/_cleanup")};
      }
      b.el("div").cls("detail__body").html(states::session_refusal(failure.lines.human, failure.lines.agent, back));
    });
    return rail::shell(rail_facts, channel, title, states::stylesheet(), body);
  });
  Answer answer = answers::domain(Answer::html(status, std::move(page)));
  return Finished{std::move(answer), std::move(failure)};
}

Finished missing_in_pane(const request::Context& context, const rail::Facts& rail_facts, std::string_view channel,
                         contract::PortError failure) {
  // The empty last argument says that no new name is known. The redirect in shell_with passes the
  // new name in the same place.
  Markup page = context.sync_scope([&] { return rail::shell_missing(rail_facts, channel, std::nullopt); });
  return Finished{answers::domain(Answer::html(404, std::move(page))), std::move(failure)};
}

Finished missing_is_the_machines_answer(Finished finished) {
  // The status alone is not enough, since a 404 can be drawn without a failure. Such an answer,
  // and the redirect of a renamed session, pass through unchanged.
  if (finished.answer.status == 404 && finished.failure && finished.failure->code == contract::ErrorCode::not_found) {
    finished.answer = answers::domain(std::move(finished.answer));
  }
  return finished;
}

// The order of the checks sets which problem is reported when there are several: preferences,
// rail, failed head read, new name, then incomplete facts. If both the rail and the head fail,
// only the rail's failure is shown.
asio::awaitable<Step> shell_with(const contract::UiPort& port, const request::Frame& frame, const RequestView& request,
                                 std::string here, std::string channel, RequestTarget uri, MissingMaker missing) {
  // 1. The three reads at once, in this task; all are awaited, and a failed
  // one cancels none of the others (each answers a value, never throws).
  auto three =
      tessaline_ui_contract::together::each(read_prefs(port), read_rail(port, frame), read_head(port, channel));
  auto all = co_await std::move(three);
  // The positions follow the order of the arguments to `each` above, so the two must be changed
  // together. These are references into `all`, and their contents are moved out further down.
  auto& prefs = std::get<0>(all);
  auto& listed = std::get<1>(all);
  auto& head = std::get<2>(all);

  // 2. The preferences, and the context from here on.
  request::Context context = request::Context::make(frame, request, std::move(here), prefs ? *prefs : slice::Prefs{});
  // The context is made before this check, with default preferences if need be, because the
  // refusal page itself needs one to be drawn.
  if (!prefs) co_return refused_page(context, std::move(prefs.error()));
  // 3. The rail.
  if (!listed) co_return refused_page(context, std::move(listed.error()));
  // 4. The head read failed.
  if (!head) {
    // An unknown session is the one head failure that the caller may answer in its own way. The
    // maker runs inside the scope because it draws markup.
    if (head.error().code == contract::ErrorCode::not_found) {
      co_return context.sync_scope([&] { return missing(*listed, channel, head.error()); });
    }
    // The rail is known by now, so the failure can be shown inside the session frame. No head
    // exists yet, hence the empty argument.
    co_return refused_in_pane(context, *listed, channel, std::nullopt, std::move(head.error()));
  }
  // 5. A renamed session, before any other fact is looked at. The redirect
  // is the module's verdict on what the machine said (a post that met the
  // old name's not-found lands here), never a machine failure.
  if (renamed_elsewhere(*head, channel)) {
    // A record under the old name may lack facts, and because this comes before the facts are
    // checked, such a session still redirects. The body names the new session as well.
    co_return context.sync_scope([&] {
      Answer moved = Answer::html(303, rail::shell_missing(*listed, channel, head->renamed_to));
      moved.set_header("Location", answers::renamed_location(channel, *head->renamed_to, uri));
      return Finished{answers::domain(std::move(moved)), std::nullopt};
    });
  }
  // 6. The facts.
  auto hint = parent_hint(*listed, *head);
  // The hint had to be taken before this line, since `head` is moved away here.
  auto checked = Head::from_read(std::move(*head), std::move(hint));
  // Incomplete facts give a whole page, not one in the pane, although the rail is available.
  if (!checked) co_return refused_page(context, std::move(checked.error()));
  co_return Shell{std::move(context), std::move(*checked), std::move(*listed)};
}

asio::awaitable<Step> shell(const contract::UiPort& port, const request::Frame& frame, const RequestView& request,
                            std::string here, std::string channel, RequestTarget uri) {
  // This answer keeps the error beside its 404, which is how missing_is_the_machines_answer
  // recognises and marks it below. A maker that dropped the error would leave the page unmarked.
  MissingMaker missing = [](const rail::Facts& rail_facts, std::string_view name, const contract::PortError& error) {
    return Finished{Answer::html(404, rail::shell_missing(rail_facts, name, std::nullopt)), error};
  };
  Step step = co_await shell_with(
      port, frame, request, std::move(here), std::move(channel), std::move(uri), std::move(missing));
  if (auto* finished = std::get_if<Finished>(&step)) {
    co_return missing_is_the_machines_answer(std::move(*finished));
  }
  co_return step;
}

// The title and the selected session both come from head.channel, the name in the machine's
// answer, not from the name in the request.
Markup render_shell(const rail::Facts& rail_facts, const Head& head,
                    const std::optional<account_facts::Accounts>& accounts, std::string_view view, const Markup& body) {
  Markup page = markup::build([&](Builder& b) {
    b.html(detail_head(head, accounts, view, true));
    b.el("div").cls("detail__body").html(body);
  });
  return rail::shell(rail_facts, head.channel, head.channel + " \u00B7 " + std::string(view), Markup(), page);
}

// `status` applies only when the session could be read. If the shared step ends early, its own
// answer wins: a post that failed with 409 on a session now unknown is answered with 404.
asio::awaitable<Finished> error_page(const PageState& state, const RequestView& request, RequestTarget uri,
                                     std::string channel, std::string what, std::string why, std::uint16_t status) {
  std::string here = answers::here(state.frame.base.str(), uri);
  auto step = co_await shell(*state.port, state.frame, request, std::move(here), std::move(channel), uri);
  if (auto* finished = std::get_if<Finished>(&step)) co_return std::move(*finished);
  auto& shell = std::get<Shell>(step);
  // The full head passed Head::from_read already; this asks separately whether the error page has
  // what it needs.
  if (error_head_incomplete(shell.head)) co_return refused_page(shell.context, missing_facts());
  co_return shell.context.sync_scope([&] {
    return Finished{Answer::html(status, composer_error_page(shell.rail_facts, shell.head, what, why, std::nullopt)),
                    std::nullopt};
  });
}

// Reaching the last step means that the session itself was found, yet the answer is still 404. It
// carries no failure and takes the name from the head, since `channel` was moved into the first
// step.
asio::awaitable<Finished> missing_page(const PageState& state, const RequestView& request, std::string channel,
                                       RequestTarget uri) {
  std::string here = answers::here(state.frame.base.str(), uri);
  auto step = co_await shell(*state.port, state.frame, request, std::move(here), std::move(channel), uri);
  if (auto* finished = std::get_if<Finished>(&step)) co_return std::move(*finished);
  auto& shell = std::get<Shell>(step);
  co_return shell.context.sync_scope([&] {
    return Finished{Answer::html(404, rail::shell_missing(shell.rail_facts, shell.head.channel, std::nullopt)),
                    std::nullopt};
  });
}

}  // namespace tessaline_ui::pages::session_head
