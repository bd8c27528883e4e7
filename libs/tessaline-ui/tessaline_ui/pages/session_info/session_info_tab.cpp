// The Session info tab: reading the machine's facts, drawing them by kind,
// and the route.

#include "tessaline_ui/pages/session_info/session_info_tab.hpp"

#include <array>
#include <algorithm>
#include <map>
#include <utility>

#include "markup/builder.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/answers.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/events/environment.hpp"
#include "tessaline_ui/net_request.hpp"
#include "tessaline_ui/pages/session_head/session_shell.hpp"
#include "tessaline_ui/pages/subagents/subagent_facts.hpp"
#include "tessaline_ui/pages/subagents/subagent_section.hpp"
#include "web_text/rfc3339.hpp"
#include "web_text/unicode_text.hpp"

namespace tessaline_ui::pages::session_info {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace sessions = contract::ops::sessions;
using contract::ErrorCode;
using contract::PortError;
using markup::Builder;
using markup::Markup;

namespace info_tab_impl {

// One second less than a day (24 × 3600 = 86400), allowed in both directions by Facts::from_read.
constexpr std::int32_t OFFSET_LIMIT = 86399;

// Returning the bare unexpected lets the same helper serve functions with different results, such
// as Result<Row> and Result<Facts>.
std::unexpected<PortError> incomplete() { return std::unexpected(missing_facts()); }

// The instant in the machine's offset.
events::OffsetDateTime at_offset(Instant at, std::int32_t offset) { return events::OffsetDateTime{at, offset}; }

// "14:07" on the request's day in the machine's offset, else "5 Mar 14:07".
std::string short_time(Instant at, Instant now, std::int32_t offset) {
  // Both instants are moved to the offset before the days are compared. With an offset of 3600,
  // 23:30 UTC on 4 March and a request at 00:10 UTC on 5 March both fall on 5 March, so "00:30" is
  // shown.
  const auto when = at_offset(at, offset);
  if (when.format("%Y-%m-%d") == at_offset(now, offset).format("%Y-%m-%d")) return when.format("%H:%M");
  // The month's name is cut to three letters, "March" to "Mar". The year is left out even when it
  // differs; the title that draw_value sets has the full date.
  return when.format("%-d ") + when.format("%B").substr(0, 3) + when.format(" %H:%M");
}

void note_span(Builder& b, std::string_view note) {
  // The space stands outside the span, so it separates the note from the value without being part
  // of the note.
  b.text(" ");
  // Appended, not joined with +: g++ 12 in a Release build takes the join
  // for an overlapping copy (-Wrestrict).
  std::string shown;
  // Two more for the parentheses: a note of 5 bytes needs 7.
  shown.reserve(note.size() + 2);
  shown.append("(").append(note).append(")");
  b.el("span").cls("sinfo__note").text(shown);
}

std::string joined(const std::vector<std::string>& parts, std::string_view with) {
  std::string out;
  for (const auto& part : parts) {
    // The separator depends on the text so far, not on the position, so empty parts at the front
    // leave none behind: "" and "a" give "a".
    if (!out.empty()) out += with;
    out += part;
  }
  return out;
}

// The value markup of one row by its kind.
void draw_value(Builder& b, const Facts& facts, const Val& val) {
  // The chain has no final else, so a kind added to Val without a branch here would compile and
  // draw an empty value.
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, value::Text>) {
          b.text(v.value);
        } else if constexpr (std::is_same_v<V, value::Note>) {
          b.text(v.value);
          note_span(b, v.note);
        } else if constexpr (std::is_same_v<V, value::Code>) {
          b.el("code").cls("sinfo__code").text(v.value);
        } else if constexpr (std::is_same_v<V, value::Path>) {
          b.el("code").cls("sinfo__code sinfo__path").attr("title", v.value).text(v.value);
        } else if constexpr (std::is_same_v<V, value::Link>) {
          // Only the pages' own addresses become links.
          if (v.target.starts_with("/ui/")) {
            // The four characters of "/ui/" are cut off because base::href is given addresses
            // without them: "/ui/sessions/x" is passed on as "sessions/x".
            b.el("a").attr("href", base::href(std::string_view(v.target).substr(4))).text(v.value);
          } else {
            // Any other target is dropped and only its text is shown.
            b.text(v.value);
          }
        } else if constexpr (std::is_same_v<V, value::Time>) {
          // The same instant is written three ways: in UTC for programs, in full with the
          // machine's offset as the title, and short as the visible text.
          b.text("As of ");
          b.el("time")
              .attr("datetime", web_text::rfc3339_utc(v.at, web_text::Fraction::shortest, "+00:00"))
              .attr("title", at_offset(v.at, facts.utc_offset_seconds).format("%Y-%m-%d %H:%M:%S %:z"))
              .text(short_time(v.at, facts.now, facts.utc_offset_seconds));
          if (v.note) note_span(b, *v.note);
        } else if constexpr (std::is_same_v<V, value::Error>) {
          b.el("span").cls("sinfo__missing").text(v.error);
          // The short error is always visible, while the details stay folded until they are
          // opened.
          b.el("details").cls("err-details").body([&] {
            b.el("summary").text("Details");
            b.el("p").cls("err-body").text(v.details);
          });
        } else if constexpr (std::is_same_v<V, value::Missing>) {
          b.el("span").cls("sinfo__missing").text(v.missing);
        } else if constexpr (std::is_same_v<V, value::Mcp>) {
          // An empty list is a valid answer and differs from an absent one, which `row` refuses.
          // The return leaves only this visitor, so the row around it is still closed properly.
          if (v.servers.empty()) {
            b.text("None");
            return;
          }
          // The groups are worked out once and used twice, so the summary line and the list below
          // it agree in order and count.
          const auto groups = mcp_groups(v.servers);
          std::vector<std::string> summaries;
          for (const auto& group : groups) summaries.push_back(group.summary);
          b.el("span").cls("sinfo__summary").text(joined(summaries, ", "));
          b.el("ul").cls("sinfo__groups").body([&] {
            for (const auto& group : groups) {
              b.el("li").body([&] {
                b.el("span").cls("sinfo__group").text(group.title + ": ");
                b.text(joined(group.names, ", "));
              });
            }
          });
        } else if constexpr (std::is_same_v<V, value::Sources>) {
          b.el("ul").cls("sinfo__groups sinfo__groups--flush").body([&] {
            for (const auto& file : v.files) {
              b.el("li").attr("title", file.path).body([&] {
                b.el("span").cls("sinfo__group").text(file.scope_word + ": ");
                if (file.found) {
                  b.text("found on disk");
                } else {
                  b.el("span").cls("sinfo__missing").text("not found");
                }
              });
            }
            // The line is left out when no source is named, as it would otherwise end after its
            // colon.
            if (!v.mcp_sources.empty()) {
              b.el("li").body([&] {
                b.el("span").cls("sinfo__group").text("MCP servers from: ");
                b.text(joined(v.mcp_sources, ", "));
              });
            }
          });
          b.el("p")
              .cls("sinfo__aside")
              .text("Claude Code does not report which settings files it read, so this lists the files on disk.");
        }
      },
      val);
}

}  // namespace info_tab_impl

// Shares its name with the function in session_head but speaks of sessions/info. Code in this
// namespace gets this one, and session_info.hpp does not bring in the other.
PortError missing_facts() {
  return PortError{
      ErrorCode::refused,
      {"This machine sent incomplete session facts, so Session info can't be shown. Update the Tessaline on that "
       "machine, then reload this page.",
       "missing_facts; cause: sessions/info returned no harness name, facts or UTC offset, or a fact without its "
       "label or value kind, or a value the kind needs, or a time that is not RFC 3339; fix: update the machine's "
       "Tessaline so sessions/info sends every fact"}};
}

std::string scope_word(std::string_view text) { return web_text::unicode_first_upper(text); }

// Turns one fact into a row or refuses it. Each branch tests the fields its kind needs before
// moving them out, and fields that the kind does not use are ignored, so a "text" fact with a note
// loses the note.
contract::Result<Row> row(sessions::InfoFact fact) {
  using info_tab_impl::incomplete;
  if (!fact.value_kind) return incomplete();
  // A reference into the fact, valid through the whole chain because value_kind itself is never
  // moved.
  const std::string& kind = *fact.value_kind;
  std::optional<Val> val;
  if (kind == "text") {
    if (!fact.value) return incomplete();
    val = value::Text{std::move(*fact.value)};
  } else if (kind == "note") {
    if (!fact.value || !fact.note) return incomplete();
    val = value::Note{std::move(*fact.value), std::move(*fact.note)};
  } else if (kind == "code") {
    if (!fact.value) return incomplete();
    val = value::Code{std::move(*fact.value)};
  } else if (kind == "path") {
    if (!fact.value) return incomplete();
    val = value::Path{std::move(*fact.value)};
  } else if (kind == "link") {
    if (!fact.value || !fact.href) return incomplete();
    val = value::Link{std::move(*fact.href), std::move(*fact.value)};
  } else if (kind == "time") {
    if (!fact.value) return incomplete();
    const auto at = events::parse_rfc3339(*fact.value);
    if (!at) return incomplete();
    // Only the instant is kept; the offset written in the text is dropped, and the machine's
    // offset is used for display. The note is optional here, unlike for the kind "note".
    val = value::Time{at->instant, std::move(fact.note)};
  } else if (kind == "error") {
    if (!fact.error || !fact.details) return incomplete();
    val = value::Error{std::move(*fact.error), std::move(*fact.details)};
  } else if (kind == "missing") {
    if (!fact.missing) return incomplete();
    val = value::Missing{std::move(*fact.missing)};
  } else if (kind == "mcp") {
    if (!fact.servers) return incomplete();
    val = value::Mcp{std::move(*fact.servers)};
  } else if (kind == "sources") {
    if (!fact.files || !fact.mcp_sources) return incomplete();
    value::Sources sources;
    for (auto& file : *fact.files) {
      // A single file without its scope, path or found flag refuses the fact. An empty list of
      // files passes.
      if (!file.scope || !file.path || !file.found) return incomplete();
      sources.files.push_back(value::FileRow{scope_word(*file.scope), std::move(*file.path), *file.found});
    }
    sources.mcp_sources = std::move(*fact.mcp_sources);
    val = std::move(sources);
  } else {
    // An unknown kind is refused, not skipped, so a new kind needs a branch here, a type in Val
    // and a branch in draw_value.
    return incomplete();
  }
  if (!fact.label) return incomplete();
  return Row{std::move(fact.key), std::move(*fact.label), std::move(*val)};
}

// All or nothing: the first bad fact refuses the whole page, and its error is handed on. Rows keep
// the machine's order, and an empty list of facts is accepted.
contract::Result<Facts> Facts::from_read(sessions::SessionInfo read, Instant now) {
  using info_tab_impl::incomplete;
  if (!read.harness_name) return incomplete();
  if (!read.facts) return incomplete();
  Facts facts;
  for (auto& fact : *read.facts) {
    auto got = row(std::move(fact));
    if (!got) return std::unexpected(std::move(got.error()));
    facts.rows.push_back(std::move(*got));
  }
  // Presence is tested first, so the comparisons never read an empty optional. Both ends are
  // allowed: 86399 passes and 86400 is refused.
  if (!read.utc_offset_seconds || *read.utc_offset_seconds < -info_tab_impl::OFFSET_LIMIT ||
      *read.utc_offset_seconds > info_tab_impl::OFFSET_LIMIT) {
    return incomplete();
  }
  facts.harness_name = std::move(*read.harness_name);
  facts.now = now;
  facts.utc_offset_seconds = *read.utc_offset_seconds;
  return facts;
}

// Known states come first in the table's order, then other words, then servers without a state.
// With a and c "connected", b "failed", d "shut-down" and e without a state, the summaries are "2
// connected", "1 failed", "1 shut-down" and "1 not reported". Each server lands in exactly one
// group.
std::vector<ServerGroup> mcp_groups(const std::vector<sessions::McpFact>& servers) {
  struct Known {
    std::string_view status;
    std::string_view title;
    std::string_view one;
    std::string_view more;
  };
  constexpr Known KNOWN[] = {
      {"connected", "Connected", "connected", "connected"},
      {"needs-auth", "Needs sign-in", "needs sign-in", "need sign-in"},
      {"failed", "Failed", "failed", "failed"},
      {"pending", "Starting", "starting", "starting"},
  };
  // Names keep the order of the input, and a name that occurs twice is listed and counted twice.
  auto names_with = [&](auto&& pick) {
    std::vector<std::string> names;
    for (const auto& server : servers) {
      if (pick(server)) names.push_back(server.name);
    }
    return names;
  };
  std::vector<ServerGroup> groups;
  for (const Known& known : KNOWN) {
    // An empty optional equals no word, so servers without a state match none of the known ones
    // and are left for the last group.
    auto names = names_with([&](const sessions::McpFact& s) { return s.status == known.status; });
    if (names.empty()) continue;
    // The two forms matter for the sign-in state: "1 needs sign-in" but "2 need sign-in".
    const std::string_view word = names.size() == 1 ? known.one : known.more;
    groups.push_back({std::string(known.title), std::to_string(names.size()) + " " + std::string(word), names});
  }
  // Other words, each once, in byte order (std::string compares bytes).
  std::map<std::string, std::vector<std::string>> others;
  for (const auto& server : servers) {
    if (!server.status) continue;
    const bool known =
        std::any_of(std::begin(KNOWN), std::end(KNOWN), [&](const Known& k) { return *server.status == k.status; });
    if (!known) others[*server.status].push_back(server.name);
  }
  for (auto& [word, names] : others) {
    // The map's key is const, so the title is made from a copy. Only the title is tidied; the
    // summary keeps the machine's word, so "shut-down" is headed "Shut down" but counted as "1
    // shut-down".
    std::string title = word;
    std::replace(title.begin(), title.end(), '-', ' ');
    groups.push_back({scope_word(title), std::to_string(names.size()) + " " + word, std::move(names)});
  }
  auto unreported = names_with([](const sessions::McpFact& s) { return !s.status.has_value(); });
  if (!unreported.empty()) {
    // A braced list is evaluated from left to right, so the size is read before the names are
    // moved away. The groups of other words above rely on the same order.
    groups.push_back(
        {"Status not reported", std::to_string(unreported.size()) + " not reported", std::move(unreported)});
  }
  return groups;
}

// Draws only what the facts hold and fetches nothing. The key goes into data-row, so a row can be
// found without relying on its label.
Markup render(const Facts& facts) {
  return markup::build([&](Builder& b) {
    b.el("section").cls("sinfo").attr("aria-labelledby", "sinfo-title").body([&] {
      b.el("header").cls("sinfo__head").body([&] {
        b.el("h2").attr("id", "sinfo-title").cls("sinfo__title").text("Session info");
        b.el("p")
            .cls("sinfo__lede")
            .text("What " + facts.harness_name + " reports about this session, and what the tessaline records.");
      });
      b.el("dl").cls("sinfo__list").body([&] {
        for (const Row& row : facts.rows) {
          b.el("div").cls("sinfo__row").attr("data-row", row.key).body([&] {
            b.el("dt").cls("sinfo__label").text(row.label);
            b.el("dd").cls("sinfo__value").body([&] { info_tab_impl::draw_value(b, facts, row.val); });
          });
        }
      });
    });
  });
}

// The steps run in a fixed order: the shared first step, the info read and its check, the activity
// read and its check, then the drawing. The activity is not asked for once the info has failed,
// and a failure in either read replaces the whole page.
asio::awaitable<session_head::Finished> info(const PageState& state, const RequestView& request, std::string channel) {
  // The page's own address, without the query.
  std::string here = state.frame.base.str() + "/sessions/" + base::segment(channel) + "/info";
  // Unlike `here`, this address has no base in front, since it is the path as the router sees it.
  // The channel is encoded as a segment in both.
  RequestTarget uri = RequestTarget::parse("/sessions/" + base::segment(channel) + "/info");
  // The channel is copied here, not moved, because both later reads and the subagents section
  // still need it.
  auto step = co_await session_head::shell(*state.port, state.frame, request, std::move(here), channel, uri);
  if (auto* finished = std::get_if<session_head::Finished>(&step)) co_return std::move(*finished);
  auto& sh = std::get<session_head::Shell>(step);
  // Taken once, so that the info facts and the subagents section measure against the same moment.
  const Instant now = state.clock();

  // The reads after the first step, one after another.
  sessions::SessionTarget info_target{channel};
  auto read = co_await state.port->sessions_info(std::move(info_target));
  if (!read) co_return session_head::refused_page(sh.context, std::move(read.error()));
  auto facts = Facts::from_read(std::move(*read), now);
  if (!facts) co_return session_head::refused_page(sh.context, std::move(facts.error()));
  sessions::SessionTarget activity_target{channel};
  auto activity = co_await state.port->sessions_activity(std::move(activity_target));
  if (!activity) co_return session_head::refused_page(sh.context, std::move(activity.error()));
  auto started = subagents::Facts::from_read(std::move(*activity), now);
  if (!started) co_return session_head::refused_page(sh.context, std::move(started.error()));

  // The scope takes a plain function, in which nothing can be awaited, so every read has to be
  // finished before this point.
  co_return sh.context.sync_scope([&] {
    const Markup body = markup::build([&](Builder& b) {
      b.html(render(*facts));
      b.html(subagents::render_section_when(channel,
                                            subagents::section_body(channel, *started, subagents::Place::Info),
                                            subagents::Place::Info,
                                            std::nullopt));
    });
    return session_head::Finished{
        Answer::html(200, session_head::render_shell(sh.rail_facts, sh.head, sh.rail_facts.accounts, "info", body)),
        std::nullopt};
  });
}

namespace session_info_bound_impl {

using page_module::Route;

// The routes with their handlers, each made over the state of one request.
constexpr auto BOUND = std::to_array<page_module::Bound<PageState>>({
    {Route{.method = "GET", .path = "/sessions/{channel}/info", .page = true},
     [](std::shared_ptr<const PageState> state) -> net::Handler {
       // The request is taken by value, so it lives in the coroutine's frame while `view`, built
       // over it, is in use. The captured shared pointer gives the handler a share in the state.
       return [state](net::Request request) -> asio::awaitable<net::Response> {
         NetRequestView view(request);
         std::string channel(request.param("channel"));
         co_return session_head::to_response(co_await info(*state, view, std::move(channel)));
       };
     }},
});

}  // namespace session_info_bound_impl

// Derived from BOUND, so the published routes and their handlers come from one table. ROUTE_COUNT
// has to match the number of its entries.
constexpr std::array<page_module::Route, ROUTE_COUNT> ROUTES = page_module::routes_of(session_info_bound_impl::BOUND);

namespace {

// The routes' state of one request: the host's clock, else the system's.
std::shared_ptr<const PageState> state_of_parts(const page_module::Parts& parts) {
  std::function<Instant()> now = [] { return std::chrono::system_clock::now(); };
  // The lambda holds its own copy of the clock pointer, so it does not depend on `parts` after
  // this function returns. The time is read when `info` calls it, not here.
  if (parts.clock) now = [clock = parts.clock] { return Instant(clock->wall_now()); };
  return std::make_shared<const PageState>(PageState{parts.frame, parts.port, std::move(now)});
}

}  // namespace

void add_routes(net::Router& out) { page_module::add_routes(out, session_info_bound_impl::BOUND, state_of_parts); }

// Here every request shares the one state given, whereas add_routes above has state_of_parts make
// it from the request's parts.
net::Router router(std::shared_ptr<const PageState> state) {
  net::Router out;
  page_module::add_routes(out, session_info_bound_impl::BOUND, state);
  return out;
}

}  // namespace tessaline_ui::pages::session_info
