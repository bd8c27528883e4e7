// The shell routes: the command palette's rows, the shortcuts sheet, the
// liveness answer and the empty fragment.

#include "tessaline_ui/net_answer.hpp"
#include "tessaline_ui/pages/shell_routes/shell_routes.hpp"

#include <array>
#include <utility>

#include "json/query_impl.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "log_text/log.hpp"
#include "markup/builder.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "platform_words/words.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/form_record.hpp"
#include "tessaline_ui/request_view.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"
#include "web_text/ascii.hpp"
#include "web_text/rfc3339.hpp"

namespace tessaline_ui::pages::shell_routes {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
using contract::ops::store::StoreCommand;

namespace {

constexpr std::string_view LOG_TARGET = "tessaline_ui::shell_routes";
constexpr std::string_view JSON_TYPE = "application/json";

// The body must already be finished JSON text; it is sent as given.
Answer json_answer(std::uint16_t status, std::string body) {
  Answer answer;
  answer.status = status;
  answer.headers.emplace_back("Content-Type", std::string(JSON_TYPE));
  answer.body = std::move(body);
  return answer;
}

// A piece between "/", "?" and "#" that names the folder itself or its
// parent, also when its dots are written "%2e".
bool dot_piece(std::string_view piece) {
  // Lowering first lets one comparison catch both "%2e" and "%2E". Only this escape is decoded,
  // and only once: ".%2E" becomes ".." and matches, while "%252e" keeps its percent sign and does
  // not.
  std::string lowered = web_text::ascii_lowered(piece);
  std::string plain;
  for (std::size_t i = 0; i < lowered.size();) {
    // Near the end, compare looks only at the characters left, so a cut-off "%2" is copied as
    // plain text.
    if (lowered.compare(i, 3, "%2e") == 0) {
      plain.push_back('.');
      i += 3;
    } else {
      plain.push_back(lowered[i++]);
    }
  }
  return plain == "." || plain == "..";
}

// A session's raw, clean or events view: "/ui/sessions/{channel}/{view}",
// the channel not empty, the view compared exactly.
bool unhosted_view(std::string_view url) {
  // Query and fragment are cut off first, so "/ui/sessions/a/raw?x=1" is judged as
  // "/ui/sessions/a/raw". With neither present, the search gives npos and the whole text is kept.
  const std::string_view path = url.substr(0, url.find_first_of("?#"));
  constexpr std::string_view SESSIONS = "/ui/sessions/";
  if (path.size() <= 12 || !path.starts_with(SESSIONS)) return false;
  const std::string_view rest = path.substr(SESSIONS.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0) return false;
  // Everything after the channel's slash is the view, so "a/raw" matches while "a/raw/" and
  // "a/b/raw" do not.
  const std::string_view view = rest.substr(slash + 1);
  return view == "raw" || view == "clean" || view == "events";
}

}  // namespace

// Decides whether a row's address may be moved below the machine's base. A true result guarantees
// the four leading characters that `commands` cuts off; "/ui/" alone passes.
bool safe_ui_address(std::string_view url) {
  constexpr std::string_view UI = "/ui/";
  if (url.size() < UI.size() || !url.starts_with(UI)) return false;
  const std::string_view rest = url.substr(UI.size());
  // A second slash would survive the move: "/ui//x" would become the base plus "//x", which a
  // browser reads as a host name when the base is empty.
  if (rest.starts_with('/')) return false;
  for (const char c : rest) {
    // Plain char may be signed, so the cast keeps bytes above 127 from comparing as negative. The
    // range leaves visible ASCII, refusing spaces, control characters and raw UTF-8; the backslash
    // is refused because browsers read it as a slash.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 33 || byte > 126 || byte == '\\') return false;
  }
  // Tests the pieces between separators one by one, query and fragment included: "/ui/a/../b" and
  // "/ui/a?.." are refused, "/ui/a?x=.." passes. A trailing separator leaves an empty last piece,
  // which is no dot piece.
  std::size_t start = 0;
  while (true) {
    const std::size_t end = rest.find_first_of("/?#", start);
    if (dot_piece(rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start))) {
      return false;
    }
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// Filters and rebases the rows, keeping their order. An absent list stays absent rather than
// becoming empty, a difference `api_commands` passes on to its caller.
std::optional<std::vector<Command>> commands(const std::optional<std::vector<StoreCommand>>& rows,
                                             std::string_view base) {
  if (!rows) return std::nullopt;
  std::vector<Command> out;
  out.reserve(rows->size());
  for (const StoreCommand& row : *rows) {
    // A row without an address has nothing to check or move, so it is kept unchanged.
    if (!row.url) {
      out.push_back(row);
      continue;
    }
    const std::string_view label = row.label ? std::string_view(*row.label) : std::string_view();
    if (!safe_ui_address(*row.url)) {
      log_text::warn(LOG_TARGET, "command palette row left out: its address is not a /ui/ path", {{"label", label}});
      continue;
    }
    if (unhosted_view(*row.url)) {
      log_text::debug(
          LOG_TARGET, "command palette row left out: Clean and Raw are not hosted views (TSN-235)", {{"label", label}});
      continue;
    }
    Command kept = row;
    // Replaces the leading "/ui/" with the base and one slash: with base "/m/x", "/ui/sessions/a"
    // becomes "/m/x/sessions/a". The cut at 4 relies on the address check above having passed.
    kept.url = std::string(base) + "/" + row.url->substr(4);
    out.push_back(std::move(kept));
  }
  return out;
}

// Asks the port for the commands and answers in JSON, on failure too. The state is held by
// reference across the wait, so the caller must keep it alive until this coroutine ends.
asio::awaitable<Answer> api_commands(const PageState& state, std::optional<std::string> channel) {
  contract::ops::store::StoreOptionalChannel ask{std::move(channel)};
  auto got = co_await state.port->commands_read(std::move(ask));
  if (!got) {
    const contract::PortError& error = got.error();
    std::string body;
    json::Writer w(body);
    w.begin_object();
    w.key("error");
    w.begin_object();
    w.key("code");
    // The code's numeric value is the index into its word table, so the enum and the table must
    // keep the same order.
    w.string(contract::json_words(error.code)[static_cast<std::size_t>(error.code)]);
    w.key("details");
    w.string(error.lines.agent);
    w.key("message");
    w.string(error.lines.human);
    w.end_object();
    w.end_object();
    co_return json_answer(error.http_status(), std::move(body));
  }
  const auto kept = commands(got->commands, state.frame.base.str());
  // An absent list is answered as "null" and an empty one, also when every row was left out, as
  // "[]".
  if (!kept) co_return json_answer(200, "null");
  std::string body;
  json::Writer w(body);
  w.begin_array();
  for (const Command& row : *kept) json::write(w, row);
  w.end_array();
  co_return json_answer(200, std::move(body));
}

Answer keyboard_shortcuts() {
  struct Row {
    std::vector<std::string_view> keys;
    std::string_view description;
  };
  // With the Command key, a shortcut shows both keyboards' keys; without
  // it, only the Control one.
  constexpr bool BOTH = platform_words::COMMAND_KEYBOARD;
  auto keys = [](std::string_view command, std::string_view control) {
    return BOTH ? std::vector<std::string_view>{command, control} : std::vector<std::string_view>{control};
  };
  // Built once, on the first call, and shared by later ones. The key views point at string
  // literals, so they stay valid as long as the rows. The table is display text only and binds no
  // key.
  static const std::vector<Row> ROWS = {
      {keys("⌘K", "Ctrl+K"), "Open the command palette"},
      {keys("⌘↵", "Ctrl+Enter"), "Send from the composer"},
      {{"↑", "↓"}, "Move through palette results"},
      {{"Enter"}, "Open the selected palette result; add a newline in the composer"},
      {{"a"}, "Focus the first pending approval's Deny reason"},
      {keys("⌘.", "Ctrl+."), "Return to the composer"},
      {keys("⌘\\", "Ctrl+\\"), "Focus: show this session's chat alone, or leave focus"},
      {{"Esc"}, "Close a dialog or return to the composer; in focus, back to the full chat"},
  };
  return Answer::html(200, markup::build([](markup::Builder& b) {
                        b.el("dialog")
                            .attr("id", "keyboard-shortcuts")
                            .cls("keyboard-shortcuts")
                            .attr("aria-labelledby", "keyboard-shortcuts-title")
                            .body([&] {
                              // This id is the one the dialog's aria-labelledby names; change both
                              // together, or the dialog loses its accessible name.
                              b.el("h2").attr("id", "keyboard-shortcuts-title").text("Keyboard shortcuts");
                              b.el("p").text("Use these shortcuts while working in Tessaline.");
                              b.el("dl").body([&] {
                                for (const Row& row : ROWS) {
                                  b.el("dt").body([&] {
                                    for (std::size_t i = 0; i < row.keys.size(); ++i) {
                                      if (i > 0) b.text(" / ");
                                      b.el("kbd").text(row.keys[i]);
                                    }
                                  });
                                  b.el("dd").text(row.description);
                                }
                              });
                              // A form with method "dialog" closes the dialog on submit without
                              // sending a request, so the button needs no script.
                              b.el("form").attr("method", "dialog").body([&] {
                                b.el("button").cls("btn").attr("type", "submit").flag("autofocus").text("Close");
                              });
                            });
                      }));
}

// The time is passed in, so the text depends on the argument alone; the route supplies the clock's
// reading.
Answer ping(std::chrono::sys_time<std::chrono::nanoseconds> now) {
  const std::string at = web_text::rfc3339_utc(now, web_text::Fraction::groups_of_three, "+00:00");
  return Answer::html(200, markup::build([&](markup::Builder& b) { b.el("span").cls("ok").text("pong · " + at); }));
}

// Answers 200 with empty markup, not a 204 status.
Answer blank_fragment() { return Answer::html(200, markup::Markup()); }

namespace shell_routes_bound_impl {

using page_module::Route;

// The palette's query: the session whose commands are asked. A field given
// twice is refused in the server framework's words.
struct CommandsQuery {
  std::optional<std::string> channel;

  template <class = void>
  static constexpr auto json_record() {
    using R = CommandsQuery;
    return json::record<R>("CommandsQuery", json::no_array, json::field("channel", &R::channel, json::omit_if_absent));
  }
};

// GET /api/commands.
asio::awaitable<net::Response> get_api_commands_route(const PageState& state, net::Request&, CommandsQuery query) {
  // The query is taken by value, so the coroutine owns the channel text and can move it on.
  co_return to_response(co_await api_commands(state, std::move(query.channel)));
}

// GET /keyboard-shortcuts.
asio::awaitable<net::Response> get_keyboard_shortcuts_route(const PageState&, net::Request&) {
  co_return to_response(keyboard_shortcuts());
}

// GET /__ping.
asio::awaitable<net::Response> get_ping_route(const PageState& state, net::Request&) {
  // The cast brings the clock's reading to the nanosecond precision that `ping` takes.
  co_return to_response(ping(std::chrono::time_point_cast<std::chrono::nanoseconds>(state.clock->wall_now())));
}

// GET /__blank.
asio::awaitable<net::Response> get_blank_route(const PageState&, net::Request&) {
  co_return to_response(blank_fragment());
}

// The routes with their handlers, each made over the state of one request.
constexpr auto BOUND = std::to_array<page_module::Bound<PageState>>({
    form_record::framework_query_route<get_api_commands_route>(Route{.method = "GET", .path = "/api/commands"}),
    form_record::plain_route<get_keyboard_shortcuts_route>(Route{.method = "GET", .path = "/keyboard-shortcuts"}),
    form_record::plain_route<get_ping_route>(Route{.method = "GET", .path = "/__ping"}),
    form_record::plain_route<get_blank_route>(Route{.method = "GET", .path = "/__blank"}),
});

}  // namespace shell_routes_bound_impl

// Reads the same table as `add_routes`, so an entry added to BOUND is both listed and served.
std::span<const page_module::Route> route_table() { return page_module::routes_in<shell_routes_bound_impl::BOUND>(); }

// The state is made with a clock because the ping route reads one from it.
void add_routes(net::Router& out) {
  page_module::add_routes(out, shell_routes_bound_impl::BOUND, page_module::shared_state_with_clock<PageState>);
}

}  // namespace tessaline_ui::pages::shell_routes
