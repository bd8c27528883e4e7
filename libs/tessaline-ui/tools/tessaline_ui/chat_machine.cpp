// The chat page's demonstration machine.

#include "tessaline_ui/chat_machine.hpp"

#include <string>

#include "json/record.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"

namespace tessaline_ui::chat_machine {

namespace contract = tessaline_ui_contract;
using contract::Op;

namespace {

// Parses the text once into the operation's own answer type, then scripts that record count times.
// Text that does not fit the type throws while the port is being set up, even when count is 0, so
// a changed contract shows up here rather than as an odd page.
template <Op op>
void answer_many(test_support::ScriptedPort& port, const std::string& text, std::size_t count) {
  auto record = json::from_text<typename contract::OpTypes<op>::Answer>(text);
  if (!record) throw std::runtime_error("chat machine: unreadable answer " + text);
  for (std::size_t i = 0; i < count; ++i) port.on<op>().answer(*record);
}

// Builds one turn as JSON text: its number and a list of pairs, each holding an event number and
// an event. Prompt, answer and ids are derived from n, so turn 2 has the ids u2 and a2 and speaks
// of step_2.cpp.
std::string turn(std::uint64_t n) {
  const std::string number = std::to_string(n);
  // Padded by appending in place: g++ 12 at -O3 takes `"0" + std::to_string(...)`
  // for an overlapping copy (a false -Wrestrict) and the build keeps -Werror.
  std::string minute;
  // The hour is fixed at 10, so the minute is n modulo 60 with two digits: turn 7 gives 07, and
  // turn 60 wraps to 00. Without the padding the timestamps would be malformed.
  if (n % 60 < 10) minute += '0';
  minute += std::to_string(n % 60);
  // The quotes belong to the value, because it is spliced in as a complete JSON string.
  const std::string prompt_content = n == 1 ? std::string("\"Here is the screen I mean.\"")
                                            : "\"Question " + number + ": what changed in step " + number + "?\"";
  // The first turn's tool result carries a picture, which the card shows as
  // a button that loads it through the picture route.
  const std::string picture =
      n == 1 ? R"(,[1,{"type":"user","uuid":"pic1","message":{"role":"user","content":[{"type":"tool_result",)"
               R"("tool_use_id":"t1","content":[{"type":"image","source":{"type":"base64","media_type":"image/png",)"
               R"("data":")" +
                   std::string(PICTURE_BASE64) + R"("}}]}]},"timestamp":"2026-12-16T10:01:03Z"}])"
             : std::string();
  // The picture text brings its own leading comma, so the list stays valid when it is empty.
  // Inside these raw strings \n remains a backslash and an n, which the JSON parser later turns
  // into a line break in the answer's Markdown.
  return R"({"number":)" + number + R"(,"events":[[)" + std::to_string(2 * n) +
         R"(,{"type":"user","message":{"role":"user","content":)" + prompt_content +
         R"(},"timestamp":"2026-12-16T10:)" + minute + R"(:00Z","uuid":"u)" + number + R"("}])" + picture + ",[" +
         std::to_string(2 * n + 1) +
         R"(,{"type":"assistant","message":{"role":"assistant","model":"model-one","content":[{"type":"text","text":"Answer )" +
         number + R"(: the **change** is in `step_)" + number +
         R"(.cpp`.\n\n- first point\n- second point"}]},"timestamp":"2026-12-16T10:)" + minute + R"(:05Z","uuid":"a)" +
         number + R"("}],[)" + std::to_string(2 * n + 2) +
         R"(,{"type":"result","subtype":"success","total_cost_usd":0.0123,"duration_ms":4200,"timestamp":"2026-12-16T10:)" +
         minute + R"(:06Z"}]]})";
}

}  // namespace

// Scripts what the chat page reads and what its message box posts, each answer count times. Only
// the transcript follows the turns argument; the other answers are fixed, such as the cost's
// turn_count of 12.
void script(test_support::ScriptedPort& port, std::size_t count, std::uint64_t turns) {
  std::string all_turns;
  for (std::uint64_t n = 1; n <= turns; ++n) {
    // The comma goes before each turn but the first, since JSON allows none at the end. With turns
    // at 0 the list is simply empty.
    if (n > 1) all_turns += ",";
    all_turns += turn(n);
  }
  // The window spans the whole transcript: it starts at 0 and ends at turns, so no earlier turns
  // are left to load, even when turns exceeds the page size of 30.
  const std::string window =
      R"({"channel":"demo","status":"running","working":false,"turn_count":)" + std::to_string(turns) +
      R"(,"window_start":0,"window_end":)" + std::to_string(turns) + R"(,"page":30,"transcript_total":)" +
      std::to_string(3 * turns + 2) + R"(,"total":)" + std::to_string(3 * turns + 2) +
      R"(,"replayable":true,"turns":[)" + all_turns +
      R"(],"held":[{"id":"h1","content":"Also check the tests, please.","created_at":"2026-12-16T10:59:00Z"}],)"
      R"("goal":{"condition":"Ship the chat page","status":"active","checks":2,"last_reason":"two parts left"}})";
  answer_many<Op::SessionsTranscript>(port, window, count);
  // The waiting requests p-bash and p-edit appear again in script_actions with the same ids and
  // inputs; change them in both places, or the page's first view and its later permission lists
  // will disagree.
  answer_many<Op::SessionsHead>(
      port,
      R"({"channel":"demo","session":{"id":"s-demo","channel":"demo","status":"running","model":"model-one",)"
      R"("project_dir":"/work/demo","tags":["demo","ui"],"created_at":"2026-12-16T10:00:00Z"},)"
      R"("fork":{"transcript_bytes":48213,"settings_model":"model-one","has_transcript":true,)"
      R"("suggested_fork_name":"demo-fork"},)"
      R"("family":[{"id":"s-2","channel":"notes","status":"sleeping","created_at":"2026-12-16T11:00:00Z"},)"
      R"({"id":"s-3","channel":"demo-tests","status":"busy","needs_you":true,"created_at":"2026-12-16T10:30:00Z"}],)"
      R"("resumable":true,)"
      R"("permissions":[{"request_id":"p-bash","tool_name":"Bash","input":{"command":"npm test","timeout":60000},)"
      R"("description":"Run the tests","requires_user_interaction":false},)"
      R"({"request_id":"p-edit","tool_name":"Edit","input":{"file_path":"src/app.ts","old_string":"let a = 1;",)"
      R"("new_string":"const a = 1;"},"requires_user_interaction":false}],)"
      R"("can_answer":true,"cost":{"channel":"demo","total_usd":0.42,"head_total_usd":0.42,"turn_count":12},)"
      R"("context":{"channel":"demo","used":45600,"window":200000,"measured":true,"model":"model-one"}})",
      count);
  // The clock is fixed to match the timestamps: read as Unix seconds, now is 10:30:00 UTC on the
  // same day. The demo session was last active at 10:03:06, which is 1614 seconds earlier and well
  // past the 300-second cache lifetime.
  answer_many<Op::SessionsSummary>(
      port,
      R"({"sessions":[{"id":"s-demo","channel":"demo","status":"running","needs_you":false,"scheduled":false,"tags":[],)"
      R"("project_dir":"/work/demo","activity_at":"2026-12-16T10:03:06Z"},)"
      R"({"id":"s-2","channel":"notes","status":"sleeping","needs_you":false,"scheduled":false,"tags":[],)"
      R"("project_dir":"/work/notes","activity_at":"2026-12-16T09:00:00Z"}],)"
      R"("now":1797417000,"cache_ttl_secs":300,"cache_alert_lead_secs":60})",
      count);
  // The picker's only row has the id model-one, the same model the head and the transcript name,
  // so the current model is found among the choices.
  answer_many<Op::SessionsComposerFacts>(
      port,
      R"({"channel":"demo","harness":"claude-code","model":"model-one","interactive_permissions":true,"seat":false,)"
      R"("project_dir":"/work/demo","picker_rows":[{"id":"model-one","label":"Model one"}],"picker_own":[],)"
      R"("default_idle_secs":600,"accounts":[]})",
      count);
  answer_many<Op::PrefsRead>(port, R"({"enter_key":"enter"})", count);
  // The message box's posts: a message waits behind the running turn, the
  // waiting one is withdrawn, the sleep time is saved.
  answer_many<Op::SessionsComposerSend>(port, R"({"channel":"demo","session":null,"outcome":"queued"})", count);
  answer_many<Op::LiveHeldCancel>(port, R"({"channel":"demo","session":null,"outcome":"cancelled"})", count);
  answer_many<Op::SessionsSleepAfter>(
      port, R"({"channel":"demo","outcome":"saved","message":"demo sleeps after 10 minutes idle."})", count);
  // The offset is zero here and in the activity answer below, so times shown from either agree
  // with the UTC stamps in the transcript.
  answer_many<Op::Capabilities>(port, R"({"utc_offset_seconds":0,"time_zone":"UTC"})", count);
  answer_many<Op::SessionsActivity>(
      port,
      R"({"channel":"demo","reported":true,"busy":false,"utc_offset_seconds":0,"subagents":[],"tasks":[]})",
      count);
  answer_many<Op::RecapSettingsRead>(port, R"({"enabled":false})", count);
  // These are the same bytes that turn 1 embeds in its tool result, so the picture route returns
  // the picture the transcript promised.
  answer_many<Op::SessionsEventImage>(
      port,
      R"({"channel":"demo","mime_type":"image/png","data_base64":")" + std::string(PICTURE_BASE64) + "\"}",
      count);
}

// Scripts the answers to a person's actions on the chat page: permissions, pinning, context,
// forking, and a rename and a delete that both fail.
void script_actions(test_support::ScriptedPort& port, std::size_t count) {
  const std::string bash =
      R"({"request_id":"p-bash","tool_name":"Bash","input":{"command":"npm test","timeout":60000},)"
      R"("description":"Run the tests","requires_user_interaction":false})";
  const std::string edit =
      R"({"request_id":"p-edit","tool_name":"Edit","input":{"file_path":"src/app.ts","old_string":"let a = 1;",)"
      R"("new_string":"const a = 1;"},"requires_user_interaction":false})";
  // The list with both requests is scripted exactly twice, whatever count is, and the list with
  // only the edit follows. The order tells the story of the command being answered and leaving the
  // list; swapping the calls would put the shorter list first.
  answer_many<Op::LivePermissions>(
      port, R"({"channel":"demo","can_answer":true,"requests":[)" + bash + "," + edit + "]}", 2);
  answer_many<Op::LivePermissions>(port, R"({"channel":"demo","can_answer":true,"requests":[)" + edit + "]}", count);
  answer_many<Op::LiveAnswer>(port, R"({"channel":"demo","outcome":"allowed"})", count);
  answer_many<Op::SessionsPin>(port, R"({"channel":"demo"})", count);
  // Usage is higher than in the head's answer, 52000 against 45600 of 200000 or 26% against 22.8%,
  // so a refreshed reading can be told from the first one.
  answer_many<Op::LiveContext>(port, R"({"channel":"demo","used":52000,"window":200000,"measured":true})", count);
  // The second row runs from number 2 to last_number 3, so one row can stand for more than one
  // turn.
  answer_many<Op::SessionsForkTurns>(
      port,
      R"({"channel":"demo","turns":[{"number":1,"last_number":1,"turn_index":0,"prompt":"Draw the chat page"},)"
      R"({"number":2,"last_number":3,"turn_index":2,"prompt":"Now the pictures"}]})",
      count);
  // Errors are not answer records, so they cannot go through answer_many and are repeated by hand.
  // The rename error pairs a readable sentence with a technical detail, and the name it clashes
  // with, notes, is a session that script lists.
  for (std::size_t i = 0; i < count; ++i) {
    port.on<Op::SessionsRename>().fail(
        contract::PortError{contract::ErrorCode::refused,
                            {"A session with this name already exists.",
                             "rename_occupied; cause: Channel already occupied: notes; fix: pick another name"}});
    port.on<Op::SessionsDelete>().fail(contract::PortError::not_found());
  }
}

// Scripts the settings and information tabs, with values picked to reach the less common displays.
void script_tabs(test_support::ScriptedPort& port, std::size_t count) {
  // Two saved values fall outside the offered choices: the effort max is not among low, medium and
  // high, and the default idle time of 5400 seconds, 90 minutes, matches no sleep choice. In those
  // choices 0 seconds means never.
  answer_many<Op::SessionSettingsRead>(
      port,
      R"({"channel":"demo","settings":{"model":"claude-opus-4","effort":"max","permission_mode":"default",)"
      R"("system_prompt":"Keep answers short.","interactive_permissions":true,"permission_timeout":600},)"
      R"("idle_timeout_default_secs":5400,"sleep_choices":[{"seconds":900,"label":"15 minutes"},)"
      R"({"seconds":3600,"label":"1 hour"},{"seconds":0,"label":"Never"}],"efforts":["low","medium","high"],)"
      R"("permission_modes":["default","acceptEdits","plan"],"models":[{"id":"claude-opus-4","group":"Claude"},)"
      R"({"id":"claude-sonnet-4","group":"Claude"}]})",
      count);
  answer_many<Op::SessionsSettingsSave>(
      port, R"({"channel":"demo","outcome":"saved","message":"Settings saved."})", count);
  // Each fact has a different value_kind, so one answer exercises every display used here. The
  // error fact carries error and details instead of a value, one server has no status, and one
  // settings file is not found. With an offset of 3600 seconds, the start at 09:12 UTC is 10:12
  // local time.
  answer_many<Op::SessionsInfo>(
      port,
      R"({"channel":"demo","record_id":"r-demo","harness_name":"Claude Code","utc_offset_seconds":3600,"facts":[)"
      R"({"key":"version","label":"Claude Code version","value":"2.1.4","value_kind":"code"},)"
      R"({"key":"cwd","label":"Working folder","value":"/home/ada/src/tessaline-demo/a/rather/long/path/to/show/)"
      R"(the/ellipsis","value_kind":"path"},)"
      R"({"key":"started","label":"Started","value":"2026-03-05T09:12:00Z","note":"start-up report",)"
      R"("value_kind":"time"},)"
      R"({"key":"chat","label":"Chat","value":"Open the chat","href":"/ui/sessions/demo/chat","value_kind":"link"},)"
      R"({"key":"key","label":"API key source","error":"Not readable.","details":"keychain item missing",)"
      R"("value_kind":"error"},)"
      R"({"key":"mcp","label":"MCP servers","value_kind":"mcp","servers":[{"name":"github","status":"connected"},)"
      R"({"name":"linear","status":"needs-auth"},{"name":"notes"}]},)"
      R"({"key":"files","label":"Settings files","value_kind":"sources","files":[)"
      R"({"scope":"user","path":"/home/ada/.claude/settings.json","found":true},)"
      R"({"scope":"local","path":"/home/ada/src/tessaline-demo/.claude/settings.local.json","found":false}],)"
      R"("mcp_sources":["user"]}]})",
      count);
}

}  // namespace tessaline_ui::chat_machine
