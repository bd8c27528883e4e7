// Creating a session from the New session form, and carrying a Claude Code
// session found on the machine on here: the two posts, the adopt card and
// the id rule the card and its post share. The posts answer htmx with a
// toast: a success toast and `HX-Redirect` to the session the machine
// named, an error toast with status 400 for what the person can mend, or
// the shared refusal answer.

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include <boost/uuid/uuid_io.hpp>

#include "json/record.hpp"
#include "json/uuid_forms.hpp"
#include "markup/builder.hpp"
#include "tessaline_ui/names.hpp"
#include "tessaline_ui/answers.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/events/environment.hpp"
#include "tessaline_ui/pages/rail/rail_load.hpp"
#include "tessaline_ui/pages/recap/recap.hpp"
#include "tessaline_ui/pages/registry/registry.hpp"
#include "tessaline_ui/pages/session_head/session_head.hpp"
#include "tessaline_ui_contract/ops/sessions_writes.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"
#include "web_text/unicode_text.hpp"

namespace tessaline_ui::pages::registry {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace machine = contract::ops::machine;
namespace sessions = contract::ops::sessions;
using markup::Builder;
using markup::Markup;

namespace {

// The harnesses a session can be created with: the posted slug and the
// slug the machine is sent.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> CREATE_HARNESSES = {{
    {"claude-code", "claude-code"},
    {"codex", "codex"},
    {"pi", "pi"},
    {"grok", "grok"},
    {"kimi", "kimi"},
    {"agy", "agy"},
    {"api-direct", "api-direct"},
    {"morvane-agent", "morvane-agent"},
    {"morvane", "morvane-agent"},
}};

// The check in create_settings is an exact, case-sensitive match after trimming, so "High" is
// refused while " high " passes. The refusal text there spells these levels out by hand, so a
// change to this list needs the same change in that sentence.
constexpr std::array<std::string_view, 6> PI_EFFORTS = {"off", "minimal", "low", "medium", "high", "xhigh"};

std::string_view tidy(std::string_view text) { return web_text::unicode_trimmed(text); }
// An absent field and one holding nothing but whitespace both come back as an empty string, so
// callers need a single empty() test for "not filled in". The result is an owned copy, which lets
// create_settings move it into a JSON member while the form stays as it was.
std::string tidy_field(const std::optional<std::string>& text) {
  return text ? std::string(tidy(std::string_view(*text))) : std::string();
}

Answer toast_answer(std::uint16_t status, Markup body) { return Answer::html(status, std::move(body)); }

// Used for what the person can correct: the status is 400 and no redirect header is set, so the
// page they are on stays. The optional details carry the more technical line that goes with the
// message.
Answer toast_error(std::string_view message, std::optional<std::string_view> details = std::nullopt) {
  return toast_answer(400, recap::error_toast(message, details));
}

// Both the toast and the redirect address are built inside the context's sync_scope, in a plain
// lambda that does not suspend. The channel passed in is the one from the machine's answer, not
// the one posted, because the machine may have settled on another name.
Answer toast_success(const request::Context& context, std::string_view message, std::string_view channel) {
  return context.sync_scope([&] {
    Answer out = toast_answer(200, recap::success_toast(message));
    out.set_header("HX-Redirect", session_redirect(channel));
    return out;
  });
}

// A failure the person cannot mend here: the access refusal and every
// machine failure other than `refused` and `not_found`.
bool answered_as_refusal(const contract::PortError& error) {
  return is_access_refusal(error) ||
         (error.code != contract::ErrorCode::refused && error.code != contract::ErrorCode::not_found);
}

// Counts bytes, unlike first_eight in the discover list. That is enough for the adopt card, whose
// id has already been matched against a canonical UUID and so is plain ASCII. An id shorter than
// eight bytes is returned whole.
std::string id_prefix(std::string_view id) { return std::string(id.substr(0, std::min<std::size_t>(8, id.size()))); }

// Loads the discovered list back into #discover-panel, the same element the list's "Continue here"
// button filled with the adopt card. Both the card and its unavailable variant use this button, so
// the person can get back to the list from either.
Markup discover_back() {
  return markup::build([](Builder& b) {
    b.el("button")
        .cls("btn btn--ghost")
        .attr("type", "button")
        .attr("hx-get", base::href("sessions/_discover"))
        .attr("hx-target", "#discover-panel")
        .attr("hx-swap", "innerHTML")
        .text("Back");
  });
}

}  // namespace

// Turns the optional fields of the form into the settings object sent with the create request, or
// returns a sentence to show in the error toast. Blank fields are left out rather than sent as
// empty strings, so an untouched form gives an empty object. For example, harness "pi" with effort
// "high" gives harness "pi", effort "high" and a driver_config holding thinking "high" and effort
// "high".
std::expected<json::Value, std::string> create_settings(const CreateForm& form) {
  std::string harness = tidy_field(form.harness);
  if (harness.empty()) harness = "claude-code";
  std::optional<std::string_view> wire;
  for (const auto& [posted, slug] : CREATE_HARNESSES) {
    // The error text and later tests use the posted slug, while the machine gets the mapped one:
    // "morvane" is sent as "morvane-agent". The view points at a constant in the table, so it
    // stays valid after the loop.
    if (posted == harness) wire = slug;
  }
  if (!wire) {
    return std::unexpected("Choose one of the listed programs to run the agent. The harness '" + harness +
                           "' is not supported.");
  }
  std::vector<std::pair<std::string, json::Value>> members;
  std::vector<std::pair<std::string, json::Value>> driver;
  // The default harness is sent just when the form says it was picked on purpose through
  // harness_explicit. A blank harness becomes "claude-code" above and is then left out here, which
  // leaves that member absent instead of stating a choice nobody made.
  if (harness != "claude-code" || tidy_field(form.harness_explicit) == "claude-code") {
    members.emplace_back("harness", std::string(*wire));
  }
  for (auto [key, value] :
       {std::pair{"model", &form.model}, std::pair{"provider", &form.provider}, std::pair{"account", &form.account}}) {
    if (std::string text = tidy_field(*value); !text.empty()) members.emplace_back(key, std::move(text));
  }
  if (std::string effort = tidy_field(form.effort); !effort.empty()) {
    // Pi has its own closed set of levels and gets the value under "thinking" as well as "effort".
    // For the other harnesses the effort text is passed on without a check here.
    if (harness == "pi") {
      if (std::find(PI_EFFORTS.begin(), PI_EFFORTS.end(), effort) == PI_EFFORTS.end()) {
        return std::unexpected("Choose one of Pi's effort levels: off, minimal, low, medium, high, xhigh.");
      }
      driver.emplace_back("thinking", effort);
    }
    // The copy into driver has to come before the move into members on the next line; swapped,
    // driver_config would receive a moved-from string. The permission mode below depends on the
    // same order.
    driver.emplace_back("effort", effort);
    members.emplace_back("effort", std::move(effort));
  }
  if (std::string mode = tidy_field(form.permission_mode); !mode.empty()) {
    driver.emplace_back("permission_mode", mode);
    members.emplace_back("permission_mode", std::move(mode));
  }
  if (!driver.empty()) members.emplace_back("driver_config", json::Value::object(std::move(driver)));
  return json::Value::object(std::move(members));
}

// Works out the tags from the visible comma-separated text and, when present, a JSON array carried
// along with the form. The array wins while the text still says the same thing, because splitting
// on commas cannot restore a tag that contains one. With carried ["a, b", "c"] and the text "a, b,
// c", the result is two tags; splitting alone would give three.
std::vector<std::string> submitted_tags(std::string_view tags, const std::optional<std::string>& tags_carried) {
  if (tags_carried) {
    if (auto value = json::from_text<json::Value>(*tags_carried)) {
      if (const auto* items = value->as_array()) {
        std::vector<std::string> carried;
        for (const auto& item : *items) {
          const std::string* word = item.as_string();
          // A single item that is not a string rejects the whole carried array: the loop stops
          // early, the sizes differ below, and the visible text is split instead. Invalid JSON or
          // a value that is not an array ends in the same fallback.
          if (word == nullptr) break;
          carried.push_back(*word);
        }
        if (carried.size() == items->size()) {
          std::string joined;
          for (const auto& word : carried) {
            if (!joined.empty()) joined += ", ";
            joined += word;
          }
          // Joining with ", " must match the way the text was written out for an unedited field to
          // be recognised. Once the person changes the text, the comparison fails and their edit
          // is what counts.
          if (tidy(joined) == tidy(tags)) return carried;
        }
      }
    }
  }
  std::vector<std::string> out;
  // Empty pieces are dropped and repeats are kept, so " a,,b, a " gives "a", "b", "a". The last
  // piece has no comma after it, which is why the test for the end comes after the piece is
  // stored.
  while (true) {
    const auto comma = tags.find(',');
    std::string_view piece = tidy(tags.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    tags.remove_prefix(comma + 1);
  }
  return out;
}

// Recognises a refusal of access by the first word of the agent line, up to the first semicolon.
// "admin_required; cause: ..." matches, while "missing_facts; cause: ..." does not, although both
// can arrive with the code refused. The word has to match in full, so a longer reason that begins
// with "refused" is not taken for one.
bool is_access_refusal(const contract::PortError& error) {
  if (error.code != contract::ErrorCode::refused) return false;
  std::string_view agent = error.lines.agent;
  std::string_view reason = tidy(agent.substr(0, agent.find(';')));
  return reason == "refused" || reason == "admin_required";
}

std::string session_redirect(std::string_view channel) { return base::session_path(channel); }

// Checks the form completely before asking the machine, so a mistake in the form costs no call and
// creates nothing. The form is taken by value and lives in the coroutine's frame; state and
// request are references and must outlive the wait for the machine.
asio::awaitable<Answer> create_session(const PageState& state, const RequestView& request, CreateForm form) {
  auto context =
      request::Context::make(state.frame, request, state.frame.base.str() + "/", contract::ops::slice::Prefs{});
  const std::string channel(tidy(form.channel));
  const std::string project_dir(tidy(form.project_dir));
  if (channel.empty() || project_dir.empty()) {
    co_return toast_error("Enter a name and project directory to create a session.");
  }
  if (auto refused = names::refusal(channel, "session")) co_return toast_error(*refused);
  auto settings = create_settings(form);
  if (!settings) co_return toast_error(settings.error());

  sessions::SessionCreateRequest ask;
  ask.channel = channel;
  ask.project_dir = project_dir;
  // The prompt is passed on untrimmed, unlike the name and the directory. It is moved out of the
  // form, so a later use of form.initial_prompt would not see the text.
  ask.initial_prompt = std::move(form.initial_prompt);
  ask.tags = submitted_tags(form.tags, form.tags_carried);
  ask.settings = std::move(*settings);
  ask.worktree = false;
  auto answer = co_await state.port->sessions_create(std::move(ask));
  if (answer) co_return toast_success(context, "Session created — redirecting…", answer->channel);

  contract::PortError& error = answer.error();
  // Moving the error is fine here because this path returns at once; the human line is bound after
  // it. What gets past this point is a not_found or a refusal that is not about access.
  if (answered_as_refusal(error)) co_return answers::refusal(std::move(error));
  const std::string& human = error.lines.human;
  // The clash is recognised by wording in the human line, not by a code. If the machine phrased it
  // differently, the person would get the general message below, still with the machine's own line
  // as details.
  if (human.find("already occupied") != std::string::npos || human.find("already exists") != std::string::npos) {
    co_return toast_error(
        "A session named “" + channel + "” already exists. Open it from the rail, or pick another name.", human);
  }
  co_return toast_error("The session could not be created.", human);
}

// Extracts the structured reason from an agent line shaped like "reason; cause: {JSON}; fix:
// text". It needs a JSON object whose message and code are both strings; anything else gives
// nullopt, and the caller moves on to its plainer messages. Details are optional and stay empty
// when absent or not a string.
std::optional<DomainRefusal> domain_refusal(const contract::PortError& error) {
  std::string_view agent = error.lines.agent;
  constexpr std::string_view CAUSE = "cause: ";
  const auto at = agent.find(CAUSE);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view cause = agent.substr(at + CAUSE.size());
  // Searches from the end, so a message inside the JSON that happens to contain "; fix:" is not
  // cut in half as long as the real fix part follows it. With no fix part, the rest of the line is
  // parsed as it is.
  if (const auto fix = cause.rfind("; fix:"); fix != std::string_view::npos) cause = cause.substr(0, fix);
  auto value = json::from_text<json::Value>(cause);
  if (!value || !value->as_object()) return std::nullopt;
  const json::Value* message = value->find("message");
  const json::Value* code = value->find("code");
  if (message == nullptr || code == nullptr || !message->as_string() || !code->as_string()) return std::nullopt;
  DomainRefusal out{*message->as_string(), *code->as_string(), {}};
  if (const json::Value* details = value->find("details"); details != nullptr && details->as_string()) {
    out.details = *details->as_string();
  }
  return out;
}

// Follows the same path as create_session: check the form, ask the machine once, then sort its
// failure into a refusal answer or a toast. The sorting goes from the most specific to the most
// general, so the order of the tests below decides which text the person reads.
asio::awaitable<Answer> adopt_session(const PageState& state, const RequestView& request, AdoptForm form) {
  auto context =
      request::Context::make(state.frame, request, state.frame.base.str() + "/", contract::ops::slice::Prefs{});
  const std::string id(tidy(form.claude_session_id));
  // canonical_id serves purely as a test here. The id sent on is the trimmed text as posted, and
  // the form on the adopt card posts the id just as the machine listed it.
  if (!canonical_id(id)) {
    co_return toast_error("That is not a Claude Code session id. Pick a session from the Discover list.",
                          "not_a_session_id: `" + id +
                              "` is not a UUID; a Claude Code session id is the transcript's file name without .jsonl");
  }
  // The session is listed and opened under the name it gets here, so a
  // name no address could open is refused before the machine makes it (an
  // empty one leaves the name to the machine).
  if (form.channel) {
    if (auto refused = names::refusal(*form.channel, "session")) co_return toast_error(*refused);
  }
  sessions::SessionAdoptRequest ask;
  ask.claude_session_id = id;
  ask.channel = std::move(form.channel);
  ask.account = std::move(form.account);
  auto answer = co_await state.port->sessions_adopt(std::move(ask));
  if (answer) co_return toast_success(context, "Session continued here — opening it…", answer->channel);

  contract::PortError& error = answer.error();
  if (answered_as_refusal(error)) co_return answers::refusal(std::move(error));
  // Tried before the not_found test, so a structured cause is shown with its own message and code
  // whichever of the two error codes came with it.
  if (auto refusal = domain_refusal(error)) {
    co_return toast_error(refusal->message, refusal->code + ": " + refusal->details);
  }
  if (error.code == contract::ErrorCode::not_found) co_return toast_error(error.lines.human, error.lines.agent);
  co_return toast_error("The session could not be continued here.", error.lines.agent);
}

// Accepts a UUID in several spellings and returns one: lowercase hexadecimal with hyphens, 36
// characters. That lets adopt_form compare ids as plain strings, so an id given in capitals or
// without hyphens still finds its session.
std::optional<std::string> canonical_id(std::string_view text) {
  text = tidy(text);
  // Only the four usual forms, told apart by their length.
  if (text.size() != 32 && text.size() != 36 && text.size() != 38 && text.size() != 45) return std::nullopt;
  auto uuid = json::parse_any_uuid(text);
  if (!uuid) return std::nullopt;
  return boost::uuids::to_string(*uuid);
}

Markup adopt_form_markup(std::string_view session_id, const Found& found, const AccountSource& accounts) {
  const std::string short_id = id_prefix(session_id);
  return markup::build([&](Builder& b) {
    b.el("section").cls("card adopt").body([&] {
      b.el("header").cls("card__header").body([&] {
        b.el("h1").text("Continue in tessaline");
        b.html(discover_back());
      });
      b.el("p").cls("muted").text(
          "This session picks up where it stopped, with its whole conversation. Close it in Claude Code first: two "
          "programs writing one conversation would damage it.");
      b.el("dl").cls("adopt__facts").body([&] {
        b.el("dt").text("Session");
        b.el("dd").body([&] {
          std::string_view name = found.name ? tidy(*found.name) : std::string_view();
          b.text(name.empty() ? std::string("(unnamed)") : std::string(name));
          b.text(" · ");
          b.el("code").text(short_id);
        });
        b.el("dt").text("Folder");
        b.el("dd").body([&] { b.el("code").text(found.project_path); });
        b.el("dt").text("Last change");
        b.el("dd").text(events::OffsetDateTime{found.last_change.seconds, 0}.format("%Y-%m-%d %H:%M"));
      });
      b.el("form")
          .attr("hx-post", base::href("sessions/_adopt"))
          .attr("hx-target", "#adopt-result")
          .attr("hx-swap", "innerHTML")
          .body([&] {
            b.el("input").attr("type", "hidden").attr("name", "claude_session_id").attr("value", session_id).end();
            // The name is prefilled from the short id, so id "3f2a9c1e-..." suggests
            // "cc-3f2a9c1e". The person can change it, and the post checks whatever comes back.
            b.html(create_field_hint_note("channel",
                                          form_field("Name", "channel", "cc-" + short_id, "e.g. my-feature"),
                                          "The name it gets in this tessaline's list."));
            b.html(account_choice(accounts, std::nullopt));
            b.el("div").cls("form-actions").body([&] {
              b.el("button").cls("btn btn--primary").attr("type", "submit").text("Continue here");
            });
            // The form's own hx-target, so a toast answering the post has a place inside the card
            // and the fields stay filled in. It must remain in the markup under this id for as
            // long as the form names it.
            b.el("div").attr("id", "adopt-result").end();
          });
    });
  });
}

Markup adopt_unavailable() {
  return markup::build([&](Builder& b) {
    b.el("section").cls("card adopt").body([&] {
      b.el("p").cls("muted").text("That session is not available to continue here. Go back and pick another one.");
      b.html(discover_back());
    });
  });
}

// Builds the card for one session from a fresh read of the machine's list, not from anything the
// link carried beyond the id. An id that is malformed or no longer listed gets the unavailable
// card with status 200, which swaps into the panel like the normal card; a failing read gets the
// refusal answer.
asio::awaitable<Answer> adopt_form(const PageState& state, const RequestView& request, std::string_view id) {
  auto context =
      request::Context::make(state.frame, request, state.frame.base.str() + "/", contract::ops::slice::Prefs{});
  const auto wanted = canonical_id(id);
  if (!wanted) co_return context.sync_scope([&] { return Answer::html(200, adopt_unavailable()); });

  contract::ops::slice::Read read{};
  auto listed = co_await state.port->sessions_discover(std::move(read));
  if (!listed) co_return answers::refusal(std::move(listed.error()));
  // Points into listed, which stays in this coroutine's frame and is not changed afterwards, so
  // the pointer remains good until the row has been checked.
  const sessions::DiscoveredRow* row = nullptr;
  if (listed->sessions) {
    for (const auto& one : *listed->sessions) {
      if (one.session_id == *wanted) {
        row = &one;
        break;
      }
    }
  }
  if (row == nullptr) co_return context.sync_scope([&] { return Answer::html(200, adopt_unavailable()); });
  auto checked = found(*row);
  if (!checked) co_return context.sync_scope([&] { return answers::refusal(std::move(checked.error())); });

  auto rail_facts = co_await rail::load(*state.port, state.frame);
  if (!rail_facts) co_return answers::refusal(std::move(rail_facts.error()));
  // Filled from the accounts the rail read already brought, or else from a second read of the
  // create facts. Each failing branch returns, so the source is set by the time the card
  // dereferences it.
  std::optional<AccountSource> source;
  if (rail_facts->accounts) {
    source.emplace(*rail_facts->accounts);
  } else {
    machine::CreateFactsRequest ask;
    auto facts = co_await state.port->sessions_create_facts(std::move(ask));
    if (!facts) co_return answers::refusal(std::move(facts.error()));
    auto form_facts = FormFacts::from_read(std::move(*facts));
    if (!form_facts) co_return answers::refusal(std::move(form_facts.error()));
    source.emplace(std::move(form_facts->accounts));
  }
  co_return context.sync_scope(
      [&] { return Answer::html(200, adopt_form_markup(checked->session_id, *checked, *source)); });
}

}  // namespace tessaline_ui::pages::registry
