#include "tessaline_web/pages/pages.hpp"

#include <algorithm>
#include <initializer_list>

#include "tessaline_ui/pages/accounts/accounts_routes.hpp"
#include "tessaline_ui/pages/agents/agents.hpp"
#include "tessaline_ui/pages/changes/changes.hpp"
#include "tessaline_ui/pages/chat_view/chat_bundle.hpp"
#include "tessaline_ui/pages/chat_view/chat_route.hpp"
#include "tessaline_ui/pages/cleanup/cleanup.hpp"
#include "tessaline_ui/pages/completions/completions.hpp"
#include "tessaline_ui/pages/composer_bar/composer_bar_routes.hpp"
#include "tessaline_ui/pages/flows/flows_router.hpp"
#include "tessaline_ui/pages/observe/observe.hpp"
#include "tessaline_ui/pages/pref_posts/pref_posts.hpp"
#include "tessaline_ui/pages/rail/rail_routes.hpp"
#include "tessaline_ui/pages/recap/recap_route.hpp"
#include "tessaline_ui/pages/registry/registry.hpp"
#include "tessaline_ui/pages/schedules/schedules.hpp"
#include "tessaline_ui/pages/session/session.hpp"
#include "tessaline_ui/pages/session_info/session_info_tab.hpp"
#include "tessaline_ui/pages/session_views/session_views.hpp"
#include "tessaline_ui/pages/settings/settings.hpp"
#include "tessaline_ui/pages/shell_routes/shell_routes.hpp"
#include "tessaline_ui/pages/subagents/subagents.hpp"
#include "tessaline_ui/pages/subscriptions/subscriptions.hpp"
#include "tessaline_ui/pages/tags/tags.hpp"
#include "tessaline_ui/pages/voice/voice.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui/net_answer.hpp"
#include "tessaline_ui/theme.hpp"
#include "tessaline_web/pages/module_router.hpp"
#include "tessaline_web/pages/shared_port.hpp"
#include "web_text/percent.hpp"

namespace tessaline_web::pages {

namespace contract = tessaline_ui_contract;
using contract::Op;
using tessaline_ui::request::Frame;
using PortHandle = std::shared_ptr<const contract::UiPort>;
using ClockHandle = std::shared_ptr<runtime::Clock>;

namespace {

// The operation of a contract name; a name not in the table does not compile.
consteval Op op(std::string_view name) {
  for (Op o : contract::ALL_OPS) {
    if (contract::name(o) == name) return o;
  }
  throw "no such contract operation";
}

bool any_fits(std::string_view path, std::initializer_list<std::string_view> patterns) {
  for (auto p : patterns) {
    if (fits(path, p)) return true;
  }
  return false;
}

// Whether the query holds a form pair `name` whose value `accepts` takes.
bool form_pair(std::optional<std::string_view> query, std::string_view name, bool (*accepts)(std::string_view)) {
  if (!query) return false;
  const auto pairs = web_text::form_pairs(*query);
  return std::ranges::any_of(pairs, [&](const auto& pair) { return pair.first == name && accepts(pair.second); });
}

}  // namespace

bool no_path(std::string_view) { return false; }
bool no_ask(std::string_view, std::optional<std::string_view>) { return false; }

bool wants_open(std::optional<std::string_view> query) {
  return form_pair(query, "open", [](std::string_view value) { return value == "1"; });
}

bool wants_new(std::optional<std::string_view> query) {
  return form_pair(query, "new", [](std::string_view value) { return !value.empty() && value != "0"; });
}

bool fits(std::string_view path, std::string_view pattern) {
  while (true) {
    const auto pattern_end = pattern.find('/');
    const auto path_end = path.find('/');
    const auto want = pattern.substr(0, pattern_end);
    const auto got = path.substr(0, path_end);
    if (want.starts_with('{')) {
      if (got.empty()) return false;
    } else if (want != got) {
      return false;
    }
    if (pattern_end == std::string_view::npos || path_end == std::string_view::npos) {
      return pattern_end == std::string_view::npos && path_end == std::string_view::npos;
    }
    pattern.remove_prefix(pattern_end + 1);
    path.remove_prefix(path_end + 1);
  }
}

// ---------------------------------------------------------------------------
// The named tests

bool is_session_route(std::string_view path) {
  if (!path.starts_with("sessions/")) return false;
  const auto rest = path.substr(9);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return !rest.empty() && !rest.starts_with('_');
  if (slash == 0) return false;
  const auto tail = rest.substr(slash + 1);
  for (std::string_view t : {"fork",
                             "tags",
                             "settings",
                             "permissions",
                             "_pin",
                             "_fork",
                             "_tags",
                             "_sleep",
                             "_rename",
                             "_delete",
                             "_context",
                             "settings/_save"}) {
    if (tail == t) return true;
  }
  return tail.starts_with("permissions/") && tail.size() > 12;
}

bool is_subagent_page(std::string_view path) {
  return any_fits(path,
                  {"sessions/{channel}/subagents/{agent}/",
                   "sessions/{channel}/subagents/{agent}/events/{event_id}/full",
                   "sessions/{channel}/subagents/{agent}/events/{event_id}/image"});
}

bool is_agents_route(std::string_view path) {
  if (path == "agents" || fits(path, "agents/{id}") || fits(path, "agents/{id}/")) return true;
  if (!fits(path, "agents/{id}/_update") && !fits(path, "agents/{id}/_delete")) return false;
  return !path.starts_with("agents/_create/");
}

bool is_flows_page(std::string_view path) {
  return any_fits(path, {"flows", "flows/{id}", "flows/{id}/edit", "flows/{id}/runs/{run_id}"});
}

bool is_composer_route(std::string_view path) {
  return any_fits(path,
                  {"sessions/{channel}/_prompt",
                   "sessions/{channel}/_interrupt",
                   "sessions/{channel}/sleep_after",
                   "sessions/{channel}/_queued/{id}/_cancel"});
}

bool is_event_part_route(std::string_view path) {
  return any_fits(path, {"sessions/{channel}/events/{event_id}/full", "sessions/{channel}/events/{event_id}/image"});
}

bool is_observe(std::string_view path) { return fits(path, "observe/{session_id}"); }

namespace {

// ---------------------------------------------------------------------------
// The inline tests of the rows

bool accounts_routes(std::string_view p) {
  return p == "accounts" || p.starts_with("accounts/") || (p.starts_with("sessions/") && p.ends_with("/_account"));
}
bool accounts_pages(std::string_view p) { return p == "accounts"; }
bool tags_routes(std::string_view p) { return p == "tags"; }
bool completions_routes(std::string_view p) { return p == "completions"; }
bool shell_routes(std::string_view p) {
  return p == "__ping" || p == "__blank" || p == "api/commands" || p == "keyboard-shortcuts";
}
bool rail_routes(std::string_view p) {
  return p == "sessions/_rows" || any_fits(p, {"sessions/{channel}/cache-window", "sessions/{channel}/seen"});
}
bool info_routes(std::string_view p) { return fits(p, "sessions/{channel}/info"); }
bool changes_routes(std::string_view p) { return fits(p, "sessions/{channel}/changes"); }
bool recap_routes(std::string_view p) {
  return p == "settings/recap/_save" || any_fits(p, {"sessions/{channel}/recap", "sessions/{channel}/prompts"});
}
bool activity_routes(std::string_view p) {
  return any_fits(p, {"sessions/{channel}/activity", "sessions/{channel}/subagents/{agent}"});
}
bool subagent_whole(std::string_view p) { return is_subagent_page(p) && p.ends_with('/'); }
bool session_pages(std::string_view p) {
  return any_fits(p, {"sessions/{channel}/fork", "sessions/{channel}/settings", "sessions/{channel}/tags"});
}
bool prefs_routes(std::string_view p) { return p == "preferences/enter-key" || p == "preferences/cache-alert"; }
bool theme_routes(std::string_view p) { return p == "theme"; }
bool flows_routes(std::string_view p) { return p == "flows" || p.starts_with("flows/"); }
bool registry_routes(std::string_view p) {
  return p.empty() || p == "observe" || p == "sessions/_create" || p == "sessions/_create_controls" ||
         p == "sessions/_discover" || p == "sessions/_adopt" || p == "sessions/_adopt_form";
}
bool registry_pages(std::string_view p) { return p.empty(); }
bool agents_pages(std::string_view p) { return p == "agents" || (fits(p, "agents/{id}") && p != "agents/_create"); }
bool settings_routes(std::string_view p) {
  return p == "settings" || p == "settings/_save" || p == "settings/features/_save";
}
bool settings_pages(std::string_view p) { return p == "settings"; }
bool chat_routes(std::string_view p) {
  return any_fits(p, {"sessions/{channel}/chat", "sessions/{channel}/focus", "sessions/{channel}/copy"});
}
bool chat_pages(std::string_view p) { return any_fits(p, {"sessions/{channel}/chat", "sessions/{channel}/focus"}); }
bool views_routes(std::string_view p) {
  return any_fits(p,
                  {"sessions/{channel}/views",
                   "sessions/{channel}/clean",
                   "sessions/{channel}/clean/history",
                   "sessions/{channel}/raw",
                   "sessions/{channel}/events",
                   "sessions/{channel}/events/history"});
}
bool voice_routes(std::string_view p) {
  return any_fits(p, {"sessions/{channel}/voice", "api/sessions/{channel}/prompt"});
}
bool voice_pages(std::string_view p) { return fits(p, "sessions/{channel}/voice"); }
bool voices_routes(std::string_view p) { return p == "api/voices"; }
bool speech_routes(std::string_view p) { return p == "api/audio/synthesize"; }
// Split into segments: "schedules/{id}/runs" and its writes.
bool schedules_routes(std::string_view p) {
  return p == "schedules" || p == "schedules/_create" || p == "schedules/_preview" ||
         any_fits(p,
                  {"schedules/{id}/runs",
                   "schedules/{id}/_trigger",
                   "schedules/{id}/_toggle",
                   "schedules/{id}/_delete",
                   "schedules/{id}/_row"});
}
bool schedules_pages(std::string_view p) { return p == "schedules" || fits(p, "schedules/{id}/runs"); }
bool subscriptions_routes(std::string_view p) {
  return p == "subscriptions" || p == "subscriptions/_add" || fits(p, "subscriptions/_remove/{id}");
}
bool subscriptions_pages(std::string_view p) { return p == "subscriptions"; }
bool cleanup_routes(std::string_view p) {
  return p == "sessions/_cleanup" || p == "sessions/_cleanup/list" || p == "sessions/_cleanup/archive" ||
         p == "sessions/_cleanup/restore" || p == "sessions/_cleanup/delete";
}
bool cleanup_pages(std::string_view p) { return p == "sessions/_cleanup"; }

// The paths whose answers are the module's own (see `Page::own`).
bool every_path(std::string_view) { return true; }
// The in-place Pin's JSON.
bool session_own(std::string_view p) { return fits(p, "sessions/{channel}/_pin"); }
// The editor's JSON API, and the run page's results fragment, which must keep
// its element for the live page's next swap.
// The editor's JSON API: "flows/{id}/_api/…".
bool flows_api(std::string_view p) {
  if (!p.starts_with("flows/")) return false;
  const auto rest = p.substr(6);
  const auto slash = rest.find('/');
  return slash != 0 && slash != std::string_view::npos && rest.substr(slash).starts_with("/_api/");
}
bool flows_own(std::string_view p) { return fits(p, "flows/{id}/runs/{run_id}/__results") || flows_api(p); }
// The send in place and the sleep-time toasts.
bool composer_own(std::string_view p) {
  return any_fits(p, {"sessions/{channel}/_prompt", "sessions/{channel}/sleep_after"});
}
// The voice page's JSON prompt endpoint.
bool voice_own(std::string_view p) { return fits(p, "api/sessions/{channel}/prompt"); }

// ---------------------------------------------------------------------------
// The modules' own JSON answers to a failure met before they run

std::optional<net::Response> completions_failure(std::string_view, const tessaline_ui_contract::PortError& error) {
  return tessaline_ui::to_response(tessaline_ui::pages::completions::failure_answer(error));
}
std::optional<net::Response> flows_failure(std::string_view p, const tessaline_ui_contract::PortError& error) {
  if (!flows_api(p)) return std::nullopt;
  return tessaline_ui::to_response(tessaline_ui::pages::flows::api::failed(error));
}
std::optional<net::Response> voice_failure(std::string_view p, const tessaline_ui_contract::PortError& error) {
  if (!voice_own(p)) return std::nullopt;
  return tessaline_ui::to_response(tessaline_ui::pages::voice::refusal(error));
}
std::optional<net::Response> speech_failure(std::string_view, const tessaline_ui_contract::PortError& error) {
  return tessaline_ui::to_response(tessaline_ui::pages::voice::speech_failure(error));
}

// ---------------------------------------------------------------------------
// What the app draws itself for a machine behind the hosted door

// The sub-path of a session's page path: what follows "sessions/{channel}/";
// none when the path has no "/" after the channel.
std::optional<std::string_view> session_sub(std::string_view path) {
  if (!path.starts_with("sessions/")) return std::nullopt;
  const std::string_view rest = path.substr(std::string_view("sessions/").size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return rest.substr(slash + 1);
}

// Every page of the module.
bool every_ask(std::string_view, std::optional<std::string_view>) { return true; }
// The recap line and the prompt history.
bool recap_in_app(std::string_view path, std::optional<std::string_view>) {
  const auto sub = session_sub(path);
  return sub == "prompts" || sub == "recap";
}
// The activity section.
bool activity_in_app(std::string_view path, std::optional<std::string_view>) { return session_sub(path) == "activity"; }
// The session's own path and any path without a sub-path, the Pin, the
// tags, the context and the permission asks (the list and one ask).
bool session_in_app(std::string_view path, std::optional<std::string_view>) {
  const auto sub = session_sub(path);
  if (!sub || sub == "_pin" || sub == "_tags" || sub == "_context" || sub == "permissions") return true;
  constexpr std::string_view PERMISSION = "permissions/";
  if (!sub->starts_with(PERMISSION)) return false;
  const std::string_view request_id = sub->substr(PERMISSION.size());
  return !request_id.empty() && request_id.find('/') == std::string_view::npos;
}
// The New session form, its controls and the Sessions page asked to open
// the form or a session.
bool registry_in_app(std::string_view path, std::optional<std::string_view> query) {
  if (path == "sessions/_create" || path == "sessions/_create_controls") return true;
  return path.empty() && (wants_new(query) || wants_open(query));
}

// The chat page's bundle: the chat address of a session, never its focus.
std::optional<std::vector<contract::http::BundleRead>> chat_bundle(std::string_view path, bool admin,
                                                                   const std::vector<std::string>& open_groups) {
  if (!fits(path, "sessions/{channel}/chat")) return std::nullopt;
  const auto tail = path.substr(std::string_view("sessions/").size());
  return tessaline_ui::pages::chat_view::bundle_reads(tail.substr(0, tail.find('/')), admin, open_groups);
}

// ---------------------------------------------------------------------------
// The module routers. The chat page, the recap, an event's parts, the
// message box's posts, preferences and completions and the scheme form run
// their own handlers; every other handler belongs to a page
// module not built yet, and each of its routes answers the not-yet-available
// refusal.

using R = ModuleRoute;
using B = BodyInput;
using F = RecordField;
using K = FieldKind;

// The query and form records the routes read before their handlers run.
constexpr std::array OBSERVE_QUERY = {F{"before", K::u64}};
constexpr std::array CRON_PREVIEW_QUERY = {F{"cron_expr"}};
constexpr std::array CREATE_SCHEDULE_FORM = {
    F{"name"}, F{"cron_expr"}, F{"project_dir"}, F{"prompt"}, F{"session_strategy"}, F{"channel"}};
constexpr std::array RUNS_QUERY = {F{"limit", K::u32}};
constexpr std::array COMPLETIONS_QUERY = {F{"channel"}};
constexpr std::array REGISTRY_QUERY = {F{"tag"},
                                       F{"q"},
                                       F{"show"},
                                       F{"new"},
                                       F{"sel"},
                                       F{"harness"},
                                       F{"project_dir"},
                                       F{"account"},
                                       F{"like"},
                                       F{"find"}};
constexpr std::array CREATE_FORM = {F{"channel", K::text, true},
                                    F{"project_dir", K::text, true},
                                    F{"tags"},
                                    F{"tags_carried"},
                                    F{"initial_prompt"},
                                    F{"harness"},
                                    F{"model"},
                                    F{"effort"},
                                    F{"permission_mode"},
                                    F{"provider"},
                                    F{"harness_explicit"},
                                    F{"account"}};
constexpr std::array CREATE_CONTROLS_QUERY = {
    F{"harness"}, F{"model"}, F{"effort"}, F{"permission_mode"}, F{"account"}};
constexpr std::array ADOPT_FORM_QUERY = {F{"id", K::text, true}};
constexpr std::array ADOPT_FORM = {F{"claude_session_id", K::text, true}, F{"channel"}, F{"account"}};
constexpr std::array SETTINGS_SAVE_FORM = {
    F{"model"}, F{"system_prompt"}, F{"append_system_prompt"}, F{"concurrency_group"}, F{"idle_timeout_secs"}};
constexpr std::array AGENT_FORM = {
    F{"name"}, F{"description"}, F{"prompt"}, F{"model"}, F{"tools"}, F{"tags"}, F{"enabled"}};
constexpr std::array ROWS_QUERY = {F{"tag"}, F{"q"}, F{"show"}, F{"sel"}};
constexpr std::array ACCOUNT_FORM = {F{"account"}, F{"confirm"}};
constexpr std::array SLEEP_AFTER_FORM = {F{"sleep_after", K::text, true}};
constexpr std::array COMPOSER_FORM = {
    F{"message", K::text, true}, F{"model"}, F{"effort"}, F{"permission_mode"}, F{"page"}};
// `preview` is read by the handlers themselves: a number up to 255 or the
// words "true" and "false", which the subagent pages' links write.
constexpr std::array FULL_EVENT_QUERY = {F{"part", K::text, true}, F{"block", K::u64}, F{"preview"}};
constexpr std::array IMAGE_QUERY = {F{"block", K::u64, true}, F{"item", K::u64, true}};
constexpr std::array ACTIVITY_QUERY = {F{"at"}};
constexpr std::array SUBAGENT_PAGE_QUERY = {F{"before", K::u64}};
constexpr std::array RECAP_FORM = {F{"recaps"}};
constexpr std::array ENTER_KEY_FORM = {F{"enter_key"}, F{"return_to"}};
constexpr std::array CACHE_ALERT_FORM = {F{"cache_alert"}, F{"return_to"}};
constexpr std::array NEW_FLOW_FORM = {F{"name", K::text, true}, F{"description"}};

constexpr std::array ACCOUNTS_ROUTES = {
    R{"GET", "/accounts", "tessaline_ui::accounts::accounts_page"},
    R{"GET", "/accounts/_card/{name}", "tessaline_ui::accounts::card_fragment"},
    R{"GET", "/accounts/_usage", "tessaline_ui::accounts::usage_fragment"},
    R{"GET", "/accounts/_use/{name}", "tessaline_ui::accounts::use_fragment"},
    R{"GET", "/sessions/{channel}/_account", "tessaline_ui::accounts::picker_fragment"},
    R{"POST", "/sessions/{channel}/_account", "tessaline_ui::accounts::submit_account", B::form, {}, ACCOUNT_FORM},
};
constexpr std::array TAGS_ROUTES = {R{"GET", "/tags", "tessaline_ui::pages::tags::index"}};
constexpr std::array COMPLETIONS_ROUTES = {
    R{"GET", "/completions", "tessaline_ui::pages::completions::completions", B::none, COMPLETIONS_QUERY}};
constexpr std::array SHELL_ROUTES = {
    R{"GET", "/__ping", "tessaline_ui::pages::shell_routes::ping"},
    R{"GET", "/__blank", "tessaline_ui::pages::shell_routes::blank"},
    // The commands read their own query, refusing a repeated key in the
    // server framework's words.
    R{"GET", "/api/commands", "tessaline_ui::pages::shell_routes::commands"},
    R{"GET", "/keyboard-shortcuts", "tessaline_ui::pages::shell_routes::keyboard_shortcuts"},
};
constexpr std::array RAIL_ROUTES = {
    R{"GET", "/sessions/_rows", "tessaline_ui::pages::rail::rows", B::none, ROWS_QUERY},
    R{"GET", "/sessions/{channel}/cache-window", "tessaline_ui::pages::rail::cache_window"},
    R{"POST", "/sessions/{channel}/seen", "tessaline_ui::pages::rail::seen"},
};
constexpr std::array INFO_ROUTES = {R{"GET", "/sessions/{channel}/info", "tessaline_ui::pages::session_info::info"}};
constexpr std::array CHANGES_ROUTES = {
    R{"GET", "/sessions/{channel}/changes", "tessaline_ui::pages::changes::changes"}};
constexpr std::array RECAP_ROUTES = {
    R{"GET", "/sessions/{channel}/recap", "tessaline_ui::pages::recap::fragment"},
    R{"GET", "/sessions/{channel}/prompts", "tessaline_ui::pages::recap::prompts"},
    R{"POST", "/settings/recap/_save", "tessaline_ui::pages::recap::save", B::form, {}, RECAP_FORM},
};
constexpr std::array SUBAGENT_ROUTES = {
    R{"GET", "/sessions/{channel}/activity", "tessaline_ui::pages::subagents::activity", B::none, ACTIVITY_QUERY},
    R{"GET", "/sessions/{channel}/subagents/{agent}", "tessaline_ui::pages::subagents::redirect"},
    R{"GET",
      "/sessions/{channel}/subagents/{agent}/",
      "tessaline_ui::pages::subagents::page",
      B::none,
      SUBAGENT_PAGE_QUERY},
    R{"GET",
      "/sessions/{channel}/subagents/{agent}/events/{event_id}/full",
      "tessaline_ui::pages::subagents::full",
      B::none,
      FULL_EVENT_QUERY},
    R{"GET",
      "/sessions/{channel}/subagents/{agent}/events/{event_id}/image",
      "tessaline_ui::pages::subagents::image",
      B::none,
      IMAGE_QUERY},
};
constexpr std::array PREFS_ROUTES = {
    R{"POST", "/preferences/enter-key", "tessaline_ui::pages::prefs::set_enter_key", B::form, {}, ENTER_KEY_FORM},
    R{"POST", "/preferences/cache-alert", "tessaline_ui::pages::prefs::set_cache_alert", B::form, {}, CACHE_ALERT_FORM},
};
constexpr std::array FLOWS_ROUTES = {
    R{"GET", "/flows", "tessaline_ui::pages::flows::index"},
    R{"GET", "/flows/new", "tessaline_ui::pages::flows::new_flow_page"},
    R{"POST", "/flows/new", "tessaline_ui::pages::flows::create_flow", B::form, {}, NEW_FLOW_FORM},
    R{"GET", "/flows/{id}", "tessaline_ui::pages::flows::detail"},
    R{"GET", "/flows/{id}/edit", "tessaline_ui::pages::flows::edit"},
    R{"POST", "/flows/{id}/_run", "tessaline_ui::pages::flows::run_flow"},
    R{"GET", "/flows/{id}/runs/{run_id}", "tessaline_ui::pages::flows::run_detail"},
    R{"GET", "/flows/{id}/runs/{run_id}/__results", "tessaline_ui::pages::flows::run_results_fragment"},
    R{"POST", "/flows/{id}/runs/{run_id}/_abort", "tessaline_ui::pages::flows::abort_run"},
    R{"GET", "/flows/{id}/_api/api/flows", "tessaline_ui::pages::flows::api::list"},
    R{"GET", "/flows/{id}/_api/api/flows/{flow}", "tessaline_ui::pages::flows::api::read"},
    R{"PUT", "/flows/{id}/_api/api/flows/{flow}", "tessaline_ui::pages::flows::api::save"},
    R{"PUT", "/flows/{id}/_api/api/flows/{flow}/canvas", "tessaline_ui::pages::flows::api::canvas"},
    R{"POST", "/flows/{id}/_api/api/flows/{flow}/run", "tessaline_ui::pages::flows::api::run"},
    R{"GET", "/flows/{id}/_api/api/flows/{flow}/runs", "tessaline_ui::pages::flows::api::runs"},
    R{"GET", "/flows/{id}/_api/api/flow-runs/{rid}", "tessaline_ui::pages::flows::api::run_read"},
    R{"DELETE", "/flows/{id}/_api/api/flow-runs/{rid}", "tessaline_ui::pages::flows::api::run_delete"},
    R{"GET", "/flows/{id}/_api/api/flow-runs/{rid}/events", "tessaline_ui::pages::flows::api::run_events"},
    R{"GET", "/flows/{id}/_api/api/flow-agents", "tessaline_ui::pages::flows::api::agents"},
    R{"GET", "/flows/{id}/_api/api/flow-todos", "tessaline_ui::pages::flows::api::todos"},
    // Every other address of the editor's API, whatever its method.
    R{ANY_METHOD, "/flows/{id}/_api/{*rest}", "tessaline_ui::pages::flows::api::not_here"},
};
constexpr std::array REGISTRY_ROUTES = {
    R{"GET", "/", "tessaline_ui::pages::registry::index", B::none, REGISTRY_QUERY},
    R{"POST", "/sessions/_create", "tessaline_ui::pages::registry::create_session", B::form, {}, CREATE_FORM},
    R{"GET",
      "/sessions/_create_controls",
      "tessaline_ui::pages::registry::create_controls",
      B::none,
      CREATE_CONTROLS_QUERY},
    R{"GET", "/sessions/_discover", "tessaline_ui::pages::registry::discover"},
    R{"GET", "/sessions/_adopt_form", "tessaline_ui::pages::registry::adopt_form", B::none, ADOPT_FORM_QUERY},
    R{"POST", "/sessions/_adopt", "tessaline_ui::pages::registry::adopt_session", B::form, {}, ADOPT_FORM},
    R{"GET", "/observe", "tessaline_ui::pages::registry::observe_list"},
};
constexpr std::array AGENTS_ROUTES = {
    R{"GET", "/agents", "tessaline_ui::pages::agents::index"},
    R{"POST", "/agents/_create", "tessaline_ui::pages::agents::create", B::form, {}, AGENT_FORM},
    R{"GET", "/agents/{id}", "tessaline_ui::pages::agents::detail"},
    R{"POST", "/agents/{id}/_update", "tessaline_ui::pages::agents::update", B::form, {}, AGENT_FORM},
    R{"POST", "/agents/{id}/_delete", "tessaline_ui::pages::agents::delete_agent"},
};
constexpr std::array SETTINGS_ROUTES = {
    R{"GET", "/settings", "tessaline_ui::pages::settings::index"},
    R{"POST", "/settings/_save", "tessaline_ui::pages::settings::save", B::form, {}, SETTINGS_SAVE_FORM},
    R{"POST", "/settings/features/_save", "tessaline_ui::pages::settings::save_features", B::form},
};
constexpr std::array CHAT_ROUTES = {
    R{"GET", "/sessions/{channel}/chat", "tessaline_ui::pages::chat_view::chat"},
    R{"GET", "/sessions/{channel}/focus", "tessaline_ui::pages::chat_view::focus"},
    R{"GET", "/sessions/{channel}/copy", "tessaline_ui::pages::chat_view::copy_route"},
};
constexpr std::array COMPOSER_ROUTES = {
    R{"POST",
      "/sessions/{channel}/sleep_after",
      "tessaline_ui::pages::composer_bar::routes::sleep_after",
      B::form,
      {},
      SLEEP_AFTER_FORM},
    R{"POST", "/sessions/{channel}/_queued/{id}/_cancel", "tessaline_ui::pages::composer_bar::routes::cancel_held"},
    R{"POST",
      "/sessions/{channel}/_prompt",
      "tessaline_ui::pages::composer_bar::routes::submit_prompt",
      B::form,
      {},
      COMPOSER_FORM},
    R{"POST", "/sessions/{channel}/_interrupt", "tessaline_ui::pages::composer_bar::routes::submit_interrupt"},
};
constexpr std::array CLEAN_VIEW_ROUTES = {
    R{"GET",
      "/sessions/{channel}/events/{event_id}/full",
      "tessaline_ui::pages::clean_view::full_route",
      B::none,
      FULL_EVENT_QUERY},
    R{"GET",
      "/sessions/{channel}/events/{event_id}/image",
      "tessaline_ui::pages::clean_view::image_route",
      B::none,
      IMAGE_QUERY},
};
constexpr std::array VOICE_ROUTES = {
    R{"GET", "/sessions/{channel}/voice", "tessaline_ui::pages::voice::voice_view"},
    R{"POST", "/api/sessions/{channel}/prompt", "tessaline_ui::pages::voice::prompt"},
    R{"GET", "/api/voices", "tessaline_ui::pages::voice::voices"},
    R{"POST", "/api/audio/synthesize", "tessaline_ui::pages::voice::synthesize"},
};
constexpr std::array OBSERVE_ROUTES = {
    R{"GET", "/observe/{session_id}", "tessaline_ui::pages::observe::index", B::none, OBSERVE_QUERY}};
constexpr std::array SCHEDULES_ROUTES = {
    R{"GET", "/schedules", "tessaline_ui::pages::schedules::index"},
    R{"GET", "/schedules/_preview", "tessaline_ui::pages::schedules::preview", B::none, CRON_PREVIEW_QUERY},
    R{"POST", "/schedules/_create", "tessaline_ui::pages::schedules::create", B::form, {}, CREATE_SCHEDULE_FORM},
    R{"POST", "/schedules/{id}/_toggle", "tessaline_ui::pages::schedules::toggle"},
    R{"POST", "/schedules/{id}/_trigger", "tessaline_ui::pages::schedules::trigger"},
    R{"POST", "/schedules/{id}/_delete", "tessaline_ui::pages::schedules::delete_schedule"},
    R{"GET", "/schedules/{id}/_row", "tessaline_ui::pages::schedules::row"},
    R{"GET", "/schedules/{id}/runs", "tessaline_ui::pages::schedules::runs", B::none, RUNS_QUERY},
};
constexpr std::array SUBSCRIPTIONS_ROUTES = {
    R{"GET", "/subscriptions", "tessaline_ui::pages::subscriptions::page"},
    R{"POST", "/subscriptions/_add", "tessaline_ui::pages::subscriptions::add", B::json},
    R{"POST", "/subscriptions/_remove/{id}", "tessaline_ui::pages::subscriptions::remove"},
};
// The page and the list read their filter themselves, refusing a repeated key
// in the server framework's words.
constexpr std::array CLEANUP_ROUTES = {
    R{"GET", "/sessions/_cleanup", "tessaline_ui::pages::cleanup::page"},
    R{"GET", "/sessions/_cleanup/list", "tessaline_ui::pages::cleanup::list_fragment"},
    R{"POST", "/sessions/_cleanup/archive", "tessaline_ui::pages::cleanup::archive", B::raw},
    R{"POST", "/sessions/_cleanup/restore", "tessaline_ui::pages::cleanup::restore", B::raw},
    R{"POST", "/sessions/_cleanup/delete", "tessaline_ui::pages::cleanup::delete", B::raw},
};

// A router over `routes` whose handlers are the module's own, in `drawn`:
// each route gives the table's refusals first (its query and form records,
// the form's type and body), then hands the request, with the form body put
// back, to the module's router. A route whose handler `later` lists is not
// drawn yet and answers the not-yet-available refusal.
net::Router drawn_router(std::span<const ModuleRoute> routes, net::Router drawn,
                         std::span<const std::string_view> later = {}) {
  auto shared = std::make_shared<const net::Router>(std::move(drawn));
  net::Router router;
  for (const auto& route : routes) {
    const bool waits = std::find(later.begin(), later.end(), route.handler) != later.end();
    add_route(router, route, [route, shared, waits](net::Request request) -> boost::asio::awaitable<net::Response> {
      auto inputs = co_await route_inputs(route, request);
      if (!inputs) co_return std::move(inputs.error());
      if (waits) co_return not_available_yet(route.handler, request);
      if (route.input == BodyInput::form) request.set_body(net::Body(std::move(*inputs)));
      co_return co_await shared->call(std::move(request));
    });
  }
  return with_module_refusals(std::move(router));
}

// The port a module's pages read through, made from the request's.
using PortMaker = PortHandle (*)(PortHandle port);

// The request's port itself.
PortHandle as_sent(PortHandle port) { return port; }

// A clonable port made over the request's, for pages that read side by side.
PortHandle clonable(PortHandle port) { return std::make_shared<const SharedPort>(std::move(port)); }

// The state `State` of a module's routes, its members set by name: the
// port, the mount's frame and, where the module keeps one, the host's clock
// (its reads' deadlines and the times it tells run on it).
template <class State>
State state_of(PortHandle port, Frame frame, ClockHandle clock) {
  State state{};
  state.port = std::move(port);
  state.frame = std::move(frame);
  if constexpr (requires { state.clock = clock; }) state.clock = std::move(clock);
  return state;
}

// The router of a module of the common shape: its route table `ROUTES`
// (the table's refusals first), then its own router `ROUTER` over one
// shared state made of the port (`PORT` of the request's), the frame and,
// where `State` keeps one, the clock.
template <class State, const auto& ROUTES, net::Router (*ROUTER)(std::shared_ptr<const State>),
          PortMaker PORT = as_sent>
net::Router build(PortHandle port, Frame frame, ClockHandle clock) {
  auto state =
      std::make_shared<const State>(state_of<State>(PORT(std::move(port)), std::move(frame), std::move(clock)));
  return drawn_router(ROUTES, ROUTER(std::move(state)));
}

namespace ui = tessaline_ui::pages;
using ChatState = ui::chat_state::PageState;

// The accounts pages, over a clonable port.
constexpr auto build_accounts =
    build<tessaline_ui::accounts::PageState, ACCOUNTS_ROUTES, tessaline_ui::accounts::router, clonable>;
// The tags board, over a clonable port.
constexpr auto build_tags = build<ui::tags::PageState, TAGS_ROUTES, ui::tags::router, clonable>;
// The message box's completion lists.
constexpr auto build_completions = build<ui::completions::PageState, COMPLETIONS_ROUTES, ui::completions::router>;
// The command palette's rows and the shell's small routes; the ping tells
// the host's time.
constexpr auto build_shell = build<ui::shell_routes::PageState, SHELL_ROUTES, ui::shell_routes::router>;
// The rail's rows exchange, its cache window and the seen mark.
constexpr auto build_rail = build<ui::rail::PageState, RAIL_ROUTES, ui::rail::router>;
// The changes view of a session.
constexpr auto build_changes = build<ui::changes::PageState, CHANGES_ROUTES, ui::changes::router>;
// The recap line, the prompt history and the recap switch, over the chat
// view's state.
constexpr auto build_recap = build<ChatState, RECAP_ROUTES, ui::recap::router>;
// The Sessions page with its discovery list, the New session form's
// controls, and the posts that create and adopt sessions.
constexpr auto build_registry = build<ui::registry::PageState, REGISTRY_ROUTES, ui::registry::router>;
// The agent definition pages.
constexpr auto build_agents = build<ui::agents::PageState, AGENTS_ROUTES, ui::agents::router>;
// The Global settings page and its two saves.
constexpr auto build_settings = build<ui::settings::PageState, SETTINGS_ROUTES, ui::settings::router>;
// The message box's posts: send, interrupt, cancel a waiting message, sleep
// time.
constexpr auto build_composer =
    build<ui::composer_bar::routes::PageState, COMPOSER_ROUTES, ui::composer_bar::routes::router>;
// One event's whole text and its pictures, over the chat view's state.
constexpr auto build_clean_view = build<ChatState, CLEAN_VIEW_ROUTES, ui::chat_view::event_part_router>;
// The Enter-key and cache-warning preference posts.
constexpr auto build_prefs = build<ui::pref_posts::PageState, PREFS_ROUTES, ui::pref_posts::router>;
// The voice view and its endpoints.
constexpr auto build_voice = build<ui::voice::PageState, VOICE_ROUTES, ui::voice::router>;
// The observe page, its whole-replay read timed on the host's clock.
constexpr auto build_observe = build<ui::observe::PageState, OBSERVE_ROUTES, ui::observe::router>;
// The schedule pages, timed on the host's clock.
constexpr auto build_schedules = build<ui::schedules::PageState, SCHEDULES_ROUTES, ui::schedules::router>;
// The Subscriptions page with its add and remove posts; added times are
// told against the host's clock.
constexpr auto build_subscriptions =
    build<ui::subscriptions::PageState, SUBSCRIPTIONS_ROUTES, ui::subscriptions::router>;
// The Clean up page and its actions, timed on the host's clock.
constexpr auto build_cleanup = build<ui::cleanup::PageState, CLEANUP_ROUTES, ui::cleanup::router>;

// The modules below differ from that shape, each in its own way.

// The chat page is drawn in full, without a route table: its reads run
// under the page's read deadline on the given clock.
net::Router build_chat(PortHandle port, Frame frame, ClockHandle clock) {
  return with_module_refusals(ui::chat_view::router(ChatState{std::move(port), std::move(frame), std::move(clock)}));
}

// The flow pages tell times by a wall clock read from the host's clock.
net::Router build_flows(PortHandle port, Frame frame, ClockHandle clock) {
  ui::flows::WallClock now;
  if (clock) now = [clock] { return clock->wall_now(); };
  return drawn_router(FLOWS_ROUTES, ui::flows::router_at(std::move(port), std::move(frame), std::move(now)));
}

// The subagent pages: the activity section, a subagent's transcript, its
// events' parts and pictures. Ages read a wall clock from the host's clock,
// as the chat page's activity line does, and the transcript walk keeps to
// the frame's read budget on the host's clock itself.
net::Router build_subagents(PortHandle port, Frame frame, ClockHandle clock) {
  ui::subagents::WallClock now;
  if (clock) now = [clock] { return clock->wall_now(); };
  return drawn_router(SUBAGENT_ROUTES,
                      ui::subagents::router_at(std::move(port), std::move(frame), std::move(now), std::move(clock)));
}

// The Session info tab reads the request's instant from the host's clock,
// the system's without one.
net::Router build_info(PortHandle port, Frame frame, ClockHandle clock) {
  namespace info = ui::session_info;
  std::function<info::Instant()> now = [] { return std::chrono::system_clock::now(); };
  if (clock) now = [clock] { return info::Instant(clock->wall_now()); };
  auto state =
      std::make_shared<const info::PageState>(info::PageState{std::move(frame), std::move(port), std::move(now)});
  return drawn_router(INFO_ROUTES, info::router(std::move(state)));
}

// The legacy session views answer from the frame alone.
net::Router build_views(PortHandle port, Frame frame, ClockHandle) {
  port.reset();
  return with_module_refusals(ui::session_views::router(std::move(frame)));
}

// The session module: its routes not drawn yet answer the not-yet-available
// refusal under their handler's name.
net::Router build_session(PortHandle port, Frame frame, ClockHandle) {
  auto later = [](std::string_view handler) -> net::Handler {
    return [handler](net::Request request) -> boost::asio::awaitable<net::Response> {
      co_return not_available_yet(handler, request);
    };
  };
  return ui::session::router(std::move(port), std::move(frame), later);
}

// The scheme form answers from the frame's base alone.
net::Router build_theme(PortHandle, Frame frame, ClockHandle) {
  return with_module_refusals(tessaline_ui::theme::router(frame.base));
}

// ---------------------------------------------------------------------------
// Operations of each row

constexpr std::array ACCOUNTS_OPS = {op("capabilities"),
                                     op("accounts.read"),
                                     op("accounts.refresh"),
                                     op("sessions.summary"),
                                     op("usage.report"),
                                     op("sessions.set_account"),
                                     op("sessions.account_eligibility"),
                                     op("prefs.read"),
                                     op("prefs.write")};
constexpr std::array TAGS_OPS = {op("capabilities"), op("store/tags.read"), op("prefs.read")};
constexpr std::array COMPLETIONS_OPS = {op("capabilities"), op("store/completions.read")};
constexpr std::array SHELL_OPS = {op("capabilities"), op("store/commands.read")};
constexpr std::array RAIL_OPS = {op("capabilities"), op("sessions.summary"), op("accounts.read")};
constexpr std::array INFO_OPS = {op("capabilities"),
                                 op("prefs.read"),
                                 op("sessions.summary"),
                                 op("accounts.read"),
                                 op("sessions/head"),
                                 op("sessions/info"),
                                 op("sessions/activity"),
                                 op("sessions/pin"),
                                 op("sessions/tags.edit"),
                                 op("sessions/fork_turns")};
constexpr std::array CHANGES_OPS = {op("capabilities"),
                                    op("prefs.read"),
                                    op("sessions.summary"),
                                    op("accounts.read"),
                                    op("sessions/head"),
                                    op("sessions/changes_detail"),
                                    op("sessions/pin"),
                                    op("sessions/tags.edit"),
                                    op("sessions/fork_turns")};
constexpr std::array RECAP_OPS = {
    op("capabilities"), op("sessions/recap"), op("sessions/prompts"), op("settings/recap.write"), op("sessions/head")};
constexpr std::array ACTIVITY_OPS = {op("capabilities"), op("sessions/activity"), op("sessions/head")};
constexpr std::array SUBAGENT_OPS = {op("capabilities"),
                                     op("prefs.read"),
                                     op("sessions.summary"),
                                     op("accounts.read"),
                                     op("sessions/head"),
                                     op("sessions/subagent_transcript"),
                                     op("sessions/subagent_event_full"),
                                     op("sessions/subagent_image")};
constexpr std::array SESSION_OPS = {op("capabilities"),
                                    op("prefs.read"),
                                    op("sessions.summary"),
                                    op("accounts.read"),
                                    op("sessions/head"),
                                    op("sessions/rename"),
                                    op("sessions/fork"),
                                    op("sessions/delete"),
                                    op("sessions/sleep"),
                                    op("live/context"),
                                    op("live/permissions"),
                                    op("live/answer"),
                                    op("sessions/pin"),
                                    op("sessions/tags.edit"),
                                    op("sessions/fork_turns"),
                                    op("sessions/settings.read"),
                                    op("sessions/settings.save"),
                                    op("sessions.account_eligibility")};
constexpr std::array PREFS_OPS = {op("capabilities"), op("prefs.write")};
constexpr std::array THEME_OPS = {op("capabilities")};
constexpr std::array FLOWS_OPS = {op("capabilities"),
                                  op("prefs.read"),
                                  op("sessions.summary"),
                                  op("flows/list"),
                                  op("flows/read"),
                                  op("flows/runs"),
                                  op("flows/run.read"),
                                  op("flows/run.events"),
                                  op("flows/create"),
                                  op("flows/run"),
                                  op("flows/abort"),
                                  op("flows/editor.facts"),
                                  op("flows/save"),
                                  op("flows/canvas.save"),
                                  op("flows/run.delete"),
                                  op("flows/queue.read"),
                                  op("flows/run.stream"),
                                  op("flows/canvas.stream")};
constexpr std::array REGISTRY_OPS = {op("capabilities"),
                                     op("prefs.read"),
                                     op("sessions.summary"),
                                     op("accounts.read"),
                                     op("sessions/create_facts"),
                                     op("sessions/create"),
                                     op("sessions/discover"),
                                     op("sessions/adopt")};
constexpr std::array AGENTS_OPS = {op("capabilities"),
                                   op("store/agents.read"),
                                   op("agents/models"),
                                   op("prefs.read"),
                                   op("agents/create"),
                                   op("agents/update"),
                                   op("agents/delete")};
constexpr std::array SETTINGS_OPS = {op("capabilities"),
                                     op("settings/read"),
                                     op("prefs.read"),
                                     op("settings/save"),
                                     op("settings/features.save"),
                                     op("settings/recap.write"),
                                     op("prefs.write")};
constexpr std::array CHAT_OPS = {op("capabilities"),
                                 op("prefs.read"),
                                 op("sessions.summary"),
                                 op("accounts.read"),
                                 op("sessions/head"),
                                 op("sessions/activity"),
                                 op("settings/recap.read"),
                                 op("sessions/transcript"),
                                 op("sessions/composer_facts"),
                                 op("sessions/pin"),
                                 op("sessions/tags.edit"),
                                 op("sessions/fork_turns")};
constexpr std::array COMPOSER_OPS = {op("capabilities"),
                                     op("prefs.read"),
                                     op("sessions.summary"),
                                     op("accounts.read"),
                                     op("sessions/head"),
                                     op("sessions/sleep_after"),
                                     op("live/held.cancel"),
                                     op("sessions/composer_send"),
                                     op("sessions/interrupt")};
constexpr std::array CLEAN_VIEW_OPS = {op("sessions/head"), op("sessions/event_full"), op("sessions/event_image")};
constexpr std::array VOICE_OPS = {op("capabilities"),
                                  op("prefs.read"),
                                  op("sessions.summary"),
                                  op("accounts.read"),
                                  op("sessions/head"),
                                  op("sessions/transcript"),
                                  op("live/page_events"),
                                  op("live/prompt")};
constexpr std::array VOICES_OPS = {op("voice/voices.read")};
constexpr std::array SPEECH_OPS = {op("voice/synthesize")};
constexpr std::array OBSERVE_OPS = {
    op("capabilities"), op("prefs.read"), op("sessions/discover"), op("live/observe"), op("sessions/transcript")};
constexpr std::array SCHEDULES_OPS = {op("capabilities"),
                                      op("prefs.read"),
                                      op("sessions.summary"),
                                      op("schedules/list"),
                                      op("schedules/runs"),
                                      op("schedules/preview"),
                                      op("schedules/create"),
                                      op("schedules/toggle"),
                                      op("schedules/trigger"),
                                      op("schedules/delete"),
                                      op("sessions/transcript")};
constexpr std::array SUBSCRIPTIONS_OPS = {
    op("prefs.read"), op("subscriptions/read"), op("subscriptions/add"), op("subscriptions/remove")};
constexpr std::array CLEANUP_OPS = {op("capabilities"),
                                    op("prefs.read"),
                                    op("sessions.summary"),
                                    op("accounts.read"),
                                    op("sessions/registry"),
                                    op("sessions/cleanup"),
                                    op("sessions/transcript")};

constexpr std::array<std::string_view, 1> THEME_COOKIES = {"__wq8_theme"};

constexpr Gate ACCOUNTS_GATE{
    "admin",
    "Only admins of this org can see Accounts. Ask an admin if you need it.",
    "admin_required; cause: missing capability admin; fix: ask an org admin for Accounts access",
};

}  // namespace

const std::array<Page, PAGE_COUNT> PAGES = {{
    {.name = "accounts",
     .title = "Accounts",
     .section = "accounts",
     .gate = ACCOUNTS_GATE,
     .ops = ACCOUNTS_OPS,
     .routes = accounts_routes,
     .router = build_accounts,
     .pages = accounts_pages,
     .bootstrap = true},
    {.name = "tags",
     .title = "Tags",
     .section = "tags",
     .ops = TAGS_OPS,
     .routes = tags_routes,
     .router = build_tags,
     .pages = tags_routes,
     .bootstrap = true},
    {.name = "completions",
     .title = "Accounts",
     .section = "accounts",
     .ops = COMPLETIONS_OPS,
     .routes = completions_routes,
     .router = build_completions,
     .own = every_path,
     .own_failure = completions_failure},
    {.name = "shell_routes",
     .title = "Command palette",
     .section = "",
     .ops = SHELL_OPS,
     .routes = shell_routes,
     .router = build_shell},
    {.name = "rail",
     .title = "Sessions",
     .section = "home",
     .ops = RAIL_OPS,
     .routes = rail_routes,
     .router = build_rail,
     .in_app = every_ask},
    {.name = "session_info",
     .title = "Session info",
     .section = "home",
     .ops = INFO_OPS,
     .routes = info_routes,
     .router = build_info,
     .pages = info_routes,
     .bootstrap = true,
     .in_app = every_ask},
    {.name = "changes",
     .title = "Changes",
     .section = "home",
     .ops = CHANGES_OPS,
     .routes = changes_routes,
     .router = build_changes,
     .pages = changes_routes,
     .bootstrap = true},
    {.name = "recap",
     .title = "Sessions",
     .section = "home",
     .ops = RECAP_OPS,
     .routes = recap_routes,
     .router = build_recap,
     .in_app = recap_in_app},
    {.name = "subagents",
     .title = "Sessions",
     .section = "home",
     .ops = ACTIVITY_OPS,
     .routes = activity_routes,
     .router = build_subagents,
     .read_budget = ReadBudget::every_get,
     .in_app = activity_in_app},
    {.name = "subagents",
     .title = "Sessions",
     .section = "home",
     .ops = SUBAGENT_OPS,
     .routes = is_subagent_page,
     .router = build_subagents,
     .pages = subagent_whole,
     .bootstrap = true,
     .read_budget = ReadBudget::every_get,
     .in_app = activity_in_app},
    {.name = "session",
     .title = "Sessions",
     .section = "home",
     .ops = SESSION_OPS,
     .routes = is_session_route,
     .router = build_session,
     .pages = session_pages,
     .bootstrap = true,
     .in_app = session_in_app,
     .own = session_own},
    {.name = "prefs",
     .title = "Settings",
     .section = "settings",
     .ops = PREFS_OPS,
     .routes = prefs_routes,
     .router = build_prefs,
     .keep_answer = true},
    {.name = "theme",
     .title = "Settings",
     .section = "settings",
     .ops = THEME_OPS,
     .cookies = THEME_COOKIES,
     .routes = theme_routes,
     .router = build_theme},
    {.name = "flows",
     .title = "Flows",
     .section = "flows",
     .ops = FLOWS_OPS,
     .routes = flows_routes,
     .router = build_flows,
     .pages = is_flows_page,
     .bootstrap = true,
     .own = flows_own,
     .own_failure = flows_failure},
    {.name = "registry",
     .title = "Sessions",
     .section = "home",
     .ops = REGISTRY_OPS,
     .routes = registry_routes,
     .router = build_registry,
     .pages = registry_pages,
     .bootstrap = true,
     .draws_failures = true,
     .in_app = registry_in_app,
     .lists_sessions = true},
    {.name = "agents",
     .title = "Agents",
     .section = "agents",
     .ops = AGENTS_OPS,
     .routes = is_agents_route,
     .router = build_agents,
     .pages = agents_pages,
     .bootstrap = true},
    {.name = "settings",
     .title = "Global settings",
     .section = "settings",
     .ops = SETTINGS_OPS,
     .routes = settings_routes,
     .router = build_settings,
     .pages = settings_pages,
     .bootstrap = true},
    {.name = "chat_view",
     .title = "Sessions",
     .section = "home",
     .ops = CHAT_OPS,
     .routes = chat_routes,
     .router = build_chat,
     .pages = chat_pages,
     .bootstrap = true,
     .draws_failures = true,
     .embeds = true,
     .read_budget = ReadBudget::plain_load,
     .late_head = true,
     .bundle = chat_bundle,
     .in_app = every_ask},
    {.name = "composer_bar",
     .title = "Sessions",
     .section = "home",
     .ops = COMPOSER_OPS,
     .routes = is_composer_route,
     .router = build_composer,
     .embeds = true,
     .in_app = every_ask,
     .own = composer_own},
    {.name = "clean_view",
     .title = "Sessions",
     .section = "home",
     .ops = CLEAN_VIEW_OPS,
     .routes = is_event_part_route,
     .router = build_clean_view,
     .in_app = every_ask},
    {.name = "session_views",
     .title = "Sessions",
     .section = "home",
     .routes = views_routes,
     .router = build_views,
     .in_app = every_ask},
    {.name = "voice",
     .title = "Voice",
     .section = "home",
     .ops = VOICE_OPS,
     .routes = voice_routes,
     .router = build_voice,
     .pages = voice_pages,
     .bootstrap = true,
     .own = voice_own,
     .own_failure = voice_failure},
    {.name = "voice",
     .title = "Voices",
     .section = "home",
     .ops = VOICES_OPS,
     .routes = voices_routes,
     .router = build_voice,
     .own = every_path,
     .own_failure = speech_failure},
    {.name = "voice",
     .title = "Speech",
     .section = "home",
     .ops = SPEECH_OPS,
     .routes = speech_routes,
     .router = build_voice,
     .own = every_path,
     .own_failure = speech_failure},
    {.name = "observe",
     .title = "Observe",
     .section = "home",
     .ops = OBSERVE_OPS,
     .routes = is_observe,
     .router = build_observe,
     .pages = is_observe,
     .bootstrap = true},
    {.name = "schedules",
     .title = "Schedules",
     .section = "schedules",
     .ops = SCHEDULES_OPS,
     .routes = schedules_routes,
     .router = build_schedules,
     .pages = schedules_pages,
     .bootstrap = true},
    {.name = "subscriptions",
     .title = "Subscriptions",
     .section = "subscriptions",
     .ops = SUBSCRIPTIONS_OPS,
     .routes = subscriptions_routes,
     .router = build_subscriptions,
     .pages = subscriptions_pages,
     .bootstrap = true},
    {.name = "cleanup",
     .title = "Clean up",
     .section = "home",
     .ops = CLEANUP_OPS,
     .routes = cleanup_routes,
     .router = build_cleanup,
     .pages = cleanup_pages,
     .bootstrap = true},
}};

const Page* page_for(std::span<const Page> table, std::string_view path) {
  for (const auto& page : table) {
    if (page.routes(path)) return &page;
  }
  return nullptr;
}

const Page* page_for(std::string_view path) { return page_for(PAGES, path); }

}  // namespace tessaline_web::pages
