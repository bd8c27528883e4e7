// The rail's rows exchange, its cache window and the seen mark.

#include "tessaline_ui/pages/rail/rail_routes.hpp"

#include <array>
#include <algorithm>
#include <utility>
#include <vector>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "json/query_impl.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "tessaline_ui/answers.hpp"
#include "tessaline_ui/form_record.hpp"
#include "tessaline_ui/layout.hpp"
#include "tessaline_ui/net_answer.hpp"
#include "tessaline_ui/net_request.hpp"
#include "tessaline_ui/pages/rail/rail_groups.hpp"
#include "tessaline_ui/pages/rail/rail_load.hpp"
#include "tessaline_ui/pages/rail/rail_narrow.hpp"
#include "tessaline_ui/pages/rail/rail_needs_you.hpp"
#include "tessaline_ui/pages/rail/rail_row.hpp"
#include "tessaline_ui/pages/rail/rail_tree.hpp"
#include "tessaline_ui_contract/ops/sessions_answers.hpp"
#include "tessaline_ui_contract/ops/slice_capabilities.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"
#include "web_text/hex.hpp"

namespace tessaline_ui::pages::rail {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;

namespace {

// Answers the rail's three requests: its rows, one session's cooling window and the seen mark. For
// the rows, the loaded facts pass through the narrowing into the groups, the waiting block and, in
// a difference, the account badges. Each part is drawn as a full and a sent text, kept in the same
// order. The sent text becomes the body, while the viewer, the address and one of the two texts
// make the ETag that is checked against the request. A failed load or port call ends the request
// early with its error.
constexpr std::string_view ROWS_CACHE = "private, no-store";
// The answer differs by viewer and by the two rail headers, which switch the difference on and
// name the pieces the page holds. A cache has to tell answers apart by all four.
constexpr std::string_view ROWS_VARY = "Cookie, Authorization, X-Rail-Delta, X-Rail-Have";
constexpr std::size_t HAVE_TOKENS_PER_VALUE = 8192;

// An optional text in a key: "-" when absent, else "+", its length, ":"
// and the text, so that absent, empty and any text differ.
void append_keyed(std::string& out, const std::optional<std::string>& text) {
  // Absent gives "-", empty gives "+0:" and "a:b" gives "+3:a:b". The length says where the text
  // ends, so a '|' or a space inside it cannot pass for a separator of the key.
  if (!text) {
    out += '-';
    return;
  }
  out += '+';
  out += std::to_string(text->size());
  out += ':';
  out += *text;
}

bool is_hex_token(std::string_view token) {
  // Twelve is the length of a piece version: 6 digest bytes, two digits each.
  return token.size() == 12 && std::all_of(token.begin(), token.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

bool is_have_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Plain text: the human line, a blank line, the agent line.
Answer two_lines(std::uint16_t status, std::string_view human, std::string_view agent) {
  Answer answer;
  answer.status = status;
  answer.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  answer.body.reserve(human.size() + agent.size() + 2);
  answer.body += human;
  answer.body += "\n\n";
  answer.body += agent;
  return answer;
}

Answer error_lines(const contract::PortError& error) {
  return two_lines(error.http_status(), error.lines.human, error.lines.agent);
}

// The view borrows from `text`, so the optional must outlive it. In `rows` the query is a by-value
// parameter and lives as long as the coroutine.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace

Have have_from(const RequestView& request) {
  Have have;
  for (std::string_view value : request.header_values("x-rail-have")) {
    if (!text::is_visible(value)) continue;
    std::size_t tokens = 0;
    std::size_t at = 0;
    while (at < value.size() && tokens < HAVE_TOKENS_PER_VALUE) {
      while (at < value.size() && is_have_space(value[at])) ++at;
      // White space at the end of the value leads here; without the break an empty token would be
      // counted.
      if (at == value.size()) break;
      std::size_t end = at;
      while (end < value.size() && !is_have_space(value[end])) ++end;
      const std::string_view token = value.substr(at, end - at);
      // Counted before the hex test, so malformed tokens use up the limit too. The count starts
      // again for each header value.
      ++tokens;
      if (is_hex_token(token)) have.emplace(token);
      at = end;
    }
  }
  return have;
}

std::string viewer_key(const std::optional<identity::Viewer>& viewer) {
  if (!viewer) return "no-viewer";
  // A viewer whose fields are all absent still starts with "viewer" and so differs from
  // "no-viewer".
  std::string out = "viewer";
  const auto field = [&](std::string_view name, const std::optional<std::string>& text) {
    out += ' ';
    out += name;
    out += '=';
    append_keyed(out, text);
  };
  field("member", viewer->member);
  field("org", viewer->org);
  field("machine", viewer->machine);
  out += " capabilities=";
  // An absent list gives "-", an empty one "+0", and a list holding only "read" gives
  // "+1,+4:read". The count and the lengths keep lists with different splits apart.
  if (!viewer->capabilities) {
    out += '-';
  } else {
    out += '+';
    out += std::to_string(viewer->capabilities->size());
    for (const std::string& capability : *viewer->capabilities) {
      out += ',';
      append_keyed(out, capability);
    }
  }
  field("email", viewer->email);
  field("name", viewer->name);
  field("subject", viewer->subject);
  return out;
}

std::string rows_etag(std::string_view key, std::string_view body) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // The zero byte marks the end of the key: key "ab" with body "c" and key "a" with body "bc" hash
  // differently.
  const unsigned char zero = 0;
  const bool hashed =
      context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1 &&
      EVP_DigestUpdate(context, key.data(), key.size()) == 1 && EVP_DigestUpdate(context, &zero, 1) == 1 &&
      EVP_DigestUpdate(context, body.data(), body.size()) == 1 && EVP_DigestFinal_ex(context, digest, &length) == 1;
  // Reached on success and failure alike; OpenSSL accepts a null context here.
  EVP_MD_CTX_free(context);
  if (!hashed) {
    // Only a failed allocation gets here: hash the parts put together.
    std::string whole(key);
    whole += '\0';
    whole += body;
    // The same bytes in the same order as the streamed hash, so both ways give the same tag.
    SHA256(reinterpret_cast<const unsigned char*>(whole.data()), whole.size(), digest);
    length = SHA256_DIGEST_LENGTH;
  }
  return "\"" + web_text::lower_hex(digest, length) + "\"";
}

bool none_match_hits(const RequestView& request, std::string_view etag) {
  for (std::string_view value : request.header_values("if-none-match")) {
    if (!text::is_visible(value)) continue;
    // Each turn takes one comma-separated entry. For `"a", W/"b"` the first entry is `"a"`, the
    // rest is trimmed and loses its W/, and the empty remainder ends the loop. Cutting at commas
    // suits the tags of rows_etag, which hold only quotes and hex digits.
    while (!value.empty()) {
      const auto comma = value.find(',');
      std::string_view entry = text::trim(value.substr(0, comma));
      value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
      while (entry.starts_with("W/")) entry.remove_prefix(2);
      if (entry != "*" && entry == etag) return true;
    }
  }
  return false;
}

asio::awaitable<Answer> rows(const PageState& state, const RequestView& request, RowsQuery query) {
  const request::Context ctx = request::Context::make(state.frame, request, state.frame.base.str() + "/", {});
  auto loaded = co_await load(*state.port, state.frame);
  if (!loaded) co_return answers::refusal(std::move(loaded.error()));
  const Facts& facts = *loaded;

  const Narrow narrow = Narrow::make(view_of(query.q), view_of(query.show), view_of(query.tag));
  const auto delta = request.header_values("x-rail-delta");
  // Exactly one header with the value "1" asks for a difference. A repeated header or another
  // value gets the whole rail.
  const bool difference = delta.size() == 1 && delta.front() == "1";
  Have have;
  if (difference) have = have_from(request);
  // With kept_only set and at least one held version named, the answer ends here, before anything
  // is drawn and without an ETag. A page that names no well-formed version still gets its drawing.
  if (facts.kept_only && difference && !have.empty()) {
    Answer kept;
    kept.status = 204;
    kept.headers.emplace_back("Cache-Control", std::string(ROWS_CACHE));
    co_return kept;
  }
  const std::vector<Session> shown = narrow.apply(facts.sessions);
  IdSet matched;
  for (const Session& session : shown) matched.insert(session.row.id);
  const Mode mode = difference ? Mode::Difference : Mode::Whole;
  const std::optional<std::string_view> selected = view_of(query.sel);

  struct Bodies {
    std::string full;
    std::string sent;
  };
  // All drawing happens inside this one synchronous call, because needs_you_piece needs a
  // rendering scope; nothing in it awaits. The lambda borrows the locals above, which outlive the
  // call.
  Bodies bodies = ctx.sync_scope([&] {
    const Piece groups = render_groups_without_waiting(shown, selected, narrow, facts, mode, have);
    // Takes all the facts, not the narrowed list, so the narrowing reaches it through `matched`. A
    // null pointer means that no narrowing is active, which is not the same as an empty set, where
    // nothing matched.
    const Piece needs = needs_you_piece(facts, selected, narrow.active() ? &matched : nullptr, mode, have);
    std::optional<std::vector<Piece>> badges;
    if (difference) badges = acct_defs(facts, mode, have);
    // Runs once per text, so that full and sent get the same wrapping. The text is finished markup
    // already and must not be escaped a second time.
    const auto bundle = [&](const std::string& needs_text) {
      return layout::topbar_stats_oob(stats_with(facts, markup::Markup::assume_safe(needs_text))).str();
    };
    Bodies out;
    out.full = groups.full + bundle(needs.full);
    out.sent = groups.sent + bundle(needs.sent);
    // Without loaded accounts there is no list and no container. An empty list still draws the
    // empty container.
    if (badges) {
      out.full += R"(<div id="rail-acct-defs" hidden>)";
      out.sent += R"(<div id="rail-acct-defs" hidden>)";
      for (const Piece& badge : *badges) {
        out.full += badge.full;
        out.sent += badge.sent;
      }
      out.full += "</div>";
      out.sent += "</div>";
    }
    return out;
  });

  // The key holds all that selects this answer besides its text. With q = "ab" as the only query
  // field, the query part reads "|-|+2:ab|-|-", in the order tag, q, show, sel.
  std::string key = viewer_key(state.frame.viewer);
  key += '|';
  key += state.frame.base.str();
  key += '/';
  for (const auto* value : {&query.tag, &query.q, &query.show, &query.sel}) {
    key += '|';
    append_keyed(key, *value);
  }
  key += difference ? "|delta" : "|page";
  // In a difference the sent text depends on which pieces the page holds, so the tag is taken over
  // the full text and stays the same while the rail does. A whole answer is tagged by the very
  // text it sends.
  const std::string etag = rows_etag(key, difference ? bodies.full : bodies.sent);

  Answer answer;
  // The 304 leaves out the body and its type, but carries the same ETag, cache and Vary headers as
  // the 200 would.
  if (none_match_hits(request, etag)) {
    answer.status = 304;
  } else {
    answer.status = 200;
    answer.body = std::move(bodies.sent);
    answer.headers.emplace_back("Content-Type", std::string(HTML_CONTENT_TYPE));
  }
  answer.headers.emplace_back("ETag", etag);
  answer.headers.emplace_back("Cache-Control", std::string(ROWS_CACHE));
  answer.headers.emplace_back("Vary", std::string(ROWS_VARY));
  // Set on a 304 as well, so a page whose rail has not changed still learns the current time of
  // the facts.
  if (difference) answer.headers.emplace_back("X-Tessaline-Now", std::to_string(facts.now));
  if (facts.print) answer.headers.emplace_back("X-Rail-Print", *facts.print);
  co_return answer;
}

asio::awaitable<Answer> cache_window(const PageState& state, std::string channel) {
  request::Frame frame = state.frame;
  // The load runs without a viewer. The frame is a copy, so the shared state keeps its own.
  frame.viewer.reset();
  auto loaded = co_await load(*state.port, frame);
  if (!loaded) co_return error_lines(loaded.error());
  const Facts& facts = *loaded;
  const auto found = std::find_if(facts.sessions.begin(), facts.sessions.end(), [&](const Session& session) {
    return session.row.channel == channel;
  });
  if (found == facts.sessions.end()) {
    co_return two_lines(404,
                        "That session is gone, so there is no cache to warn about.",
                        "no session with this channel is visible to the caller");
  }
  const auto window = cooling_window(*found, facts.now, facts.cache_ttl_secs, facts.cache_alert_lead_secs);
  Answer answer;
  answer.headers.emplace_back("Content-Type", "application/json");
  answer.headers.emplace_back("Cache-Control", "no-store");
  if (window) {
    answer.body =
        R"({"alert_at":)" + std::to_string(window->alert_at) + R"(,"cool_at":)" + std::to_string(window->cool_at);
  } else {
    answer.body = R"({"alert_at":null,"cool_at":null)";
  }
  // Completes the object for both branches, which leave it open:
  // {"alert_at":100,"cool_at":400,"now":90}, or null for both instants when there is no window.
  answer.body += R"(,"now":)" + std::to_string(facts.now) + "}";
  co_return answer;
}

asio::awaitable<Answer> seen(const PageState& state, std::string channel) {
  Answer stored;
  stored.status = 204;
  auto capabilities = co_await state.port->capabilities(contract::ops::slice::Read{});
  // A failed read answers its failure rather than a silent 204: the page
  // would take the mark as stored and never ask again.
  if (!capabilities) co_return error_lines(capabilities.error());
  const auto& ops = capabilities->ops;
  const std::string_view name = contract::name(contract::Op::SessionsSeen);
  // An absent operation list counts as one without the mark: the answer is 204 and the port is not
  // asked to store anything.
  if (!ops || std::find(ops->begin(), ops->end(), name) == ops->end()) co_return stored;
  contract::ops::sessions::SessionTarget target{std::move(channel)};
  auto marked = co_await state.port->sessions_seen(std::move(target));
  if (!marked) co_return error_lines(marked.error());
  co_return stored;
}

namespace rail_bound_impl {

using page_module::Route;

// GET /sessions/_rows, its query read as `RowsQuery`.
asio::awaitable<net::Response> rows_route(const PageState& state, net::Request& request, RowsQuery query) {
  // The view refers to `request`, which the caller has to keep alive until this coroutine ends.
  NetRequestView view(request);
  Answer answer = co_await rows(state, view, std::move(query));
  co_return to_response(std::move(answer));
}

// The routes with their handlers, each made over the state of one request.
constexpr auto BOUND = std::to_array<page_module::Bound<PageState>>({
    form_record::query_route<rows_route>(Route{.method = "GET", .path = "/sessions/_rows"}),
    {Route{.method = "GET", .path = "/sessions/{channel}/cache-window"},
     [](std::shared_ptr<const PageState> state) -> net::Handler {
       // The closure, not the coroutine's frame, owns the captured state pointer, so the handler
       // must outlive the awaitable it returns. The request is a by-value parameter and lives in
       // the frame.
       return [state](net::Request request) -> asio::awaitable<net::Response> {
         Answer answer = co_await cache_window(*state, std::string(request.param("channel")));
         co_return to_response(std::move(answer));
       };
     }},
    {Route{.method = "POST", .path = "/sessions/{channel}/seen"},
     [](std::shared_ptr<const PageState> state) -> net::Handler {
       return [state](net::Request request) -> asio::awaitable<net::Response> {
         Answer answer = co_await seen(*state, std::string(request.param("channel")));
         co_return to_response(std::move(answer));
       };
     }},
});

}  // namespace rail_bound_impl

// The size comes from ROUTE_COUNT, so a route added to BOUND needs that constant changed with it.
constexpr std::array<page_module::Route, ROUTE_COUNT> ROUTES = page_module::routes_of(rail_bound_impl::BOUND);

void add_routes(net::Router& out) { page_module::add_routes(out, rail_bound_impl::BOUND); }

}  // namespace tessaline_ui::pages::rail
