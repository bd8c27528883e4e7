// The New session form and the three small builders the registry forms
// share.

#include <algorithm>
#include <array>
#include <string>

#include "json/writer.hpp"
#include "markup/builder.hpp"
#include "platform_words/words.hpp"
#include "tarnel_ui/primitives/form.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/pages/registry/registry.hpp"
#include "tessaline_ui/pages/project_picker/project_picker.hpp"

namespace tessaline_ui::pages::registry {

namespace machine = tessaline_ui_contract::ops::machine;
namespace primitives = tarnel_ui::primitives;
using markup::Builder;
using markup::Markup;

namespace {

// What the form takes over from the copied session.
struct Carried {
  std::string channel;
  std::optional<std::string> project_dir;
  std::vector<std::string> tags;
  // These four are stored trimmed, so an absent setting and a blank one are both an empty string
  // here.
  std::string model;
  std::string effort;
  std::string permission_mode;
  std::string account;
  // When set, create_form prefills nothing from the session and only says it was not found.
  bool missing = false;
  // Makes the form post the hidden harness_explicit input even when the query names no harness.
  bool harness_explicit_claude = false;
  // Adds a note only; the selected program comes from create_form's harness argument.
  bool harness_not_offered = false;
  bool tags_left_out = false;
};

std::string trimmed(const std::optional<std::string>& text) {
  return text ? std::string(text::trim(*text)) : std::string();
}

// Copying takes both a non-blank like in the query and a like in the machine's answer; either
// alone gives an ordinary empty form. A missing session still returns a value, because create_form
// needs its channel for the not-found note.
std::optional<Carried> carried_of(const FormFacts& facts, const RegistryQuery& query) {
  if (!query.like || text::trim(*query.like).empty() || !facts.like) return std::nullopt;
  const machine::SessionCopy& copy = *facts.like;
  Carried out;
  out.channel = copy.channel;
  out.project_dir = copy.project_dir;
  // Absent tags and an empty list come out the same.
  out.tags = copy.tags.value_or(std::vector<std::string>{});
  out.model = trimmed(copy.model);
  out.effort = trimmed(copy.effort);
  out.permission_mode = trimmed(copy.permission_mode);
  out.account = trimmed(copy.account);
  out.missing = copy.missing.value_or(false);
  out.harness_explicit_claude = copy.harness_explicit_claude.value_or(false);
  out.harness_not_offered = copy.harness_not_offered.value_or(false);
  out.tags_left_out = copy.tags_left_out.value_or(false);
  return out;
}

// The Enter-key line's text for each setting, in the setting's order.
constexpr std::array<std::string_view, 3> ENTER_LINES = {
    "Enter to send · Shift+Enter for a new line",
    TESSALINE_WORD_SHORTCUT_KEY_EITHER "Enter to send · Enter for a new line",
    "Enter to send · " TESSALINE_WORD_ALT_KEY_EITHER "Enter for a new line"};

}  // namespace

// The name also serves as the id of the input and of its field. create_field_hint_note looks for
// exactly that id in the rendered markup, so the two must stay equal.
Markup form_field(std::string_view label, std::string_view name, std::string_view value, std::string_view placeholder) {
  primitives::input::Props input;
  input.name = std::string(name);
  input.id = std::string(name);
  input.placeholder = std::string(placeholder);
  input.value = std::string(value);
  primitives::field::Props field;
  field.label = std::string(label);
  field.id = std::string(name);
  field.control = primitives::input::render(std::move(input));
  return primitives::field::render(std::move(field));
}

// The options are pushed unselected and the choice is passed once through select.selected. The
// first option marked selected wins, later marks are ignored, and with no mark it stays unset.
Markup form_select(std::string_view label, std::string_view name, const std::vector<SelectOption>& options) {
  primitives::native_select::Props select;
  select.name = std::string(name);
  select.id = std::string(name);
  for (const SelectOption& option : options) {
    select.options.push_back({option.value, option.label, false});
    if (option.selected && !select.selected) select.selected = option.value;
  }
  primitives::field::Props field;
  field.label = std::string(label);
  field.id = std::string(name);
  field.control = primitives::native_select::render(std::move(select));
  return primitives::field::render(std::move(field));
}

// Works on already rendered markup: it adds aria-describedby to the control, then wraps it
// together with a description whose id is the name plus "-hint". Both ids derive from name, which
// ties the hint to its control.
Markup create_field_hint_note(std::string_view name, const Markup& field, std::string_view hint,
                              const std::optional<std::string>& note) {
  std::string changed = field.str();
  // The closing quote is part of the search, so "tags" does not match an id such as "tags-list".
  const std::string id = "id=\"" + std::string(name) + "\"";
  // Only the first match is changed: id="channel" becomes id="channel"
  // aria-describedby="channel-hint". If the field has no such id it stays as it is, and the hint
  // is still drawn.
  if (auto at = changed.find(id); at != std::string::npos) {
    changed.insert(at + id.size(), " aria-describedby=\"" + std::string(name) + "-hint\"");
  }
  std::string out = R"(<div class="create-field">)";
  out += changed;
  out += R"(<p class="xkr-field__description" id=")";
  out += name;
  out += R"(-hint">)";
  // Hint and note are escaped here because assume_safe takes the finished string as markup. The
  // name and the field go in unchanged, so name must be a plain identifier.
  out += markup::escape(hint).str();
  out += "</p>";
  if (note) {
    out += R"(<p class="xkr-field__description model-pick__fallback">)";
    out += markup::escape(*note).str();
    out += "</p>";
  }
  out += "</div>";
  return Markup::assume_safe(std::move(out));
}

// Settles the copied session, the kept choices and the folder first, then draws the form from
// them. Values named in the query win over those of the copied session.
Markup create_form(const FormFacts& facts, const AccountSource& accounts, std::string_view harness,
                   const RegistryQuery& query, prefs::EnterKey enter_key, std::int64_t now) {
  const std::optional<Carried> carried = carried_of(facts, query);
  // Null both when nothing is copied and when the session was not found, so every test of copy
  // below means there are values to prefill. It points into carried, which must outlive it.
  const Carried* copy = carried && !carried->missing ? &*carried : nullptr;

  KeptChoices kept;
  if (copy) {
    kept.model = copy->model;
    kept.effort = copy->effort;
    kept.permission_mode = copy->permission_mode;
    // Presence decides, so even an empty account in the query replaces the copied one.
    kept.account = query.account ? *query.account : copy->account;
    kept.from_source = true;
  } else {
    // Without a copy, the query's account is the only choice kept.
    kept.account = query.account;
  }

  std::string folder;
  // With /a in the query and /b in the copied session the folder is /a; with neither it stays
  // empty.
  if (query.project_dir) {
    folder = *query.project_dir;
  } else if (copy && copy->project_dir) {
    folder = *copy->project_dir;
  }

  return markup::build([&](Builder& b) {
    b.el("div").cls("detail__head").body([&] {
      b.el("h1").cls("detail__title").cls("vy-display").text("New session");
      b.el("a").cls("detail__close").attr("href", base::href("")).attr("title", "Cancel").text("×");
    });
    b.el("div").cls("detail__body").cls("detail__body--form").body([&] {
      auto note = [&](const std::string& sentence) {
        b.el("p").cls("create-session__reset").attr("role", "status").text(sentence);
      };
      // Has to ask carried, since copy is null in this case.
      if (carried && carried->missing) {
        note("Could not find the session “" + carried->channel + "” to copy, so this form starts empty.");
      } else if (copy) {
        note("Filled in from “" + copy->channel +
             "”: program, model, effort, permission mode, account, folder and tags. Nothing else is copied and "
             "nothing is saved until you create the session.");
        // Tags “a,b” and “c” appear in the Tags box as “a,b, c”, which splits into three once
        // edited. This warns about that before the person touches the box.
        if (std::any_of(copy->tags.begin(), copy->tags.end(), [](const std::string& tag) {
              return tag.find(',') != std::string::npos;
            })) {
          note(
              "A tag of the session has a comma inside it. It stays one tag while you leave the Tags box as it is; if "
              "you edit the box, commas split it into separate tags.");
        }
        if (copy->tags_left_out) {
          note(
              "The session’s team seat tags (team:, topology:, seat:) were not copied: only the tessaline writes "
              "them.");
        }
        if (copy->harness_not_offered) {
          note("That session runs on a custom program this form does not offer, so Claude Code is selected instead.");
        }
      }
      // The answer replaces only the inside of #create-result, so the form and what was typed stay
      // on the page.
      b.el("form")
          .attr("hx-post", base::href("sessions/_create"))
          .attr("hx-target", "#create-result")
          .attr("hx-swap", "innerHTML")
          .body([&] {
            b.el("div").cls("form-row").body([&] {
              b.html(create_field_hint_note("channel",
                                            form_field("Name", "channel", "", "e.g. my-feature"),
                                            "Enter a unique name so you can find this session later."));
              b.html(create_field_hint_note(
                  "project_dir",
                  project_picker::field_at(facts.projects, folder, now),
                  facts.projects.entries.empty()
                      ? "Type the full path to the folder the agent should work in."
                      : "Choose a project from the list, or type the full path to any folder the agent should work "
                        "in."));
            });
            b.el("div").cls("form-row").body([&] {
              // A change of the Harness select fetches the controls again and swaps them into
              // #harness-controls. The request carries the choices now on screen, with the account
              // taken from the checked input only. It relies on the ids "harness" and
              // "harness-controls" used below.
              b.el("div")
                  .attr("hx-get", base::href("sessions/_create_controls"))
                  .attr("hx-include",
                        "[name='harness'], #harness-controls [name='model'], #harness-controls [name='effort'], "
                        "#harness-controls [name='permission_mode'], #harness-controls [name='account']:checked")
                  .attr("hx-trigger", "change from:#harness")
                  .attr("hx-target", "#harness-controls")
                  .attr("hx-swap", "innerHTML")
                  .body([&] {
                    std::vector<SelectOption> options;
                    for (const auto& [value, label] : facts.harnesses) {
                      // Compared with the harness argument as given; if no value equals it,
                      // form_select receives no marked option.
                      options.push_back({value, label, value == harness});
                    }
                    b.html(create_field_hint_note("harness",
                                                  form_select("Harness", "harness", options),
                                                  "Choose the program that runs the agent; Claude Code is used by "
                                                  "default."));
                  });
            });
            // Posted when the program was named on purpose, by the query or by the copied session,
            // and not when it is merely the default. The query spells it "claude" while the posted
            // value is "claude-code".
            if ((query.harness && *query.harness == "claude") || (copy && copy->harness_explicit_claude)) {
              b.el("input").attr("type", "hidden").attr("name", "harness_explicit").attr("value", "claude-code").end();
            }
            // First drawing of the controls, with the kept choices; later ones arrive through the
            // Harness select's request and replace this element's content.
            b.el("div").attr("id", "harness-controls").body([&] {
              b.html(harness_controls_keeping(facts, accounts, harness, kept));
            });
            // Carries the copied tags as an array, one element each, so “a,b” and “c” remain two
            // tags here although the Tags box joins them with commas. Left out when there are no
            // tags to carry.
            if (copy && !copy->tags.empty()) {
              std::string list = "[";
              for (std::size_t n = 0; n < copy->tags.size(); ++n) {
                if (n > 0) list += ',';
                json::append_escaped(list, copy->tags[n]);
              }
              list += ']';
              b.el("input").attr("type", "hidden").attr("name", "tags_carried").attr("value", list).end();
            }
            std::string tags;
            if (copy) {
              for (std::size_t n = 0; n < copy->tags.size(); ++n) {
                if (n > 0) tags += ", ";
                tags += copy->tags[n];
              }
            }
            b.html(create_field_hint_note("tags",
                                          form_field("Tags (comma-separated)", "tags", tags, "epic-1, team-a"),
                                          "Use commas to separate labels for finding related sessions; leave this "
                                          "blank to add none."));
            // form_field builds an input, so the textarea gets its field by hand. Its id must
            // again equal the name given to create_field_hint_note.
            primitives::textarea::Props prompt;
            prompt.name = "initial_prompt";
            prompt.id = "initial_prompt";
            prompt.rows = 3;
            prompt.resize = primitives::textarea::Resize::Vertical;
            primitives::field::Props prompt_field;
            prompt_field.label = "Initial prompt (optional)";
            prompt_field.id = "initial_prompt";
            prompt_field.control = primitives::textarea::render(std::move(prompt));
            b.html(create_field_hint_note("initial_prompt",
                                          primitives::field::render(std::move(prompt_field)),
                                          "Enter a first message to start paid work immediately, or leave this blank "
                                          "to send one later."));
            b.el("p").cls("enter-keys-line").body([&] {
              // The setting's value is used directly as the index, so it must lie in 0 to 2 and
              // the order of ENTER_LINES must follow the setting's values.
              b.text(ENTER_LINES[static_cast<std::size_t>(enter_key.value)]);
              b.text(" · ");
              b.el("a").attr("href", base::href("settings#enter-key")).text("Change");
            });
            b.el("p")
                .cls("create-session__consequence")
                .text("Creating a session starts an agent that will use your API budget as soon as you send a prompt.");
            b.el("div").cls("form-actions").body([&] {
              b.el("button").cls("btn").cls("btn--primary").attr("type", "submit").text("Create session");
            });
            // Target of the form's post; it starts empty and must keep this id for the answer to
            // have a place to land.
            b.el("div").attr("id", "create-result").end();
          });
    });
  });
}

}  // namespace tessaline_ui::pages::registry
