// The session head's actions in words: the return path of the small posts,
// the refusal tables of rename, fork and sleep, the rename form, the
// permission notes and the in-place pin's JSON failure.

#include "tessaline_ui/pages/session/session_actions.hpp"

#include <array>
#include <utility>

#include "json/record.hpp"
#include "json/writer.hpp"
#include "markup/builder.hpp"
#include "tessaline_ui/answers.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/events/previews.hpp"
#include "web_text/percent.hpp"

namespace tessaline_ui::pages::session {

namespace contract = tessaline_ui_contract;
using markup::Builder;
using markup::Markup;

namespace session_actions_impl {

// Turns what a session action posted, or how it failed, into something that can be sent back: a
// return path, a status with its text, markup or a JSON body. The refusal tables get a PortError's
// code and cause through answers and try exact matches before looser text tests, so the order of
// their branches decides the answer. Where an error's human line may itself be JSON, human_json
// parses it and string_member picks out its texts, for both the rename table and the permission
// notes. Nothing is kept between calls.
bool blank(std::string_view text) { return text::trim(text).empty(); }

// The human line read as one JSON value, or nothing.
std::optional<json::Value> human_json(const contract::PortError& error) {
  // A bare number or string parses too, so a value coming back doesn't mean an object; callers
  // test as_object before they look up members.
  auto value = json::from_text<json::Value>(error.lines.human);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// Null stands for three cases alike: the value is not an object, the key is absent, or the member
// is not a string. The pointer refers into `value`, so it must not outlive it.
const std::string* string_member(const json::Value& value, std::string_view key) {
  const json::Value* member = value.as_object() ? value.find(key) : nullptr;
  return member ? member->as_string() : nullptr;
}

}  // namespace session_actions_impl

using namespace session_actions_impl;

// ---- the return path -----------------------------------------------------------

std::string safe_back_path(const std::optional<std::string>& back, std::string_view channel) {
  std::string fallback = base::session_path(channel) + "/chat";
  if (!back) return fallback;
  const std::string& posted = *back;
  std::string decoded = posted;
  // Decoding repeats because an escape can itself be escaped: "%252e%252e" becomes "%2e%2e" and
  // then "..", which a single pass would not show to the checks below. A pass that changes nothing
  // ends the loop early.
  for (int pass = 0; pass < 3; ++pass) {
    std::string next = web_text::percent_decode(decoded);
    const bool changed = next != decoded;
    decoded = std::move(next);
    if (!changed) break;
  }
  // Browsers read a backslash in a path as a slash, so "/\host" has to look like "//host" before
  // the prefix and segment checks run.
  for (char& c : decoded) {
    if (c == '\\') c = '/';
  }
  const std::string root = base::href("");
  // Both forms are tested because the posted text is what gets returned while the decoded text
  // shows what it means. "%2Fx" may decode to a path under the root, yet as posted it doesn't
  // start with it.
  if (!posted.starts_with(root) || !decoded.starts_with(root)) return fallback;
  // When the root is just "/", "//host/x" passes the prefix test above, but a browser would take
  // it as an address on another host.
  if (posted.starts_with("//") || decoded.starts_with("//")) return fallback;
  // Runs on the decoded text so that escaped control characters count too: "%0A" arrives here as
  // 0x0A and gives the fallback.
  for (unsigned char c : decoded) {
    if (c < 0x20 || c > 0x7E) return fallback;
  }
  std::string_view rest = decoded;
  while (true) {
    const auto slash = rest.find('/');
    // The test comes before the end-of-text break so the last segment is compared as well: "/a/.."
    // is read as "", "a" and "..". With no slash left, substr takes the whole remainder. The match
    // is exact, so a segment named "..." passes.
    if (rest.substr(0, slash) == "..") return fallback;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return posted;
}

// ---- refusals in words -----------------------------------------------------------

Refusal rename_refusal(const contract::PortError& error, std::string_view typed) {
  const std::string_view code = answers::code_of(error);
  const std::string cause(answers::cause_of(error));
  const std::string& human = error.lines.human;
  if (code == "rename_invalid") return {400, cause};
  if (code == "rename_occupied") return {409, cause};
  // Needs a blank typed name as well as the code; an invalid_request for a non-blank name falls
  // through to the tests on the error's own lines.
  if (code == "invalid_request" && blank(typed)) {
    return {400, "Invalid request: new_channel cannot be empty: pass a non-blank name"};
  }
  // Two JSON shapes are understood. {"error":{"code":"c","message":"m"},"human":"h"} gives "h m
  // (c)", and {"error":"e"} gives "e". An error object lacking one of the three texts falls on to
  // the prefix tests below.
  if (auto value = human_json(error)) {
    const json::Value* inner = value->as_object() ? value->find("error") : nullptr;
    if (inner) {
      const std::string* code_text = string_member(*inner, "code");
      const std::string* message = string_member(*inner, "message");
      const std::string* said = string_member(*value, "human");
      if (code_text && message && said) return {500, *said + " " + *message + " (" + *code_text + ")"};
      if (const std::string* plain = inner->as_string()) return {500, *plain};
    }
  }
  if (human.starts_with("Channel already occupied: ")) return {409, human};
  if (human.starts_with("Invalid request: ")) return {400, human};
  // Here the human line is shown in place of the cause, which is the last resort for errors that
  // match nothing above.
  if (error.lines.agent.starts_with("HTTP ")) return {500, human};
  return {500, cause};
}

// Matches by code or by exact cause first, then by text found in the cause, and last by the
// general session_refused code. Moving the general case up would hide the name clashes that arrive
// with that code and turn their 409 into 422.
Refusal fork_refusal(const contract::PortError& error, std::string_view typed) {
  const std::string_view code = answers::code_of(error);
  const std::string cause(answers::cause_of(error));
  const std::string name(text::trim(typed));
  // Built ahead of the tests because two branches answer with it: the fork_name_raced code and the
  // clash recognised from the cause's text.
  const std::string raced = "A session named '" + name +
                            "' was created while this form was open \u2014 session names are unique on this daemon. "
                            "Pick another name.";
  static constexpr std::string_view PICK_A_TURN = "Choose a turn from the list, or the whole conversation.";
  if (code == "fork_name_taken" || cause == "a session with the fork's name already exists") {
    return {409,
            "A session named '" + name +
                "' already exists \u2014 session names are unique on this daemon. Pick another name."};
  }
  if (code == "fork_own_name" || cause == "a fork needs a different name") {
    return {422, "That is this session's own name \u2014 a fork needs a new one."};
  }
  // Tied to this one cause; an invalid_request with another cause goes on to the later tests and
  // may end as a plain 500.
  if (code == "invalid_request" && cause == "turn_index must be positive") return {422, std::string(PICK_A_TURN)};
  if (code == "fork_name_raced") return {409, raced};
  if (code == "fork_turn_invalid") return {422, std::string(PICK_A_TURN)};
  if (code == "fork_name_invalid") return {422, cause};
  // The occupied text must open the cause, while the constraint text may stand anywhere in it, so
  // a wrapped database message is still told as a name clash. This has to run before the
  // MACHINE_FAULTS loop: "Database error: UNIQUE constraint failed: sessions.channel" would
  // otherwise match a prefix there and become 500.
  if (cause.starts_with("Channel already occupied: ") ||
      cause.find("UNIQUE constraint failed: sessions.channel") != std::string::npos) {
    return {409, raced};
  }
  // One code covers both faults and real refusals, so the cause's opening words split them: "IO
  // error: disk full" gives 500, and a cause with none of these openings gives 422. The trailing
  // colon and space are part of each match.
  if (code == "session_refused") {
    static constexpr std::array<std::string_view, 9> MACHINE_FAULTS = {"Session not found: ",
                                                                       "Invalid request: ",
                                                                       "Process error: ",
                                                                       "Database error: ",
                                                                       "Database pool error: ",
                                                                       "IO error: ",
                                                                       "JSON error: ",
                                                                       "Capacity exceeded: ",
                                                                       "Budget exceeded: "};
    for (auto start : MACHINE_FAULTS) {
      if (cause.starts_with(start)) return {500, cause};
    }
    return {422, cause};
  }
  return {500, cause};
}

// The two known refusals are 409 and carry fixed wording; anything else is 500 with the machine's
// cause as `why`.
SleepRefusal sleep_refusal(const contract::PortError& error) {
  const std::string_view code = answers::code_of(error);
  const std::string_view cause = answers::cause_of(error);
  if (code == "sleep_busy" || cause == "sleep refused: Busy") {
    return {409,
            "Claude is still working; wait or press Stop first.",
            "Sleep stops the session's Claude process, which would cut the running turn off. Nothing was changed."};
  }
  if (code == "sleep_cannot_resume" || cause == "sleep refused: CannotResume") {
    return {409,
            "This session can't pick up its conversation after sleeping, so it stays awake.",
            "Its harness (API-direct or grok) starts a new conversation in every new process, so Sleep would lose "
            "this one. Nothing was changed."};
  }
  return {500, "Could not put the session to sleep", std::string(cause)};
}

// ---- the rename form -------------------------------------------------------------

Markup rename_form(std::string_view channel, std::string_view value, std::string_view tab,
                   const std::optional<RenameAlert>& alert) {
  const std::string path = base::session_path(channel);
  // The hidden field and both Cancel addresses use this mapped tab rather than the caller's raw
  // text, so saving and cancelling agree on the tab.
  const std::string view(session_head::rename_tab(tab));
  return markup::build([&](Builder& b) {
    b.el("form")
        .attr("id", "session-name")
        .cls("session-name session-name--editing")
        .attr("method", "post")
        .attr("action", path + "/_rename")
        .body([&] {
          if (alert) {
            b.el("p")
                .attr("role", "alert")
                .text(alert->kind == RenameAlertKind::taken ? "A session with that name already exists."
                                                            : "That name was refused.");
            b.el("details").body([&] {
              b.el("summary").text("Details");
              b.el("p").text(alert->text);
            });
          }
          b.el("input").attr("type", "hidden").attr("name", "tab").attr("value", view).end();
          b.el("div").cls("session-name__fields").body([&] {
            b.el("label").attr("for", "rename-channel").text("Name this session.");
            // The field name must match the one RenameForm reads. `required` stops an empty box in
            // the browser but lets spaces through, which is why rename_refusal has its own answer
            // for a blank name.
            b.el("input")
                .attr("type", "text")
                .attr("id", "rename-channel")
                .attr("name", "new_channel")
                .attr("value", value)
                .flag("required")
                .attr("autocomplete", "off")
                .attr("spellcheck", "false")
                .flag("autofocus")
                .end();
            b.el("button").attr("type", "submit").cls("xkr-btn xkr-btn--primary xkr-btn--sm").text("Save");
            // The plain href works without htmx. With it, the hx-get fetches the cancelled state
            // and outerHTML replaces the whole form, so the target must stay equal to the form's
            // id.
            b.el("a")
                .attr("href", path + "/" + view)
                .attr("hx-get", path + "/_rename?tab=" + view + "&cancel=1")
                .attr("hx-target", "#session-name")
                .attr("hx-swap", "outerHTML")
                .text("Cancel");
          });
        });
  });
}

// ---- permission notes ------------------------------------------------------------

Markup permission_error_markup(std::string_view message, const json::Value& details) {
  return markup::build([&](Builder& b) {
    b.el("p").attr("role", "alert").text(message);
    b.el("details").body([&] {
      b.el("summary").text("Details");
      b.el("pre").text(events::pretty_json(details));
    });
  });
}

Markup permission_unavailable(std::string_view request_id) {
  const json::Value details = json::Value::object(
      {{"code", json::Value("permission_session_unavailable")}, {"request_id", json::Value(request_id)}});
  return permission_error_markup("This session was renamed or deleted.", details);
}

std::optional<PermissionJson> permission_json(const contract::PortError& error) {
  auto value = human_json(error);
  if (!value || !value->as_object()) return std::nullopt;
  const std::string* message = string_member(*value, "message");
  const json::Value* details = value->find("details");
  if (!message || !details) return std::nullopt;
  // Both parts are copied, since the pointers refer into the local parsed value, which ends with
  // this call.
  return PermissionJson{*message, *details};
}

// Tries three sources in turn: the human line as JSON, then the agent line in its marked form,
// then the raw lines.
Markup permission_refusal(const contract::PortError& error) {
  if (auto parts = permission_json(error)) return permission_error_markup(parts->message, parts->details);
  static constexpr std::string_view LEAD = "permission_error; message: ";
  static constexpr std::string_view SPLIT = "; details: ";
  const std::string& agent = error.lines.agent;
  if (agent.starts_with(LEAD)) {
    const std::string_view rest = std::string_view(agent).substr(LEAD.size());
    // The first split marker ends the message: 'permission_error; message: denied; details:
    // {"a":1}' gives "denied" and {"a":1}. If the marker is absent or the rest is not JSON, the
    // fallback below answers instead.
    const auto at = rest.find(SPLIT);
    if (at != std::string_view::npos) {
      if (auto details = json::from_text<json::Value>(rest.substr(at + SPLIT.size()))) {
        return permission_error_markup(rest.substr(0, at), *details);
      }
    }
  }
  // The agent line is wrapped in an object so that its text still appears under Details when it
  // could not be taken apart.
  const json::Value details = json::Value::object({{"agent", json::Value(agent)}});
  return permission_error_markup(error.lines.human, details);
}

// ---- the in-place pin's failure ----------------------------------------------------

Answer pin_error_json(std::uint16_t status, std::string_view code, std::string_view message, std::string_view details) {
  // Members written in this order: code, details, message.
  std::string body = "{\"error\":{\"code\":";
  // The surrounding literals hold no quotes for the values, so append_escaped has to supply them
  // along with the escaping.
  json::append_escaped(body, code);
  body += ",\"details\":";
  json::append_escaped(body, details);
  body += ",\"message\":";
  json::append_escaped(body, message);
  body += "}}";
  Answer answer;
  answer.status = status;
  answer.set_header("Content-Type", "application/json");
  answer.set_header("Cache-Control", "no-store");
  answer.body = std::move(body);
  return answer;
}

}  // namespace tessaline_ui::pages::session
