// The New session form's per-harness controls (model, effort, permission
// mode, account, provider) with the rule that keeps the earlier choices a
// harness still offers, the account radios, and the fragment that redraws
// the controls when the harness changes.

#include <algorithm>
#include <array>
#include <string>

#include "markup/builder.hpp"
#include "tarnel_ui/primitives/form.hpp"
#include "tessaline_ui/answers.hpp"
#include "tessaline_ui/pages/accounts/account_picker.hpp"
#include "tessaline_ui/pages/rail/rail_load.hpp"
#include "tessaline_ui/pages/registry/registry.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"

namespace tessaline_ui::pages::registry {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace machine = contract::ops::machine;
namespace primitives = tarnel_ui::primitives;
using markup::Builder;
using markup::Markup;

namespace {

// Works out which of the choices made so far a harness still offers, and draws its controls with
// those choices selected. Two sources are combined: a fixed table keyed by the harness slug says
// which controls exist, and the facts read from the machine say which options they hold. The
// fragment handler reads those facts, then the rail's, and only then renders, synchronously,
// inside the request's rendering scope. Choices that no longer fit are dropped and named in one
// status line above the controls. Account radios are drawn first with their own default, and the
// kept account is then checked by rewriting the finished markup as text. No state is held between
// calls.
constexpr std::string_view MORVANE_LIST = "Morvane model list";

// Which controls a harness draws, and how its permission modes read.
enum class Modes : std::uint8_t { none, general, grok, morvane };
// `claude` draws the radios of `account_choice`, `codex` the field of `codex_session_choice`. With
// `none` no account control is drawn, and a non-empty kept account is reported as reset.
enum class AccountKind : std::uint8_t { none, claude, codex };
// `class_of` fills this by position, so the member order matters: swapping `effort` and
// `provider`, both bool, would still compile and silently change which controls appear.
struct HarnessClass {
  bool effort = true;
  Modes modes = Modes::general;
  AccountKind account = AccountKind::none;
  bool provider = false;
};

// Slugs match exactly, and the first match returns. An unknown slug falls through to the last line
// and gets effort and the general mode wording, but no account or provider control. For example
// "pi" gives effort and provider without permission modes, while "kimi" gives none of the four,
// leaving only the model select.
HarnessClass class_of(std::string_view harness) {
  if (harness == "claude-code") return {true, Modes::general, AccountKind::claude, false};
  if (harness == "grok") return {true, Modes::grok, AccountKind::none, false};
  if (harness == "morvane" || harness == "morvane-agent") return {false, Modes::morvane, AccountKind::none, false};
  if (harness == "pi") return {true, Modes::none, AccountKind::none, true};
  if (harness == "codex") return {true, Modes::none, AccountKind::codex, false};
  if (harness == "agy") return {true, Modes::none, AccountKind::none, false};
  if (harness == "kimi" || harness == "api-direct") return {false, Modes::none, AccountKind::none, false};
  return {true, Modes::general, AccountKind::none, false};
}

// A permission mode's description by the harness's wording; empty when the
// wording has none (the bare value is shown).
struct ModeWords {
  std::string_view value;
  std::string_view general;
  std::string_view grok;
  std::string_view morvane;
};
// Each text replaces the bare value in the select, so it repeats the value before the dash. An
// empty text is meaningful: it sends `mode_label` to its fallback.
constexpr std::array<ModeWords, 6> MODE_WORDS = {{
    {"default",
     "default — asks before tools that need permission",
     "default — reads and searches; refuses file edits, shell commands and attached tools",
     "default — read-only, cannot change anything"},
    {"acceptEdits",
     "acceptEdits — edits files without asking, still asks for commands",
     "acceptEdits — also edits files; refuses shell commands and attached tools",
     "acceptEdits — may run commands that change things"},
    {"bypassPermissions",
     "bypassPermissions — asks nothing, runs everything",
     "bypassPermissions — asks nothing, runs everything",
     "bypassPermissions — may run commands that change things"},
    {"dontAsk", "dontAsk — never asks, refuses what needs permission", "", ""},
    {"plan", "plan — reads and plans only", "", ""},
    {"auto",
     "auto — a background check approves or refuses each action",
     "auto — grok's background check approves or refuses each action",
     ""},
}};

// Finds the row for the value, then the column for the wording. "auto" with the morvane wording
// has an empty text, so the loop runs out and the label is just "auto"; a mode the table does not
// know ends the same way.
std::string mode_label(std::string_view value, Modes modes) {
  for (const ModeWords& words : MODE_WORDS) {
    if (words.value != value) continue;
    const std::string_view text = modes == Modes::grok      ? words.grok
                                  : modes == Modes::morvane ? words.morvane
                                                            : words.general;
    if (!text.empty()) return std::string(text);
  }
  return std::string(value);
}

// The order here is the order in the select, and each string serves as both the option's value and
// its label.
constexpr std::array<std::string_view, 6> PROVIDERS = {
    "anthropic", "openai", "groq", "openrouter", "moonshot", "ollama"};

// A kept text trimmed; none when empty.
std::optional<std::string> given(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // The trimmed text is a view into the caller's string, so it is copied on return. "  high "
  // becomes "high", and a text of white space alone counts as not given.
  std::string_view trimmed = text::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

std::string quoted(std::string_view word, std::string_view value) {
  return std::string(word) + " “" + std::string(value) + "”";
}

// The model select: the default, the copied session's own unlisted model,
// the "Morvane model list" group, then every other group in order of first
// appearance; with more than 24 listed models a filter box after the label.
Markup model_field(const FormFacts& facts, const std::optional<std::string>& surviving, bool source_choice) {
  // Counts only models that carry a group. Ungrouped entries are not offered in the list, so they
  // do not bring the filter box closer.
  std::size_t listed = 0;
  std::vector<std::string> groups;
  bool morvane = false;
  for (const auto& model : facts.models) {
    if (!model.group) continue;
    ++listed;
    // Kept out of `groups` so that this list is drawn first wherever the machine placed it, and is
    // not drawn a second time by the general loop. Models grouped B, A, "Morvane model list", B
    // give the order "Morvane model list", B, A.
    if (*model.group == MORVANE_LIST) {
      morvane = true;
    } else if (!contains(groups, *model.group)) {
      groups.push_back(*model.group);
    }
  }
  const Markup select = markup::build([&](Builder& b) {
    b.el("div").cls("xkr-native-select").body([&] {
      b.el("select").cls("xkr-native-select__select").attr("name", "model").attr("id", "model").body([&] {
        b.el("option").attr("value", "").flag_if(!surviving, "selected").text(facts.default_model_label);
        // A copied session's ungrouped model appears in none of the groups below, so it gets an
        // option of its own here. Without it the select would have nothing to show for that
        // choice.
        if (source_choice && surviving) {
          b.el("option").attr("value", *surviving).flag("selected").text(*surviving + " (the source session’s choice)");
        }
        if (morvane) {
          b.el("optgroup").attr("label", MORVANE_LIST).body([&] {
            for (const auto& model : facts.models) {
              // Comparing the optional directly also skips models with no group, since an empty
              // optional never equals a text.
              if (model.group != MORVANE_LIST) continue;
              b.el("option")
                  .attr("value", model.id)
                  .attr("title", model.note)
                  .flag_if(!source_choice && surviving == model.id, "selected")
                  .text(model.label ? *model.label : model.id);
            }
          });
        }
        // Scans the whole model list once for each group, so models of one group are drawn
        // together even when the machine lists them apart.
        for (const std::string& group : groups) {
          b.el("optgroup").attr("label", group).body([&] {
            for (const auto& model : facts.models) {
              if (model.group != group) continue;
              b.el("option")
                  .attr("value", model.id)
                  .flag_if(!source_choice && surviving == model.id, "selected")
                  .text(model.id);
            }
          });
        }
      });
      b.el("span").cls("xkr-native-select__chevron").attr("aria-hidden", "true").body([&] {
        b.el("svg")
            .attr("xmlns", "http://www.w3.org/2000/svg")
            .attr("width", "15")
            .attr("height", "15")
            .attr("viewBox", "0 0 24 24")
            .attr("fill", "none")
            .attr("stroke", "currentColor")
            .attr("stroke-width", "2")
            .attr("stroke-linecap", "round")
            .attr("stroke-linejoin", "round")
            .body([&] { b.el("path").attr("d", "m6 9 6 6 6-6").self_close(); });
      });
    });
  });
  primitives::field::Props field;
  field.label = "Model";
  field.id = "model";
  field.control = select;
  std::string drawn(primitives::field::render(std::move(field)).view());
  // 24 listed models draw no filter box, 25 do. The box goes in before the hint is tied on, and it
  // must not carry `id="model"`: the hint attaches to the first such id, which has to remain the
  // select's.
  if (listed > 24) {
    constexpr std::string_view FILTER =
        R"(<input type="search" class="xkr-input model-pick__filter" data-model-filter="model" placeholder="Filter models…" aria-label="Filter models" autocomplete="off">)";
    // 8 is the length of "</label>", so the box lands just after the label. Without a label the
    // markup stays as it was.
    if (auto at = drawn.find("</label>"); at != std::string::npos) drawn.insert(at + 8, FILTER);
  }
  return create_field_hint_note(
      "model",
      Markup::assume_safe(std::move(drawn)),
      "Choose the model the agent uses; default lets the selected program choose its usual model.",
      facts.model_note);
}

// The span of one attribute inside a start tag.
struct Attribute {
  // The span starts at the separators before the name, so cutting from `begin` to `end` removes an
  // attribute without leaving a gap.
  std::size_t begin = 0;  // the white space before the name
  std::size_t end = 0;    // just after the value (or the name)
  // `name` and `value` are views into the scanned tag and must not outlive its text.
  std::string_view name;
  // None for a bare attribute such as `checked`, but an empty text for `checked=""`. `rewritten`
  // relies on this difference.
  std::optional<std::string_view> value;  // as written, without quotes
};

// Walks one start tag from left to right. In `<input type="radio" checked>` the scan skips the tag
// name to offset 6, gives `type` the span 6 to 19 with the value `radio`, then `checked` the span
// 19 to 27 without a value, and stops at the ">".
std::vector<Attribute> attributes_of(std::string_view tag) {
  std::vector<Attribute> out;
  // A tag with no separator or ">" gives npos here, which fails the loop condition and returns an
  // empty list.
  std::size_t at = tag.find_first_of(" \t\n\r\f/>");
  while (at < tag.size()) {
    const std::size_t begin = at;
    while (at < tag.size() && (tag[at] == ' ' || tag[at] == '\t' || tag[at] == '\n' || tag[at] == '\r' ||
                               tag[at] == '\f' || tag[at] == '/')) {
      ++at;
    }
    if (at >= tag.size() || tag[at] == '>') break;
    const std::size_t name_at = at;
    while (at < tag.size() && tag[at] != '=' && tag[at] != '>' && tag[at] != ' ' && tag[at] != '\t' &&
           tag[at] != '\n' && tag[at] != '/') {
      ++at;
    }
    // `end` first marks the end of the name, which is final for a bare attribute; the branch below
    // moves it past a value.
    Attribute attribute{begin, at, tag.substr(name_at, at - name_at), std::nullopt};
    if (at < tag.size() && tag[at] == '=') {
      ++at;
      if (at < tag.size() && (tag[at] == '"' || tag[at] == '\'')) {
        const char quote = tag[at];
        const std::size_t close = tag.find(quote, at + 1);
        // A quote that is never closed takes the rest of the tag as its value, and `at` then stops
        // at the tag's size instead of one past it.
        const std::size_t stop = close == std::string_view::npos ? tag.size() : close;
        attribute.value = tag.substr(at + 1, stop - at - 1);
        at = stop == tag.size() ? stop : stop + 1;
      } else {
        const std::size_t value_at = at;
        while (at < tag.size() && tag[at] != ' ' && tag[at] != '>' && tag[at] != '\t' && tag[at] != '\n') ++at;
        attribute.value = tag.substr(value_at, at - value_at);
      }
      attribute.end = at;
    }
    out.push_back(attribute);
  }
  return out;
}

// The tag with its bare `checked` attributes removed, and one added before
// the closing ">" when `check` is set.
std::string rewritten(std::string_view tag, bool check) {
  // Copies the tag piecewise, skipping each bare `checked`, and adds the new one last. A tag that
  // was already checked therefore ends with exactly one: `<input type="radio" checked>` first
  // becomes `<input type="radio">`, then gets ` checked` before the ">" again.
  std::string out;
  std::size_t from = 0;
  for (const Attribute& attribute : attributes_of(tag)) {
    if (attribute.name == "checked" && !attribute.value) {
      out.append(tag.substr(from, attribute.begin - from));
      from = attribute.end;
    }
  }
  out.append(tag.substr(from));
  if (check) {
    if (!out.empty() && out.back() == '>') out.pop_back();
    out += " checked>";
  }
  return out;
}

}  // namespace

std::string check_account(std::string_view text, std::string_view value) {
  // Attribute values are compared as written in the markup, so the wanted value must be escaped
  // first; otherwise a name with an escaped character would never match.
  const std::string target = markup::escape(value).str();
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t from = 0;
  while (true) {
    // Accepts "<input" only when the tag name ends there. A letter, digit or underscore right
    // after it means a longer name, and the search moves on.
    std::size_t at = text.find("<input", from);
    while (at != std::string_view::npos && at + 6 < text.size() &&
           (std::isalnum(static_cast<unsigned char>(text[at + 6])) || text[at + 6] == '_')) {
      at = text.find("<input", at + 6);
    }
    if (at == std::string_view::npos) break;
    const std::size_t close = text.find('>', at);
    const std::size_t stop = close == std::string_view::npos ? text.size() : close + 1;
    const std::string_view tag = text.substr(at, stop - at);
    // Text between tags is copied through untouched, as are inputs with another name, so the
    // function can run over a whole field.
    out.append(text.substr(from, at - from));
    bool account = false;
    bool matches = false;
    for (const Attribute& attribute : attributes_of(tag)) {
      if (attribute.name == "name" && attribute.value == "account") account = true;
      if (attribute.name == "value" && attribute.value == target) matches = true;
    }
    out += account ? rewritten(tag, matches) : std::string(tag);
    from = stop;
  }
  out.append(text.substr(from));
  return out;
}

Markup account_choice(const AccountSource& source, const std::optional<std::string>& kept) {
  Markup drawn;
  std::vector<std::string> offered;
  // Both branches draw the radios and collect the names on offer. If these facts hold something
  // other than a list of entries, `offered` stays empty and a non-empty kept account leaves the
  // drawn default in place.
  if (const auto* facts = std::get_if<account_facts::Accounts>(&source)) {
    drawn = accounts::new_session_choice(*facts);
    if (const auto* listed = std::get_if<std::vector<account_facts::AccountEntry>>(&facts->accounts)) {
      for (const auto& entry : *listed) offered.push_back(entry.name);
    }
  } else {
    const auto& choices = std::get<std::vector<machine::AccountChoice>>(source);
    const bool mac = account_facts::on_a_mac();
    drawn = markup::build([&](Builder& b) {
      b.el("div").cls("create-field acct-picker acct-picker--new").body([&] {
        b.el("fieldset").cls("acct-list").body([&] {
          b.el("legend").cls("xkr-field__label acct-list__legend").text("Account");
          // Every radio shares the name "account", which is what `check_account` looks for.
          auto option = [&](std::string_view value, std::string_view shown, bool checked, bool own) {
            b.el("label").cls("acct-option").body([&] {
              b.el("input")
                  .attr("type", "radio")
                  .attr("name", "account")
                  .attr("aria-describedby", "account-hint")
                  .attr("value", value)
                  .flag_if(checked, "checked")
                  .end();
              b.el("span").cls("acct-option__main").body([&] {
                b.el("span").cls("acct-option__name").text(shown);
                if (own) {
                  b.el("span")
                      .cls("acct-option__email")
                      .text(std::string(mac ? "This Mac" : "This machine") +
                            "'s own Claude login. Its use is not tracked here.");
                }
              });
              b.el("span").cls("acct-option__use").end();
            });
          };
          for (const auto& choice : choices)
            option(choice.name, choice.label ? *choice.label : choice.name, false, false);
          // The machine's own login has the empty value and is checked by default; this check is
          // removed again when a kept account is applied.
          option("", mac ? "Mac login" : "Machine login", true, true);
        });
        b.el("p")
            .cls("xkr-field__description")
            .attr("id", "account-hint")
            .text("Choose which Claude Max login the session runs on. Only admins see each account's use.");
      });
    });
    for (const auto& choice : choices) offered.push_back(choice.name);
  }
  // Absent and empty differ here. Absent leaves the default as drawn, while empty or blank is a
  // real choice, the login whose radio has the value "". A name not on offer changes nothing,
  // because rewriting with it would uncheck every radio.
  if (!kept) return drawn;
  const std::string_view wanted = text::trim(*kept);
  if (wanted.empty()) return Markup::assume_safe(check_account(drawn.view(), ""));
  if (!contains(offered, wanted)) return drawn;
  return Markup::assume_safe(check_account(drawn.view(), wanted));
}

Markup harness_controls_keeping(const FormFacts& facts, const AccountSource& accounts, std::string_view harness,
                                KeptChoices kept) {
  // 1. The kept choices, trimmed; empty counts as not given.
  const std::optional<std::string> model = given(kept.model);
  const std::optional<std::string> effort = given(kept.effort);
  std::optional<std::string> mode = given(kept.permission_mode);
  // 2. Grok refuses two modes: they become "default", unannounced.
  if (harness == "grok" && mode && (*mode == "dontAsk" || *mode == "plan")) mode = "default";
  const HarnessClass kind = class_of(harness);

  // 4. The model that survives, and whether it is the copied session's own.
  std::optional<std::string> surviving_model;
  // True only when the surviving model has no group and comes from a copied session; `model_field`
  // then draws a separate option for it.
  bool source_choice = false;
  if (model) {
    for (const auto& choice : facts.models) {
      if (choice.id != *model) continue;
      // A grouped entry settles the matter and ends the loop. An ungrouped one with the same id
      // counts only for a copied session, and the loop goes on, so a later grouped entry still
      // wins and clears `source_choice`. On a redraw `from_source` is false, so an ungrouped model
      // is dropped and named in the reset line.
      if (choice.group) {
        surviving_model = model;
        source_choice = false;
        break;
      }
      if (kept.from_source) {
        surviving_model = model;
        source_choice = true;
      }
    }
  }
  const bool effort_kept = effort && contains(facts.efforts, *effort);
  // Uses the mode after the grok replacement. "plan" kept for grok is tested as "default" and so
  // does not appear in the reset line either.
  const bool mode_kept = mode && contains(facts.permission_modes, *mode);

  // 9. The reset line.
  std::vector<std::string> reset;
  if (model && !surviving_model) reset.push_back(quoted("model", *model));
  if (effort && !effort_kept) reset.push_back(quoted("effort", *effort));
  if (mode && *mode != "default" && !mode_kept) reset.push_back(quoted("permission mode", *mode));
  // An empty account counts as not given here, so the machine's own login is never reported as
  // reset. The account controls below receive the untrimmed `kept.account` instead, because there
  // an empty value selects that login.
  if (auto account = given(kept.account)) {
    bool offered = false;
    if (kind.account == AccountKind::claude) {
      offered =
          std::any_of(facts.accounts.begin(), facts.accounts.end(), [&](const auto& a) { return a.name == *account; });
    } else if (kind.account == AccountKind::codex) {
      // Signed in unless the machine says it is not, as the account field
      // reads it: a login the field offers is never named as reset.
      offered = facts.codex_accounts.size() >= 2 &&
                std::any_of(facts.codex_accounts.begin(), facts.codex_accounts.end(), [&](const auto& a) {
                  return a.value == *account && a.signed_in != false;
                });
    }
    if (!offered) reset.push_back(quoted("account", *account));
  }

  return markup::build([&](Builder& b) {
    if (!reset.empty()) {
      std::string line = "Reset to default for this harness: ";
      for (std::size_t n = 0; n < reset.size(); ++n) {
        if (n > 0) line += ", ";
        line += reset[n];
      }
      // A dropped model "m1" and a dropped effort "high" read: Reset to default for this harness:
      // model “m1”, effort “high”.
      line += ".";
      b.el("p").cls("create-session__reset").attr("role", "status").text(line);
    }
    b.html(model_field(facts, surviving_model, source_choice));
    if (kind.effort) {
      // The empty value stands for the default and is selected exactly when no kept effort
      // survives. In the loop `effort_kept` is tested first, which also protects the dereference
      // of `effort`.
      std::vector<SelectOption> options{{"", facts.default_effort_label, !effort_kept}};
      for (const std::string& value : facts.efforts) options.push_back({value, value, effort_kept && value == *effort});
      b.html(create_field_hint_note(
          "effort",
          form_select("Effort", "effort", options),
          "Choose how much reasoning the agent does; default keeps the program's usual effort."));
    }
    if (kind.modes != Modes::none) {
      std::optional<std::string> machine_default;
      // A saved default counts only if this harness offers it; otherwise it neither preselects an
      // option nor marks one.
      if (facts.saved_permission_default && contains(facts.permission_modes, *facts.saved_permission_default)) {
        machine_default = facts.saved_permission_default;
      }
      // The order of precedence is the kept mode, the saved default, then "default". If "default"
      // is not among the offered modes, no option is marked and the browser shows the first.
      const std::string chosen = mode_kept ? *mode : machine_default ? *machine_default : std::string("default");
      std::vector<SelectOption> options;
      for (const std::string& value : facts.permission_modes) {
        std::string label = mode_label(value, kind.modes);
        // With "plan" saved, the general wording reads "plan — reads and plans only (tessaline
        // default)". The mode "default" gets no such suffix.
        if (machine_default && value == *machine_default && value != "default") label += " (tessaline default)";
        options.push_back({value, std::move(label), value == chosen});
      }
      b.html(
          create_field_hint_note("permission_mode",
                                 form_select("Permission mode", "permission_mode", options),
                                 "Choose when the agent asks before using tools; each mode describes what it allows."));
    }
    if (kind.account == AccountKind::claude) b.html(account_choice(accounts, kept.account));
    if (kind.account == AccountKind::codex) b.html(accounts::codex_session_choice(facts.codex_accounts, kept.account));
    if (kind.provider) {
      b.el("details").cls("create-session__advanced").body([&] {
        b.el("summary").text("Advanced");
        // `KeptChoices` carries no provider, so this select is always drawn at its default.
        std::vector<SelectOption> options{{"", "default (anthropic)", true}};
        for (std::string_view provider : PROVIDERS)
          options.push_back({std::string(provider), std::string(provider), false});
        b.html(create_field_hint_note("provider",
                                      form_select("Provider", "provider", options),
                                      "Choose the service that supplies the model; default uses Anthropic."));
      });
    }
  });
}

// The parameters are references held across the awaits below, so the caller must keep all three
// objects alive until the coroutine finishes.
asio::awaitable<Answer> create_controls(const PageState& state, const RequestView& request,
                                        const CreateControlsQuery& query) {
  auto context =
      request::Context::make(state.frame, request, state.frame.base.str() + "/", contract::ops::slice::Prefs{});
  // Only an absent harness becomes "claude-code". Any other text goes as written both to the
  // machine and to `class_of`, so the facts and the set of controls refer to the same slug.
  const std::string harness = query.harness ? *query.harness : std::string("claude-code");
  machine::CreateFactsRequest ask;
  ask.harness = harness;
  auto answer = co_await state.port->sessions_create_facts(std::move(ask));
  // Each of the three reads ends the request with a refusal when it fails, so the fragment is
  // never drawn from partial facts.
  if (!answer) co_return answers::refusal(std::move(answer.error()));
  auto facts = FormFacts::from_read(std::move(*answer));
  if (!facts) co_return answers::refusal(std::move(facts.error()));
  auto listed = co_await rail::load(*state.port, state.frame);
  if (!listed) co_return answers::refusal(std::move(listed.error()));
  KeptChoices kept{query.model, query.effort, query.permission_mode, query.account, false};
  co_return context.sync_scope([&] {
    // The rail's account facts are preferred when present; otherwise the choices that came with
    // the form facts are used. This decides which branch of `account_choice` draws the radios.
    AccountSource source = listed->accounts ? AccountSource(*listed->accounts) : AccountSource(facts->accounts);
    return Answer::html(200, harness_controls_keeping(*facts, source, harness, std::move(kept)));
  });
}

}  // namespace tessaline_ui::pages::registry
