/*
 * Answers the calls that the title bar, the Settings window and the browser bar send to the
 * application. A call enters through operator(), which settles the command, the arguments and the
 * calling view, then hands plain values to title_bar, settings or pane. Settings actions run
 * directly on parts_.settings, while most browser bar actions become a PaneStep that later()
 * queues, so their reply comes back before the step's outcome is known. Parts may be absent: work
 * for an absent pane or Settings object is dropped, and an absent agent counts as not driving.
 */
#include "tessaline_desktop/shell_commands.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "log_text/log.hpp"
#include "pane/agent.hpp"
#include "web_text/integer.hpp"

namespace tessaline_desktop {

namespace {

constexpr std::string_view SHELL_COMMANDS_TARGET = "tessaline_desktop::settings";
// Replies are JSON text, so an action with nothing to tell answers the JSON word null, not an
// empty string.
constexpr std::string_view NULL_REPLY = "null";

constexpr std::string_view TITLE_BAR_ONLY = "only Tessaline's title bar may use this";
constexpr std::string_view SETTINGS_ONLY = "only Tessaline's Settings window may use this";
constexpr std::string_view PANE_BAR_ONLY = "only Tessaline's browser bar may use this";

constexpr std::string_view NO_PLACE = "the title bar sent no place for the machine menu: send x and y in window points";
constexpr std::string_view NO_TAB = "the browser bar named no tab: send the tab's number in address";
constexpr std::string_view NO_QUESTION = "the browser bar answered no question: send its id in address";
constexpr std::string_view NO_APP = "the browser bar named no app to open: send its slug in address";
constexpr std::string_view APPS_WHILE_DRIVING =
    "the Apps menu is off while a session's agent is using the browser; press Stop first";
constexpr std::string_view APP_WHILE_DRIVING =
    "an app cannot be opened while a session's agent is using the browser; press Stop first";

// Both limits count bytes, not characters, and are themselves allowed: a site of 253 bytes passes
// and one of 254 is refused.
constexpr std::size_t MAX_SITE = 253;
constexpr std::size_t MAX_SLUG = 200;

// One argument as read from the call's JSON object: text, a number, or
// neither when it is absent or null.
struct Arg {
  std::optional<std::string> text;
  std::optional<double> number;
};

enum class ArgType : std::uint8_t { text, number };

// A payload such as [1] parses but is no object, so it gets the same refusal as text that does not
// parse at all.
std::expected<json::Value, std::string> arguments_of(const platform::CommandCall& call) {
  auto value = json::from_text<json::Value>(call.payload);
  if (!value || value->as_object() == nullptr) {
    return std::unexpected(
        fmt::format("the {} command could not read its arguments: send one JSON object", call.command));
  }
  return std::move(*value);
}

// An argument by name: absent or null is none; the wrong type is the
// shell's own argument error.
std::expected<Arg, std::string> argument(const json::Value& arguments, std::string_view command, std::string_view name,
                                         ArgType type, bool required) {
  const json::Value* found = arguments.find(name);
  if (found == nullptr || found->is_null()) {
    // An explicit null counts as missing here, so {"action":null} is refused just like {}.
    if (required) {
      return std::unexpected(
          fmt::format("the {} command could not read its argument {}: it is missing", command, name));
    }
    return Arg{};
  }
  // Nothing is converted between the types: an address sent as the number 5 is refused, and the
  // page has to send "5".
  if (type == ArgType::text) {
    if (const auto* text = found->as_string()) {
      return Arg{.text = *text, .number = std::nullopt};
    }
    return std::unexpected(fmt::format("the {} command could not read its argument {}: it is not text", command, name));
  }
  // The value is asked for each numeric form in turn, so 12 and 12.5 both come out as a double.
  // The unsigned step takes whole numbers too large for a signed 64-bit one; beyond 2^53 the cast
  // may round.
  if (const auto* number = found->as_double()) {
    return Arg{.text = std::nullopt, .number = *number};
  }
  if (auto whole = found->as_i64()) {
    return Arg{.text = std::nullopt, .number = static_cast<double>(*whole)};
  }
  if (auto whole = found->as_u64()) {
    return Arg{.text = std::nullopt, .number = static_cast<double>(*whole)};
  }
  return std::unexpected(
      fmt::format("the {} command could not read its argument {}: it is not a number", command, name));
}

// The view points into arg, so the Arg must outlive every use of the result. operator() keeps its
// Arg values in locals until the handler has returned.
std::optional<std::string_view> text_of(const Arg& arg) {
  if (arg.text) {
    return *arg.text;
  }
  return std::nullopt;
}

std::optional<double> number_of(const Arg& arg) { return arg.number; }

// No code point below 32 and none from 127 to 159.
bool printable(std::string_view text) {
  // Works on UTF-8 bytes without decoding them. A byte from 80 to 9F may be the tail of an
  // ordinary letter, so it counts against the text only after C2: C3 89 (É) passes, C2 85 is
  // refused.
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and fall below 0x20, which would
    // refuse all non-ASCII text; the cast prevents that.
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      return false;
    }
    // U+0080 to U+009F are written C2 80 to C2 9F.
    if (byte == 0xC2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        return false;
      }
    }
  }
  return true;
}

std::string unknown_action(std::string_view who, std::string_view action, std::string_view use) {
  return fmt::format("{} asked for '{}', which it does not have: use {}", who, action, use);
}

}  // namespace

std::optional<std::uint64_t> read_number(std::string_view text) { return web_text::plus_decimal<std::uint64_t>(text); }

// An absent address and an unreadable one get the same refusal. "7" and "+7" both give 7; whether
// a tab with that number exists is not checked here.
std::expected<std::uint64_t, std::string> tab_named(std::optional<std::string_view> address) {
  if (address) {
    if (auto number = read_number(*address)) {
      return *number;
    }
  }
  return std::unexpected(std::string(NO_TAB));
}

// Unreadable input falls back to the default, while readable input out of range goes to the
// nearest bound: "abc" gives 420, "900" gives 720, "+450.5" gives 451.
double settings_height(std::optional<std::string_view> value) {
  double height = SETTINGS_HEIGHT;
  if (value) {
    std::string_view text = *value;
    // A leading "+" reads as the number after it; nothing else is trimmed.
    if (text.starts_with('+')) {
      text.remove_prefix(1);
    }
    double read = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), read);
    // The whole text has to be used up, so "500px" is unreadable. from_chars also accepts "inf"
    // and "nan", and NaN would pass through the clamp unchanged, hence the finite check. "1e999"
    // is a range error and gives 420, not 720.
    if (!text.empty() && error == std::errc() && end == text.data() + text.size() && std::isfinite(read)) {
      height = read;
    }
  }
  height = std::clamp(height, SETTINGS_MIN_HEIGHT, SETTINGS_MAX_HEIGHT);
  // Rounding after the clamp cannot leave the range, because both bounds are whole numbers.
  return std::round(height);
}

// The shell is kept by reference, and parts holds plain pointers to the pane and the Settings
// object, so all three must outlive this handler; the agent is shared.
ShellCommands::ShellCommands(platform::Shell& shell, CommandParts parts) : shell_(shell), parts_(std::move(parts)) {}

platform::CommandReply ShellCommands::operator()(const platform::CommandCall& call) {
  // The command is settled before the payload is parsed, so an unknown command gets its own
  // refusal whatever it carries.
  const bool title_bar_call = call.command == "title_bar";
  const bool settings_call = call.command == "settings";
  const bool pane_call = call.command == "pane";
  if (!title_bar_call && !settings_call && !pane_call) {
    return std::unexpected(fmt::format("the command {} is not known", call.command));
  }
  auto arguments = arguments_of(call);
  if (!arguments) {
    return std::unexpected(arguments.error());
  }
  auto action = argument(*arguments, call.command, "action", ArgType::text, true);
  if (!action) {
    return std::unexpected(action.error());
  }
  // Required and text: a missing or non-text action was refused above.
  const std::string action_text = action->text.value_or(std::string());

  // The command's own arguments are read before the view is compared, so a wrong view that also
  // sends x as text hears about x first. An absent x or y is no error yet; title_bar refuses it.
  if (title_bar_call) {
    auto x = argument(*arguments, call.command, "x", ArgType::number, false);
    if (!x) return std::unexpected(x.error());
    auto y = argument(*arguments, call.command, "y", ArgType::number, false);
    if (!y) return std::unexpected(y.error());
    if (call.view != "title-bar") return std::unexpected(std::string(TITLE_BAR_ONLY));
    return title_bar(action_text, number_of(*x), number_of(*y));
  }
  if (settings_call) {
    auto value = argument(*arguments, call.command, "value", ArgType::text, false);
    if (!value) return std::unexpected(value.error());
    if (call.view != SETTINGS_VIEW) return std::unexpected(std::string(SETTINGS_ONLY));
    return settings(action_text, text_of(*value));
  }
  auto address = argument(*arguments, call.command, "address", ArgType::text, false);
  if (!address) return std::unexpected(address.error());
  if (call.view != PANE_BAR_VIEW) return std::unexpected(std::string(PANE_BAR_ONLY));
  return pane(action_text, text_of(*address));
}

platform::CommandReply ShellCommands::title_bar(std::string_view action, std::optional<double> x,
                                                std::optional<double> y) {
  if (action != "machines") {
    return std::unexpected(unknown_action("the title bar", action, "machines"));
  }
  if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y)) {
    return std::unexpected(std::string(NO_PLACE));
  }
  // Calling an empty std::function would throw, so without a menu the call is simply answered. The
  // reply does not tell whether a menu appeared.
  if (parts_.machines) {
    parts_.machines(*x, *y);
  }
  return std::string(NULL_REPLY);
}

platform::CommandReply ShellCommands::settings(std::string_view action, std::optional<std::string_view> value) {
  // remove-site and keep-cookies call this after their change, so the page gets the state as read
  // afterwards and needs no second call.
  auto state = [this] { return parts_.settings ? parts_.settings->state() : std::string(NULL_REPLY); };
  if (action == "fit") {
    const double height = settings_height(value);
    // If the shell gives no size for the window, there is nothing to fit, and the page still gets
    // null instead of an error.
    if (shell_.inner_size(SETTINGS_WINDOW)) {
      (void)shell_.set_inner_size(SETTINGS_WINDOW, platform::Size{SETTINGS_WIDTH, height});
      // The size is read back because the result of setting it is ignored; the log then shows the
      // wanted height beside the size the shell reports.
      auto inner = shell_.inner_size(SETTINGS_WINDOW);
      std::string inner_text = inner ? fmt::format("{}x{}", inner->width, inner->height) : std::string("none");
      log_text::info(SHELL_COMMANDS_TARGET,
                     "the Settings window fits its page",
                     {{"height", static_cast<std::int64_t>(height)}, {"inner", inner_text}});
    }
    return std::string(NULL_REPLY);
  }
  if (action == "state") {
    return state();
  }
  if (action == "clear-data") {
    // Tested before the confirmation is asked for, so the person is not asked about something that
    // has to wait.
    if (driving()) {
      return std::unexpected(error_line(
          "A session's agent is using the browser. Press Stop in the browser, then clear its data.",
          "browser_in_use",
          "Clear data closes the browser's page, so it waits until no session's agent is driving it; press Stop in "
          "the browser's bar"));
    }
    if (parts_.settings) parts_.settings->confirm_clear();
    return std::string(R"({"asked":true})");
  }
  if (action == "close") {
    if (parts_.settings) parts_.settings->close();
    return std::string(NULL_REPLY);
  }
  if (action == "remove-site") {
    if (!value || value->empty() || value->size() > MAX_SITE) {
      return std::unexpected(
          error_line("Tessaline could not tell which site to remove.", "settings_no_site", "send the site in value"));
    }
    if (parts_.settings) parts_.settings->remove_site(*value);
    log_text::info(SHELL_COMMANDS_TARGET, "the person removed a site the agent may always act on", {{"site", *value}});
    return state();
  }
  if (action == "keep-cookies") {
    // An empty optional differs from both texts, so an absent value is refused here too. The match
    // is exact: "True" and "1" are refused.
    if (value != "true" && value != "false") {
      return std::unexpected(error_line(
          "Tessaline could not change Keep cookies.", "settings_bad_value", "send value \"true\" or \"false\""));
    }
    const bool keep = value == "true";
    if (parts_.settings) {
      // A failed save returns its error to the page before the log line, so the log does not claim
      // a change that was not saved.
      if (auto saved = parts_.settings->set_keep(keep); !saved) {
        return std::unexpected(saved.error());
      }
    }
    log_text::info(SHELL_COMMANDS_TARGET, "Keep cookies changed", {{"keep_cookies", keep}});
    return state();
  }
  return std::unexpected(
      unknown_action("the Settings window", action, "state, remove-site, keep-cookies, clear-data, fit or close"));
}

platform::CommandReply ShellCommands::pane(std::string_view action, std::optional<std::string_view> address) {
  const std::string reply(NULL_REPLY);
  // Queues one step and answers null at once. The reply means that the call was understood, not
  // that the step succeeded.
  auto step = [&](PaneAction kind, std::string text = {}, std::optional<std::uint64_t> number = {}) {
    later(pane_step(kind, std::move(text), number));
    return reply;
  };
  // Unlike the tab actions, a missing or unreadable number is not refused here; the step goes out
  // without one.
  auto note = [&](PaneAction kind) { return step(kind, {}, address ? read_number(*address) : std::nullopt); };
  auto answer = [&](pane::sites::Answer kind) -> platform::CommandReply {
    auto id = address ? read_number(*address) : std::nullopt;
    if (!id) {
      return std::unexpected(std::string(NO_QUESTION));
    }
    // Without an agent, or when the gate does not take the id, the question counts as unanswered.
    // A step then clears it from the bar, and the page still gets null, not an error.
    bool answered = parts_.agent && parts_.agent->gate.answer(*id, kind).has_value();
    if (!answered) {
      later(pane_step(PaneAction::clear_question));
    }
    return reply;
  };

  if (action == "go") {
    // An address the pane cannot turn into a target is dropped with a null reply; the page sees no
    // error for it.
    if (!address || parts_.pane == nullptr) return reply;
    auto target = parts_.pane->address(*address);
    if (!target) return reply;
    return step(PaneAction::go, std::move(*target));
  }
  if (action == "back") return step(PaneAction::back);
  if (action == "forward") return step(PaneAction::forward);
  if (action == "reload") return step(PaneAction::reload);
  if (action == "stop") return step(PaneAction::stop);
  if (action == "outside") return step(PaneAction::outside);
  if (action == "close") return step(PaneAction::close);
  // The page's words differ from the step names here: "window" becomes pop_out and "beside"
  // becomes dock.
  if (action == "window") return step(PaneAction::pop_out);
  if (action == "beside") return step(PaneAction::dock);
  if (action == "new-tab") return step(PaneAction::new_tab);
  if (action == "select-tab" || action == "close-tab") {
    auto tab = tab_named(address);
    if (!tab) return std::unexpected(tab.error());
    return step(action == "select-tab" ? PaneAction::select_tab : PaneAction::close_tab, {}, *tab);
  }
  if (action == "note-open") return note(PaneAction::note_open);
  if (action == "dismiss-note") return note(PaneAction::dismiss_note);
  if (action == "stop-agent") return step(PaneAction::stop_agent);
  if (action == "allow-once") return answer(pane::sites::Answer::allow_once);
  if (action == "always-allow") return answer(pane::sites::Answer::always_allow);
  if (action == "deny") return answer(pane::sites::Answer::deny);
  if (action == "settings") {
    if (parts_.settings) parts_.settings->open();
    return reply;
  }
  if (action == "apps") {
    if (driving()) return std::unexpected(std::string(APPS_WHILE_DRIVING));
    return step(PaneAction::show_apps);
  }
  if (action == "close-apps") return step(PaneAction::close_apps);
  if (action == "open-app") {
    // Comes before the slug check, so while an agent drives, even a call without a slug is told to
    // press Stop.
    if (driving()) return std::unexpected(std::string(APP_WHILE_DRIVING));
    if (!address || address->empty() || address->size() > MAX_SLUG || !printable(*address)) {
      return std::unexpected(std::string(NO_APP));
    }
    // The step may run after this call's arguments are gone, so it takes its own copy of the slug.
    return step(PaneAction::open_app, std::string(*address));
  }
  // This list is written by hand and has to follow the branches above when an action is added or
  // renamed.
  return std::unexpected(unknown_action(
      "the browser bar",
      action,
      "go, back, forward, reload, stop, outside, close, window, beside, new-tab, select-tab, close-tab, note-open, "
      "dismiss-note, stop-agent, allow-once, always-allow, deny, settings, apps, close-apps or open-app"));
}

bool ShellCommands::driving() const { return parts_.agent && parts_.agent->driving(); }

void ShellCommands::later(PaneStep step) {
  if (parts_.pane != nullptr) {
    parts_.pane->later(std::move(step));
  }
}

}  // namespace tessaline_desktop
