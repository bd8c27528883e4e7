// The Clean up page: the filter, the paged read of the machine's sessions,
// the selection and its order, and the markup of the page and its list.

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <utility>

#include "markup/builder.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/accounts.hpp"
#include "tessaline_ui/answers.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/events/environment.hpp"
#include "tessaline_ui/layout.hpp"
#include "tessaline_ui/pages/accounts/account_chips.hpp"
#include "tessaline_ui/pages/cleanup/cleanup.hpp"
#include "tessaline_ui/pages/rail/rail_frame.hpp"
#include "tessaline_ui/pages/rail/rail_load.hpp"
#include "tessaline_ui/pages/rail/rail_row.hpp"
#include "tessaline_ui_contract/together.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"
#include "web_text/ascii.hpp"
#include "web_text/integer.hpp"
#include "web_text/percent.hpp"
#include "web_text/rfc3339.hpp"
#include "web_text/unicode_text.hpp"

namespace tessaline_ui::pages::cleanup {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace sessions = contract::ops::sessions;
using contract::ErrorCode;
using contract::PortError;
using contract::Result;
using markup::Markup;

namespace {

constexpr std::int64_t DAY = 86'400;

// Gives nothing for text that is not RFC 3339; Row::from_read turns that into a refusal of the
// whole list.
std::optional<Instant> instant_of(const std::string& text) {
  auto at = events::parse_rfc3339(text);
  if (!at) return std::nullopt;
  return at->instant;
}

// An unknown viewer, or one whose capabilities are not known, counts as not being an admin.
bool has_admin(const request::Frame& frame) {
  if (!frame.viewer || !frame.viewer->capabilities) return false;
  const auto& caps = *frame.viewer->capabilities;
  return std::find(caps.begin(), caps.end(), "admin") != caps.end();
}

// Part seconds are cut off, and the result is negative when the activity lies in the future. Such
// a row fails any age limit above 0 in rows().
std::int64_t idle_seconds(const Row& row, Instant now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - row.active_at).count();
}

std::string age_text(std::int64_t days) { return days == 1 ? "1 day" : fmt::format("{} days", days); }

// The pages of the session list, one after another, repeated channels
// dropped.
asio::awaitable<Result<std::vector<Row>>> read_pages(const contract::UiPort& port) {
  std::vector<Row> out;
  std::set<std::string, std::less<>> met;
  std::uint64_t offset = 0;
  // Starts at the first page's own offset, so a next offset of 0 is refused too. Offsets 0, 100,
  // 200 pass; 0, 100, 100 is refused at the repeat.
  std::uint64_t largest = 0;
  for (std::uint32_t asked = 0;;) {
    sessions::SessionListRequest ask;
    ask.offset = offset;
    // Both views are cut from this one read, and the retry in ask() looks up archived channels in
    // it as well.
    ask.include_archived = true;
    auto page = co_await port.sessions_registry(std::move(ask));
    ++asked;
    if (!page) co_return std::unexpected(std::move(page.error()));
    if (!page->sessions) co_return std::unexpected(missing_facts());
    for (const auto& read : *page->sessions) {
      // The first row met for a channel is kept. This also makes channels unique in the result,
      // which lets rows() use them to settle ties.
      if (!met.insert(read.channel).second) continue;
      auto row = Row::from_read(read);
      if (!row) co_return std::unexpected(std::move(row.error()));
      out.push_back(std::move(*row));
    }
    // The last page returns before the page limit is tested, so a list of exactly MAX_PAGES pages
    // is complete; it is refused just when yet another page is announced.
    if (!page->next_offset) co_return out;
    // The offset must move forward past every one seen, else the machine
    // would be asked for the same page for ever.
    if (*page->next_offset <= largest) co_return std::unexpected(missing_facts());
    largest = *page->next_offset;
    if (asked >= MAX_PAGES) co_return std::unexpected(missing_facts());
    offset = largest;
  }
}

// Picks the badge by what is known. A provider account counts when the row has no account of its
// own; an account without account facts is drawn as its bare name. The facts are absent, for one,
// when usage() finds that the viewer is not an admin.
Markup account_badge(const Row& row, const std::optional<account_facts::Accounts>& accounts) {
  if (row.provider_account && !row.account) return accounts::provider_badge(*row.provider_account, accounts);
  if (row.account && accounts) return accounts::rail_badge_marked(row.account, *accounts, accounts::BadgeMark{});
  if (row.account) {
    return markup::build([&](markup::Builder& b) {
      b.el("span").cls("rail-acct").body([&] { b.el("span").cls("rail-acct__name").text(*row.account); });
    });
  }
  // From here on the row has neither kind of account, so it runs on the machine's own login. With
  // facts at hand the shared badge says so; without them a plain label is drawn below.
  if (accounts) return accounts::rail_badge_marked(std::nullopt, *accounts, accounts::BadgeMark{});
  const bool mac = account_facts::on_a_mac();
  return markup::build([&](markup::Builder& b) {
    b.el("span")
        .cls("rail-acct")
        .attr("title", fmt::format("Runs on {}'s own Claude login", mac ? "this Mac" : "this machine"))
        .body([&] { b.el("span").cls("rail-acct__label").text(mac ? "Mac login" : "Machine login"); });
  });
}

// The row is one label around its checkbox, so a click anywhere on it ticks the session. The
// checkbox posts the channel under the field name that parse_body collects.
Markup row_item(const Row& row, const std::optional<account_facts::Accounts>& accounts, Instant now) {
  return markup::build([&](markup::Builder& b) {
    b.el("li").body([&] {
      b.el("label").cls("cleanup-row").body([&] {
        b.el("input")
            .attr("type", "checkbox")
            .attr("name", "channel")
            .attr("value", row.channel)
            .flag("data-cleanup-row")
            .end();
        b.el("span").cls("cleanup-row__main").body([&] {
          b.el("span").cls("cleanup-row__name").text(row.channel);
          b.el("span")
              .cls("cleanup-row__project")
              .attr("title", row.project_dir)
              .text(rail::basename_of(row.project_dir));
        });
        // The text is a rounded age, so the exact time goes into the title for those who need it.
        b.el("span")
            .cls("cleanup-row__when")
            .attr(
                "title",
                "Last activity: " + web_text::rfc3339_utc(row.active_at, web_text::Fraction::groups_of_three, "+00:00"))
            .text(relative_age(row.active_at, now));
        b.el("span").cls("cleanup-row__acct").html(account_badge(row, accounts));
      });
    });
  });
}

// States the count in words for the current view. The days are ignored for archived sessions,
// because rows() applies no age limit there. With 3 sessions and 7 days it reads "3 sessions have
// been asleep for more than 7 days."
std::string summary(const Filter& filter, std::size_t n, std::int64_t d) {
  if (filter.archived()) {
    if (n == 0) return "Nothing is archived.";
    if (n == 1) return "1 archived session.";
    return fmt::format("{} archived sessions.", n);
  }
  if (d == 0) {
    if (n == 0) return "No sessions are asleep.";
    if (n == 1) return "1 session is asleep.";
    return fmt::format("{} sessions are asleep.", n);
  }
  if (n == 0) return fmt::format("No sessions have been asleep for more than {}.", age_text(d));
  if (n == 1) return fmt::format("1 session has been asleep for more than {}.", age_text(d));
  return fmt::format("{} sessions have been asleep for more than {}.", n, age_text(d));
}

}  // namespace

// One error for all answers that lack a needed fact. The causes in its second text are written by
// hand, so a change to the checks that return this error has to be carried over here.
PortError missing_facts() {
  return PortError{
      ErrorCode::refused,
      {"This machine sent an incomplete session list, so Clean up can't be shown. Update the Tessaline on that "
       "machine, then reload this page.",
       "missing_facts; cause: sessions/registry returned no sessions, or a session without its status, tags, project "
       "folder or update time, or a time that is not RFC 3339, or a paging offset that does not move forward; or "
       "sessions/cleanup returned no done or skipped list, or a skip without its reason; fix: update the machine's "
       "Tessaline so these operations send every fact"}};
}

// Accepts just the four values that the page's select offers and falls back to 7 for anything
// else, so "14", "abc" and an empty value all mean 7 days. 0 means no age limit. A new choice must
// be added both here and in page_body.
std::int64_t Filter::age_days() const {
  if (!age || age->empty()) return 7;
  const auto days = web_text::signed_decimal<std::int64_t>(*age);
  if (!days) return 7;
  if (*days == 0 || *days == 1 || *days == 7 || *days == 30) return *days;
  return 7;
}

// Blank text counts as no search at all. The stored q is left as it was typed, and the input
// fields are filled from that.
std::optional<std::string> Filter::search() const {
  if (!q) return std::nullopt;
  const std::string_view trimmed = web_text::unicode_trimmed(*q);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Writes the filter in its normal form: an age of "14" comes out as age=7, and the search text is
// trimmed. The age is left out of the archived view, where it has no effect.
std::string Filter::page_url() const {
  std::string path = "sessions/_cleanup?view=";
  path += archived() ? "archived" : "asleep";
  if (!archived()) path += fmt::format("&age={}", age_days());
  if (auto s = search()) {
    path += "&q=";
    web_text::append_form_encoded(path, *s);
  }
  return base::href(path);
}

// Lifts the one limit whose effect the list reports as hidden: the search for archived sessions,
// the age for sleeping ones. A search in the asleep view stays, so the hidden count covers just
// sessions that match it. The filter is a copy; the caller's own is not changed.
Filter widened(Filter filter) {
  if (filter.archived()) {
    filter.q.reset();
  } else {
    filter.age = "0";
  }
  return filter;
}

// Checks and converts one session as the machine sent it. A missing status, tag list, update time
// or project folder fails the row, and read_pages then fails the whole list, so no session drops
// out unnoticed. Both account fields may be absent.
Result<Row> Row::from_read(const sessions::SessionRow& read) {
  if (!read.status || !read.tags || !read.updated_at || !read.project_dir) return std::unexpected(missing_facts());
  auto updated = instant_of(*read.updated_at);
  if (!updated) return std::unexpected(missing_facts());
  std::optional<Instant> active;
  if (read.activity_at) {
    active = instant_of(*read.activity_at);
    // An activity time that is present but unreadable is refused, not quietly replaced by the
    // update time, since the wrong age could put a session in a list of things to delete.
    if (!active) return std::unexpected(missing_facts());
  }
  Row row;
  row.channel = read.channel;
  row.project_dir = *read.project_dir;
  row.account = read.account;
  row.provider_account = read.provider_account;
  // Without an activity time the last update stands in for it, and the age filter, the order and
  // the age shown all follow that.
  row.active_at = active.value_or(*updated);
  row.asleep = *read.status == "sleeping";
  row.archived = std::find(read.tags->begin(), read.tags->end(), "archived") != read.tags->end();
  // Leading white space only: "seat " is not a seat's name.
  const std::string_view channel = read.channel;
  const std::string_view trimmed = web_text::unicode_trimmed(channel);
  // The trimmed view points into the channel, so the pointer difference is the number of leading
  // bytes to skip: "  Seat-3" has 2 and becomes "seat-3". A blank channel is handled apart,
  // because an empty view need not point into the channel at all.
  const std::string name =
      web_text::ascii_lowered(trimmed.empty() ? std::string_view() : channel.substr(trimmed.data() - channel.data()));
  // Any one of these marks the session as part of a team or topology. rows() leaves managed
  // sessions out of both views, so the page does not offer them for any action.
  row.managed = read.seat || read.team || read.topology_id || name == "seat" || name.starts_with("seat-");
  return row;
}

// Reads all sessions without applying a filter; rows() does the choosing afterwards. An error of
// the read itself is passed on, while a lost race against the deadline becomes the slow error.
asio::awaitable<Result<std::vector<Row>>> visible_rows(const contract::UiPort& port, runtime::Clock& clock) {
  // One deadline over the whole read: a machine that pages slowly cannot
  // hold the request for the hours its page limit would allow.
  const auto deadline = clock.now() + READ_DEADLINE;
  // The sleep must be given a time from the same clock that the deadline was taken from. Ages are
  // reckoned from wall_now() instead, because the machine's times are dates.
  auto raced = co_await tessaline_ui_contract::together::unless(read_pages(port), clock.sleep_until(deadline));
  if (!raced) co_return std::unexpected(PortError::slow());
  co_return std::move(*raced);
}

// Account facts for the badges. A viewer without admin rights gets success with no facts, and the
// list is drawn with plainer badges; a failed read for an admin is an error, and the callers then
// answer with a refusal.
asio::awaitable<Result<std::optional<account_facts::Accounts>>> usage(const contract::UiPort& port,
                                                                      const request::Frame& frame) {
  if (!has_admin(frame)) co_return std::optional<account_facts::Accounts>();
  contract::ops::slice::Read ask{};
  auto read = co_await port.accounts_read(std::move(ask));
  if (!read) co_return std::unexpected(std::move(read.error()));
  auto facts = account_facts::Accounts::from_read(std::move(*read));
  if (!facts) co_return std::unexpected(missing_facts());
  co_return std::optional<account_facts::Accounts>(std::move(*facts));
}

// Chooses and orders the sessions of one view. The search is lowered once before the loop, and
// each row's text inside it, so matching ignores case.
std::vector<Row> rows(const std::vector<Row>& all, const Filter& filter, Instant now) {
  const bool archived = filter.archived();
  const std::int64_t days = filter.age_days();
  const auto search = filter.search();
  const std::string needle = search ? web_text::unicode_lowered(*search) : std::string();
  std::vector<Row> out;
  for (const Row& row : all) {
    // Sessions that are awake or managed appear in neither view; an archived one must be asleep
    // too to be listed.
    if (!row.asleep || row.managed || row.archived != archived) continue;
    if (search) {
      // The name and folder are searched as one text, so a search for "api /srv" finds the channel
      // "api" in the folder "/srv/x".
      const std::string hay = web_text::unicode_lowered(row.channel + " " + row.project_dir);
      if (hay.find(needle) == std::string::npos) continue;
    }
    // Archived rows and the choice of any time skip this test. A session idle for exactly 7 days
    // has 604,800 seconds, is not below the limit, and stays in the list.
    if (!archived && days != 0 && idle_seconds(row, now) < days * DAY) continue;
    out.push_back(row);
  }
  // The longest idle come first, and the channel settles equal times, so the order does not depend
  // on how the machine paged its list.
  std::stable_sort(out.begin(), out.end(), [](const Row& a, const Row& b) {
    if (a.active_at != b.active_at) return a.active_at < b.active_at;
    return a.channel < b.channel;
  });
  return out;
}

// Runs the selection twice, with the filter and with its wider form, and reports the difference: 3
// visible of 10 in the wider list leaves 7 hidden. If the filter had nothing to widen, both runs
// agree and the count is 0.
Listing listing(const std::vector<Row>& all, const Filter& filter, Instant now) {
  Listing out;
  out.visible = rows(all, filter, now);
  const std::size_t wider = rows(all, widened(filter), now).size();
  // Compared before subtracting because the sizes are unsigned, and a negative difference would
  // wrap to a huge count.
  out.hidden = wider > out.visible.size() ? wider - out.visible.size() : 0;
  return out;
}

// Rounds down to the largest fitting unit, with months of 30 days and years of 365. 90,000 seconds
// gives "1 day ago", and 364 days gives "12 months ago", as the year starts at 365.
std::string relative_age(Instant active_at, Instant now) {
  // A time in the future, as from a machine whose clock runs ahead, is taken as no time passed and
  // reads "Less than an hour ago".
  const std::int64_t e =
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now - active_at).count());
  if (e < 3'600) return "Less than an hour ago";
  std::int64_t k = 0;
  std::string_view unit;
  if (e < DAY) {
    k = e / 3'600;
    unit = "hour";
  } else if (e < 2'592'000) {
    k = e / DAY;
    unit = "day";
  } else if (e < 31'536'000) {
    k = e / 2'592'000;
    unit = "month";
  } else {
    k = e / 31'536'000;
    unit = "year";
  }
  return fmt::format("{} {}{} ago", k, unit, k == 1 ? "" : "s");
}

// Draws the contents of the cleanup-list element. The full page, the list fragment and the answer
// to an action all use it, so what it returns must stand on its own as a swap into that element.
Markup list(const Filter& filter, const Listing& listing, const std::optional<account_facts::Accounts>& accounts,
            Instant now) {
  const std::size_t n = listing.visible.size();
  const std::uint64_t h = listing.hidden;
  const std::int64_t d = filter.age_days();
  const bool archived = filter.archived();
  const char* view = archived ? "archived" : "asleep";
  return markup::build([&](markup::Builder& b) {
    std::string said = summary(filter, n, d);
    // Said just when nothing is hidden either: with hidden sessions in the asleep view some do
    // match the search, and the age limit alone keeps them out.
    if (filter.search() && n == 0 && h == 0) said += " None match your search.";
    b.el("p").cls("cleanup__summary").attr("role", "status").text(said);
    if (h > 0) {
      std::string more = h == 1 ? "1 more session" : fmt::format("{} more sessions", h);
      std::string sentence;
      if (archived) {
        // Replaces the 12 characters of "more session" and leaves a plural ending in place, so "5
        // more sessions" becomes "5 more archived sessions".
        more.replace(more.find("more session"), 12, "more archived session");
        sentence = fmt::format("{} {} match your search.", more, h == 1 ? "doesn't" : "don't");
      } else {
        // The days cannot be 0 here: widening a filter that already has no age limit changes
        // nothing, so no session would be hidden.
        sentence = fmt::format("{} {} been asleep for less than {}.", more, h == 1 ? "has" : "have", age_text(d));
      }
      b.el("p").cls("cleanup__hidden").body([&] {
        b.text(sentence);
        b.text(" ");
        // The link applies the same widening that listing() counted with, so it leads to the
        // sessions the sentence speaks of.
        b.el("a").attr("href", widened(filter).page_url()).text("Show them");
      });
    }
    // An empty list has no form and no action buttons, but the summary and the link to hidden
    // sessions above are still drawn.
    if (n == 0) return;
    // The hidden fields carry the filter along with the ticked channels. The buttons include this
    // whole form in their post, and act() redraws the list from those fields, so the user stays in
    // the same view.
    b.el("form").attr("id", "cleanup-form").cls("cleanup__form").attr("data-cleanup-view", view).body([&] {
      b.el("input").attr("type", "hidden").attr("name", "view").attr("value", view).end();
      // Sends the age as it was understood, not as it was received, so an odd value does not
      // travel on.
      b.el("input").attr("type", "hidden").attr("name", "age").attr("value", std::to_string(d)).end();
      b.el("input").attr("type", "hidden").attr("name", "q").attr("value", filter.q.value_or("")).end();
      b.el("div").cls("cleanup__bar").body([&] {
        b.el("label").cls("cleanup__all").body([&] {
          b.el("input").attr("type", "checkbox").flag("data-cleanup-all").attr("aria-controls", "cleanup-rows").end();
          b.el("span").text(fmt::format("Select all {}", n));
        });
        b.el("span").cls("cleanup__count").flag("data-cleanup-count").attr("aria-live", "polite").text("None selected");
        // Drawn with nothing ticked, so the actions start disabled; the
        // page's script enables them as rows are ticked.
        b.el("div").cls("cleanup__actions").body([&] {
          // The word also ends the address posted to, so it has to match a route. The view decides
          // which of the two is offered.
          const std::string_view word = archived ? "restore" : "archive";
          b.el("button")
              .attr("type", "button")
              .cls("btn")
              .flag("data-cleanup-action")
              .flag("disabled")
              .attr("hx-post", base::href("sessions/_cleanup/" + std::string(word)))
              .attr("hx-include", "#cleanup-form")
              .attr("hx-target", "#cleanup-list")
              .attr("hx-swap", "innerHTML")
              .text(archived ? "Restore" : "Archive");
          // Offered in both views. The question and its detail are shown before the post, since a
          // deletion cannot be taken back.
          b.el("button")
              .attr("type", "button")
              .cls("xkr-btn")
              .cls("xkr-btn--danger")
              .cls("xkr-btn--md")
              .flag("data-cleanup-action")
              .flag("disabled")
              .attr("hx-post", base::href("sessions/_cleanup/delete"))
              .attr("hx-include", "#cleanup-form")
              .attr("hx-target", "#cleanup-list")
              .attr("hx-swap", "innerHTML")
              .flag("data-cleanup-delete")
              .attr("hx-confirm", "Delete the selected sessions?")
              .attr("data-confirm-detail",
                    "Deleting removes each session from the tessaline, with any worktree it owns. This can't be "
                    "undone.")
              .text("Delete");
        });
      });
      b.el("ul").attr("id", "cleanup-rows").cls("cleanup__rows").attr("aria-label", "Sessions").body([&] {
        for (const Row& row : listing.visible) b.html(row_item(row, accounts, now));
      });
    });
  });
}

// The filter form stands outside the cleanup-list element, so swapping the list while the user
// types leaves the search field and its cursor alone.
Markup page_body(const Filter& filter, const Listing& listing, const std::optional<account_facts::Accounts>& accounts,
                 Instant now) {
  const bool archived = filter.archived();
  const std::int64_t days = filter.age_days();
  return markup::build([&](markup::Builder& b) {
    b.el("div").cls("detail__head").body([&] {
      b.el("h1").cls("detail__title").cls("vy-display").text("Clean up sessions");
      b.el("a")
          .cls("detail__close")
          .attr("href", base::href(""))
          .attr("title", "Back to sessions")
          .attr("aria-label", "Back to sessions")
          .text("×");
    });
    b.el("div").cls("detail__body").cls("cleanup").body([&] {
      b.el("p")
          .cls("cleanup__lede")
          .text(archived
                    ? "Archived sessions stay out of the session list. Restore puts them back."
                    : "Sessions that have been asleep for a while. Archive hides them from the session list and keeps "
                      "everything; Delete removes them for good.");
      b.el("nav").cls("xkr-segmented").cls("cleanup__views").attr("aria-label", "Which sessions").body([&] {
        // The link holds just the view, so changing views drops the search and sets the age back
        // to its default.
        auto stop = [&](std::string_view text, std::string_view to, bool current) {
          b.el("a")
              .cls("xkr-segmented__stop")
              .cls_if(current, "xkr-segmented__stop--active")
              .attr("href", base::href(std::string("sessions/_cleanup?view=") + std::string(to)))
              .attr_if(current, "aria-current", "page")
              .text(text);
        };
        stop("Asleep", "asleep", !archived);
        stop("Archived", "archived", archived);
      });
      // Works without scripts as a plain GET of the page. With htmx it fetches just the list: at
      // once when a field changes or the search field is cleared, and 200 ms after the last
      // keystroke while typing.
      b.el("form")
          .attr("id", "cleanup-filter")
          .cls("cleanup__filter")
          .attr("action", base::href("sessions/_cleanup"))
          .attr("method", "get")
          .attr("hx-get", base::href("sessions/_cleanup/list"))
          .attr("hx-trigger", "change, input changed delay:200ms from:#cleanup-q, search from:#cleanup-q")
          .attr("hx-target", "#cleanup-list")
          .attr("hx-swap", "innerHTML")
          .body([&] {
            // Keeps the current view when the filter is sent; the view links are not part of this
            // form.
            b.el("input")
                .attr("type", "hidden")
                .attr("name", "view")
                .attr("value", archived ? "archived" : "asleep")
                .end();
            if (!archived) {
              b.el("label").cls("cleanup__field").body([&] {
                b.el("span").cls("cleanup__field-label").text("Asleep for");
                b.el("select").cls("xkr-select").cls("cleanup__select").attr("name", "age").body([&] {
                  // These values must match the ones age_days() accepts. One it does not know
                  // would be read as 7, and the select would jump back to that choice.
                  for (const auto& [value, label] :
                       std::initializer_list<std::pair<std::int64_t, std::string_view>>{{0, "Any time"},
                                                                                        {1, "More than 1 day"},
                                                                                        {7, "More than 7 days"},
                                                                                        {30, "More than 30 days"}}) {
                    b.el("option").attr("value", std::to_string(value)).flag_if(value == days, "selected").text(label);
                  }
                });
              });
            }
            b.el("label").cls("cleanup__field").cls("cleanup__field--grow").body([&] {
              b.el("span").cls("cleanup__field-label").text("Name or project");
              b.el("input")
                  .attr("id", "cleanup-q")
                  .cls("xkr-input")
                  .cls("cleanup__search")
                  .attr("type", "search")
                  .attr("name", "q")
                  .attr("value", filter.q.value_or(""))
                  .attr("placeholder", "Search")
                  .attr("autocomplete", "off")
                  .end();
            });
            // Without scripts nothing sends the form on a change, so a button is drawn for it.
            b.el("noscript").body([&] { b.el("button").cls("btn").text("Filter"); });
          });
      b.el("div").attr("id", "cleanup-list").html(list(filter, listing, accounts, now));
    });
  });
}

// Shows an error on a page without the rail, whose facts may be the very thing that failed to
// load. A status in the 200 range is turned into 502, so that a failure is not passed off as a
// success.
Answer refused_page(const request::Context& ctx, const PortError& error) {
  return ctx.sync_scope([&] {
    std::uint16_t status = error.http_status();
    if (status >= 200 && status < 300) status = 502;
    return Answer::html(
        status,
        layout::base_inner("Clean up", "home", accounts::error_markup(error.lines.human, error.lines.agent), Markup()));
  });
}

// Reads in turn the preferences, the rail and the sessions, and stops with an error page at the
// first failure. The strings, filter and notice are held by value because the coroutine suspends
// between these reads.
asio::awaitable<Answer> whole_page(const PageState& state, const RequestView& request, std::string here, Filter filter,
                                   std::optional<Markup> notice) {
  contract::ops::slice::Read prefs_ask{};
  auto prefs = co_await state.port->prefs_read(std::move(prefs_ask));
  if (!prefs) {
    // The preferences are what failed, so this error page is drawn with default ones; the later
    // refusals use those that were read.
    co_return refused_page(request::Context::make(state.frame, request, here, request::Prefs{}), prefs.error());
  }
  const request::Context ctx = request::Context::make(state.frame, request, here, std::move(*prefs));
  // These facts bring the accounts for the badges with them, so usage() is not called on this
  // path.
  auto facts = co_await rail::load(*state.port, state.frame);
  if (!facts) co_return refused_page(ctx, facts.error());
  auto all = co_await visible_rows(*state.port, *state.clock);
  if (!all) co_return refused_page(ctx, all.error());
  const Instant now = state.clock->wall_now();
  const Listing listed = listing(*all, filter, now);
  co_return ctx.sync_scope([&] {
    rail::RailView view = rail::frame(*facts, facts->sessions, std::nullopt, rail::Narrow{});
    const Markup body = markup::build([&](markup::Builder& b) {
      // After an action posted without htmx, this is where its toast appears: in the page itself,
      // above the heading, and not in the toast viewport.
      if (notice) b.el("div").cls("cleanup__notice").attr("role", "status").html(*notice);
      b.html(page_body(filter, listed, facts->accounts, now));
    });
    return Answer::html(200,
                        layout::app_shell_full("Clean up",
                                               "home",
                                               std::move(view.counts),
                                               layout::RailBlock{std::move(view.markup), view.selected},
                                               body,
                                               Markup()));
  });
}

// Answers a change of the filter with just the list. There is no rail or shell to draw, so the
// preferences are not read and default ones stand in.
asio::awaitable<Answer> list_fragment(const PageState& state, const RequestView& request, Filter filter) {
  const request::Context ctx =
      request::Context::make(state.frame, request, state.frame.base.str() + "/", request::Prefs{});
  auto all = co_await visible_rows(*state.port, *state.clock);
  if (!all) co_return answers::refusal(std::move(all.error()));
  auto facts = co_await usage(*state.port, state.frame);
  if (!facts) co_return answers::refusal(std::move(facts.error()));
  const Instant now = state.clock->wall_now();
  const Listing listed = listing(*all, filter, now);
  co_return ctx.sync_scope([&] {
    Answer answer = Answer::html(200, list(filter, listed, *facts, now));
    // Sent back so that the browser's address follows the filter without a new history entry; a
    // reload then opens the same view.
    const std::string url = filter.page_url();
    const bool header_safe = std::none_of(url.begin(), url.end(), [](char c) {
      const auto byte = static_cast<unsigned char>(c);
      return (byte < 32 && byte != '\t') || byte == 127;
    });
    // Control characters cannot go into a header value. If the address holds one, the header is
    // left out and the list is still answered; just the address bar stays as it was.
    if (header_safe) answer.set_header("HX-Replace-Url", url);
    return answer;
  });
}

}  // namespace tessaline_ui::pages::cleanup
