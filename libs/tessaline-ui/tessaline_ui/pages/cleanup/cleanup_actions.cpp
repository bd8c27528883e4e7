// The Clean up actions: archive, restore or delete the ticked sessions in
// one machine call, then answer a toast with the list redrawn (htmx) or the
// whole page with the toast as its notice.

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <unordered_set>
#include <utility>

#include "markup/builder.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/form_record.hpp"
#include "tessaline_ui/answers.hpp"
#include "tessaline_ui/pages/cleanup/cleanup.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"
#include "web_text/unicode_text.hpp"
#include "web_text/utf8.hpp"

namespace tessaline_ui::pages::cleanup {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace sessions = contract::ops::sessions;
using contract::ErrorCode;
using contract::PortError;
using contract::Result;
using markup::Markup;

namespace {

// The views point at string literals, which live as long as the program, so a copy of this struct
// can be kept across a suspension without dangling.
struct ActionWords {
  std::string_view word;     // sent to the machine
  std::string_view verb;     // of the summary
  std::string_view nothing;  // the summary when nothing was done
};

// The delete case breaks out to the last return, so each path returns a value and the switch needs
// no default that would hide a newly added action.
ActionWords words_of(Action action) {
  switch (action) {
    case Action::archive: return {"archive", "Archived", "Nothing was archived."};
    case Action::restore: return {"restore", "Restored", "Nothing was restored."};
    case Action::del: break;
  }
  return {"delete", "Deleted", "Nothing was deleted."};
}

struct Phrase {
  std::string_view one;
  std::string_view many;
};

// Gives both grammatical numbers of a reason; human_line picks one by the size of the group. A
// free text gets a general phrase here, and its own words reach the user through detail_lines.
Phrase phrase_of(const Skip& skip) {
  if (std::holds_alternative<std::string>(skip)) {
    return {"because it could not be changed", "because they could not be changed"};
  }
  switch (std::get<SkipKind>(skip)) {
    case SkipKind::awake: return {"because it is running", "because they are running"};
    case SkipKind::seat: return {"because it is a team seat", "because they are team seats"};
    case SkipKind::observed: return {"because it is observed, not run here", "because they are observed, not run here"};
    case SkipKind::gone: return {"because it no longer exists", "because they no longer exist"};
    case SkipKind::not_archived: return {"because it is not archived", "because they are not archived"};
    case SkipKind::busy: break;
  }
  return {"because it was changing; try again in a moment", "because they were changing; try again in a moment"};
}

// The skip a machine's reason names; reason words are compared exactly.
Skip skip_of(const sessions::CleanupSkip& skip) {
  // Read without a check: outcome() refuses an answer holding a skip with no reason before it
  // calls this.
  const std::string& reason = *skip.reason;
  if (reason == "awake") return SkipKind::awake;
  if (reason == "seat") return SkipKind::seat;
  if (reason == "observed") return SkipKind::observed;
  if (reason == "gone") return SkipKind::gone;
  if (reason == "not_archived") return SkipKind::not_archived;
  if (reason == "busy") return SkipKind::busy;
  // A failure is kept as text rather than as a kind, so the machine's own detail can be shown
  // beside the session.
  if (reason == "failed") return skip.detail.value_or("failed; the machine sent no detail");
  // A reason word not listed above is still reported, as text that quotes it, instead of failing
  // the whole action.
  return "skipped: " + reason;
}

// The group a skip counts in: each fixed kind its own, every free text one.
int group_of(const Skip& skip) {
  // All free texts share -1, so two sessions that failed with different messages count as one
  // group of two in the summary.
  if (std::holds_alternative<std::string>(skip)) return -1;
  return static_cast<int>(std::get<SkipKind>(skip));
}

// An action's body: every channel ticked, and the filter of the list it came
// from, each of whose keys may repeat (the last value wins).
struct ActionForm {
  std::vector<std::string> channel;
  std::optional<std::string> view;
  std::optional<std::string> age;
  std::optional<std::string> q;

  template <class = void>
  static constexpr auto json_record() {
    using R = ActionForm;
    return json::record<R>("ActionForm",
                           json::no_array,
                           json::field("channel", &R::channel, json::defaulted),
                           json::field("view", &R::view, json::omit_if_absent),
                           json::field("age", &R::age, json::omit_if_absent),
                           json::field("q", &R::q, json::omit_if_absent));
  }
};

// Bytes that are not UTF-8 become U+FFFD.
std::optional<std::string> as_text(const std::optional<std::string>& value) {
  // An absent value stays absent rather than becoming empty text, so the filter can still tell the
  // two apart.
  if (!value) return std::nullopt;
  return web_text::utf8_with_replacement(*value);
}

}  // namespace

// Turns a form body into the channels to act on, in the order first named, and the filter to
// redraw with. An empty result is left for refuse() to answer. Of a body naming " a", "a" and a
// blank, the one channel "a" is kept.
Request parse_body(std::string_view body) {
  const auto form = form_record::read_repeated<ActionForm>(body, form_record::Take::last);
  Request out;
  // The channels kept so far, to drop a repeat in one look-up: a body may
  // name tens of thousands before the size refusal counts them.
  std::unordered_set<std::string> seen;
  for (const std::string& value : form.channel) {
    // Cleaning and trimming come before the look-up below, so names that differ just in outer
    // white space count as the same channel.
    std::string channel(web_text::unicode_trimmed(web_text::utf8_with_replacement(value)));
    // The set takes its own copy of the name, which is why the string can be moved into the list
    // on the next line.
    if (channel.empty() || !seen.insert(channel).second) continue;
    out.channels.push_back(std::move(channel));
  }
  // The search text is not trimmed here: Filter::search() does that on use, while the search field
  // is redrawn with the text as sent.
  out.filter = Filter{as_text(form.view), as_text(form.age), as_text(form.q)};
  return out;
}

// An empty optional means the action may go on. The count is taken after parse_body has dropped
// blanks and repeats, so a body that names one session many times is not refused for its length;
// exactly MAX_CHANNELS passes.
std::optional<contract::ErrorLines> refuse(const std::vector<std::string>& channels) {
  const std::size_t n = channels.size();
  if (n == 0) {
    return contract::ErrorLines{"Select at least one session first.",
                                "no `channel` fields in the request body; send one `channel=<name>` per session"};
  }
  if (n <= MAX_CHANNELS) return std::nullopt;
  return contract::ErrorLines{
      fmt::format("That is {} sessions; one action handles at most {}. Narrow the list with the age filter or search, "
                  "then do the rest in a second pass.",
                  n,
                  MAX_CHANNELS),
      fmt::format("{} channels named; the limit is {} per request so one action cannot hold the session manager for "
                  "long. Split the list.",
                  n,
                  MAX_CHANNELS)};
}

// Sorts each requested channel into done or skipped, in the order of the request, so the two lists
// together hold as many entries as channels. A channel that the answer names but the request did
// not is ignored. The searches are linear, which the limit in refuse() keeps bounded.
Result<Outcome> outcome(const std::vector<std::string>& channels, const sessions::SessionCleanup& answer,
                        const std::vector<std::string>& gone) {
  // A missing list is refused, but an empty one is a valid answer; ask() relies on this when it
  // builds an answer with two empty lists.
  if (!answer.done || !answer.skipped) return std::unexpected(missing_facts());
  std::map<std::string, Skip, std::less<>> skips;
  for (const auto& skip : *answer.skipped) {
    if (!skip.reason) return std::unexpected(missing_facts());
    // If the machine names a channel twice among its skips, the last reason stands.
    skips.insert_or_assign(skip.channel, skip_of(skip));
  }
  const auto& done = *answer.done;
  Outcome out;
  for (const std::string& channel : channels) {
    // Tested first, so a channel found missing from the list is reported as gone whatever the
    // answer says of it.
    if (std::find(gone.begin(), gone.end(), channel) != gone.end()) {
      out.skipped.emplace_back(channel, SkipKind::gone);
    } else if (std::find(done.begin(), done.end(), channel) != done.end()) {
      // A channel named both as done and as skipped counts as done.
      out.done.push_back(channel);
    } else if (auto found = skips.find(channel); found != skips.end()) {
      out.skipped.emplace_back(channel, found->second);
    } else {
      // Silence about a channel is reported as a skip with its own text, so the user is not told
      // that something was done to it.
      out.skipped.emplace_back(
          channel, std::string("the machine reported no result for this session; reload the list to see its state"));
    }
  }
  return out;
}

// Runs the action, with one retry when the machine answers not_found. The channels are taken by
// value because the coroutine needs them after it suspends; port and clock are references, so the
// caller must keep them alive until it finishes.
asio::awaitable<Result<Outcome>> ask(const contract::UiPort& port, runtime::Clock& clock, Action action,
                                     std::vector<std::string> channels) {
  const std::string word(words_of(action).word);
  // The channels are copied into the request, since outcome() and the retry below still need the
  // full list.
  sessions::SessionCleanupRequest first{channels, word};
  auto answer = co_await port.sessions_cleanup(std::move(first));
  if (answer) co_return outcome(channels, *answer, {});
  if (answer.error().code != ErrorCode::not_found) co_return std::unexpected(std::move(answer.error()));
  // Some channel is gone: read what the machine still has, and ask once
  // more for those alone.
  auto all = co_await visible_rows(port, clock);
  if (!all) co_return std::unexpected(std::move(all.error()));
  std::vector<std::string> present;
  std::vector<std::string> gone;
  for (const std::string& channel : channels) {
    const bool listed = std::any_of(all->begin(), all->end(), [&](const Row& row) { return row.channel == channel; });
    (listed ? present : gone).push_back(channel);
  }
  // With nothing left to ask for, the second call is left out. The answer built here has both
  // lists present but empty, so outcome() accepts it and reports each channel as gone.
  if (present.empty())
    co_return outcome(
        channels, sessions::SessionCleanup{std::vector<std::string>{}, std::vector<sessions::CleanupSkip>{}}, gone);
  sessions::SessionCleanupRequest second{present, word};
  auto retried = co_await port.sessions_cleanup(std::move(second));
  // There is no third try: if another session disappears between the read and this call, its
  // not_found goes back to the caller as the error.
  if (!retried) co_return std::unexpected(std::move(retried.error()));
  // The full list is passed, not just the channels present, so the gone ones keep their place in
  // the result.
  co_return outcome(channels, *retried, gone);
}

// Builds the toast's title: what was done, then one sentence for each group of skips. With 2
// archived, 1 gone and 2 busy it reads "Archived 2 sessions. 1 skipped because it no longer
// exists. 2 skipped because they were changing; try again in a moment."
std::string human_line(Action action, const Outcome& outcome) {
  const ActionWords words = words_of(action);
  const std::size_t d = outcome.done.size();
  std::string out =
      d == 0 ? std::string(words.nothing)
             : fmt::format("{} {}.", words.verb, d == 1 ? std::string("1 session") : fmt::format("{} sessions", d));
  // Groups in the order their kind first appears.
  std::vector<std::pair<int, std::size_t>> groups;
  // Runs parallel to groups: both grow together below, so one index serves both.
  std::vector<Phrase> phrases;
  for (const auto& [channel, skip] : outcome.skipped) {
    const int group = group_of(skip);
    auto found = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == group; });
    if (found == groups.end()) {
      groups.emplace_back(group, 1);
      phrases.push_back(phrase_of(skip));
    } else {
      ++found->second;
    }
  }
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const std::size_t m = groups[i].second;
    out += fmt::format(" {} skipped {}.", m, m == 1 ? phrases[i].one : phrases[i].many);
  }
  return out;
}

// One line for each skipped session, joined by line breaks with none at the end. With no skips the
// result is absent, and toast() then draws no Details block.
std::optional<std::string> detail_lines(const Outcome& outcome) {
  if (outcome.skipped.empty()) return std::nullopt;
  std::string out;
  for (const auto& [channel, skip] : outcome.skipped) {
    if (!out.empty()) out += "\n";
    if (const auto* text = std::get_if<std::string>(&skip)) {
      out += channel + ": " + *text;
    } else {
      // The singular phrase fits because a line speaks of one session, however large its group is
      // in the title.
      out += channel + ": skipped " + std::string(phrase_of(skip).one);
    }
  }
  return out;
}

Markup toast(bool success, std::string_view title, const std::optional<std::string>& detail) {
  return markup::build([&](markup::Builder& b) {
    // The contents are the same for both outcomes; just the wrapper around them differs, in its
    // colour class, its live region and how long it stays.
    auto body = [&] {
      b.el("div").cls("xkr-toast__title").text(title);
      if (detail) {
        b.el("details").cls("err-details").body([&] {
          b.el("summary").body([&] {
            b.el("svg").attr("viewBox", "0 0 20 20").attr("aria-hidden", "true").body([&] {
              b.el("path").attr("d", "M8 5l5 5-5 5").self_close();
            });
            b.text("Details");
          });
          b.el("p").cls("err-body").text(*detail);
        });
      }
      b.el("button").attr("type", "button").cls("xkr-toast__close").attr("aria-label", "Dismiss").text("×");
    };
    if (success) {
      b.el("div")
          .attr("data-toast", "success")
          .cls("xkr-toast")
          .cls("xkr-toast--success")
          .attr("id", "toast-success")
          .attr("role", "status")
          .attr("aria-live", "polite")
          .attr("data-xkr", "toast")
          .attr("data-duration", "3000")
          .body(body);
    } else {
      // An error is announced assertively and has the longer duration, 5000 against 3000 for a
      // success.
      b.el("div")
          .attr("data-toast", "error")
          .cls("xkr-toast")
          .cls("xkr-toast--danger")
          .attr("id", "toast-error")
          .attr("role", "alert")
          .attr("aria-live", "assertive")
          .attr("data-xkr", "toast")
          .attr("data-duration", "5000")
          .body(body);
    }
  });
}

// Wraps the toast for an htmx out-of-band swap, which appends it to the toast viewport while the
// rest of the answer goes to the button's own target. The outer div just carries the attribute;
// htmx inserts its contents.
Markup oob_toast(const Markup& toast) {
  return markup::build(
      [&](markup::Builder& b) { b.el("div").attr("hx-swap-oob", "beforeend:#xkr-toast-viewport").html(toast); });
}

// Parses, checks, acts, and only then reads what it needs to draw. The body and target are held by
// value across the suspensions, while state and request must outlive the coroutine.
asio::awaitable<Answer> act(const PageState& state, const RequestView& request, RequestTarget uri, std::string body,
                            Action action) {
  Request asked = parse_body(body);
  const bool htmx = request.header("hx-request").has_value();
  const request::Context ctx =
      request::Context::make(state.frame, request, state.frame.base.str() + "/", request::Prefs{});
  // Checked before any call to the machine, so an empty or oversized selection costs it nothing.
  if (auto refused = refuse(asked.channels)) {
    co_return ctx.sync_scope([&] { return Answer::html(400, toast(false, refused->human, refused->agent)); });
  }
  auto done = co_await ask(*state.port, *state.clock, action, asked.channels);
  if (!done) co_return answers::refusal(std::move(done.error()));
  const std::string title = human_line(action, *done);
  // One session done is enough for the success look, with the skips told in the title and details.
  // When all were skipped the toast is the error one, though the answer's status is still 200.
  const Markup note = toast(!done->done.empty(), title, detail_lines(*done));
  if (!htmx) {
    // The filter can be moved out because this branch returns and nothing after it reads the
    // request again.
    co_return co_await whole_page(
        state, request, answers::here(state.frame.base.str(), uri), std::move(asked.filter), note);
  }
  // Read after the action, so the redrawn list shows its effect: an archived session has left the
  // asleep view.
  auto all = co_await visible_rows(*state.port, *state.clock);
  if (!all) co_return answers::refusal(std::move(all.error()));
  auto facts = co_await usage(*state.port, state.frame);
  if (!facts) co_return answers::refusal(std::move(facts.error()));
  // A single instant serves both the age filter and the ages drawn, so the two cannot disagree
  // within one answer.
  const Instant now = state.clock->wall_now();
  const Listing listed = listing(*all, asked.filter, now);
  co_return ctx.sync_scope([&] {
    return Answer::html(200, markup::build([&](markup::Builder& b) {
                          b.html(list(asked.filter, listed, *facts, now));
                          b.html(oob_toast(note));
                        }));
  });
}

}  // namespace tessaline_ui::pages::cleanup
