// The message box's posts: send, interrupt, cancel a waiting message, and
// the sleep time.

#include "tessaline_ui/pages/composer_bar/composer_bar_routes.hpp"

#include <array>
#include <span>
#include <utility>
#include <vector>

#include "json/query_impl.hpp"
#include "json/record.hpp"
#include "log_text/log.hpp"
#include "log_text/quoted.hpp"
#include "net/path.hpp"
#include "tessaline_ui/answers.hpp"
#include "tessaline_ui/form_record.hpp"
#include "tessaline_ui/net_request.hpp"
#include "tessaline_ui/pages/composer_bar/composer_bar_facts.hpp"
#include "tessaline_ui/pages/composer_bar/composer_bar_answers.hpp"
#include "tessaline_ui/pages/rail/rail_row.hpp"
#include "tessaline_ui_contract/ops/live.hpp"
#include "tessaline_ui_contract/ops/machine_session_settings.hpp"
#include "tessaline_ui_contract/ops/machine_writes.hpp"
#include "tessaline_ui_contract/ops/sessions_writes.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"
#include "web_text/ascii.hpp"
#include "web_text/integer.hpp"
#include "web_text/unicode_text.hpp"

namespace tessaline_ui::pages::composer_bar::routes {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace sessions = contract::ops::sessions;
namespace machine = contract::ops::machine;
namespace live = contract::ops::live;
namespace link = contract::ops::link;
using contract::ErrorCode;
using contract::PortError;

namespace composer_routes_impl {

constexpr std::string_view LOG_TARGET = "tessaline_ui::pages::composer_bar::routes";
// Counted in bytes of the posted text before any parsing; a page of exactly 16384 bytes still
// passes.
constexpr std::size_t PAGE_MAX_BYTES = 16384;
constexpr std::string_view QUEUED_TEXT = "Your message is queued behind the running turn.";
constexpr std::string_view NOT_CONFIRMED = "Your message was not confirmed as sent. Your draft is still here.";
constexpr std::string_view RENAMED_SEND =
    "This session has a new name, so your message was not sent. Open it under its new name and send again. Your "
    "draft is still here.";
constexpr std::string_view RENAMED_CANCEL =
    "This session has a new name, so the queued message was not cancelled. Open it under its new name and cancel it "
    "there.";
// send_failure also cuts this sentence off the front of the machine's cause, so it must match the
// machine's wording letter for letter. If it does not, the whole cause is shown as the details.
constexpr std::string_view HELD_STORE_SENTENCE = "Your message could not be saved and was not sent.";
// Starts with a full stop because it is glued to the end of a cause.
constexpr std::string_view SETTINGS_APPLIED_NOTE =
    ". Note: the setting changes riding this prompt WERE applied and persist for the next prompt \u2014 only the "
    "prompt itself was refused.";

Answer plain(std::uint16_t status, std::string_view body) {
  Answer answer;
  answer.status = status;
  answer.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  answer.body = std::string(body);
  return answer;
}

// With 303 the browser follows a post with a GET, so reloading the page it lands on does not post
// again.
Answer see_other(std::string location) {
  Answer answer;
  answer.status = 303;
  answer.set_header("Location", std::move(location));
  return answer;
}

// Compares whole pieces between "&" signs, undecoded. For "a=2&embed=1" the first piece "a=2"
// fails, the text up to and including "&" is dropped, and "embed=1" matches. "embed=10" and
// "embed=%31" do not match. On the last piece there is no "&", so substr takes all that is left.
bool has_piece(const std::optional<std::string>& query, std::string_view piece) {
  if (!query) return false;
  std::string_view rest = *query;
  while (true) {
    const auto amp = rest.find('&');
    if (rest.substr(0, amp) == piece) return true;
    if (amp == std::string_view::npos) return false;
    rest.remove_prefix(amp + 1);
  }
}

session_head::Finished shared_refusal(const PortError& error) { return {answers::refusal(error), error}; }

// The failures every composer action answers alike: a session that is gone
// gets its missing page, an access refusal the shared page; none for the
// action's own.
asio::awaitable<std::optional<session_head::Finished>> common_failure(const PageState& state,
                                                                      const RequestView& request,
                                                                      const std::string& channel,
                                                                      const RequestTarget& uri,
                                                                      const PortError& error) {
  // A session that is gone may also have been renamed: the missing page can then be a 303 to the
  // new name, which submit_prompt and cancel_held look for. The arguments arrive as references and
  // are copied here, so that callers still own their channel and address for the pages they draw
  // after getting none.
  if (error.code == ErrorCode::not_found) {
    std::string for_page = channel;
    RequestTarget target = uri;
    co_return co_await composer_bar::missing_page(state, request, std::move(for_page), std::move(target));
  }
  if (answers::is_access_refusal(error)) co_return shared_refusal(error);
  co_return std::nullopt;
}

// A failure page the composer draws, marked as the page's own verdict.
asio::awaitable<session_head::Finished> own_page(const PageState& state, const RequestView& request, RequestTarget uri,
                                                 std::string channel, std::string headline, std::string reason,
                                                 std::optional<std::string> details, std::uint16_t status,
                                                 PortError error) {
  auto page = co_await composer_bar::error_page(state,
                                                request,
                                                std::move(uri),
                                                std::move(channel),
                                                std::move(headline),
                                                std::move(reason),
                                                std::move(details),
                                                status);
  // If drawing the page itself failed, that failure is reported in place of the one the page was
  // about.
  co_return session_head::Finished{answers::domain(std::move(page.answer)), page.failure ? page.failure : error};
}

// Turns a refused send into its answer. The shared failures go first, then the code of the error
// picks the page, its reason and its status; a code without a branch falls through to the shared
// refusal. Each branch ends the coroutine, which matters because they move the error, channel and
// address away.
asio::awaitable<session_head::Finished> send_failure(const PageState& state, const RequestView& request,
                                                     RequestTarget uri, std::string channel, PortError error) {
  auto common = co_await common_failure(state, request, channel, uri, error);
  if (common) co_return std::move(*common);
  // A view, so it is compared before any branch moves the error out.
  const std::string_view code = answers::code_of(error);
  auto [title, why] = title_and_why(error);
  if (code == "held_store") {
    std::string details = why;
    // The page shows the fixed sentence as its reason and the rest of the cause as details. A
    // cause of the sentence followed by " Disk full" leaves "Disk full"; a cause with another
    // opening is kept whole.
    if (std::string_view(why).starts_with(HELD_STORE_SENTENCE)) {
      details = std::string(text::trim(std::string_view(why).substr(HELD_STORE_SENTENCE.size())));
    }
    co_return co_await own_page(state,
                                request,
                                std::move(uri),
                                std::move(channel),
                                std::move(title),
                                std::string(HELD_STORE_SENTENCE),
                                std::move(details),
                                409,
                                std::move(error));
  }
  // A blank message gets a small toast with 400, not a full page. The toast is drawn inside
  // sync_scope, which runs a plain function, so nothing in it may await.
  if (code == "prompt_blank") {
    const request::Context ctx = fragment_context(state.frame, request);
    Answer answer = ctx.sync_scope([] { return Answer::html(400, error_toast("Type a message first.")); });
    co_return session_head::Finished{answers::domain(std::move(answer)), std::move(error)};
  }
  if (code == "settings_busy" || code == "prompt_read_only" || code == "prompt_refused") {
    // Whether the settings were kept is read from the agent line of the error. The reader has to
    // be told, because the prompt was refused while the changes that came with it stay in force.
    if (code == "prompt_refused" && error.lines.agent.find("settings_applied: true") != std::string::npos) {
      why += SETTINGS_APPLIED_NOTE;
    }
    co_return co_await own_page(state,
                                request,
                                std::move(uri),
                                std::move(channel),
                                std::move(title),
                                std::move(why),
                                std::nullopt,
                                409,
                                std::move(error));
  }
  if (code == "folder_waiting") {
    // Copied out before the call, since the same call moves the error and the order in which
    // arguments are evaluated is not fixed.
    std::string human = error.lines.human;
    std::string cause(answers::cause_of(error));
    co_return co_await own_page(state,
                                request,
                                std::move(uri),
                                std::move(channel),
                                "Your message was not sent",
                                std::move(human),
                                std::move(cause),
                                409,
                                std::move(error));
  }
  // These three answer 200, where the refusals above answer 409. The failure still travels beside
  // the answer in Finished.
  if (code == "settings_failed" || code == "settings_wake_failed" || code == "settings_remount_failed") {
    co_return co_await own_page(state,
                                request,
                                std::move(uri),
                                std::move(channel),
                                std::move(title),
                                std::move(why),
                                std::nullopt,
                                200,
                                std::move(error));
  }
  co_return shared_refusal(error);
}

// A toast answer of the sleep post, marked as the page's own when asked.
session_head::Finished toast_answer(std::uint16_t status, markup::Markup toast, bool own,
                                    std::optional<PortError> failure = std::nullopt) {
  Answer answer = Answer::html(status, std::move(toast));
  if (own) answer = answers::domain(std::move(answer));
  return session_head::Finished{std::move(answer), std::move(failure)};
}

// The decoded text of a path parameter; the router hands them decoded.
std::string param(const net::Request& request, std::string_view name) { return std::string(request.param(name)); }

}  // namespace composer_routes_impl

using namespace composer_routes_impl;

// A page note that cannot be used does not stop the message: it becomes an Unknown with its
// reason, and the send goes on. No page field at all gives none, which is a different thing from a
// blank one.
std::optional<link::MessagePage> message_page(const std::optional<std::string>& page) {
  if (!page) return std::nullopt;
  // Tested before the size, so 20000 spaces are reported as not known and not as too large.
  if (web_text::unicode_trimmed(*page).empty()) {
    return link::MessagePage{link::MessagePage::Unknown{std::string(link::PAGE_NOT_KNOWN)}};
  }
  // The limit comes before the JSON reader, so an oversized text is not parsed.
  if (page->size() > PAGE_MAX_BYTES) {
    return link::MessagePage{link::MessagePage::Unknown{std::string(link::PAGE_TOO_LARGE)}};
  }
  auto context = json::from_text<link::PageContext>(*page);
  if (!context) return link::MessagePage{link::MessagePage::Unknown{std::string(link::PAGE_UNREADABLE)}};
  return link::MessagePage::checked(std::move(*context));
}

// Only the first value of the header counts. Case does not matter but the length does: "In-Place"
// is eight characters and passes, while "in-place, x" fails. A missing header means an ordinary
// form post, which is answered with a redirect to the chat.
bool wants_in_place(const RequestView& request) {
  const auto values = request.header_values("x-tessaline-composer");
  if (values.empty()) return false;
  const std::string_view value = values.front();
  if (!text::is_visible(value)) return false;
  return value.size() == 8 && web_text::ascii_iequals(value, "in-place");
}

// Narrows the machine's word to a fixed set, so the branches in submit_prompt need no default for
// new words: a missing or unfamiliar one becomes "unknown" and is answered as not confirmed. The
// view returned points at a literal and not into the outcome, so it stays valid after the outcome
// is gone.
std::string_view outcome_word(const std::optional<std::string>& outcome) {
  if (!outcome) return "unknown";
  for (std::string_view word : {"sent", "held", "queued", "woken"}) {
    if (*outcome == word) return word;
  }
  return "unknown";
}

// Splits the human line into a title and its cause. With the cause "disk full", the line "Not
// sent: saving failed: disk full" ends in ": disk full", so the title is "Not sent: saving
// failed". If the line does not end in the cause, it is cut at its first ": " and the title would
// be "Not sent". A line without ": " is the title as a whole.
std::pair<std::string, std::string> title_and_why(const PortError& error) {
  std::string why(answers::cause_of(error));
  const std::string& human = error.lines.human;
  const std::string ending = ": " + why;
  if (human.size() >= ending.size() && std::string_view(human).ends_with(ending)) {
    return {human.substr(0, human.size() - ending.size()), std::move(why)};
  }
  if (const auto colon = human.find(": "); colon != std::string::npos) return {human.substr(0, colon), std::move(why)};
  return {human, std::move(why)};
}

request::Context fragment_context(const request::Frame& frame, const RequestView& request) {
  return request::Context::make(frame, request, frame.base.str() + "/", {});
}

Answer back_to_composer_view(std::string_view channel) {
  return see_other(rail::session_path(channel) + "/chat#latest");
}

// Sends the reader back to the kind of view the post came from. "embed=1&focus=1" leads to the
// focus view, "embed=1" alone to the embedded chat, and anything else to the plain chat. "focus=1"
// without "embed=1" counts as anything else.
Answer back_to_chat(std::string_view channel, const RequestTarget& uri) {
  const bool embed = has_piece(uri.query, "embed=1");
  if (embed && has_piece(uri.query, "focus=1")) return see_other(rail::session_path(channel) + "/focus#latest");
  if (embed) return see_other(request::with_embed(rail::session_path(channel) + "/chat#latest"));
  return back_to_composer_view(channel);
}

// Empty, "default" and "never" pass as words; the rest must read as a std::uint64_t, so "0" and
// "90" pass. The minus sign is turned away first, so "-0" does not get through as a zero. The
// caller passes trimmed text.
bool sleep_value_passes(std::string_view value) {
  if (value.empty() || value == "default" || value == "never") return true;
  if (value.starts_with('-')) return false;
  return web_text::signed_decimal<std::uint64_t>(value).has_value();
}

namespace {

// The id under which the machine holds the message just sent: the newest
// held message with its words. None when the machine's list cannot be read
// or does not hold it (it went on already), or when its id is not one a
// header carries or an address segment holds (its Cancel would post to
// another address): the page then waits for the stream's row.
asio::awaitable<std::optional<std::string>> held_id_of(const PageState& state, const std::string& channel,
                                                       const std::string& message) {
  live::LiveTarget target{channel};
  auto held = co_await state.port->live_held(std::move(target));
  // A failed read and an answer without a list are treated alike. The message itself was already
  // accepted, so neither is reported as a failure.
  if (!held || !held->prompts) co_return std::nullopt;
  for (auto it = held->prompts->rbegin(); it != held->prompts->rend(); ++it) {
    // The message was trimmed before it was sent, so the held text is trimmed for the comparison
    // too.
    if (!it->content || web_text::unicode_trimmed(*it->content) != message) continue;
    // The search ends at the newest match even when its id cannot be used. Going on to an older
    // message with the same words would give the page a Cancel for the wrong one.
    if (!text::is_visible(it->id) || net::segment_fault(it->id) != net::PathFault::none) co_return std::nullopt;
    co_return it->id;
  }
  co_return std::nullopt;
}

}  // namespace

// Sends the message and turns the outcome into the answer the caller can use. In place, "sent"
// gives 204, "held" and "queued" give 202, and "woken" gives 200, all without leaving the page. A
// plain form post with any of these four gets a 303 to its chat. "unknown" gives 409 in both
// cases.
asio::awaitable<session_head::Finished> submit_prompt(const PageState& state, const RequestView& request,
                                                      std::string channel, RequestTarget uri, ComposerForm form) {
  sessions::ComposerSendRequest send;
  send.channel = channel;
  send.message = std::string(web_text::unicode_trimmed(form.message));
  // Kept apart because send is moved into the call below, while held_id_of still needs the words
  // afterwards.
  const std::string message = send.message;
  send.model = std::move(form.model);
  send.effort = std::move(form.effort);
  send.permission_mode = std::move(form.permission_mode);
  send.page = message_page(form.page);
  auto answer = co_await state.port->sessions_composer_send(std::move(send));
  // "refused" is only for the log line; a failed call returns before word is compared with
  // anything.
  const std::string_view word = answer ? outcome_word(answer->outcome) : std::string_view("refused");
  log_text::info(LOG_TARGET, "composer send outcome", {{"channel", channel}, {"outcome", word}});
  if (!answer) {
    // The channel and the address are moved away here, so the code below in this branch can use
    // only state, request and the answer. The error is passed as a copy and is read again for the
    // renamed case.
    auto failed = co_await send_failure(state, request, std::move(uri), std::move(channel), answer.error());
    // The page script takes a send in place that ends on a chat as sent,
    // and empties the box: a session renamed meanwhile, which its failure
    // page sends on to the chat under the new name, says so instead.
    if (failed.answer.status == 303 && wants_in_place(request)) {
      const request::Context ctx = fragment_context(state.frame, request);
      Answer renamed = ctx.sync_scope([] { return Answer::html(409, error_toast(RENAMED_SEND)); });
      co_return session_head::Finished{answers::domain(std::move(renamed)), answer.error()};
    }
    co_return failed;
  }
  const bool in_place = wants_in_place(request);
  if (word == "sent" && in_place) co_return session_head::Finished{Answer{204, {}, {}}, std::nullopt};
  if (in_place && (word == "held" || word == "queued")) {
    Answer out = plain(202, QUEUED_TEXT);
    out.headers.emplace_back("x-tessaline-composer-outcome", std::string(word));
    // The page draws the held card with its Cancel at once when it knows
    // the held message's id; without it, it waits for the stream's row.
    const std::optional<std::string> id = co_await held_id_of(state, channel, message);
    // The header is added only with an id in hand; the 202 and its outcome header go out either
    // way.
    if (id) out.headers.emplace_back("x-tessaline-held-id", *id);
    co_return session_head::Finished{std::move(out), std::nullopt};
  }
  if (word == "woken" && in_place) {
    Answer out = plain(200, "The session is awake.");
    out.headers.emplace_back("x-tessaline-composer-outcome", "woken");
    co_return session_head::Finished{std::move(out), std::nullopt};
  }
  const request::Context ctx = fragment_context(state.frame, request);
  // No in-place branch above takes this word, so both kinds of caller get the toast. It is neither
  // a confirmed send nor an error from the machine, so Finished carries no failure.
  if (word == "unknown") {
    co_return session_head::Finished{ctx.sync_scope([] { return Answer::html(409, error_toast(NOT_CONFIRMED)); }),
                                     std::nullopt};
  }
  // Reached only by a post that is not in place and whose outcome is one of the four known words.
  co_return session_head::Finished{ctx.sync_scope([&] { return back_to_chat(channel, uri); }), std::nullopt};
}

// Unlike the send and the cancel, this does not ask for an in-place answer: a successful interrupt
// always redirects to the chat or focus view.
asio::awaitable<session_head::Finished> submit_interrupt(const PageState& state, const RequestView& request,
                                                         std::string channel, RequestTarget uri) {
  sessions::SessionTarget target{channel};
  auto answer = co_await state.port->sessions_interrupt(std::move(target));
  if (answer) {
    const request::Context ctx = fragment_context(state.frame, request);
    co_return session_head::Finished{ctx.sync_scope([&] { return back_to_chat(channel, uri); }), std::nullopt};
  }
  PortError error = std::move(answer.error());
  auto common = co_await common_failure(state, request, channel, uri, error);
  if (common) co_return std::move(*common);
  if (answers::code_of(error) == "interrupt_failed") {
    // The cause is copied into a string of its own because the call below moves the error.
    std::string cause(answers::cause_of(error));
    co_return co_await own_page(state,
                                request,
                                std::move(uri),
                                std::move(channel),
                                "Interrupt failed",
                                std::move(cause),
                                std::nullopt,
                                200,
                                std::move(error));
  }
  co_return shared_refusal(error);
}

asio::awaitable<session_head::Finished> cancel_held(const PageState& state, const RequestView& request,
                                                    std::string channel, std::string id, RequestTarget uri) {
  // The id is moved because nothing after this needs it; the channel is copied because the answers
  // below do.
  sessions::HeldCancelRequest cancel{channel, std::move(id)};
  auto answer = co_await state.port->live_held_cancel(std::move(cancel));
  const bool in_place = wants_in_place(request);
  if (answer) {
    // The page's script cancels in place: the chat stays as it is, and
    // the words being typed in the message box with it.
    if (in_place) co_return session_head::Finished{Answer{204, {}, {}}, std::nullopt};
    const request::Context ctx = fragment_context(state.frame, request);
    co_return session_head::Finished{ctx.sync_scope([&] { return back_to_chat(channel, uri); }), std::nullopt};
  }
  PortError error = std::move(answer.error());
  auto common = co_await common_failure(state, request, channel, uri, error);
  if (common) {
    // A session renamed meanwhile: its failure page moves on to the new
    // name, which a cancel in place would take for a cancel that went.
    if (common->answer.status == 303 && in_place) {
      const request::Context ctx = fragment_context(state.frame, request);
      Answer renamed = ctx.sync_scope([] { return Answer::html(409, error_toast(RENAMED_CANCEL)); });
      co_return session_head::Finished{answers::domain(std::move(renamed)), error};
    }
    co_return std::move(*common);
  }
  // The message is no longer waiting, so there is nothing left to cancel; the machine's own
  // sentence is shown as the reason.
  if (answers::code_of(error) == "held_not_waiting") {
    std::string human = error.lines.human;
    co_return co_await own_page(state,
                                request,
                                std::move(uri),
                                std::move(channel),
                                "Not cancelled",
                                std::move(human),
                                std::nullopt,
                                409,
                                std::move(error));
  }
  // Every other failure ends here with a page of its own. There is no fall back to the shared
  // refusal as in the send and the interrupt, because the reader has to learn that the message may
  // still go out.
  std::string cause(answers::cause_of(error));
  co_return co_await own_page(state,
                              request,
                              std::move(uri),
                              std::move(channel),
                              "Not cancelled. Try cancelling again.",
                              "Check the session before sending another message.",
                              std::move(cause),
                              409,
                              std::move(error));
}

// Answers with toasts, so it takes no address to return to and does not use common_failure: a
// session that is gone gets a 404 toast in place of the missing page. Only access refusals and an
// answer without its message go to the shared refusal.
asio::awaitable<session_head::Finished> sleep_after(const PageState& state, const RequestView& request,
                                                    std::string channel, SleepAfterForm form) {
  const request::Context ctx = fragment_context(state.frame, request);
  // A view into the form's text, so it must not be used after that text is moved into the request
  // below.
  const std::string_view trimmed = text::trim(form.sleep_after);
  if (!sleep_value_passes(trimmed)) {
    const std::string details =
        R"(sleep_after must be "default", "never" or whole seconds (0 = never); got )" + log_text::quoted(trimmed);
    co_return ctx.sync_scope([&] {
      return toast_answer(
          400, error_toast_with_details("That sleep time was not saved. Pick one from the list.", details), false);
    });
  }
  // The machine gets the text as it was posted; the trimmed view serves only the check and its
  // error details.
  machine::SessionSleepAfterRequest write{channel, std::move(form.sleep_after)};
  auto answer = co_await state.port->sessions_sleep_after(std::move(write));
  if (answer) {
    // The toast's words come from the machine. A success without them counts as an incomplete
    // answer and is refused with missing_facts.
    if (answer->message) {
      co_return ctx.sync_scope([&] { return toast_answer(200, success_toast(*answer->message), false); });
    }
    co_return shared_refusal(missing_facts());
  }
  PortError error = std::move(answer.error());
  if (error.code == ErrorCode::not_found) {
    co_return ctx.sync_scope([&] {
      return toast_answer(
          404, error_toast("This session no longer exists, so its sleep time was not saved."), true, error);
    });
  }
  if (answers::is_access_refusal(error)) co_return shared_refusal(error);
  const std::string cause(answers::cause_of(error));
  co_return ctx.sync_scope([&] {
    return toast_answer(500, error_toast_with_details("The sleep time was not saved. Try again.", cause), true, error);
  });
}

namespace composer_bar_bound_impl {

using page_module::Own;
using page_module::Route;

// POST /sessions/{channel}/_prompt, its form read as `ComposerForm`.
asio::awaitable<net::Response> prompt_route(const PageState& state, net::Request& request, ComposerForm form) {
  // The view wraps the request, and the request is held by reference across the awaits below, so
  // it has to live until the response is made.
  NetRequestView view(request);
  std::string channel = param(request, "channel");
  RequestTarget uri = RequestTarget::parse(request.target());
  auto answer = co_await submit_prompt(state, view, std::move(channel), std::move(uri), std::move(form));
  co_return session_head::to_response(std::move(answer));
}

// POST /sessions/{channel}/sleep_after, its form read as `SleepAfterForm`.
asio::awaitable<net::Response> sleep_after_route(const PageState& state, net::Request& request, SleepAfterForm form) {
  NetRequestView view(request);
  std::string channel = param(request, "channel");
  auto answer = co_await sleep_after(state, view, std::move(channel), std::move(form));
  co_return session_head::to_response(std::move(answer));
}

// POST /sessions/{channel}/_interrupt.
asio::awaitable<net::Response> post_sessions_channel_interrupt_route(const PageState& state, net::Request& request) {
  NetRequestView view(request);
  std::string channel = param(request, "channel");
  RequestTarget uri = RequestTarget::parse(request.target());
  co_return session_head::to_response(co_await submit_interrupt(state, view, std::move(channel), std::move(uri)));
}

// POST /sessions/{channel}/_queued/{id}/_cancel.
asio::awaitable<net::Response> post_sessions_channel_queued_id_cancel_route(const PageState& state,
                                                                            net::Request& request) {
  NetRequestView view(request);
  std::string channel = param(request, "channel");
  std::string id = param(request, "id");
  RequestTarget uri = RequestTarget::parse(request.target());
  co_return session_head::to_response(
      co_await cancel_held(state, view, std::move(channel), std::move(id), std::move(uri)));
}

// The routes with their handlers, each made over the state of one request.
// Every argument of a handler is named before it is awaited: g++ 12
// mishandles temporaries inside a co_await expression.
constexpr auto BOUND = std::to_array<page_module::Bound<PageState>>({
    form_record::form_route<prompt_route>(
        Route{.method = "POST", .path = "/sessions/{channel}/_prompt", .own = Own::answers}),
    form_record::plain_route<post_sessions_channel_interrupt_route>(
        Route{.method = "POST", .path = "/sessions/{channel}/_interrupt"}),
    form_record::plain_route<post_sessions_channel_queued_id_cancel_route>(
        Route{.method = "POST", .path = "/sessions/{channel}/_queued/{id}/_cancel"}),
    form_record::form_route<sleep_after_route>(
        Route{.method = "POST", .path = "/sessions/{channel}/sleep_after", .own = Own::answers}),
});

}  // namespace composer_bar_bound_impl

// The list of routes and the router are both filled from BOUND, so a route added there shows up in
// both. BOUND is used as a template argument here, which is why it has to be a constexpr object
// with static storage.
std::span<const page_module::Route> route_table() { return page_module::routes_in<composer_bar_bound_impl::BOUND>(); }

void add_routes(net::Router& out) { page_module::add_routes(out, composer_bar_bound_impl::BOUND); }

}  // namespace tessaline_ui::pages::composer_bar::routes
