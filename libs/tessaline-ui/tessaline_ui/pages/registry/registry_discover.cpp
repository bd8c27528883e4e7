// The list of Claude Code sessions found on the machine, started outside
// the program: each can be watched, and a stopped one carried on here.

#include <algorithm>
#include <array>
#include <chrono>
#include <set>
#include <string>

#include "markup/builder.hpp"
#include "tessaline_ui/answers.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/pages/registry/registry.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"
#include "web_text/percent.hpp"
#include "web_text/utf8.hpp"

namespace tessaline_ui::pages::registry {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace sessions = contract::ops::sessions;
using markup::Builder;
using markup::Markup;

namespace {

// Sunday comes first because weekday::c_encoding() numbers it 0. Reordering this table would shift
// the day names in the list.
constexpr std::array<std::string_view, 7> WEEKDAYS = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> MONTHS = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "Mon 3 Feb, 14:05" of the instant moved by `offset` seconds.
std::string day_and_time(std::chrono::sys_seconds at, std::int32_t offset) {
  // The offset is added before the day is taken, so the date moves along with the clock. 12:05 UTC
  // on 3 February 2025 with offset 7200 becomes 14:05 and prints "Mon 3 Feb, 14:05"; 23:30 with
  // the same offset falls on the next day.
  const auto local = at + std::chrono::seconds(offset);
  // floor rounds towards the past, which keeps the remaining clock time from going negative even
  // for an instant before 1970. One second before the epoch gives the previous day at 23:59.
  const auto day = std::chrono::floor<std::chrono::days>(local);
  const std::chrono::year_month_day date(day);
  const std::chrono::weekday weekday(day);
  const std::chrono::hh_mm_ss clock(local - day);
  char minutes[8];
  std::snprintf(minutes,
                sizeof minutes,
                "%02d:%02d",
                static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()));
  // Months count from 1 in chrono and from 0 in the table, hence the minus one. The year is not
  // part of the text.
  return std::string(WEEKDAYS[weekday.c_encoding()]) + " " + std::to_string(static_cast<unsigned>(date.day())) + " " +
         std::string(MONTHS[static_cast<unsigned>(date.month()) - 1]) + ", " + minutes;
}

// The first eight characters (Unicode scalar values) of an id.
std::string first_eight(std::string_view id) {
  std::size_t at = 0;
  for (int n = 0; n < 8 && at < id.size(); ++n) {
    // Steps over one lead byte, then over the continuation bytes (bit pattern 10xxxxxx) that
    // belong to it, so the cut cannot split a character. A two-byte letter such as "é" moves the
    // position by two but counts once.
    ++at;
    while (at < id.size() && (static_cast<unsigned char>(id[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(id.substr(0, at));
}

}  // namespace

// The one error for any fact lacking in the machine's list, shared by found and discover. Its
// agent line starts with "missing_facts", so is_access_refusal does not take it for an access
// refusal even though the code is refused.
contract::PortError discovery_missing_facts() {
  return contract::PortError{
      contract::ErrorCode::refused,
      {"This machine sent an incomplete list of sessions on it, so the list can't be shown. Update the Tessaline on "
       "that machine, then try again.",
       "missing_facts; cause: sessions/discover returned no sessions, or a session without its project, last change "
       "time (RFC 3339), managed or live flag; fix: update the machine's Tessaline so sessions/discover sends every "
       "fact"}};
}

// Turns a row as the machine sent it, with optional fields, into a Found whose facts are known to
// be there. The name may be missing and stays optional; a time that does not parse counts as
// missing.
contract::Result<Found> found(const sessions::DiscoveredRow& row) {
  if (!row.project_path) return std::unexpected(discovery_missing_facts());
  if (!row.last_modified) return std::unexpected(discovery_missing_facts());
  auto at = rail::parse_time(*row.last_modified);
  if (!at) return std::unexpected(discovery_missing_facts());
  // Tests whether the two flags were sent, not what they say: a row with managed and live both
  // false passes. Without this test, dereferencing an absent flag in the next line would be
  // undefined behaviour.
  if (!row.managed || !row.live) return std::unexpected(discovery_missing_facts());
  return Found{row.session_id, *row.project_path, row.session_name, *at, *row.managed, *row.live};
}

// Takes the rows by value because it sorts and thins them itself; callers can hand them over in
// the order the machine sent. Without a zone the times are shown in UTC and labelled so.
Markup discover_list(std::vector<Found> rows, std::optional<std::uint64_t> dropped, std::optional<std::int32_t> zone) {
  if (rows.empty()) {
    return markup::build([&](Builder& b) {
      b.el("div").cls("card").body(
          [&] { b.el("p").cls("muted").text("No external Claude Code sessions found on this machine."); });
    });
  }
  // Newest first, by the instants themselves: two changes within one second
  // keep their order, whatever offsets the machine wrote them with.
  std::stable_sort(
      rows.begin(), rows.end(), [](const Found& a, const Found& b) { return a.last_change > b.last_change; });
  std::set<std::string, std::less<>> seen;
  // Running after the sort, this keeps the newest row of an id: listed at 10:00 and at 12:00, it
  // appears once, with 12:00. The set holds copies of the ids, so its keys survive while the rows
  // are moved about during the erase.
  std::erase_if(rows, [&](const Found& row) { return !seen.insert(row.session_id).second; });

  return markup::build([&](Builder& b) {
    b.el("section").cls("card").body([&] {
      b.el("header").cls("card__header").body([&] {
        b.el("h2").text("Discovered sessions");
        b.el("button")
            .cls("btn")
            .cls("btn--ghost")
            .attr("hx-get", base::href("__blank"))
            .attr("hx-target", "#discover-panel")
            .attr("hx-swap", "innerHTML")
            .text("Dismiss");
      });
      b.el("p").cls("muted").text(
          "Observe watches a session. Continue here carries a stopped session on in this tessaline, with its history.");
      // An absent count and a count of zero both leave the note out. One gives "1 older session is
      // not listed.", three give "3 older sessions are not listed."
      if (dropped && *dropped != 0) {
        b.el("p").cls("muted").text("Showing the 200 most recent. " + std::to_string(*dropped) + " older session" +
                                    (*dropped == 1 ? " is" : "s are") + " not listed.");
      }
      b.el("div").cls("xkr-table-wrapper").body([&] {
        b.el("table").cls("xkr-table").cls("xkr-table--hoverable").body([&] {
          b.el("thead").body([&] {
            b.el("tr").body([&] {
              for (std::string_view head : {"Session ID", "Name", "Project", "Last modified", "Started", ""}) {
                b.el("th").cls("xkr-table__th").text(head);
              }
            });
          });
          b.el("tbody").body([&] {
            for (const Found& row : rows) {
              const std::string short_id = first_eight(row.session_id);
              b.el("tr").body([&] {
                b.el("td").text(short_id);
                std::string_view name = row.name ? text::trim(*row.name) : std::string_view();
                // A name that is absent or blank after trimming is replaced by the short id, as in
                // "(unnamed · 3f2a9c1e)", so unnamed rows can still be told apart.
                b.el("td").text(name.empty() ? "(unnamed · " + short_id + ")" : std::string(name));
                b.el("td").text(row.project_path);
                // The test is for a zone being known, not for its value: a viewer at offset 0 gets
                // the time without the "UTC" label.
                b.el("td").text(zone ? day_and_time(row.last_change.seconds, *zone)
                                     : day_and_time(row.last_change.seconds, 0) + " UTC");
                b.el("td").text(row.managed ? "In Tessaline" : "Outside Tessaline");
                b.el("td").body([&] {
                  auto observe = [&] {
                    b.el("a")
                        .cls("btn")
                        .cls("btn--ghost")
                        .attr("href", base::href("observe/" + base::segment(row.session_id)))
                        .text("Observe");
                  };
                  // A session that is already managed gets the Observe link and nothing to
                  // continue. The return leaves just this cell's lambda; the loop goes on with the
                  // next row.
                  if (row.managed) {
                    observe();
                    return;
                  }
                  b.el("div").cls("discover__actions").body([&] {
                    observe();
                    // A live session keeps the button, disabled and without an hx-get, so the
                    // title can say why it is not available yet.
                    if (row.live) {
                      b.el("button")
                          .cls("btn")
                          .cls("btn--primary")
                          .attr("type", "button")
                          .flag("disabled")
                          .attr("title", "Still open in Claude Code: close it there first")
                          .text("Continue here");
                    } else {
                      // Swaps the adopt card in place of this list. The id is form-encoded because
                      // it travels in a query string, whereas the Observe link encodes it as a
                      // path segment.
                      b.el("button")
                          .cls("btn")
                          .cls("btn--primary")
                          .attr("type", "button")
                          .attr("hx-get",
                                base::href("sessions/_adopt_form?id=" + web_text::form_encoded(row.session_id)))
                          .attr("hx-target", "#discover-panel")
                          .attr("hx-swap", "innerHTML")
                          .attr("title", "Carry this conversation on here, on an account you choose")
                          .text("Continue here");
                    }
                  });
                });
              });
            }
          });
        });
      });
    });
  });
}

// Reads the list, checks each row through found, and renders. Whatever goes wrong is answered as a
// refusal, so the person does not get a partial list that looks complete.
asio::awaitable<Answer> discover(const PageState& state, const RequestView& request) {
  auto context = request::Context::make(
      state.frame, request, state.frame.base.str() + "/", tessaline_ui_contract::ops::slice::Prefs{});
  contract::ops::slice::Read read{};
  auto answer = co_await state.port->sessions_discover(std::move(read));
  if (!answer) co_return answers::refusal(std::move(answer.error()));
  // No list at all is an error, while a list with no entries is a normal answer that leads to the
  // "No external Claude Code sessions" card.
  if (!answer->sessions) co_return answers::refusal(discovery_missing_facts());
  std::vector<Found> rows;
  rows.reserve(answer->sessions->size());
  for (const auto& row : *answer->sessions) {
    auto checked = found(row);
    // One incomplete row stops the whole list; rows gathered before it are discarded along with
    // it.
    if (!checked) co_return answers::refusal(std::move(checked.error()));
    rows.push_back(std::move(*checked));
  }
  const auto zone = viewer_zone(request);
  co_return context.sync_scope(
      [&] { return Answer::html(200, discover_list(std::move(rows), answer->dropped, zone)); });
}

}  // namespace tessaline_ui::pages::registry
