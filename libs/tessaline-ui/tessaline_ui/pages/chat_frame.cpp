// The session frame around the chat page, in its plain form.

#include "tessaline_ui/pages/chat_frame.hpp"

#include <utility>

#include "markup/builder.hpp"
#include "tarnel_ui/primitives/composer.hpp"
#include "tessaline_ui/accounts.hpp"
#include "tessaline_ui/answers.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/layout.hpp"
#include "tessaline_ui/pages/chat_window.hpp"
#include "tessaline_ui/pages/rail_frame.hpp"
#include "tessaline_ui/pages/session.hpp"

namespace tessaline_ui::pages::chat_view::frame {

namespace contract = tessaline_ui_contract;
namespace sessions = contract::ops::sessions;
using markup::Builder;
using markup::Markup;

namespace {

// Draws only the body half of the pane; the caller puts a `detail__head` in front of it, as
// `missing_in_pane` does.
Markup pane_note(std::string_view text) {
  return markup::build([&](Builder& b) {
    b.el("div").cls("detail__body detail__body--session").body([&] {
      b.el("section").cls("card").body([&] { b.el("p").cls("session-empty").text(text); });
    });
  });
}

}  // namespace

// Takes the read by value so that its strings and rows can be moved into the head. Only a missing
// session row is a failure; missing permissions leave an empty list, which `permission_panel`
// draws as nothing waiting.
contract::Result<Head> head_from_read(sessions::SessionHead read, std::optional<std::string> fallback_parent) {
  if (!read.session) return std::unexpected(missing_facts());
  Head head;
  head.channel = std::move(read.channel);
  head.session = std::move(*read.session);
  // The parent named by the read wins over the fallback. With neither, `parent_id` stays empty and
  // the head is still valid.
  head.parent_id = read.parent_id ? std::move(read.parent_id) : std::move(fallback_parent);
  if (read.permissions) head.permissions = std::move(*read.permissions);
  return head;
}

// Shared by the full head, the embedded head and the failure panes. It needs only the channel, so
// a heading can be drawn even when no head was read.
Markup session_name(std::string_view channel, std::string_view view) {
  return markup::build([&](Builder& b) {
    b.el("h1").cls("detail__title vy-display").body([&] {
      b.text(channel);
      b.el("span").cls("detail__view").text(view);
    });
  });
}

Markup detail_head(const Head& head, std::string_view view, bool snapshot) {
  return markup::build([&](Builder& b) {
    // The `data-snapshot` attribute is written only for a snapshot; otherwise it is absent rather
    // than set to a false value.
    b.el("div").cls("detail__head").attr_if(snapshot, "data-snapshot", "1").body([&] {
      b.el("div").cls("detail__head-scroll").body([&] {
        b.html(session_name(head.channel, view));
        b.el("span").cls("detail__meta").body([&] {
          b.el("span").attr("id", "status-pill").cls("status-pill").text(head.session.status.value_or("unknown"));
          // The cost and context pills start empty and are found by id when live values arrive, so
          // renaming an id here cuts the pill off from its updates.
          b.el("span").attr("id", "cost-pill").cls("cost-pill").end();
          b.el("span").attr("id", "ctx-meter").cls("ctx-meter").end();
        });
      });
    });
  });
}

// Reuses the id `status-pill` from `detail_head`, so a page should hold one of the two heads, not
// both. It has no cost or context pill.
Markup embed_head(const Head& head) {
  return markup::build([&](Builder& b) {
    b.el("div").cls("detail__head detail__head--embed").body([&] {
      b.html(session_name(head.channel, "chat"));
      b.el("span").attr("id", "status-pill").cls("status-pill").text(head.session.status.value_or("unknown"));
    });
  });
}

Markup permission_panel(const Head& head) {
  return markup::build([&](Builder& b) {
    b.el("section").cls("permission-panel").attr("aria-label", "Tool permissions").body([&] {
      b.el("h2").cls("section-label").text("Tool permissions");
      if (head.permissions.empty()) {
        b.el("p").cls("overview__hint").text("No tool is waiting for you.");
        // Leaves only the inner lambda: the section and its heading are still drawn, with the hint
        // in place of a list.
        return;
      }
      b.el("ul").body([&] {
        for (const auto& fact : head.permissions) {
          // The attribute carries the request id in each case; the visible text falls back to that
          // id when the tool has no name.
          b.el("li").attr("data-request-id", fact.request_id).text(fact.tool_name.value_or(fact.request_id));
        }
      });
    });
  });
}

Answer refused_page(contract::PortError error) { return answers::refusal(std::move(error)); }

// `head` may be null, when the failure came before a head could be read. The pane then shows the
// channel name alone, without status or pills.
Answer refused_in_pane(const rail::Facts& rail_facts, std::string_view channel, const Head* head, contract::PortError error) {
  std::uint16_t status = accounts::error_status(error);
  // An error must not go out as a success: a status of 200 becomes 502, while 404 or 503 passes
  // unchanged.
  if (status >= 200 && status <= 299) status = 502;
  Markup body = markup::build([&](Builder& b) {
    if (head) {
      b.html(detail_head(*head, "chat", false));
    } else {
      b.el("div").cls("detail__head").body([&] { b.html(session_name(channel, "chat")); });
    }
    b.el("div").cls("detail__body detail__body--session").body([&] {
      b.html(accounts::error_markup(error.lines.human, error.lines.agent));
    });
  });
  return Answer::html(status, rail::shell(rail_facts, channel, std::string(channel) + " · chat", Markup(), body));
}

// The error's own status and text are not used; the answer is a fixed 404 with a fixed note.
// Unlike `refused_in_pane`, it is wrapped by `answers::domain`, which marks it as the machine's
// own answer.
Answer missing_in_pane(const rail::Facts& rail_facts, std::string_view channel, const contract::PortError& /*error*/) {
  Markup body = markup::build([&](Builder& b) {
    b.el("div").cls("detail__head").body([&] { b.html(session_name(channel, "chat")); });
    b.html(pane_note("This session is not on this machine. It may have been removed or renamed."));
  });
  return answers::domain(
      Answer::html(404, rail::shell(rail_facts, channel, std::string(channel) + " · chat", Markup(), body)));
}

// Keeps "not reported" apart from "none": an unreported activity is a failure, while a reported
// one without a list gives empty rows.
contract::Result<SubagentFacts> subagent_facts(const sessions::SessionActivity& read) {
  if (!read.reported) return std::unexpected(missing_facts());
  SubagentFacts facts;
  if (read.subagents) facts.rows = *read.subagents;
  return facts;
}

Markup subagents_section(const SubagentFacts& facts, std::string_view /*channel*/) {
  // Empty markup instead of a "Subagents (0)" heading.
  if (facts.rows.empty()) return {};
  return markup::build([&](Builder& b) {
    b.el("details").cls("chat-subagents").body([&] {
      b.el("summary").body([&] {
        b.text("Subagents (");
        b.number(facts.rows.size());
        b.text(")");
      });
      b.el("ul").body([&] {
        for (const auto& row : facts.rows) {
          b.el("li").attr("data-subagent", row.id).body([&] {
            b.text(row.name.value_or(row.id));
            if (row.status) {
              b.text(" · ");
              b.text(*row.status);
            }
          });
        }
      });
    });
  });
}

Markup session_composer(std::string_view channel, rail::Status status, const composer_bar::ComposerFacts& facts,
                        prefs::EnterKey enter_key) {
  namespace composer = tarnel_ui::primitives::composer;
  composer::Props props;
  props.action = session::session_path(channel) + "/send";
  props.placeholder = "Write to the agent";
  props.aria_label = "Message";
  // Without a known model there is no chip at all, not an empty one.
  if (facts.model) props.chips.push_back(composer::Chip{*facts.model, std::nullopt, std::nullopt, false});
  // Any status other than sleeping or busy ends as `Ready`, so a newly added rail status also
  // lands there unless it gets its own case.
  props.state = status == rail::Status::Sleeping ? composer::State::Asleep
                : status == rail::Status::Busy   ? composer::State::Executing
                                                 : composer::State::Ready;
  return markup::build([&](Builder& b) {
    b.el("div").cls("session-composer").attr("data-enter-key", enter_key.word()).body([&] {
      // `props` is captured by reference and moved from here, so this lambda may run only once.
      b.html(composer::render(std::move(props)));
    });
  });
}

Markup talk_lane() {
  // Written with the `hidden` flag, so it stays out of view until something removes that
  // attribute.
  return markup::build([](Builder& b) { b.el("div").cls("talk-lane").flag("hidden").end(); });
}

Markup latest_anchor() {
  return markup::build([](Builder& b) { b.el("div").attr("id", "latest").end(); });
}

// Listens for the `status_dot_update` event and swaps its data into `#status-dot` instead of into
// itself. With the htmx SSE extension it has to sit inside the element that opens the event
// stream. `innerHTML` replaces only the dot's content, so the target element survives for the next
// event.
Markup head_status_dot_sse_target() {
  return markup::build([](Builder& b) {
    b.el("div")
        .attr("sse-swap", "status_dot_update")
        .attr("hx-target", "#status-dot")
        .attr("hx-swap", "innerHTML")
        .attr("style", "display:none;")
        .end();
  });
}

}  // namespace tessaline_ui::pages::chat_view::frame
