// The session head: the name block and its links, the project line, the
// lineage and tag chips, the pills, the account chip, the context meter,
// the view switch with the session's actions, the fork and delete dialogs,
// the family strip and the permission section.

#include <initializer_list>
#include <string>
#include <utility>

#include "markup/builder.hpp"
#include "platform_words/words.hpp"
#include "tarnel_ui/primitives/display.hpp"
#include "tessaline_ui/assets.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/events/live_fragments.hpp"
#include "tessaline_ui/pages/accounts/account_chips.hpp"
#include "tessaline_ui/pages/rail/rail_row.hpp"
#include "tessaline_ui/pages/session_head/session_head.hpp"
#include "tessaline_ui/pages/session_views/session_views.hpp"
#include "tessaline_ui/request.hpp"

namespace tessaline_ui::pages::session_head {

using markup::Builder;
using markup::Markup;
namespace dialog = tarnel_ui::primitives::alert_dialog;
namespace button = tarnel_ui::primitives::button;

namespace session_head_impl {

// The three strokes of the new-window glyph.
constexpr std::string_view POPOUT_PATHS[] = {
    "M11 4h5v5", "M16 4l-7 7", "M14 11.5V15a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h3.5"};

// Draws one path per stroke in a 20 by 20 box. The svg is hidden from assistive technology, so the
// link around it has to carry the words: focus_link does it with aria-label, focus_exit with
// visible text.
void icon(Builder& b, std::string_view cls, std::initializer_list<std::string_view> paths) {
  b.el("svg").cls(cls).attr("viewBox", "0 0 20 20").attr("aria-hidden", "true").body([&] {
    for (auto d : paths) b.el("path").attr("d", d).end();
  });
}

// The view passes through rename_tab first, so the query value is one of five fixed words and
// needs no escaping. A view outside that list, such as "focus", gives "/_rename?tab=chat".
std::string rename_address(std::string_view channel, std::string_view view) {
  return base::session_path(channel) + "/_rename?tab=" + std::string(rename_tab(view));
}

// Unlike rename_address, this appends the view exactly as given, so callers must pass something
// that is already a valid path segment. With "info" the result is the session's path followed by
// "/info".
std::string back_address(std::string_view channel, std::string_view view) {
  return base::session_path(channel) + "/" + std::string(view);
}

// The kin word of a status and whether it rests.
std::string_view kin_word(rail::Status status) {
  // There is no default case, so a compiler that checks enum switches can point out a newly added
  // status. The return after the switch covers values outside the enumerators.
  switch (status) {
    case rail::Status::Starting:
    case rail::Status::Busy: return "busy";
    case rail::Status::Running:
    case rail::Status::Observing: return "idle";
    case rail::Status::Sleeping: return "asleep";
    case rail::Status::Closed:
    case rail::Status::Historical: return "closed";
  }
  return "idle";
}

// A request for attention outranks the status: a sleeping child that needs the user does not count
// as resting. The three statuses listed are exactly those kin_word calls "asleep" or "closed", and
// the tally in family_strip depends on the two staying in step.
bool at_rest(const Relative& kin) {
  return !kin.needs_you && (kin.status == rail::Status::Sleeping || kin.status == rail::Status::Closed ||
                            kin.status == rail::Status::Historical);
}

// Callers pass at least one non-zero count. (2, 0) gives "2 asleep", (0, 3) gives "3 closed" and
// (2, 3) gives "2 asleep, 3 closed".
std::string fold_label(std::size_t asleep, std::size_t closed) {
  if (closed == 0) return std::to_string(asleep) + " asleep";
  if (asleep == 0) return std::to_string(closed) + " closed";
  return std::to_string(asleep) + " asleep, " + std::to_string(closed) + " closed";
}

}  // namespace session_head_impl

using namespace session_head_impl;

// ---- the action forms ------------------------------------------------------

std::string_view rename_tab(std::string_view view) {
  // The match returns the list's own literal and not the argument, so the result stays valid after
  // the caller's string is gone.
  for (std::string_view known : {"chat", "info", "tags", "changes", "settings"}) {
    if (view == known) return known;
  }
  return "chat";
}

// Draws the form without checking whether the session can sleep; detail_head decides that and uses
// the form twice, with a different button class each time.
Markup sleep_form(std::string_view channel, std::string_view view, std::string_view button_class) {
  return markup::build([&](Builder& b) {
    b.el("form")
        .cls("head-pin head-sleep")
        .attr("method", "post")
        .attr("action", base::session_path(channel) + "/_sleep")
        .body([&] {
          // The page to return to travels with the post, because the action address names only the
          // session and not the view the button was pressed in.
          b.el("input").attr("type", "hidden").attr("name", "back").attr("value", back_address(channel, view)).end();
          b.el("button")
              .attr("type", "submit")
              .cls(button_class)
              .attr(
                  "title",
                  "Put this session to sleep: its Claude process stops, and the next prompt or Wake starts a fresh one")
              .text("Sleep");
        });
  });
}

// Posts the state wanted next, not the current one. The same form therefore serves for pinning and
// unpinning, and sending it twice asks for the same result twice instead of toggling back.
Markup pin_form(std::string_view channel, std::string_view view, bool pinned, std::string_view button_class,
                std::string_view pinned_class) {
  static constexpr std::string_view PINNED_TITLE = "Pinned \u2014 activate to return this session to its status group";
  static constexpr std::string_view UNPINNED_TITLE = "Pin to keep this session at the top of the rail";
  std::string classes(button_class);
  // The base class stays and the pinned class is added after a space, as in "head-pin__btn
  // head-pin__btn--pinned".
  if (pinned) classes += " " + std::string(pinned_class);
  return markup::build([&](Builder& b) {
    b.el("form")
        .cls("head-pin")
        .attr("method", "post")
        .attr("data-pin-form", "")
        .attr("action", base::session_path(channel) + "/_pin")
        .body([&] {
          b.el("input").attr("type", "hidden").attr("name", "back").attr("value", back_address(channel, view)).end();
          // A pinned session sends "0" to be released, and an unpinned one sends "1".
          b.el("input").attr("type", "hidden").attr("name", "pinned").attr("value", pinned ? "0" : "1").end();
          // Both titles and the pinned class ride along as data attributes, so the button holds
          // the wording and styling of either state when its state changes in place. aria-pressed,
          // title and class show the state at the time of drawing.
          b.el("button")
              .attr("type", "submit")
              .attr("class", classes)
              .attr("data-pinned-class", pinned_class)
              .attr("data-title-pinned", PINNED_TITLE)
              .attr("data-title-unpinned", UNPINNED_TITLE)
              .attr("aria-pressed", pinned ? "true" : "false")
              .attr("title", pinned ? PINNED_TITLE : UNPINNED_TITLE)
              .text("Pin");
        });
  });
}

// The href leads to the full fork page, so the link works without the dialog. The data attribute
// must equal the id detail_head gives its fork dialog, "fork-session-dialog".
Markup fork_link(std::string_view channel, std::string_view cls) {
  return markup::build([&](Builder& b) {
    b.el("a")
        .attr("class", cls)
        .attr("href", base::session_path(channel) + "/fork")
        .attr("data-fork-dialog", "fork-session-dialog")
        .attr("title", "Start a new session from a copy of this transcript")
        .text("Fork");
  });
}

// Only "kind:flow" is compared whole; the others are prefixes. "flow_run:" and "flow_node:" need
// tests of their own because "flow:" does not match them: the character after "flow" is an
// underscore.
bool is_flow_machinery_tag(std::string_view tag) {
  return tag == "kind:flow" || tag.starts_with("flow:") || tag.starts_with("flow_run:") ||
         tag.starts_with("flow_node:");
}

// Flow tags are dropped before the cap is applied, so they neither take up a chip nor count as
// hidden. With cap 3 and the tags "kind:flow", a, b, c, d, e, the chips are a, b and c, followed
// by "+2 more".
Markup editable_tag_chips_capped(std::string_view channel, std::string_view back, const std::vector<std::string>& tags,
                                 std::size_t cap) {
  const std::string action = base::session_path(channel) + "/_tags";
  // Holds pointers into the caller's vector to avoid copying strings; they are used only while the
  // markup is built, during which that vector must not change.
  std::vector<const std::string*> shown;
  for (const auto& tag : tags) {
    if (!is_flow_machinery_tag(tag)) shown.push_back(&tag);
  }
  // The comparison comes first because the sizes are unsigned: two tags under a cap of 3 must give
  // 0, where a plain subtraction would wrap to a huge number.
  const std::size_t left = shown.size() > cap ? shown.size() - cap : 0;
  return markup::build([&](Builder& b) {
    for (std::size_t i = 0; i < shown.size() && i < cap; ++i) {
      const std::string& tag = *shown[i];
      b.el("span").cls("detail__chip detail__chip--tag").body([&] {
        b.text(tag);
        // Each chip has its own form, so its button submits just that tag. Removing and adding
        // post to the same address, and the field name, "remove" or "add", tells them apart.
        b.el("form").cls("tag-remove").attr("method", "post").attr("action", action).body([&] {
          b.el("input").attr("type", "hidden").attr("name", "back").attr("value", back).end();
          b.el("input").attr("type", "hidden").attr("name", "remove").attr("value", tag).end();
          b.el("button")
              .attr("type", "submit")
              .cls("tag-remove__x")
              .attr("aria-label", "Remove tag " + tag)
              .attr("title", "Remove tag \u201C" + tag + "\u201D")
              .text("\u00D7");
        });
      });
    }
    if (left > 0) {
      b.el("a")
          .cls("detail__chip")
          .attr("href", base::session_path(channel) + "/tags")
          .attr("title", std::to_string(left) + " more tag(s) \u2014 view and edit all")
          .text("+" + std::to_string(left) + " more");
    }
    // A details element keeps the add form folded until its summary is activated, with no script
    // needed. It is drawn even when there are no tags, so a first tag can be added here.
    b.el("details").cls("tag-add").body([&] {
      b.el("summary").cls("detail__chip detail__chip--add").text("+ tag");
      b.el("form").cls("tag-add__form").attr("method", "post").attr("action", action).body([&] {
        b.el("input").attr("type", "hidden").attr("name", "back").attr("value", back).end();
        b.el("input")
            .cls("tag-add__input")
            .attr("type", "text")
            .attr("name", "add")
            .attr("aria-label", "Add a tag to " + std::string(channel))
            .attr("maxlength", "40")
            .attr("placeholder", "new tag")
            .attr("autocomplete", "off")
            .end();
        b.el("button").attr("type", "submit").cls("tag-add__btn").text("Add");
      });
    });
  });
}

Markup family_strip(const Head& head) {
  // A session with neither a parent nor children gets empty markup, so no empty navigation
  // landmark appears.
  if (!head.started_by && head.children.empty()) return Markup();
  const bool kin = !head.children.empty();
  return markup::build([&](Builder& b) {
    b.el("nav").cls("detail__family").attr("aria-label", "Related sessions").attr_if(kin, "data-kin", "").body([&] {
      if (head.started_by) {
        const Relative& parent = *head.started_by;
        b.el("span").cls("detail__family-group").body([&] {
          b.el("span").cls("detail__family-label").text("Started by");
          b.el("a").cls("detail__family-link").attr("href", base::session_path(parent.channel)).body([&] {
            b.html(rail::status_dot_for(parent.status, parent.background));
            b.text(parent.channel);
          });
        });
      }
      // Leaves only the body lambda, so the nav and its parent link are kept. Everything below,
      // the script included, is for sessions with children.
      if (!kin) return;
      const std::size_t n = head.children.size();
      // The four status counts place each child once, while needs is counted on top of them and
      // may overlap. Three children, one busy and needing the user, one idle and one sleeping,
      // read "3 child sessions", "1 needs you", "1 busy", "1 idle", "1 asleep". The rest_ counts
      // leave out children that need the user.
      std::size_t needs = 0, busy = 0, idle = 0, asleep = 0, closed = 0, rest_asleep = 0, rest_closed = 0;
      for (const auto& child : head.children) {
        if (child.needs_you) ++needs;
        const auto word = kin_word(child.status);
        if (word == "busy") ++busy;
        if (word == "idle") ++idle;
        if (word == "asleep") ++asleep;
        if (word == "closed") ++closed;
        // The conditional picks which counter to increment. The else branch can only mean closed,
        // since at_rest lets through no other status. A sleeping child that needs the user raises
        // asleep but not rest_asleep.
        if (at_rest(child)) ++(word == "asleep" ? rest_asleep : rest_closed);
      }
      b.el("button")
          .attr("type", "button")
          .cls("detail__kin-summary")
          .attr("aria-expanded", "false")
          .attr("aria-controls", "kin-children")
          .body([&] {
            b.el("svg").cls("detail__kin-chev").attr("viewBox", "0 0 16 16").attr("aria-hidden", "true").body([&] {
              b.el("path").attr("d", "M6 4l4 4-4 4").end();
            });
            b.el("span").cls("detail__kin-parts").body([&] {
              b.el("span").text(std::to_string(n) + (n == 1 ? " child session" : " child sessions"));
              // Zero counts are left out, so the summary names only the states that occur.
              auto part = [&](std::size_t count, std::string text) {
                if (count > 0) b.el("span").cls("detail__kin-part").text(text);
              };
              part(needs, std::to_string(needs) + (needs == 1 ? " needs you" : " need you"));
              part(busy, std::to_string(busy) + " busy");
              part(idle, std::to_string(idle) + " idle");
              part(asleep, std::to_string(asleep) + " asleep");
              part(closed, std::to_string(closed) + " closed");
            });
          });
      b.el("span").cls("detail__family-group").attr("id", "kin-children").body([&] {
        b.el("span").cls("detail__family-label").text(n == 1 ? "Child session" : "Child sessions");
        for (const auto& child : head.children) {
          // The two markers cannot appear on one link, because at_rest is false whenever needs_you
          // is set.
          b.el("a")
              .cls("detail__family-link")
              .attr("href", base::session_path(child.channel))
              .attr_if(at_rest(child), "data-kin-rest", "")
              .attr_if(child.needs_you, "data-kin-needs", "")
              .body([&] {
                b.html(rail::status_dot_for(child.status, child.background));
                b.text(child.channel);
                // Here the need for attention replaces the status word, whereas the summary above
                // counts both.
                b.el("span").cls("detail__kin-state").text(child.needs_you ? "needs you" : kin_word(child.status));
              });
        }
        // Uses the rest counts so that the label agrees with the number of links marked
        // data-kin-rest. The asleep and closed totals could be higher, as they include children
        // that need the user.
        if (rest_asleep + rest_closed > 0) {
          b.el("button")
              .attr("type", "button")
              .cls("detail__kin-more")
              .attr("aria-expanded", "false")
              .attr("aria-controls", "kin-children")
              .text(fold_label(rest_asleep, rest_closed));
        }
      });
      // Loaded only where there are children to act on; defer makes it run after the document is
      // parsed, when the buttons and links exist.
      b.el("script").attr("src", assets::ui_href("islands/kin.js")).flag("defer").end();
    });
  });
}

// ---- the name block and its links -------------------------------------------

Markup popout_glyph() {
  return markup::build([](Builder& b) {
    b.el("svg").cls("ui-ico session-pop__glyph").attr("viewBox", "0 0 20 20").attr("aria-hidden", "true").body([&] {
      for (auto d : POPOUT_PATHS) b.el("path").attr("d", d).end();
    });
  });
}

Markup popout_link(std::string_view channel) {
  // A window that refuses new windows gets no button that asks for one.
  if (!request::new_windows()) return Markup();
  // The noopener value keeps the newly opened page from getting a handle on this window.
  return markup::build([&](Builder& b) {
    b.el("a")
        .cls("session-pop")
        .attr("href", base::session_path(channel) + "/chat#latest")
        .attr("target", "_blank")
        .attr("rel", "noopener")
        .attr("data-popout", "1")
        .attr("title", "Open in a new window")
        .attr("aria-label", "Open " + std::string(channel) + " in a new window")
        .html(popout_glyph());
  });
}

// Needs no new_windows check, unlike popout_link, because it sets no target and opens in the same
// window. The title is made of adjacent string literals, so the shortcut macro has to expand to a
// literal.
Markup focus_link(std::string_view channel) {
  return markup::build([&](Builder& b) {
    b.el("a")
        .cls("session-pop session-focus")
        .attr("href", base::session_path(channel) + "/focus#latest")
        .attr("data-focus-open", "1")
        .attr("title", "Focus: this chat alone (" TESSALINE_WORD_SHORTCUT_PAIR("\u2318\\", "Ctrl+\\") ")")
        .attr("aria-label", "Focus on " + std::string(channel) + ": the chat alone")
        .body([&] {
          icon(b, "ui-ico session-pop__glyph", {"M4 8V4h4", "M12 4h4v4", "M16 12v4h-4", "M8 16H4v-4"});
        });
  });
}

// The way back from the address focus_link opens; it leads to the full chat at its latest entry,
// whatever view the user came from.
Markup focus_exit(std::string_view channel) {
  return markup::build([&](Builder& b) {
    b.el("a")
        .cls("focus-exit")
        .attr("href", base::session_path(channel) + "/chat#latest")
        .attr("data-focus-exit", "1")
        .attr("title", "Back to the full chat (Esc)")
        .body([&] {
          icon(b, "ui-ico", {"M8 4v4H4", "M12 4v4h4", "M12 16v-4h4", "M8 16v-4H4"});
          b.el("span").cls("focus-exit__word").text("Exit focus");
        });
  });
}

// Rename carries the same address twice: hx-get swaps the form in place, and href serves as an
// ordinary link without htmx. The outerHTML swap replaces the wrapper too, so the id
// "session-name" remains a usable target only if the answer brings it again. The Rename entry in
// detail_head's folded menu aims at this id as well.
Markup session_name(std::string_view channel, std::string_view view) {
  const std::string rename = rename_address(channel, view);
  return markup::build([&](Builder& b) {
    b.el("div").attr("id", "session-name").cls("session-name").body([&] {
      b.el("h1").cls("detail__title vy-display").attr("title", channel).text(channel);
      b.el("a")
          .cls("xkr-btn xkr-btn--ghost xkr-btn--sm")
          .attr("href", rename)
          .attr("hx-get", rename)
          .attr("hx-target", "#session-name")
          .attr("hx-swap", "outerHTML")
          .text("Rename");
      b.html(popout_link(channel));
      b.html(focus_link(channel));
    });
  });
}

// Needs both a "flow:" and a "flow_run:" tag, in either order, and takes the first of each. The
// tags "flow_run:42" and "flow:deploy" give the path "flows/deploy/runs/42"; if one is missing
// there is no link.
std::optional<std::string> flow_run_link(const std::vector<std::string>& tags) {
  const std::string* flow = nullptr;
  for (const auto& tag : tags) {
    if (tag.starts_with("flow:")) {
      flow = &tag;
      break;
    }
  }
  if (!flow) return std::nullopt;
  for (const auto& tag : tags) {
    if (tag.starts_with("flow_run:")) {
      // The offsets 5 and 9 are the lengths of "flow:" and "flow_run:". Each remainder goes
      // through base::segment on its own, so the slashes of the path are added only here.
      return base::href("flows/" + base::segment(std::string_view(*flow).substr(5)) + "/runs/" +
                        base::segment(std::string_view(tag).substr(9)));
    }
  }
  return std::nullopt;
}

Markup head_chip_name_only(std::string_view channel, const std::optional<std::string>& account) {
  return accounts::head_chip_name_only(channel, account);
}

// ---- the head ----------------------------------------------------------------

Markup embed_head(const Head& head) {
  // A reduced head for embedding: name, status and a link to the full chat, without the tags,
  // dialogs or actions of detail_head. The permission panel follows the header as a sibling, so
  // pending asks also appear in the embedded form.
  return markup::build([&](Builder& b) {
    b.el("header").cls("embed-head").body([&] {
      b.el("h1").cls("embed-head__name").attr("title", head.channel).text(head.channel);
      b.html(session_views::status_pill(head.status));
      b.el("a")
          .cls("embed-head__open")
          .attr("href", base::session_path(head.channel) + "/chat#latest")
          .attr("target", "_blank")
          .attr("rel", "noopener")
          .attr("data-embed-open", "1")
          .attr("title", "Show this session full screen in Tessaline")
          .body([&] {
            b.text("Open in Tessaline");
            b.el("svg")
                .cls("ui-ico embed-head__glyph")
                .attr("viewBox", "0 0 20 20")
                .attr("aria-hidden", "true")
                .body([&] {
                  for (auto d : POPOUT_PATHS) b.el("path").attr("d", d).end();
                });
          });
    });
    b.html(permission_panel(head));
  });
}

// Prepares the parts used by condition or more than once, then lays out the head, followed by the
// two dialogs, the family strip and the permission panel as siblings of the head block. The
// snapshot flag only adds a class here. The context meter refetches "/_context" on a
// tessaline-context event at the body; its 100 ms delay restarts with each event, so a burst ends
// in one request.
Markup detail_head(const Head& head, const std::optional<account_facts::Accounts>& accounts, std::string_view view,
                   bool snapshot) {
  const std::string& channel = head.channel;
  const std::string path = base::session_path(channel);

  // 1. The pills.
  Markup pills = head.cost ? session_views::head_pills(head.status, *head.cost) : markup::build([&](Builder& b) {
    // With no cost recorded, the status is still drawn and a note takes the place of the figure,
    // each under an id of its own.
    b.el("span").attr("id", "status-pill").html(session_views::render_status_pill(head.status));
    b.el("span").attr("id", "cost-pill").html(events::render_long_session_note("cost"));
  });

  // Sleep is offered only in the chat view, for a session that is starting, running or busy and
  // marked resumable. An observing session gets no button even though its kin word is "idle", and
  // sleeping or closed ones are left out too.
  const bool sleep_offered = view == "chat" &&
                             (head.status == rail::Status::Starting || head.status == rail::Status::Running ||
                              head.status == rail::Status::Busy) &&
                             head.resumable == true;
  // Built once and placed in both the folded menu and the inline actions; both copies open the
  // single delete dialog drawn near the end.
  const Markup delete_trigger = dialog::trigger("delete-session-dialog", "Delete", button::Variant::Ghost);

  // 12. The actions folded into the view switch's menu.
  const Markup folded = markup::build([&](Builder& b) {
    // Repeats the inline actions in menu form and adds Rename, focus and new window, which
    // otherwise stand in the name block. Both copies are in the page together, so the sleep, pin
    // and fork builders must not put fixed ids on their elements.
    b.el("div").cls("view-switch__menu-actions head-folded-sm").body([&] {
      const std::string rename = rename_address(channel, view);
      b.el("a")
          .cls("view-switch__link view-switch__link--action head-folded-xs")
          .attr("href", rename)
          .attr("hx-get", rename)
          .attr("hx-target", "#session-name")
          .attr("hx-swap", "outerHTML")
          .text("Rename");
      b.el("a")
          .cls("view-switch__link view-switch__link--action head-folded-xs head-window-fold")
          .attr("href", path + "/focus#latest")
          .attr("data-focus-open", "1")
          .text("Focus on this chat");
      // The same condition as in popout_link, so the menu and the name block agree on whether a
      // new window is offered. The focus entry stays outside it.
      if (request::new_windows()) {
        b.el("a")
            .cls("view-switch__link view-switch__link--action head-folded-xs head-window-fold")
            .attr("href", path + "/chat#latest")
            .attr("target", "_blank")
            .attr("rel", "noopener")
            .attr("data-popout", "1")
            .text("Open in a new window");
      }
      constexpr std::string_view ACTION = "view-switch__link view-switch__link--action";
      if (sleep_offered) b.html(sleep_form(channel, view, ACTION));
      b.html(pin_form(channel, view, head.pinned, ACTION, "view-switch__link--active"));
      b.html(fork_link(channel, ACTION));
      b.html(delete_trigger);
    });
  });

  return markup::build([&](Builder& b) {
    b.el("div").cls("detail__head").cls_if(snapshot, "detail__head--snapshot").body([&] {
      b.el("div").cls("detail__head-scroll").body([&] {
        b.html(session_views::head_status_dot(head.status));
        b.html(session_name(channel, view));
        // 4. The project line.
        const std::string folder(rail::basename_of(head.project_dir));
        // The tooltip keeps the whole directory while the visible text shows just its last part,
        // and a worktree branch is appended to both. "/work/app" on branch "fix" shows "app ·
        // fix".
        std::string title = head.project_dir;
        std::string text = folder;
        if (head.worktree_branch) {
          title += " \u00B7 " + *head.worktree_branch;
          text += " \u00B7 " + *head.worktree_branch;
        }
        b.el("span").cls("detail__meta").attr("title", title).text(text);
        // 5. The fork lineage.
        if (head.parent_channel) {
          // A known parent gives a link to its chat, with the turn added when recorded: parent
          // "alpha" and turn 12 show "↳ alpha #12".
          std::string lineage_title = "Forked from " + *head.parent_channel;
          std::string lineage_text = "\u21B3 " + *head.parent_channel;
          if (head.fork_turn) {
            lineage_title += ", at turn " + std::to_string(*head.fork_turn) + " of its transcript";
            lineage_text += " #" + std::to_string(*head.fork_turn);
          }
          b.el("a")
              .cls("detail__chip detail__chip--lineage")
              .attr("href", base::session_path(*head.parent_channel) + "/chat")
              .attr("title", lineage_title)
              .text(lineage_text);
        } else if (head.fork_turn) {
          // With only the turn known there is no address to link to, so this is a plain span. A
          // session with neither value shows no lineage chip.
          b.el("span")
              .cls("detail__chip")
              .attr("title",
                    "Forked at this turn of the parent \u2014 the parent channel is not recorded on this session")
              .text("\u21B3 #" + std::to_string(*head.fork_turn));
        }
        // 6. The flow run.
        if (auto run = flow_run_link(head.tags)) {
          b.el("a")
              .cls("detail__chip")
              .attr("href", *run)
              .attr("title", "Opened by a flow run")
              .text("\u2933 flow run");
        }
        // 7. The tags.
        b.html(editable_tag_chips_capped(channel, back_address(channel, view), head.tags, 3));
      });
      b.el("span").cls("detail__pills").html(pills);
      // 9. The account chip.
      if (head.account || !head.provider_account) {
        // This branch also takes a session with no account of either kind, so the chip builders
        // may be handed an empty account. Without the account facts, only the name can be shown.
        if (accounts) {
          b.html(accounts::head_chip(channel, head.account, *accounts));
        } else {
          b.html(head_chip_name_only(channel, head.account));
        }
      } else {
        // Reached only when a provider account is set and no ordinary account is; when both are
        // present, the ordinary one wins. The facts are passed on as an optional, unlike the
        // dereferenced value head_chip receives.
        b.html(accounts::provider_chip(*head.provider_account, accounts));
      }
      // 10. The context meter.
      b.el("span")
          .attr("id", "ctx-meter")
          .cls("ctx-meter")
          .attr("hx-get", path + "/_context")
          .attr("hx-trigger", "tessaline-context from:body delay:100ms")
          .attr("hx-swap", "innerHTML")
          .html(head.context_not_shown ? events::render_long_session_note("context")
                                       : session_views::render_ctx_meter(head.context));
      // 13. The view switch and the inline actions.
      b.el("div").cls("detail__head-actions").body([&] {
        b.html(session_views::view_switch_with_folded(channel, view, folded));
        b.el("span").cls("head-fold-sm").body([&] {
          // The same condition and builders as in the folded menu, with button classes instead of
          // menu classes. An action changed in one place needs the same change in the other.
          if (sleep_offered) b.html(sleep_form(channel, view, "head-pin__btn"));
          b.html(pin_form(channel, view, head.pinned, "head-pin__btn", "head-pin__btn--pinned"));
          b.html(fork_link(channel, "head-fork__btn"));
          b.html(delete_trigger);
        });
      });
    });
    // 14. The fork dialog.
    ForkValues values;
    // Starts the dialog's form with the suggested name already filled in; the other values keep
    // their defaults.
    values.name = head.fork.suggested_fork_name;
    b.html(dialog::render({
        .id = "fork-session-dialog",
        .title = "Fork " + channel,
        .body = fork_form("fork-form-dialog", head, values, std::nullopt, false, {}),
        .description = "A fork is a new session that resumes from a copy of this session's transcript.",
        .footer = markup::build([&](Builder& f) {
          f.html(dialog::action("Cancel", button::Variant::Ghost));
          // With no transcript there is nothing to copy, so the dialog offers only Cancel.
          if (!head.fork.no_transcript) {
            // The button sits in the footer, outside the form, and submits it through the form
            // attribute. That value must match the id passed to fork_form above.
            f.el("button")
                .attr("type", "submit")
                .attr("form", "fork-form-dialog")
                .cls("xkr-btn xkr-btn--primary xkr-btn--md")
                .text("Fork session");
          }
        }),
    }));
    // 15. The delete dialog.
    b.html(dialog::render({
        .id = "delete-session-dialog",
        .title = "Delete " + channel + "?",
        .body = Markup(),
        .description = "This removes the session from Tessaline and stops it if it is running. Its transcript file "
                       "stays on disk. If the session has its own worktree, that worktree is deleted.",
        .footer = markup::build([&](Builder& f) {
          f.html(dialog::action("Cancel", button::Variant::Ghost));
          // The answer replaces the whole body, since the page around this dialog describes the
          // session that is being deleted.
          f.el("button")
              .cls("xkr-btn xkr-btn--danger")
              .attr("hx-post", path + "/_delete")
              .attr("hx-target", "body")
              .attr("hx-swap", "innerHTML")
              .text("Delete session");
        }),
    }));
    // 16. The family, 17. the permissions.
    b.html(family_strip(head));
    b.html(permission_panel(head));
  });
}

}  // namespace tessaline_ui::pages::session_head
