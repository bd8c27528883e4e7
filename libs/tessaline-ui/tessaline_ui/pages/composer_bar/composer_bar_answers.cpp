// The message box's failure pages and toasts.

#include "tessaline_ui/pages/composer_bar/composer_bar_answers.hpp"

#include <utility>
#include <variant>

#include "markup/builder.hpp"
#include "tessaline_ui/answers.hpp"
#include "tessaline_ui/pages/rail/rail_frame.hpp"
#include "tessaline_ui/pages/session_head/session_shell.hpp"

namespace tessaline_ui::pages::composer_bar {

namespace asio = boost::asio;
namespace toast = tarnel_ui::primitives::toast;
using markup::Builder;
using markup::Markup;

namespace composer_answers_impl {

// Whether the query has the piece `piece` exactly.
bool has_piece(const std::optional<std::string>& query, std::string_view piece) {
  // Compares whole pieces between ampersands, with no decoding. For "a=1&embed=1" and the piece
  // "embed=1", the first pass compares "a=1", drops four characters, and the second matches the
  // rest; "embed=10" would not match. A missing query has no pieces.
  if (!query) return false;
  std::string_view rest = *query;
  while (true) {
    const auto amp = rest.find('&');
    if (rest.substr(0, amp) == piece) return true;
    // Must stay after the comparison, or the last piece would go untested, and before the removal:
    // npos + 1 wraps to 0, so nothing would be removed and the loop would not end.
    if (amp == std::string_view::npos) return false;
    rest.remove_prefix(amp + 1);
  }
}

// The request's path and the shell's `here` for it: the page to come back
// to is the path alone.
std::string here_of(const session_head::PageState& state, const RequestTarget& uri) {
  return answers::here(state.frame.base.str(), RequestTarget{uri.path, std::nullopt});
}

// Where the first step sends a session renamed meanwhile: its chat under
// the new name (every post here is a POST-only address).
RequestTarget landing_of(const request::Frame& frame, const RequestView& request, std::string_view channel,
                         const RequestTarget& uri) {
  const request::Context ctx = request::Context::make(frame, request, frame.base.str() + "/", {});
  return ctx.sync_scope([&] { return session_head::post_landing(channel, uri); });
}

}  // namespace composer_answers_impl

using namespace composer_answers_impl;

// Works on the rendered text: `<div class=…` becomes `<div data-toast="error" class=…`, the
// attribute's trailing space keeping it apart from the next one. The mark is escaped first because
// the edited string is wrapped as markup again as it stands. If no "<div " is found, the toast is
// returned unmarked.
Markup marked_toast(std::string_view mark, toast::Props props) {
  std::string html = toast::render(std::move(props)).str();
  constexpr std::string_view OPENING = "<div ";
  if (const auto at = html.find(OPENING); at != std::string::npos) {
    std::string attribute = R"(data-toast=")";
    markup::append_escaped(attribute, mark);
    attribute += R"(" )";
    html.insert(at + OPENING.size(), attribute);
  }
  return Markup::assume_safe(std::move(html));
}

Markup error_toast(std::string_view message) {
  return marked_toast("error",
                      toast::Props{std::string(message), "toast-error", std::nullopt, 5000, toast::Variant::Danger});
}

Markup success_toast(std::string_view message) {
  return marked_toast("success",
                      toast::Props{std::string(message), "toast-success", std::nullopt, 3000, toast::Variant::Success});
}

Markup error_toast_with_details(std::string_view message, std::string_view details) {
  const Markup disclosure = markup::build([&](Builder& b) {
    b.el("details").cls("err-details").body([&] {
      b.el("summary").body([&] {
        b.html(markup::Literal(R"(<svg viewBox="0 0 20 20" aria-hidden="true"><path d="M8 5l5 5-5 5"/></svg>)"));
        b.text("Details");
      });
      b.el("p").cls("err-body").text(details);
    });
  });
  std::string html = error_toast(message).str();
  // Searches from the end, so the disclosure lands before the last button of the toast. Without a
  // button the toast goes out with its message alone.
  if (const auto at = html.rfind("<button"); at != std::string::npos) html.insert(at, disclosure.str());
  return Markup::assume_safe(std::move(html));
}

// Modes are only switched on here, never off. Focus is tested after embed because it depends on
// it: "focus=1" alone changes nothing unless the frame passed in already had embed set.
request::Frame frame_for(request::Frame frame, const RequestTarget& uri) {
  if (has_piece(uri.query, "embed=1")) frame.embed = true;
  if (frame.embed && has_piece(uri.query, "focus=1")) frame.focus = true;
  return frame;
}

asio::awaitable<session_head::Finished> error_page(const session_head::PageState& state, const RequestView& request,
                                                   RequestTarget uri, std::string channel, std::string headline,
                                                   std::string reason, std::optional<std::string> details,
                                                   std::uint16_t status) {
  const request::Frame frame = frame_for(state.frame, uri);
  std::string here = here_of(state, uri);
  // Built before the shell call, since it reads `channel`, which that call then moves from.
  RequestTarget landing = landing_of(frame, request, channel, uri);
  auto step = co_await session_head::shell(
      *state.port, frame, request, std::move(here), std::move(channel), std::move(landing));
  // The first step may already hold a final answer; it then goes out in place of the failure note,
  // and `headline`, `reason` and `status` are unused.
  if (auto* finished = std::get_if<session_head::Finished>(&step))
    co_return session_head::landed(std::move(*finished), request);
  auto& shell = std::get<session_head::Shell>(step);
  // The page's head needs every fact the session page's head draws.
  if (session_head::error_head_incomplete(shell.head)) {
    co_return session_head::refused_page(shell.context, session_head::missing_facts());
  }
  co_return shell.context.sync_scope([&] {
    Markup page = session_head::composer_error_page(shell.rail_facts, shell.head, headline, reason, details);
    return session_head::Finished{answers::domain(Answer::html(status, std::move(page))), std::nullopt};
  });
}

asio::awaitable<session_head::Finished> missing_page(const session_head::PageState& state, const RequestView& request,
                                                     std::string channel, RequestTarget uri) {
  const request::Frame frame = frame_for(state.frame, uri);
  std::string here = here_of(state, uri);
  RequestTarget landing = landing_of(frame, request, channel, uri);
  // `channel` is copied here, unlike in error_page, because the not-found page below still names
  // it.
  auto step = co_await session_head::shell(*state.port, frame, request, std::move(here), channel, std::move(landing));
  if (auto* finished = std::get_if<session_head::Finished>(&step)) {
    // Only these two statuses get the mark; any other answer of the step passes on as it came.
    if (finished->answer.status == 303 || finished->answer.status == 404) {
      finished->answer = answers::domain(std::move(finished->answer));
    }
    co_return session_head::landed(std::move(*finished), request);
  }
  // Even when the step does produce a shell, the answer remains a 404: the shell only supplies the
  // rail drawn around the not-found page.
  auto& shell = std::get<session_head::Shell>(step);
  co_return shell.context.sync_scope([&] {
    Markup page = rail::shell_missing(shell.rail_facts, channel, std::nullopt);
    return session_head::Finished{answers::domain(Answer::html(404, std::move(page))), std::nullopt};
  });
}

}  // namespace tessaline_ui::pages::composer_bar
