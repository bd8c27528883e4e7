// The permission cards of a session and the fork form.

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "markup/builder.hpp"
#include "tessaline_ui/events/previews.hpp"
#include "tessaline_ui/pages/session_head/session_head.hpp"
#include "tessaline_ui/request.hpp"
#include "web_text/percent.hpp"

namespace tessaline_ui::pages::session_head {

using markup::Builder;
using markup::Markup;

namespace session_head_cards_impl {

// Lines as a text-lines reader gives them: split at line feeds, a carriage
// return before a line feed dropped, no empty last line after a final line
// feed.
std::vector<std::string_view> text_lines(std::string_view text) {
  // The views point into the caller's text, which must outlive them. For example "a\r\nb\n" gives
  // "a" and "b", "a\n\n" gives "a" and an empty line, and empty text gives no lines.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A carriage return at the very end of the text, with no line feed after it, stays part of the
    // line.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Null covers both a missing member and one that is not a string. The pointer borrows from
// `value`. Callers make sure that `value` is an object first.
const std::string* string_member(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  return member ? member->as_string() : nullptr;
}

// The card's file path: `file_path`, else `path`, of a non-empty object.
const std::string* file_path_of(const json::Value& input) {
  const auto* object = input.as_object();
  if (!object || object->empty()) return nullptr;
  // A `file_path` that is present but not a string counts as missing, so `path` gets its turn.
  if (const auto* path = string_member(input, "file_path")) return path;
  return string_member(input, "path");
}

void path_line_a(Builder& b, const std::string* path) {
  b.el("p").body(
      [&] { b.el("code").cls("permission__path").text(path ? std::string_view(*path) : "Unspecified path"); });
}

void generic_body(Builder& b, const json::Value& input) {
  b.el("pre").cls("permission__code").body([&] { b.el("code").text(permission_input_text(input)); });
}

// Both texts must be strings, though they may be empty: an insertion with an empty `old_string`
// still has the shape of an edit.
bool edit_shaped(const json::Value& value) {
  return value.as_object() && string_member(value, "old_string") && string_member(value, "new_string");
}

// The input is whatever JSON the request carried, so each tool's branch checks its shape before
// drawing it. A branch that draws returns at once; an unknown tool or an unexpected shape falls
// through to the generic body, so the person still sees the input they are asked to decide on.
void tool_body(Builder& b, const Permission& card) {
  const json::Value& input = card.input;
  const std::string& tool = card.tool_name;
  const std::string* path = file_path_of(input);
  if (tool == "MultiEdit") {
    const json::Value* edits = input.as_object() ? input.find("edits") : nullptr;
    const auto* list = edits ? edits->as_array() : nullptr;
    // The list is checked in full before anything is drawn. One malformed edit sends the whole
    // input to the generic body, rather than showing some edits and leaving out others. An empty
    // list goes there too.
    bool shaped = list && !list->empty();
    if (shaped) {
      for (const auto& edit : *list) shaped = shaped && edit_shaped(edit);
    }
    if (shaped) {
      path_line_a(b, path);
      for (const auto& edit : *list) b.html(permission_edit_diff(edit));
      return;
    }
  } else if (tool == "Write") {
    if (const auto* content = input.as_object() ? string_member(input, "content") : nullptr) {
      path_line_a(b, path);
      const auto lines = text_lines(*content);
      std::string preview;
      // Line feeds go between lines, not after the last one. Content of 23 lines shows 20 and the
      // note below says 3 more; content of exactly 20 lines gets no note.
      for (std::size_t i = 0; i < lines.size() && i < 20; ++i) {
        if (i > 0) preview.push_back('\n');
        preview.append(lines[i]);
      }
      b.el("pre").cls("permission__code").body([&] { b.el("code").text(preview); });
      if (lines.size() > 20) {
        b.el("p").text("The preview shows the first 20 lines; " + std::to_string(lines.size() - 20) +
                       " more lines will be written.");
      }
      return;
    }
  } else if (tool == "Bash") {
    if (const auto* command = input.as_object() ? string_member(input, "command") : nullptr) {
      b.el("pre").cls("permission__code").body([&] { b.el("code").text(*command); });
      // The other members of the input are listed under the command, so that whatever else the
      // call carries is visible before it is allowed.
      for (const auto& member : *input.as_object()) {
        if (member.key == "command") continue;
        b.el("p").body([&] {
          b.el("strong").text(member.key + ": ");
          b.text(permission_input_text(member.value));
        });
      }
      return;
    }
  } else if (tool == "Edit") {
    if (edit_shaped(input)) {
      path_line_a(b, path);
      b.html(permission_edit_diff(input));
      return;
    }
  } else if (tool == "Read") {
    // A path is found only in a non-empty object, so no separate object check is needed here.
    if (path) {
      b.el("p").cls("permission__path").body([&] { b.el("code").text(*path); });
      return;
    }
  } else if (tool == "Glob" || tool == "Grep") {
    // The pattern decides whether this form is used; the path is optional and simply adds the "in"
    // part.
    if (const auto* pattern = input.as_object() ? string_member(input, "pattern") : nullptr) {
      b.el("p").cls("permission__path").body([&] {
        b.el("code").text(*pattern);
        if (path) {
          b.text(" in ");
          b.el("code").text(*path);
        }
      });
      return;
    }
  }
  // Reached when no branch above has returned, either because the tool has no drawing of its own
  // or because its input did not fit.
  generic_body(b, input);
}

// The address is given both as `action` and as `hx-post`, so the form also posts without htmx.
// With htmx the answer goes into the feedback element that `permission_panel` draws beside the
// cards, and the form's button is disabled while the request runs, which prevents a second click
// from posting again.
void answer_form(Builder& b, std::string_view cls, const std::string& address, auto&& inside) {
  b.el("form")
      .cls(cls)
      .attr("method", "post")
      .attr("action", address)
      .attr("hx-post", address)
      .attr("hx-target", "#permission-feedback")
      .attr("hx-swap", "innerHTML")
      .attr("hx-disabled-elt", "find button")
      .body(inside);
}

void card(Builder& b, std::string_view channel, const Permission& p, bool may_answer) {
  // The encoded request id serves both as a path segment and as part of the reason field's element
  // id. A slash in it cannot split the path: "a/b" becomes "a%2Fb".
  const std::string segment = permission_path_segment(p.request_id);
  const std::string address = base::session_path(channel) + "/permissions/" + segment;
  b.el("article").cls("xkr-card permission-card").body([&] {
    b.el("div").cls("permission-card__fields").body([&] {
      b.el("h3").text(p.tool_name + " needs permission");
      if (p.description) b.el("p").text(*p.description);
      tool_body(b, p);
      if (p.decision_reason) b.el("p").text(*p.decision_reason);
      if (p.blocked_path) {
        b.el("p").body([&] {
          b.text("Blocked path: ");
          b.el("code").cls("permission__path").text(*p.blocked_path);
        });
      }
      if (p.agent_id) b.el("p").text("Agent: " + *p.agent_id);
      if (p.requires_user_interaction) {
        b.el("p").text(
            "This tool needs an interaction this view cannot provide. Deny it and continue in a supported interface.");
      }
    });
    // A viewer who may not answer still sees what is being asked. The return leaves only this
    // lambda, so the article is closed normally, with the note in place of the forms.
    if (!may_answer) {
      b.el("p")
          .cls("permission-card__not-yours")
          .text("Only this session's owner or an organization admin can answer this.");
      return;
    }
    b.el("div").cls("permission-card__actions permission-card__actions--sticky").body([&] {
      // Allow and Deny are two forms posting to the same address. The pressed button's `behavior`
      // value tells them apart, so the name and values must match what the route reads.
      answer_form(b, "permission-card__allow", address, [&] {
        // A tool that needs interaction keeps a visible but disabled Allow button, while Deny
        // below stays usable, in line with the advice in the card's text.
        b.el("button")
            .cls("xkr-btn")
            .attr("type", "submit")
            .attr("name", "behavior")
            .attr("value", "allow")
            .flag_if(p.requires_user_interaction, "disabled")
            .text("Allow once");
      });
      answer_form(b, "permission-card__deny", address, [&] {
        b.el("label").cls("permission__reason").body([&] {
          b.text("Reason (sent to the agent)");
          // The reason belongs to the deny form alone, so text typed here is not sent when the
          // person presses Allow.
          b.el("input")
              .attr("type", "text")
              .attr("name", "message")
              .attr("autocomplete", "off")
              .attr("id", "permission-reason-" + segment)
              .attr("placeholder", "Optional")
              .end();
        });
        b.el("button")
            .cls("xkr-btn xkr-btn--secondary")
            .attr("type", "submit")
            .attr("name", "behavior")
            .attr("value", "deny")
            .text("Deny");
      });
    });
  });
}

}  // namespace session_head_cards_impl

std::string permission_path_segment(std::string_view text) { return web_text::unreserved_encoded(text); }

std::string permission_input_text(const json::Value& value) {
  // A string is returned without JSON quotes or escapes, so a multi-line value reads as real
  // lines.
  if (const auto* text = value.as_string()) return *text;
  return events::pretty_json(value);
}

Markup permission_edit_diff(const json::Value& edit) {
  using session_head_cards_impl::string_member;
  using session_head_cards_impl::text_lines;
  // This function can be handed any JSON value, so it checks for an object itself. A missing or
  // non-string text is treated as empty and yields no lines on its side.
  const bool object = edit.as_object() != nullptr;
  const std::string* old_text = object ? string_member(edit, "old_string") : nullptr;
  const std::string* new_text = object ? string_member(edit, "new_string") : nullptr;
  const json::Value* replace_all = object ? edit.find("replace_all") : nullptr;
  return markup::build([&](Builder& b) {
    b.el("pre").cls("changes__diff permission__code").body([&] {
      b.el("span").cls("changes__l changes__l--meta").text("--- before\n+++ after\n");
      // There is no line matching: all old lines come first, then all new ones. Changing "a\nb" to
      // "a\nc" gives -a, -b, +a, +c, so the unchanged "a" appears on both sides.
      for (auto line : text_lines(old_text ? std::string_view(*old_text) : std::string_view())) {
        b.el("span").cls("changes__l changes__l--del").text(std::string("-").append(line).append("\n"));
      }
      for (auto line : text_lines(new_text ? std::string_view(*new_text) : std::string_view())) {
        b.el("span").cls("changes__l changes__l--add").text(std::string("+").append(line).append("\n"));
      }
    });
    // The note needs a boolean that is true. The first test asks whether the member is a boolean
    // at all, the second reads its value; a string such as "true" adds no note.
    if (replace_all && replace_all->as_bool() && *replace_all->as_bool()) {
      b.el("p").text("All matching occurrences will be replaced.");
    }
  });
}

Markup permission_cards(std::string_view channel, const std::vector<Permission>& permissions, bool may_answer) {
  return markup::build([&](Builder& b) {
    for (const auto& p : permissions) session_head_cards_impl::card(b, channel, p, may_answer);
  });
}

Markup permission_panel(const Head& head) {
  // Embedding changes two things here: the refresh address keeps the embed mode, and the cards are
  // also polled.
  const bool embed = request::in_scope() && request::current_ref().embed;
  const std::string cards = request::keep_embed(base::session_path(head.channel) + "/permissions");
  return markup::build([&](Builder& b) {
    b.el("section").cls("permission-panel").attr("aria-label", "Tool permissions").body([&] {
      // The feedback element sits outside the list that refreshes itself, so reloading the cards
      // does not wipe the message of the last answer. Its id must match the target in
      // `answer_form`.
      b.el("div").attr("id", "permission-feedback").attr("role", "status").attr("aria-live", "polite").end();
      // The cards are drawn in place at first, so there is no trigger for the page load. Later the
      // list replaces its content when `permissions-changed` reaches the body and, when embedded,
      // every 60 seconds as well. An absent `can_answer` counts as permission to answer.
      b.el("div")
          .attr("id", "pending-permissions")
          .attr("hx-get", cards)
          .attr("hx-trigger", embed ? "every 60s, permissions-changed from:body" : "permissions-changed from:body")
          .attr("hx-swap", "innerHTML")
          .html(permission_cards(head.channel, head.permissions, head.can_answer.value_or(true)));
    });
  });
}

// ---- the fork form ---------------------------------------------------------

std::string transcript_size(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  // Adding 512 before the whole-number division rounds to the nearest KB: 1535 bytes give "1 KB"
  // and 1536 give "2 KB".
  if (bytes < 1048576) return std::to_string((bytes + 512) / 1024) + " KB";
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1048576.0);
}

Markup fork_turn_picker(std::string_view select_id, const std::vector<ForkTurn>& turns, const ForkValues& values) {
  // An asked-for turn number wins over a stored `turn_index`. The index is translated into the
  // number of the first turn that carries it, so that the range test below handles both cases. An
  // index found in no turn selects none of them.
  std::optional<std::uint64_t> selected = values.turn;
  if (!selected && values.turn_index) {
    for (const auto& turn : turns) {
      if (turn.turn_index == *values.turn_index) {
        selected = turn.number;
        break;
      }
    }
  }
  return markup::build([&](Builder& b) {
    b.el("select").attr("id", select_id).cls("fork-form__input").attr("name", "turn_index").body([&] {
      // The empty value stands for the whole conversation. When only `turn` is set, this option
      // and the matching turn are both flagged, and a single-choice select then keeps the later
      // one, the turn.
      b.el("option").attr("value", "").flag_if(!values.turn_index, "selected").text("Whole conversation");
      for (const auto& turn : turns) {
        // One entry may cover several turns. With number 3 and last number 5, a request for turn 4
        // selects it, and its label begins "Turns 3–5".
        const bool chosen = selected && *selected >= turn.number && *selected <= turn.last_number;
        std::string label = turn.number == turn.last_number
                                ? "Turn " + std::to_string(turn.number)
                                : "Turns " + std::to_string(turn.number) + "\u2013" + std::to_string(turn.last_number);
        label += " \u2014 " + turn.prompt;
        // The posted value is `turn_index`, not the turn number shown in the label; the two are
        // separate fields and must not be swapped.
        b.el("option").attr("value", std::to_string(turn.turn_index)).flag_if(chosen, "selected").text(label);
      }
    });
  });
}

Markup fork_form(std::string_view form_id, const Head& head, const ForkValues& values,
                 const std::optional<std::string>& error, bool picker, const std::vector<ForkTurn>& turns) {
  // Without a transcript the explanation replaces the whole form, in both picker modes, so there
  // is nothing to submit.
  if (head.fork.no_transcript) {
    return markup::build([](Builder& b) {
      b.el("p")
          .cls("fork-form__blocked")
          .attr("role", "alert")
          .text(
              "This session has never run a turn, so it has no transcript to copy. The daemon refuses a fork without "
              "one "
              "\u2014 send it a prompt first.");
    });
  }
  // The form's id is the stem of the field ids ("-name", "-turn", "-prompt") that the labels point
  // to. Two fork forms on one page therefore need different ids.
  const std::string id(form_id);
  const std::string path = base::session_path(head.channel);
  return markup::build([&](Builder& b) {
    b.el("form").attr("id", id).cls("fork-form").attr("method", "post").attr("action", path + "/_fork").body([&] {
      // After a failure the form is drawn again with the person's entries from `values`, and the
      // error's own text is kept folded under a general sentence.
      if (error) {
        b.el("p").cls("fork-form__error").attr("role", "alert").text("The fork could not be created.");
        b.el("details").body([&] {
          b.el("summary").text("Details");
          b.el("p").text(*error);
        });
      } else {
        b.el("p").text("Choose how much of this conversation to copy.");
      }
      b.el("details").body([&] {
        b.el("summary").text("What the fork carries over");
        b.el("dl").cls("fork-facts").body([&] {
          auto row = [&](std::string_view term, auto&& dd) {
            b.el("div").cls("fork-facts__row").body([&] {
              b.el("dt").text(term);
              b.el("dd").body(dd);
            });
          };
          row("Transcript", [&] {
            // A missing size is not the same as `no_transcript`, which has already returned above:
            // here the head does not say the session never ran, but it has no transcript size to
            // show.
            if (head.fork.transcript_bytes) {
              b.text("copied as it stands now (" + transcript_size(*head.fork.transcript_bytes) +
                     ") unless you choose a turn below. ");
            } else {
              b.text("this session's transcript file is not on disk, so the fork starts with no history. ");
            }
            b.text("Turns taken here afterwards will not appear in the fork.");
          });
          row("Runs in", [&] {
            b.el("code").text(head.project_dir);
            if (head.worktree_branch) {
              b.text(" \u2014 the BASE project directory. This session runs in a worktree (" + *head.worktree_branch +
                     ") and the fork does not inherit it, so uncommitted changes there are not in the fork.");
            } else {
              b.text(" \u2014 the same directory as this session, not a copy of it.");
            }
          });
          row("Carried over", [&] {
            b.text("settings");
            if (head.fork.settings_model) b.text(" (" + *head.fork.settings_model + ")");
            b.text(
                " and org scope. NOT carried: tags, pin state, mail and inbox identity, agent tenure, and "
                "continuation-lineage membership.");
          });
          // Only these two states change what a fork does at the moment of submitting; in any
          // other state the row is left out.
          if (head.status == rail::Status::Busy || head.status == rail::Status::Sleeping) {
            row("This session", [&] {
              b.text(head.channel);
              b.text(head.status == rail::Status::Busy
                         ? " is executing a turn \u2014 the copy uses the history written by the time you submit, "
                           "which may be mid-turn."
                         : " is asleep \u2014 if it still is when you submit, forking wakes it.");
            });
          }
        });
      });
      b.el("div").cls("fork-form__field").body([&] {
        b.el("label").cls("fork-form__label").attr("for", id + "-name").text("Name the new session");
        b.el("input")
            .attr("type", "text")
            .attr("id", id + "-name")
            .cls("fork-form__input")
            .attr("name", "name")
            .attr("value", values.name.value_or(""))
            .attr("maxlength", "64")
            .flag("required")
            .attr("autocomplete", "off")
            .attr("spellcheck", "false")
            .end();
      });
      b.el("div").cls("fork-form__field").body([&] {
        b.el("label").cls("fork-form__label").attr("for", id + "-turn").text("Copy through");
        // Both variants use the same id and field name, so the label and the posted form work the
        // same whichever one is drawn.
        if (picker) {
          b.html(fork_turn_picker(id + "-turn", turns, values));
        } else {
          b.el("select")
              .attr("id", id + "-turn")
              .cls("fork-form__input")
              .attr("name", "turn_index")
              .attr("hx-get", path + "/fork?picker=1")
              .attr("hx-trigger", "intersect once")
              .attr("hx-swap", "outerHTML")
              .body([&] { b.el("option").attr("value", "").flag("selected").text("Whole conversation"); });
        }
        b.el("p").text("The chosen turn is included. Prompts sent during the same running turn share its ending.");
      });
      b.el("div").cls("fork-form__field").body([&] {
        b.el("label").cls("fork-form__label").attr("for", id + "-prompt").text("First prompt in the fork");
        // A textarea takes its initial value from its content rather than from a `value`
        // attribute, so the earlier prompt is written as text.
        b.el("textarea")
            .attr("id", id + "-prompt")
            .cls("fork-form__input")
            .attr("name", "initial_prompt")
            .attr("rows", "3")
            .text(values.initial_prompt.value_or(""));
        b.el("p").text("Leave this empty to open the fork without sending a prompt.");
      });
      // Without the picker the form has no buttons of its own. A submit button placed elsewhere on
      // the page can still send it by naming `form_id` in its `form` attribute.
      if (picker) {
        b.el("div").cls("fork-form__actions").body([&] {
          b.el("a").cls("fork-form__cancel").attr("href", path + "/chat").text("Cancel");
          b.el("button").attr("type", "submit").cls("xkr-btn xkr-btn--primary xkr-btn--md").text("Fork session");
        });
      }
    });
  });
}

}  // namespace tessaline_ui::pages::session_head
