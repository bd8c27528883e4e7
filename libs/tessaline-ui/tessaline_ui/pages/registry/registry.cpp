// The Sessions page: its query, its two modes and the router of the
// registry routes drawn here.

#include "tessaline_ui/pages/registry/registry.hpp"

#include <array>
#include <string_view>
#include <tuple>

#include "json/query_impl.hpp"
#include "tessaline_ui/form_record.hpp"
#include "tessaline_ui/layout.hpp"
#include "tessaline_ui/net_request.hpp"
#include "tessaline_ui/pages/chat_state/chat_state.hpp"
#include "tessaline_ui/pages/rail/rail_frame.hpp"
#include "tessaline_ui/pages/rail/rail_load.hpp"
#include "tessaline_ui/pages/rail/rail_narrow.hpp"
#include "tessaline_ui/pages/session_head/session_shell.hpp"
#include "tessaline_ui_contract/together.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"
#include "web_text/integer.hpp"

namespace tessaline_ui::pages::registry {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace machine = contract::ops::machine;
namespace slice = contract::ops::slice;

namespace {

// The equals sign belongs to the prefix, so a cookie whose name merely begins the same way does
// not match.
constexpr std::string_view PREFIX = "morvane_viewer_utc_offset=";

// The harnesses the facts request names as they are typed.
constexpr std::array<std::string_view, 9> KNOWN_HARNESSES = {
    "pi", "agy", "grok", "kimi", "codex", "claude-code", "api-direct", "morvane", "morvane-agent"};

// Wraps the read as a coroutine of its own, so that `index` can run it together with `read_rail`.
// The port is held by reference and must outlive the wait.
asio::awaitable<contract::Result<slice::Prefs>> read_prefs(const contract::UiPort& port) {
  slice::Read read;
  auto got = co_await port.prefs_read(std::move(read));
  co_return got;
}

// Both references must stay valid until the load ends; `index` takes them from the page state,
// which it uses after the wait as well.
asio::awaitable<contract::Result<rail::Facts>> read_rail(const contract::UiPort& port, const request::Frame& frame) {
  auto got = co_await rail::load(port, frame);
  co_return got;
}

// `ask` is taken by value, so the request lives in this coroutine until it is handed to the port.
asio::awaitable<contract::Result<machine::NewSessionFacts>> read_facts(const contract::UiPort& port,
                                                                       machine::CreateFactsRequest ask) {
  auto got = co_await port.sessions_create_facts(std::move(ask));
  co_return got;
}

// The refused page is drawn with the context given, so its preferences are the ones the caller had
// at the point of failure.
Answer refused_in(const request::Context& context, contract::PortError failure) {
  return session_head::refused_page(context, std::move(failure)).answer;
}

// The request path without its query, "/" when empty.
std::string own_path(const net::Request& request) {
  std::string path = RequestTarget::parse(request.target()).path;
  if (path.empty()) path = "/";
  return path;
}

}  // namespace

// Walks all `Cookie` headers in order and stops at the first piece with the prefix, whether or not
// its value can be read.
std::optional<std::int32_t> viewer_zone(const RequestView& request) {
  for (std::string_view value : request.header_values("cookie")) {
    // A header that fails this test is skipped whole; later headers are still searched.
    if (!text::is_visible(value)) continue;
    while (true) {
      auto semicolon = value.find(';');
      // Without a semicolon `find` gives `npos`, and `substr` then takes the rest of the header,
      // so the last pair needs no case of its own.
      std::string_view piece = text::trim(value.substr(0, semicolon));
      if (piece.starts_with(PREFIX)) {
        auto minutes = web_text::signed_decimal<std::int32_t>(piece.substr(PREFIX.size()));
        // Both limits are allowed. A bad value ends the search, so a second cookie of the same
        // name is not tried.
        if (!minutes || *minutes < -840 || *minutes > 840) return std::nullopt;
        // The range check above keeps the product within 50400 either way, far from overflow; -330
        // minutes gives -19800.
        return *minutes * 60;
      }
      if (semicolon == std::string_view::npos) break;
      // Drops the piece and its semicolon, so that the next round starts at the following pair.
      value.remove_prefix(semicolon + 1);
    }
  }
  return std::nullopt;
}

// Only a missing value, an empty one and "0" are off. Any other text is on, "false" included.
bool flag_set(const std::optional<std::string>& value) { return value && !value->empty() && *value != "0"; }

// No harness stays none, which leaves the choice to the machine's answer. A name not in the list
// becomes "claude-code"; the match is exact, so "Codex" does too.
std::optional<std::string> facts_harness(const std::optional<std::string>& harness) {
  if (!harness) return std::nullopt;
  for (std::string_view known : KNOWN_HARNESSES) {
    if (*harness == known) return *harness;
  }
  return std::string("claude-code");
}

// The first line is for the person at the page, the second for an agent, with its cause and fix.
// `index` uses it when the facts name no harness.
contract::PortError missing_facts() {
  return contract::PortError{
      contract::ErrorCode::refused,
      {"This machine sent incomplete facts for the New session form, so it can't be shown. Update the Tessaline on "
       "that machine, then reload this page.",
       "missing_facts; cause: sessions/create_facts returned no harness, harness list, models, default labels, effort "
       "or permission choices, accounts or project folders, or a choice without its value or label; fix: update the "
       "machine's Tessaline so sessions/create_facts sends every fact"}};
}

// All waiting is done first and the page is drawn at the end in one go. Each failed read returns
// early with a refused page, so the drawing can rely on the preferences and the list being there.
asio::awaitable<Answer> index(const PageState& state, const RequestView& request, std::string here,
                              RegistryQuery query) {
  // The preferences and the rail at once; a failed preferences read wins.
  auto both =
      co_await tessaline_ui_contract::together::each(read_prefs(*state.port), read_rail(*state.port, state.frame));
  // These refer into `both`, which must stay alive until the page is drawn.
  auto& prefs = std::get<0>(both);
  auto& listed = std::get<1>(both);
  if (!prefs) {
    // The viewer's preferences could not be read, so the refusal is drawn with default ones.
    auto bare = request::Context::make(state.frame, request, here, slice::Prefs{});
    co_return refused_in(bare, std::move(prefs.error()));
  }
  prefs::EnterKey enter_key;
  // An absent setting and one that can't be parsed both end as the default key, so a bad stored
  // value does not stop the page.
  if (prefs->enter_key) enter_key = prefs::EnterKey::parse(*prefs->enter_key).value_or(prefs::EnterKey{});
  auto context = request::Context::make(state.frame, request, here, *prefs);
  // Checked only after the full context exists, so this refusal is already drawn with the viewer's
  // preferences.
  if (!listed) co_return refused_in(context, std::move(listed.error()));

  std::optional<FormFacts> facts;
  std::string harness;
  // The create facts are asked for only when the form is wanted; otherwise `facts` stays empty,
  // which later selects the overview.
  if (flag_set(query.new_session)) {
    machine::CreateFactsRequest ask;
    ask.harness = facts_harness(query.harness);
    if (query.like) {
      // Blanks around the value are dropped, and a value of blanks alone counts as not given: "
      // abc " asks for "abc", "  " for nothing.
      std::string_view like = text::trim(*query.like);
      if (!like.empty()) ask.like = std::string(like);
    }
    auto answer = co_await read_facts(*state.port, std::move(ask));
    if (!answer) co_return refused_in(context, std::move(answer.error()));
    if (!answer->harness) co_return refused_in(context, missing_facts());
    // Copied out before the next step moves the whole answer into the checked facts.
    harness = *answer->harness;
    // The form is drawn only from facts that passed this check; a failed check brings its own
    // error for the page.
    auto checked = FormFacts::from_read(std::move(*answer));
    if (!checked) co_return refused_in(context, std::move(checked.error()));
    facts = std::move(*checked);
  }

  // Nothing may wait inside this scope: the function given to it runs straight through, which is
  // why every read comes earlier.
  co_return context.sync_scope([&] {
    markup::Markup body;
    if (facts) {
      // The accounts of the rail's answer win; those of the form's own facts are used only when
      // the rail brought none.
      AccountSource source = listed->accounts ? AccountSource(*listed->accounts) : AccountSource(facts->accounts);
      // The state's clock decides when there is one, so the time can be supplied from outside;
      // otherwise the system clock is read.
      const auto wall = state.clock ? state.clock->wall_now() : std::chrono::system_clock::now();
      // Cut down to whole seconds, as the form takes a count of seconds since the epoch: 12.9 s
      // becomes 12.
      const auto now = std::chrono::floor<std::chrono::seconds>(wall);
      body = create_form(*facts, source, harness, query, enter_key, now.time_since_epoch().count());
    } else {
      body = overview(*listed, flag_set(query.find));
    }
    const auto narrow = rail::Narrow::make(query.q, query.show, query.tag);
    // The filter gives the rail its rows, while the overview above was drawn from the full list.
    const auto shown = narrow.apply(listed->sessions);
    rail::RailView view = rail::frame(*listed, shown, std::nullopt, narrow);
    std::optional<layout::TopbarStats> counts;
    // Counts of a provisional list are not shown; the top bar is then drawn without them.
    if (!listed->provisional) counts = std::move(view.counts);
    return Answer::html(200,
                        layout::app_shell_full("Sessions",
                                               "home",
                                               std::move(counts),
                                               layout::RailBlock{std::move(view.markup), view.selected},
                                               body,
                                               markup::Markup()));
  });
}

// Sends the old list address on to the Sessions page with `find` set, which `index` reads through
// `flag_set`. With a base of "/ui" the location is "/ui/?find=1".
Answer observe_list(const PageState& state) {
  Answer moved;
  moved.status = 303;
  moved.set_header("location", state.frame.base.str() + "/?find=1");
  return moved;
}

namespace registry_bound_impl {

using page_module::Route;

// The query and form records the routes read before their handlers run.
struct AdoptFormQuery {
  std::string id;  // the transcript's id

  template <class = void>
  static constexpr auto json_record() {
    using R = AdoptFormQuery;
    return json::record<R>("AdoptFormQuery", json::no_array, json::field("id", &R::id));
  }
};

// GET /, its query read as `RegistryQuery`.
asio::awaitable<net::Response> index_route(const PageState& state, net::Request& request, RegistryQuery query) {
  // The view is built over the request, which must therefore stay alive until `index` has
  // answered.
  NetRequestView view(request);
  std::string here = own_path(request);
  if (here.empty()) here = "/";
  Answer answer = co_await index(state, view, std::move(here), std::move(query));
  co_return to_response(std::move(answer));
}

// GET /sessions/_create_controls, its query read as `CreateControlsQuery`.
asio::awaitable<net::Response> create_controls_route(const PageState& state, net::Request& request,
                                                     CreateControlsQuery query) {
  NetRequestView view(request);
  Answer answer = co_await create_controls(state, view, query);
  co_return to_response(std::move(answer));
}

// GET /sessions/_adopt_form, its query read as `AdoptFormQuery`.
asio::awaitable<net::Response> adopt_form_route(const PageState& state, net::Request& request, AdoptFormQuery query) {
  NetRequestView view(request);
  Answer answer = co_await adopt_form(state, view, std::move(query.id));
  co_return to_response(std::move(answer));
}

// POST /sessions/_create, its form read as `CreateForm`.
asio::awaitable<net::Response> create_route(const PageState& state, net::Request& request, CreateForm form) {
  NetRequestView view(request);
  // The form is moved in, since nothing here needs it after the call.
  Answer answer = co_await create_session(state, view, std::move(form));
  co_return to_response(std::move(answer));
}

// POST /sessions/_adopt, its form read as `AdoptForm`.
asio::awaitable<net::Response> adopt_route(const PageState& state, net::Request& request, AdoptForm form) {
  NetRequestView view(request);
  Answer answer = co_await adopt_session(state, view, std::move(form));
  co_return to_response(std::move(answer));
}

// GET /observe.
asio::awaitable<net::Response> get_observe_route(const PageState& state, net::Request&) {
  co_return to_response(observe_list(state));
}

// GET /sessions/_discover.
asio::awaitable<net::Response> get_sessions_discover_route(const PageState& state, net::Request& request) {
  NetRequestView view(request);
  Answer answer = co_await discover(state, view);
  co_return to_response(std::move(answer));
}

// Any method on the Sessions page's old address: on to the page, its
// query kept.
asio::awaitable<net::Response> old_sessions_route(const PageState& state, net::Request& request) {
  // Status 303 makes the browser follow with GET whatever the method was, so a post to the old
  // address arrives as a plain page view.
  std::string location = state.frame.base.href("");
  // The query is put back behind its question mark: "q=abc" goes on as "?q=abc", and a request
  // without one gets no bare mark.
  if (request.has_query()) location += "?" + std::string(request.query());
  co_return net::Response::redirect(std::move(location), 303);
}

// The routes with their handlers, each made over the state of one request.
constexpr auto BOUND = std::to_array<page_module::Bound<PageState>>({
    form_record::query_route<index_route>(Route{.method = "GET", .path = "/", .page = true}),
    form_record::plain_route<get_observe_route>(Route{.method = "GET", .path = "/observe"}),
    form_record::plain_route<get_sessions_discover_route>(Route{.method = "GET", .path = "/sessions/_discover"}),
    form_record::query_route<create_controls_route>(
        Route{.method = "GET", .path = "/sessions/_create_controls", .in_app = true}),
    form_record::query_route<adopt_form_route>(Route{.method = "GET", .path = "/sessions/_adopt_form"}),
    form_record::form_route<create_route>(Route{.method = "POST", .path = "/sessions/_create", .in_app = true}),
    form_record::form_route<adopt_route>(Route{.method = "POST", .path = "/sessions/_adopt"}),
    form_record::plain_route<old_sessions_route>(
        Route{.method = page_module::ANY_METHOD, .path = "/sessions", .moved_to = "/"}),
    form_record::plain_route<old_sessions_route>(
        Route{.method = page_module::ANY_METHOD, .path = "/sessions/", .moved_to = "/"}),
});

}  // namespace registry_bound_impl

// Read from the same `BOUND` list as `add_routes`, so the published table can't differ from the
// routes served.
std::span<const page_module::Route> route_table() { return page_module::routes_in<registry_bound_impl::BOUND>(); }

void add_routes(net::Router& out) { page_module::add_routes(out, registry_bound_impl::BOUND); }

}  // namespace tessaline_ui::pages::registry
