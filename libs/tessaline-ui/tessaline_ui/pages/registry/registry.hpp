#pragma once

// The sessions registry pages of one machine: the Sessions page (the
// overview of its sessions, or the New session form), the list of Claude
// Code sessions found on the machine outside the program, and the fragment
// that redraws the form's per-harness controls. Every handler reads what it
// needs from the machine on each request; nothing is kept between requests.
//
// The form's markup is a contract with the page scripts: a field's hint is
// tied to its control by the control's exact `id="name"`, the account radios
// are rewritten as text (`check_account`), and the ids "harness-controls",
// "create-result", "harness", "project_dir", "project_dir-list",
// "project_dir-where" and "account-hint" are relied on by the scripts.

#include <array>
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "json/record.hpp"
#include "tessaline_ui/page_module.hpp"
#include "json/value.hpp"
#include "markup/markup.hpp"
#include "net/router.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/answer.hpp"
#include "tessaline_ui/pages/account_facts/account_facts.hpp"
#include "tessaline_ui/pages/project_picker/project_picker.hpp"
#include "tessaline_ui/pages/rail/rail_facts.hpp"
#include "tessaline_ui/prefs.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/request_view.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ops/machine_create_facts.hpp"
#include "tessaline_ui_contract/ops/sessions_cleanup.hpp"

namespace tessaline_ui_contract {
class UiPort;
}

namespace tessaline_ui::pages::registry {

// The viewer's offset east of UTC in seconds, from the cookie
// `morvane_viewer_utc_offset` (minutes, -840 to 840, written by the first
// page script of every document). The first such pair of the `Cookie`
// headers decides; an unreadable or out-of-range value gives none.
std::optional<std::int32_t> viewer_zone(const RequestView& request);

// ---- the Sessions page ------------------------------------------------------

// The router's state: the machine's port and the mount's frame.
struct PageState {
  std::shared_ptr<const tessaline_ui_contract::UiPort> port;
  request::Frame frame;
  // The host's clock, for the picker's ages; the system's when absent.
  std::shared_ptr<const runtime::Clock> clock;
};

// The query of the Sessions page, form-decoded; absent keys stay empty.
struct RegistryQuery {
  std::optional<std::string> tag;          // rail narrowing by tag
  std::optional<std::string> q;            // rail narrowing by search text
  std::optional<std::string> show;         // rail narrowing by state word
  std::optional<std::string> new_session;  // `new`: the form when set and not "0"
  std::optional<std::string> sel;          // accepted, not read
  std::optional<std::string> harness;      // the harness whose facts are asked for
  std::optional<std::string> project_dir;  // the form's folder
  std::optional<std::string> account;      // the form's kept account
  std::optional<std::string> like;         // a session whose settings are copied
  std::optional<std::string> find;         // opens the discovery list when set and not "0"

  template <class = void>
  static constexpr auto json_record() {
    using R = RegistryQuery;
    return json::record<R>("RegistryQuery",
                           json::no_array,
                           json::field("tag", &R::tag, json::omit_if_absent),
                           json::field("q", &R::q, json::omit_if_absent),
                           json::field("show", &R::show, json::omit_if_absent),
                           json::field("new", &R::new_session, json::omit_if_absent),
                           json::field("sel", &R::sel, json::omit_if_absent),
                           json::field("harness", &R::harness, json::omit_if_absent),
                           json::field("project_dir", &R::project_dir, json::omit_if_absent),
                           json::field("account", &R::account, json::omit_if_absent),
                           json::field("like", &R::like, json::omit_if_absent),
                           json::field("find", &R::find, json::omit_if_absent));
  }
};

// The query of the create-controls fragment; absent keys stay empty.
struct CreateControlsQuery {
  std::optional<std::string> harness;          // the harness chosen in the select
  std::optional<std::string> model;            // the current model pick
  std::optional<std::string> effort;           // the current effort pick
  std::optional<std::string> permission_mode;  // the current permission-mode pick
  std::optional<std::string> account;          // the checked account radio's value

  template <class = void>
  static constexpr auto json_record() {
    using R = CreateControlsQuery;
    return json::record<R>("CreateControlsQuery",
                           json::no_array,
                           json::field("harness", &R::harness, json::omit_if_absent),
                           json::field("model", &R::model, json::omit_if_absent),
                           json::field("effort", &R::effort, json::omit_if_absent),
                           json::field("permission_mode", &R::permission_mode, json::omit_if_absent),
                           json::field("account", &R::account, json::omit_if_absent));
  }
};

// A flag key is set when present, not empty and not exactly "0".
bool flag_set(const std::optional<std::string>& value);

// The harness sent with the facts request for the query's `harness`: none
// when absent, a known slug as it is, "claude" and anything else
// "claude-code" (exact, case-sensitive, untrimmed).
std::optional<std::string> facts_harness(const std::optional<std::string>& harness);

// The New session form's missing-facts failure (code `refused`).
tessaline_ui_contract::PortError missing_facts();

// GET /: the Sessions page at `here`, the request's path below the mount.
boost::asio::awaitable<Answer> index(const PageState& state, const RequestView& request, std::string here,
                                     RegistryQuery query);
// GET /observe: 303 to the Sessions page with the discovery list opened.
Answer observe_list(const PageState& state);

// The overview body from the rail facts. Needs a rendering scope.
markup::Markup overview(const rail::Facts& facts, bool find);
// ---- discovery of outside sessions -----------------------------------------

// One checked discovered session.
struct Found {
  std::string session_id;           // as the machine sent it
  std::string project_path;         // the session's folder
  std::optional<std::string> name;  // as the machine sent it
  rail::Time last_change{};         // the last change, to below the second
  bool managed = false;             // registered in the program on that machine
  bool live = false;                // still open in Claude Code
};

// The discovery list's missing-facts failure (code `refused`).
tessaline_ui_contract::PortError discovery_missing_facts();
// One machine row checked: project path, last change (RFC 3339), managed
// and live, in that order.
tessaline_ui_contract::Result<Found> found(const tessaline_ui_contract::ops::sessions::DiscoveredRow& row);
// The card. Needs a rendering scope.
markup::Markup discover_list(std::vector<Found> rows, std::optional<std::uint64_t> dropped,
                             std::optional<std::int32_t> zone);
// GET /sessions/_discover.
boost::asio::awaitable<Answer> discover(const PageState& state, const RequestView& request);

// ---- the New session form's facts -------------------------------------------

// The checked facts the New session form draws.
struct FormFacts {
  std::vector<std::pair<std::string, std::string>> harnesses;  // value, label
  std::vector<tessaline_ui_contract::ops::machine::ModelChoice> models;
  std::string default_model_label;
  std::string default_effort_label;
  std::vector<std::string> efforts;
  std::vector<std::string> permission_modes;
  std::vector<tessaline_ui_contract::ops::machine::AccountChoice> accounts;
  std::vector<tessaline_ui_contract::ops::machine::CodexAccountChoice> codex_accounts;
  project_picker::Projects projects;
  std::optional<std::string> model_note;
  std::optional<std::string> saved_permission_default;
  std::optional<tessaline_ui_contract::ops::machine::SessionCopy> like;

  static tessaline_ui_contract::Result<FormFacts> from_read(tessaline_ui_contract::ops::machine::NewSessionFacts facts);
};

// ---- the New session form ---------------------------------------------------

// Where the account radios come from: the machine's account facts (an
// administrator's page read them) or the form facts' account choices.
using AccountSource =
    std::variant<account_facts::Accounts, std::vector<tessaline_ui_contract::ops::machine::AccountChoice>>;

// The choices the per-harness controls try to keep.
struct KeptChoices {
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<std::string> permission_mode;
  std::optional<std::string> account;
  bool from_source = false;  // the values come from a copied session
};

// One option of `form_select`: value, label, selected.
struct SelectOption {
  std::string value;
  std::string label;
  bool selected = false;
};

// A labelled text input whose name and id are `name`.
markup::Markup form_field(std::string_view label, std::string_view name, std::string_view value,
                          std::string_view placeholder);
// A labelled native select whose name and id are `name`.
markup::Markup form_select(std::string_view label, std::string_view name, const std::vector<SelectOption>& options);
// The field with its hint paragraph ("{name}-hint") tied to the control by
// the first exact `id="{name}"`, and an optional second note. `name` is a
// fixed name of the caller, inserted unescaped.
markup::Markup create_field_hint_note(std::string_view name, const markup::Markup& field, std::string_view hint,
                                      const std::optional<std::string>& note = std::nullopt);

// The account radios with the kept account checked (the markup unchanged
// when nothing offered matches). Needs a rendering scope.
markup::Markup account_choice(const AccountSource& source, const std::optional<std::string>& kept);
// Every `<input …>` tag naming `name="account"` loses its bare `checked`
// attribute, and the ones whose value is `value` (escaped) gain one.
std::string check_account(std::string_view markup, std::string_view value);

// The controls for one harness, keeping the earlier choices it still offers.
// Needs a rendering scope.
markup::Markup harness_controls_keeping(const FormFacts& facts, const AccountSource& accounts, std::string_view harness,
                                        KeptChoices kept);

// The form. Needs a rendering scope.
markup::Markup create_form(const FormFacts& facts, const AccountSource& accounts, std::string_view harness,
                           const RegistryQuery& query, prefs::EnterKey enter_key, std::int64_t now);

// GET /sessions/_create_controls.
boost::asio::awaitable<Answer> create_controls(const PageState& state, const RequestView& request,
                                               const CreateControlsQuery& query);

// ---- creating and adopting sessions -----------------------------------------

// The New session form's post, form-decoded; unknown keys are ignored. Its
// route refuses it when `channel` or `project_dir` is missing or a known key
// repeats.
struct CreateForm {
  std::string channel;                          // the new session's name
  std::string project_dir;                      // the folder the agent works in
  std::string tags;                             // as typed, comma-separated
  std::optional<std::string> tags_carried;      // a copied session's tags, a JSON array of strings
  std::optional<std::string> initial_prompt;    // the first message
  std::optional<std::string> harness;           // the harness slug
  std::optional<std::string> model;             // the model id
  std::optional<std::string> effort;            // the effort level
  std::optional<std::string> permission_mode;   // the permission mode
  std::optional<std::string> provider;          // the model provider (Pi)
  std::optional<std::string> harness_explicit;  // "claude-code" names Claude Code in the settings
  std::optional<std::string> account;           // the account

  template <class = void>
  static constexpr auto json_record() {
    using R = CreateForm;
    return json::record<R>("CreateForm",
                           json::no_array,
                           json::field("channel", &R::channel, json::required),
                           json::field("project_dir", &R::project_dir, json::required),
                           json::field("tags", &R::tags, json::defaulted),
                           json::field("tags_carried", &R::tags_carried, json::omit_if_absent),
                           json::field("initial_prompt", &R::initial_prompt, json::omit_if_absent),
                           json::field("harness", &R::harness, json::omit_if_absent),
                           json::field("model", &R::model, json::omit_if_absent),
                           json::field("effort", &R::effort, json::omit_if_absent),
                           json::field("permission_mode", &R::permission_mode, json::omit_if_absent),
                           json::field("provider", &R::provider, json::omit_if_absent),
                           json::field("harness_explicit", &R::harness_explicit, json::omit_if_absent),
                           json::field("account", &R::account, json::omit_if_absent));
  }
};

// The adopt card's post. Its route refuses it when `claude_session_id` is
// missing or a known key repeats.
struct AdoptForm {
  std::string claude_session_id;       // the transcript's file name without ".jsonl"
  std::optional<std::string> channel;  // the name it gets here
  std::optional<std::string> account;  // the account it runs on

  template <class = void>
  static constexpr auto json_record() {
    using R = AdoptForm;
    return json::record<R>("AdoptForm",
                           json::no_array,
                           json::field("claude_session_id", &R::claude_session_id, json::required),
                           json::field("channel", &R::channel, json::omit_if_absent),
                           json::field("account", &R::account, json::omit_if_absent));
  }
};

// The settings object of a new session (members in key order), or the
// sentence that refuses the form.
std::expected<json::Value, std::string> create_settings(const CreateForm& form);
// The tags of a new session: the carried list when the typed text is still
// its ", " join, else the typed text split at commas.
std::vector<std::string> submitted_tags(std::string_view tags, const std::optional<std::string>& tags_carried);
// The machine refused the viewer: code `refused` with the reason "refused"
// or "admin_required" before the agent line's first ";".
bool is_access_refusal(const tessaline_ui_contract::PortError& error);
// The `HX-Redirect` value for a session's page. Needs a rendering scope.
std::string session_redirect(std::string_view channel);

// POST /sessions/_create.
boost::asio::awaitable<Answer> create_session(const PageState& state, const RequestView& request, CreateForm form);

// A machine's structured explanation of a refusal, from the JSON after
// "cause: " in the agent line.
struct DomainRefusal {
  std::string message;  // shown to the person
  std::string code;     // the machine's reason
  std::string details;  // empty when the machine gave none
  bool operator==(const DomainRefusal&) const = default;
};
std::optional<DomainRefusal> domain_refusal(const tessaline_ui_contract::PortError& error);

// POST /sessions/_adopt.
boost::asio::awaitable<Answer> adopt_session(const PageState& state, const RequestView& request, AdoptForm form);

// A Claude Code session id in its one written form (36 lower-case hex
// digits with hyphens) from any usual UUID text, trimmed; none otherwise.
std::optional<std::string> canonical_id(std::string_view text);

// The adopt card for a discovered session. Needs a rendering scope.
markup::Markup adopt_form_markup(std::string_view session_id, const Found& found, const AccountSource& accounts);
// The card for an id that cannot be carried on here. Needs a rendering scope.
markup::Markup adopt_unavailable();
// GET /sessions/_adopt_form?id=….
boost::asio::awaitable<Answer> adopt_form(const PageState& state, const RequestView& request, std::string_view id);

// Every route of the family, each with its handler in the family's router.
std::span<const page_module::Route> route_table();

// Adds the family's routes to a router: the mount's, once at start.
void add_routes(net::Router& out);

}  // namespace tessaline_ui::pages::registry
