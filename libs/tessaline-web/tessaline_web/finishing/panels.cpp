/*
 * Turns a contract error into the answer a viewer gets when a machine cannot serve a page.
 * `busy_line` may first reword the error, `choose_panel` then settles kind, retry and status, and
 * `panel` draws the result as a fragment, a pane or a whole page. `own_failure` is the alternative
 * for routes that answer in JSON or plain text; an empty result from it leaves the failure to the
 * caller. Both ways end in `secure_page` with no cookie names, so no cookie leaves with these
 * answers.
 */
#include "tessaline_web/finishing/panels.hpp"

#include "markup/builder.hpp"
#include "tessaline_ui/layout.hpp"
#include "tessaline_ui/net_request.hpp"
#include "tessaline_ui/pages/registry/registry.hpp"
#include "tessaline_web/finishing/bootstrap.hpp"
#include "tessaline_web/finishing/secure.hpp"

namespace tessaline_web::finishing {

namespace contract = tessaline_ui_contract;
namespace states = tessaline_ui::states;
namespace layout = tessaline_ui::layout;

// Only the human line is replaced; the code and agent line stay, so the status is unaffected and a
// second call gives the same result. Example: "live_request; cause: observe org read budget; retry
// after 20" leaves "observe org read budget; retry after 20" after the lead, which has the budget
// text and gets the organisation's sentence.
contract::PortError busy_line(contract::PortError error) {
  constexpr std::string_view LEAD = "live_request; cause: ";
  constexpr std::string_view BUDGET = " budget; retry after ";
  if (error.code != contract::ErrorCode::refused) return error;
  std::string_view agent = error.lines.agent;
  if (!agent.starts_with(LEAD)) return error;
  const auto rest = agent.substr(LEAD.size());
  if (!rest.starts_with("observe ")) return error;
  const bool budget = rest.find(BUDGET) != std::string_view::npos;
  if (!budget && !rest.starts_with("observe tail fold busy;")) return error;
  if (budget && rest.starts_with("observe viewer ")) {
    error.lines.human =
        "You have read a lot of transcript from this machine in the last minute. Wait a minute, then open this "
        "page again.";
  } else if (budget && rest.starts_with("observe org ")) {
    error.lines.human =
        "Your organisation has read a lot of transcript from this machine in the last minute. Wait a minute, then "
        "open this page again.";
  } else {
    // Reached by a busy tail fold, and by a budget that names neither the viewer nor the
    // organisation.
    error.lines.human = "This machine is busy reading transcripts right now. Wait a minute, then open this page again.";
  }
  return error;
}

// A given `kind` wins over everything else, and `needs_update` then changes only the status: kind
// 2 with an update needed still retries but answers 426.
PanelChoice choose_panel(const contract::PortError& error, bool needs_update, std::optional<std::uint8_t> kind) {
  if (kind) {
    return {*kind, *kind <= 2, needs_update ? std::uint16_t{426} : error.http_status()};
  }
  // Tested before the code, so an `offline` error from a machine that needs an update shows the
  // update panel and does not retry.
  if (needs_update) return {3, false, 426};
  switch (error.code) {
    case contract::ErrorCode::offline: return {0, true, error.http_status()};
    case contract::ErrorCode::slow: return {1, true, error.http_status()};
    // Same panel as a needed update, but with the error's own status in place of 426.
    case contract::ErrorCode::unknown_op: return {3, false, error.http_status()};
    default: return {4, false, error.http_status()};
  }
}

// A JSON route whose page has no `own_failure` function falls through to none, as does a missing
// route. The JSON branch passes on only the error; `needs_update` and `kind` count for the text
// branch alone.
std::optional<net::Response> own_failure(const pages::Page& page, const pages::Route* route,
                                         const contract::PortError& error, bool needs_update,
                                         std::optional<std::uint8_t> kind) {
  if (route == nullptr) return std::nullopt;
  const auto shown = busy_line(error);
  std::optional<net::Response> answer;
  if (route->own == pages::Own::json && page.own_failure != nullptr) {
    answer = page.own_failure(shown);
  } else if (route->own == pages::Own::text) {
    const auto choice = choose_panel(shown, needs_update, kind);
    answer = net::Response::text(choice.status, shown.lines.human + "\n\n" + shown.lines.agent);
  } else {
    return std::nullopt;
  }
  secure_page(answer->headers(), {});
  return answer;
}

// The coroutine starts only when awaited and holds `page`, `request` and `frame` by reference, so
// they must live until it has finished.
boost::asio::awaitable<net::Response> panel(contract::PortError error, const pages::Page& page,
                                            const net::Request& request, const tessaline_ui::request::Frame& frame,
                                            PanelMachines machines, bool needs_update, std::optional<std::uint8_t> kind,
                                            std::optional<KeptShown> kept) {
  // Must run before the lines are copied into `shown`, or the panel would carry the unreworded
  // sentence.
  error = busy_line(std::move(error));
  const auto choice = choose_panel(error, needs_update, kind);

  states::Panel shown;
  // Values above 5 are held to 5, the last kind, before the cast to the enum.
  shown.kind = static_cast<states::Panel::Kind>(std::min<std::uint8_t>(choice.kind, 5));
  shown.reason = error.lines.human;
  shown.detail = error.lines.agent;
  if (choice.kind == 3) {
    shown.more.emplace_back(NEEDED_RELEASE_LINE);
    shown.more.push_back("This machine runs Tessaline " + frame.machine_version.value_or("unknown") + ".");
  }

  const bool htmx = request.headers().contains("hx-request");
  // The two go together: without this machine's own entry the list of others is dropped too, even
  // if the caller read it.
  if (htmx || request.headers().contains("x-hosted-retry") || !machines.machine) {
    machines.machine.reset();
    machines.machines.reset();
  }
  const auto body = states::panel(machines.machine, machines.machines, MACHINE_LIST, shown);

  // An htmx request is answered here, before the pane test, so it gets neither the kept sessions
  // nor a retry marker, even when it also carries the pane header.
  if (htmx) {
    auto fragment = net::Response::html(choice.status, body.str());
    secure_page(fragment.headers(), {});
    co_return fragment;
  }

  std::string name(page.name);
  while (name.starts_with('/')) name.erase(0, 1);
  auto ctx =
      tessaline_ui::request::Context::make(frame, tessaline_ui::NetRequestView(request), frame.base.href(name), {});
  const bool pane = request.header("x-tessaline-pane") == std::optional<std::string_view>("1");
  // The scope covers the whole drawing: the lambda returns finished text and awaits nothing, and
  // the bootstrap below is awaited only after the scope has closed.
  std::string document = ctx.sync_scope([&] {
    const markup::Markup shown =
        kept ? states::kept::kept_panel(
                   body,
                   kept->sessions,
                   tessaline_ui::pages::registry::viewer_zone(tessaline_ui::NetRequestView(request)),
                   kept->machine_label,
                   kept->now,
                   kept->list)
             : body;
    if (pane) {
      markup::Markup inner = markup::build([&](markup::Builder& b) {
        if (choice.retries) b.html(markup::Literal("<span data-pane-retry hidden></span>"));
        b.html(shown);
      });
      return layout::pane_for(page.title, page.section, layout::PaneShell::page, states::stylesheet(), inner).str();
    }
    markup::Markup inner = markup::build([&](markup::Builder& b) {
      b.html(shown);
      b.html(states::stylesheet());
    });
    return layout::base_inner(page.title, page.section, inner, markup::Markup()).str();
  });
  auto answer = net::Response::html(choice.status, std::move(document));
  // A pane carries its retry marker in its own body, so only a whole page goes through the
  // bootstrap, which is told whether to retry.
  if (!pane) answer = co_await bootstrap(std::move(answer), choice.retries, false);
  // Comes last because `secure_page` keeps a policy that is already on the answer and adds one
  // only where none is set.
  secure_page(answer.headers(), {});
  co_return answer;
}

}  // namespace tessaline_web::finishing
