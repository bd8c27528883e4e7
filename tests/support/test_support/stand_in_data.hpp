#pragma once

// The data files of the stand-in world: an organisation with its members
// and machines, and for each machine everything its daemon holds (sessions
// with their transcripts, flows, schedules, accounts, settings). Every part
// is written in the contract's own record forms, so a data file reads with
// the JSON layer under the contract's rules; the records here
// only gather those parts. Keys a file leaves out take their empty default.
//
// Times in the files are fixed RFC 3339 texts around the world's present
// (`now`), so that the world started with the fixed clock shows the same
// ages every time.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "tessaline_ui_contract/ops/flows.hpp"
#include "tessaline_ui_contract/ops/live.hpp"
#include "tessaline_ui_contract/ops/machine.hpp"
#include "tessaline_ui_contract/ops/schedules.hpp"
#include "tessaline_ui_contract/ops/sessions.hpp"
#include "tessaline_ui_contract/ops/slice.hpp"
#include "tessaline_ui_contract/ops/store.hpp"
#include "tessaline_ui_contract/ops/voice.hpp"

namespace test_support {

namespace ops = tessaline_ui_contract::ops;

// One picture a transcript event holds, for the image reads: the event's
// identifier, the content block and item it stands at, and its bytes.
struct ImageSeed {
  std::string event_id;
  std::uint64_t block = 0;
  std::uint64_t item = 0;
  std::string mime_type;
  std::string data_base64;

  template <class = void>
  static constexpr auto json_record() {
    using R = ImageSeed;
    return json::record<R>("ImageSeed",
                           json::no_array,
                           json::field("event_id", &R::event_id),
                           json::field("block", &R::block, json::defaulted),
                           json::field("item", &R::item, json::defaulted),
                           json::field("mime_type", &R::mime_type),
                           json::field("data_base64", &R::data_base64));
  }
};

// The transcript of a session the machine discovered outside its own list
// (read only through `live/observe`): `events` repeated `repeat` times, so a
// data file can hold a long transcript in a few lines.
struct ObservedSeed {
  std::string session_id;
  std::vector<json::Value> events;
  std::uint32_t repeat = 1;

  template <class = void>
  static constexpr auto json_record() {
    using R = ObservedSeed;
    return json::record<R>("ObservedSeed",
                           json::no_array,
                           json::field("session_id", &R::session_id),
                           json::field("events", &R::events, json::defaulted),
                           json::field("repeat", &R::repeat, json::defaulted));
  }
};

// One session as a machine's data file gives it: its row and transcript,
// and the facts its pages read. `working` marks a session that is busy when
// the world starts; `streaming` is the reply it is writing then (streamed
// as pieces and finished like any reply). `attention`, `ask` and `ask_kind`
// are the summary facts of a session waiting for a person.
struct SessionSeed {
  ops::sessions::SessionRow row;
  std::vector<json::Value> events;
  std::vector<ops::live::PermissionFact> permissions;
  std::vector<ops::live::HeldPromptFact> held;
  std::optional<ops::sessions::SessionChanges> changes;
  std::vector<ops::sessions::SubagentRow> subagents;
  std::vector<ops::sessions::TaskRow> tasks;
  std::map<std::string, std::vector<json::Value>> subagent_events;
  // Subagents whose transcript windows come without their log context, as
  // an older machine sends them (the page then reads the whole transcript).
  std::vector<std::string> subagents_without_context;
  std::optional<ops::sessions::SessionInfo> info;
  std::optional<ops::sessions::SessionRecap> recap;
  std::optional<ops::sessions::GoalFact> goal;
  std::optional<ops::machine::PublicSettings> settings;
  std::optional<ops::live::LiveCost> cost;
  std::optional<ops::live::LiveContext> context;
  std::vector<ImageSeed> images;
  bool working = false;
  std::optional<std::string> streaming;
  std::optional<std::string> attention;
  std::optional<std::string> ask;
  std::optional<std::string> ask_kind;
  // The session replied as the world starts, so its memory cache is warm
  // then (its `last_reply_at` is set to the world's present).
  bool warm = false;
  // The machine keeps no settings row for it: its settings read answers
  // `not_found`, as an older machine's does.
  bool no_stored_settings = false;

  template <class = void>
  static constexpr auto json_record() {
    using R = SessionSeed;
    return json::record<R>("SessionSeed",
                           json::no_array,
                           json::field("row", &R::row),
                           json::field("events", &R::events, json::defaulted),
                           json::field("permissions", &R::permissions, json::defaulted),
                           json::field("held", &R::held, json::defaulted),
                           json::field("changes", &R::changes, json::omit_if_absent),
                           json::field("subagents", &R::subagents, json::defaulted),
                           json::field("tasks", &R::tasks, json::defaulted),
                           json::field("subagent_events", &R::subagent_events, json::defaulted),
                           json::field("subagents_without_context", &R::subagents_without_context, json::defaulted),
                           json::field("info", &R::info, json::omit_if_absent),
                           json::field("recap", &R::recap, json::omit_if_absent),
                           json::field("goal", &R::goal, json::omit_if_absent),
                           json::field("settings", &R::settings, json::omit_if_absent),
                           json::field("cost", &R::cost, json::omit_if_absent),
                           json::field("context", &R::context, json::omit_if_absent),
                           json::field("images", &R::images, json::defaulted),
                           json::field("working", &R::working, json::defaulted),
                           json::field("streaming", &R::streaming, json::omit_if_absent),
                           json::field("attention", &R::attention, json::omit_if_absent),
                           json::field("ask", &R::ask, json::omit_if_absent),
                           json::field("ask_kind", &R::ask_kind, json::omit_if_absent),
                           json::field("warm", &R::warm, json::defaulted),
                           json::field("no_stored_settings", &R::no_stored_settings, json::defaulted));
  }
};

// A tool call a reply makes before its text: the agent asks for permission
// and the reply goes on once a person answers.
struct ReplyToolSeed {
  std::string name;
  json::Value input;
  std::optional<std::string> description;
  std::optional<std::string> result;  // what the tool answers once allowed

  template <class = void>
  static constexpr auto json_record() {
    using R = ReplyToolSeed;
    return json::record<R>("ReplyToolSeed",
                           json::no_array,
                           json::field("name", &R::name),
                           json::field("input", &R::input, json::defaulted),
                           json::field("description", &R::description, json::omit_if_absent),
                           json::field("result", &R::result, json::omit_if_absent));
  }
};

// One reply a machine writes to a prompt. A prompt picks its reply by its
// own text, so the same prompt always gets the same reply; a prompt that
// speaks of permission or approval picks among the replies with a tool. A
// reply with `match` is written only for prompts holding that word (any
// case), and always for them: it may take its own pace (`step_ms` between
// pieces) and set the session's goal as it starts.
struct ReplySeed {
  std::string text;
  std::optional<ReplyToolSeed> tool;
  std::optional<std::string> match;
  std::optional<std::uint32_t> step_ms;
  std::optional<ops::sessions::GoalFact> goal;

  template <class = void>
  static constexpr auto json_record() {
    using R = ReplySeed;
    return json::record<R>("ReplySeed",
                           json::no_array,
                           json::field("text", &R::text),
                           json::field("tool", &R::tool, json::omit_if_absent),
                           json::field("match", &R::match, json::omit_if_absent),
                           json::field("step_ms", &R::step_ms, json::omit_if_absent),
                           json::field("goal", &R::goal, json::omit_if_absent));
  }
};

// The results and event log of one flow run, by run.
struct FlowRunSeed {
  ops::flows::FlowRunRead run;
  std::vector<ops::flows::FlowNodeResultRead> results;
  std::vector<ops::flows::FlowEventRead> events;

  template <class = void>
  static constexpr auto json_record() {
    using R = FlowRunSeed;
    return json::record<R>("FlowRunSeed",
                           json::no_array,
                           json::field("run", &R::run),
                           json::field("results", &R::results, json::defaulted),
                           json::field("events", &R::events, json::defaulted));
  }
};

// A session the machine renamed: its old name and the one it goes by now.
struct RenamedSeed {
  std::string from;
  std::string to;

  template <class = void>
  static constexpr auto json_record() {
    using R = RenamedSeed;
    return json::record<R>("RenamedSeed", json::no_array, json::field("from", &R::from), json::field("to", &R::to));
  }
};

// How the machine answers the renames of one session: every name refused
// as taken, or the asked name with a suffix of the machine's own (a machine
// that keeps names unique its own way), so both answers can be tried.
struct RenameRule {
  std::string channel;
  bool taken = false;
  std::optional<std::string> suffix;

  template <class = void>
  static constexpr auto json_record() {
    using R = RenameRule;
    return json::record<R>("RenameRule",
                           json::no_array,
                           json::field("channel", &R::channel),
                           json::field("taken", &R::taken, json::defaulted),
                           json::field("suffix", &R::suffix, json::null_if_absent));
  }
};

// Everything one machine's daemon holds when the world starts. The times of
// `accounts` are read against its own `now`: the daemon moves them by the
// distance from that `now` to the world's present, so that readings, resets
// and limits stand where the data puts them whatever clock the world runs
// on. An account marked refreshing stays so for a few seconds after the
// first read, then settles with a fresh reading.
struct MachineSeed {
  std::string machine_id;  // the machine's UUID in the organisation's registry
  std::string name;
  std::string now;      // the data's present, RFC 3339 in UTC
  std::string version;  // what /api/info names
  ops::slice::Capabilities capabilities;
  std::vector<SessionSeed> sessions;
  std::vector<ReplySeed> replies;
  ops::slice::AccountsRead accounts;
  ops::slice::UsageReport usage;
  ops::slice::Prefs prefs;
  ops::slice::SubscriptionsRead subscriptions;
  // The private scalar (64 hex digits) of the machine's subscription key, a
  // key of the stand-in world only: the machine sends its public half, the
  // platform records that half's fingerprint as the machine's pin, and
  // sealed credentials are opened with it.
  std::optional<std::string> subscription_key;
  ops::machine::MachineSettings settings;
  std::vector<ops::machine::PublicAgent> agents;
  std::vector<std::string> efforts;
  std::vector<std::string> permission_modes;
  std::vector<ops::flows::FlowDefinition> flows;
  std::vector<FlowRunSeed> flow_runs;
  std::vector<ops::flows::FlowPaletteEntry> palette;
  ops::flows::FlowEditorFacts editor;
  ops::machine::FlowQueueRead queue;
  std::vector<ops::schedules::ScheduleRead> schedules;
  std::vector<ops::schedules::ScheduleRunRead> schedule_runs;
  ops::machine::NewSessionFacts create_facts;
  std::vector<ops::sessions::DiscoveredRow> discovered;
  std::vector<ObservedSeed> observed;  // transcripts of discovered sessions not in the list
  ops::store::StoreCommands commands;
  std::vector<ops::store::StoreCompletion> completions;
  ops::voice::VoiceCatalog voices;
  std::vector<RenamedSeed> renamed;  // sessions renamed before the data's present
  std::vector<RenameRule> rename_rules;

  template <class = void>
  static constexpr auto json_record() {
    using R = MachineSeed;
    return json::record<R>("MachineSeed",
                           json::no_array,
                           json::field("machine_id", &R::machine_id),
                           json::field("name", &R::name),
                           json::field("now", &R::now),
                           json::field("version", &R::version, json::defaulted),
                           json::field("capabilities", &R::capabilities, json::defaulted),
                           json::field("sessions", &R::sessions, json::defaulted),
                           json::field("replies", &R::replies, json::defaulted),
                           json::field("accounts", &R::accounts, json::defaulted),
                           json::field("usage", &R::usage, json::defaulted),
                           json::field("prefs", &R::prefs, json::defaulted),
                           json::field("subscriptions", &R::subscriptions, json::defaulted),
                           json::field("subscription_key", &R::subscription_key, json::omit_if_absent),
                           json::field("settings", &R::settings, json::defaulted),
                           json::field("agents", &R::agents, json::defaulted),
                           json::field("efforts", &R::efforts, json::defaulted),
                           json::field("permission_modes", &R::permission_modes, json::defaulted),
                           json::field("flows", &R::flows, json::defaulted),
                           json::field("flow_runs", &R::flow_runs, json::defaulted),
                           json::field("palette", &R::palette, json::defaulted),
                           json::field("editor", &R::editor, json::defaulted),
                           json::field("queue", &R::queue, json::defaulted),
                           json::field("schedules", &R::schedules, json::defaulted),
                           json::field("schedule_runs", &R::schedule_runs, json::defaulted),
                           json::field("create_facts", &R::create_facts, json::defaulted),
                           json::field("discovered", &R::discovered, json::defaulted),
                           json::field("observed", &R::observed, json::defaulted),
                           json::field("commands", &R::commands, json::defaulted),
                           json::field("completions", &R::completions, json::defaulted),
                           json::field("voices", &R::voices, json::defaulted),
                           json::field("renamed", &R::renamed, json::defaulted),
                           json::field("rename_rules", &R::rename_rules, json::defaulted));
  }
};

// One member of the organisation and the sign-in the world accepts for them.
struct MemberSeed {
  std::string member_id;  // UUID
  std::string name;
  std::string email;
  std::string role;   // "owner", "admin", "member"
  std::string token;  // the bearer credential the platform validates for this member
  std::vector<std::string> scopes;

  template <class = void>
  static constexpr auto json_record() {
    using R = MemberSeed;
    return json::record<R>("MemberSeed",
                           json::no_array,
                           json::field("member_id", &R::member_id),
                           json::field("name", &R::name),
                           json::field("email", &R::email),
                           json::field("role", &R::role),
                           json::field("token", &R::token),
                           json::field("scopes", &R::scopes, json::defaulted));
  }
};

// One machine of the organisation's registry and the data file of its daemon
// (a name relative to the organisation's file).
struct MachineEntrySeed {
  std::string data;
  std::string owner;  // member id of the machine's owner
  // "private" (its owner and those granted it open it) or "org" (every member).
  std::string visibility = "private";
  // Grants of the machine to other members: "member:" and the member's id.
  std::vector<std::string> granted_to;
  // Members who may also prompt on it (a "prompt" grant), in the same form.
  std::vector<std::string> prompt_granted_to;

  template <class = void>
  static constexpr auto json_record() {
    using R = MachineEntrySeed;
    return json::record<R>("MachineEntrySeed",
                           json::no_array,
                           json::field("data", &R::data),
                           json::field("owner", &R::owner),
                           json::field("visibility", &R::visibility, json::defaulted),
                           json::field("granted_to", &R::granted_to, json::defaulted),
                           json::field("prompt_granted_to", &R::prompt_granted_to, json::defaulted));
  }
};

// One app of the organisation's launchpad: what the platform lists to a
// signed-in member and opens a browser pane's sign-in for.
struct AppSeed {
  std::string slug;
  std::string display_name;
  // The app's https address on the organisation's own host.
  std::string url;

  template <class = void>
  static constexpr auto json_record() {
    using R = AppSeed;
    return json::record<R>("AppSeed",
                           json::no_array,
                           json::field("slug", &R::slug),
                           json::field("display_name", &R::display_name),
                           json::field("url", &R::url));
  }
};

// The organisation the world plays.
struct OrganisationSeed {
  std::string org_id;  // UUID
  std::string slug;
  std::string name;
  std::vector<MemberSeed> members;
  std::vector<MachineEntrySeed> machines;
  std::vector<AppSeed> apps;

  template <class = void>
  static constexpr auto json_record() {
    using R = OrganisationSeed;
    return json::record<R>("OrganisationSeed",
                           json::no_array,
                           json::field("org_id", &R::org_id),
                           json::field("slug", &R::slug),
                           json::field("name", &R::name),
                           json::field("members", &R::members, json::defaulted),
                           json::field("machines", &R::machines, json::defaulted),
                           json::field("apps", &R::apps, json::defaulted));
  }
};

// Reads a data file's text; the failure names what did not read, with its
// line and column.
std::expected<MachineSeed, std::string> read_machine_seed(std::string_view text);
std::expected<OrganisationSeed, std::string> read_organisation_seed(std::string_view text);

// Reads a whole file; the failure names the file.
std::expected<std::string, std::string> read_data_file(const std::string& path);

// The folder the world's sample data is kept in (tests/world/data of the
// source tree the build was configured from).
std::string sample_data_folder();

}  // namespace test_support
