/*
 * Parses a line-based text into sorted, distinct names, and answers two small requests. The
 * parsing sits in `inventory` alone; `moved` calls it on the text it is given and writes the
 * result as JSON. Neither reaches for the built-in list by itself: the caller passes the text in.
 * `add_slash` shares nothing with them and works from its request alone.
 */
#include "tessaline_web/finishing/moved.hpp"

#include <algorithm>

#include "json/writer.hpp"
#include "tessaline_web/clients/failure.hpp"
#include "tessaline_web/clients/records.hpp"
#include "web_text/space.hpp"

namespace tessaline_web::finishing {

// Everything between the raw string's delimiters is data, so notes in it must start with "#"; a
// line starting with "//" would be read as a name. Quotes and parentheses need no escaping, as
// only the closing delimiter with its `list` tag ends the text.
const std::string_view MOVED_PAGES = R"list(# Moved page module names, one per line (for example: accounts).
# Blank lines and # comments are allowed; duplicates have no effect.
# A listed page's old module on the machine is frozen: fixes land here only.
# Each name below is the `name` of its rows in the page-module table.
# Removing a name sends its pages back to the machine's own interface.
# Order carries no meaning; the reader sorts the names.
# Keep one note block above each name saying when and why it moved.
# Names are exact: no case folding, no trailing blanks that matter.
# The web host reads this list on every page request.
# /_moved answers the same names as a sorted JSON array.
# Pages of a module not named here get the not-hosted page.
# A machine that lacks a module's operations gets the update panel.
# The list and the table must agree: every table name is here.
# A page moves only when every one of its paths is drawn here.
# Fragments move with their page; a half-moved page is never listed.
# Notes stay after a page has moved, as the record of the move.
# Comment text is never read; only the names are.
# History, oldest first:

# The accounts page came first: it reads only the accounts slice,
# so it proved the hosted drawing without touching sessions.
# Its session picker fragment (…/_account) moved with it.
accounts
# The tag board followed: one read, no writes of its own.
tags
# Completions feed the composer's pickers; they moved with tags
# because both read the machine's store.
completions
# The command palette, the shortcuts dialog and the ping pages
# are shell plumbing every other page needs once hosted.
shell_routes
# Recaps and prompt lists moved before the session page so the
# session page could lean on them.
recap
# The session page: rename, fork, delete, sleep, permissions.
# It moved in two steps; see the second entry further down.
session
# Session info and changes share the session head read.
session_info
# Changes: the diff view, hosted with the info page.
changes
# Subagent pages: the activity fragment and the subagent transcript
# (two groups of paths, one module).
subagents
# The rail's rows and seen marks, needed by every session page.
rail
# Preference posts (enter key, cache alert) keep their own answer
# when the machine fails: they are small fragments, not pages.
prefs
# Flows: list, editor, runs and their streams in one module.
flows
# The Sessions overview (the page root) and the create and adopt
# forms; it is the machine's landing page.
registry
# Agents: list, detail and the three writes.
agents
# Global settings and feature switches.
settings
# Schedules and their runs; the cron preview came along.
schedules
# Clean up: archive, restore and delete in bulk.
cleanup
# Voice: the voice page, the voice list and speech synthesis
# (three groups of paths, so a machine can serve one without the others).
voice
# The chat and focus views: the heaviest pages, moved once the
# page bundle made their twelve reads one round trip.
chat_view
# The composer bar's posts: prompt, interrupt, sleep after, queued
# prompt cancel.
composer_bar
# Full event text and event pictures of the clean view.
clean_view
# The session's other views (clean, raw, events) answer from the
# frame alone; they ask nothing of the machine.
session_views
# The session page's second step: its settings and tag forms.
# Listed again on purpose; the name counts once.
session
# Observe: watching a session started elsewhere.
observe
# The scheme form; the only module that may set a cookie.
theme
# Subscriptions came last.
subscriptions
)list";

// Example: the lines "b", "a # x", an empty line and "b" collect b, a, b and give back a, b. The
// names are copies, so the result does not depend on `list` staying alive.
std::vector<std::string> inventory(std::string_view list) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < list.size()) {
    auto end = list.find('\n', start);
    // A last line without a newline still counts: it runs to the end of the text, and `start` then
    // lands one past the size, which ends the loop.
    if (end == std::string_view::npos) end = list.size();
    auto line = list.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // With no "#" in the line, `find` gives npos and `substr` keeps the whole line. The cut comes
    // before the trim, so the blanks between a name and its trailing comment go too, and a line
    // holding only a comment becomes empty and is skipped.
    line = web_text::trim_ascii_space(line.substr(0, line.find('#')));
    if (!line.empty()) names.emplace_back(line);
    start = end + 1;
  }
  // `std::unique` drops only neighbouring equals, so the sort must come first; it is also what
  // makes repeats far apart in the text, such as `session`, count once.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// The text is parsed anew on each call and nothing is kept between calls. A text with no names
// gives an empty array, still with status 200.
net::Response moved(std::string_view list) {
  std::string body;
  json::Writer out(body);
  out.begin_array();
  for (const auto& name : inventory(list)) out.string(name);
  out.end_array();
  // The writer was made over `body`, so the array must be closed before the body is moved out, and
  // nothing may be written through `out` after this.
  auto answer = net::Response::json(200, std::move(body));
  answer.headers().set("cache-control", "no-store");
  answer.headers().set("vary", "Cookie, Authorization");
  return answer;
}

// Takes the request by value, so the coroutine owns what it reads even when it is awaited later.
boost::asio::awaitable<net::Response> add_slash(net::Request request) {
  // The check runs before any redirect is built, so a path whose `id` is not a UUID gets the
  // not-found answer and no Location.
  if (!clients::parse_any_uuid(request.param("id"))) {
    co_return clients::Failure(clients::Failure::NotFound).response();
  }
  std::string location(request.path());
  location += "/";
  // The slash belongs to the path, so it goes in before the query: path /m/ID with query a=1
  // becomes /m/ID/?a=1.
  if (request.has_query()) {
    location += "?";
    location += request.query();
  }
  // 308 makes the client repeat the same method and body at the new address, which matters because
  // this serves any method.
  co_return net::Response::redirect(std::move(location), 308);
}

}  // namespace tessaline_web::finishing
