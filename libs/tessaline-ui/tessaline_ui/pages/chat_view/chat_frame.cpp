// The session frame around the chat page, in its plain form.

#include "tessaline_ui/pages/chat_view/chat_frame.hpp"

#include <utility>

#include "markup/builder.hpp"
#include "tessaline_ui/accounts.hpp"
#include "tessaline_ui/answers.hpp"
#include "tessaline_ui/assets.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/layout.hpp"
#include "tessaline_ui/pages/chat_view/chat_window.hpp"
#include "tessaline_ui/pages/composer_bar/composer_bar.hpp"
#include "tessaline_ui/pages/rail/rail_frame.hpp"
#include "tessaline_ui/pages/session_head/session_head.hpp"
#include "tessaline_ui/pages/subagents/subagent_section.hpp"

namespace tessaline_ui::pages::chat_view::frame {

namespace contract = tessaline_ui_contract;
namespace sessions = contract::ops::sessions;
using markup::Builder;
using markup::Markup;

namespace {

// The word serves twice in a panel row, as the `data-status` value and as the text a person reads,
// so a change here changes both.
std::string_view status_word(subagents::ItemStatus status) {
  switch (status) {
    case subagents::ItemStatus::Running: return "running";
    case subagents::ItemStatus::Idle: return "idle";
    case subagents::ItemStatus::Failed: return "failed";
    case subagents::ItemStatus::Done: return "done";
    case subagents::ItemStatus::Stopped: return "stopped";
  }
  // Reached only by a value outside the cases above, which then reads as running. The switch has
  // no default case, so a compiler can warn when an enumerator lacks one.
  return "running";
}

// "1 agent running", "2 shells": the count and the word for one or many.
void count_part(std::string& out, std::size_t count, std::string_view one, std::string_view many) {
  // A zero count adds neither words nor a separator, so the summary names only what is there.
  if (count == 0) return;
  // The separator goes in front of a part, and only when another part stands before it: one agent
  // and two shells give "1 agent running · 2 shells", with no dot at either end.
  if (!out.empty()) out += " \u00b7 ";
  out += std::to_string(count);
  out += ' ';
  out += count == 1 ? one : many;
}

// One group of the panel: its heading with the running count, then a row
// for each item in the machine's order.
template <class Item, class Name>
void group(Builder& b, std::string_view title, const std::vector<Item>& items, Name name) {
  // A group without items leaves out its heading too, not just its list.
  if (items.empty()) return;
  std::size_t running = 0;
  for (const auto& item : items) running += item.status == subagents::ItemStatus::Running ? 1 : 0;
  b.el("h3").cls("sa__group").body([&] {
    b.text(title);
    b.text(" ");
    b.el("span").cls("sa__count").body([&] {
      // With 2 of 5 items running the heading ends in "2 running of 5"; with none running it ends
      // in plain "5".
      if (running > 0) {
        b.number(running);
        b.text(" running of ");
      }
      b.number(items.size());
    });
  });
  b.el("ul").cls("sa__list").body([&] {
    for (const auto& item : items) {
      b.el("li").cls("sa-row").attr("data-status", status_word(item.status)).body([&] {
        b.el("span").cls("sa-row__name").text(name(item));
        b.text(" \u00b7 ");
        b.el("span").cls("sa-row__state").text(status_word(item.status));
      });
    }
  });
}

}  // namespace

// Counts first and draws second, because the counts decide whether there is a line at all, whether
// it polls and how its dot looks. Only items that run or wait are counted, yet a line once drawn
// lists the finished, failed and stopped ones as well.
Markup activity_line(const subagents::Facts& facts) {
  const auto* reported = std::get_if<subagents::Reported>(&facts.what);
  // Facts that hold no report have no activity to count, so they give empty markup.
  if (reported == nullptr) return {};
  const auto& activity = reported->activity;
  std::size_t agents = 0;
  std::size_t waiting = 0;
  std::size_t shells = 0;
  std::size_t monitors = 0;
  for (const auto& agent : activity.subagents) {
    if (agent.status == subagents::ItemStatus::Running) ++agents;
    // An idle agent counts as waiting only while the session is busy; otherwise idle agents alone
    // draw no line.
    if (agent.status == subagents::ItemStatus::Idle && reported->busy) ++waiting;
  }
  for (const auto& task : activity.tasks) {
    if (task.status != subagents::ItemStatus::Running) continue;
    if (task.monitor) {
      ++monitors;
    } else {
      ++shells;
    }
  }
  if (agents + waiting + shells + monitors == 0) return {};
  // Waiting agents are left out of this test: "1 agent waiting" alone still draws the line, but
  // without the poll marker and without the live dot.
  bool running = agents + shells + monitors > 0;
  for (const auto& task : activity.tasks) running = running || task.status == subagents::ItemStatus::Running;
  std::string summary;
  count_part(summary, agents, "agent running", "agents running");
  count_part(summary, waiting, "agent waiting", "agents waiting");
  count_part(summary, shells, "shell", "shells");
  count_part(summary, monitors, "monitor", "monitors");
  return markup::build([&](Builder& b) {
    if (running) b.el("span").flag("hidden").flag("data-sa-poll").end();
    b.el("details").cls("sa-line").body([&] {
      b.el("summary").cls("sa-line__summary").attr("title", "Show what this session started").body([&] {
        b.el("span")
            .attr("aria-hidden", "true")
            .cls(running ? "sa-line__dot sa-line__dot--live" : "sa-line__dot")
            .end();
        b.el("span").cls("sa-line__text").text(summary);
      });
      b.el("div").cls("sa-line__panel").body([&] {
        // The name is passed as a view into the item, which `facts` keeps alive for the whole
        // build.
        group(b, "Subagents", activity.subagents, [](const subagents::Subagent& a) -> std::string_view {
          return a.name;
        });
        group(b, "Background tasks", activity.tasks, [](const subagents::BackgroundTask& t) -> std::string_view {
          return t.label;
        });
      });
    });
  });
}

// The body and the section around it are drawn for the same place, so a change of place has to be
// made in both arguments.
Markup subagents_section(const subagents::Facts& facts, std::string_view channel) {
  return subagents::render_section_when(
      channel, subagents::section_body(channel, facts, subagents::Place::Line), subagents::Place::Line, std::nullopt);
}

Markup session_composer(std::string_view channel, rail::Status status, const composer_bar::ComposerFacts& facts,
                        prefs::EnterKey enter_key, const std::optional<std::string>& session_id) {
  return markup::build([&](Builder& b) {
    b.el("div").cls("session-composer").attr("data-session-id", session_id).body([&] {
      // The sheet's link is drawn inside the box, so the sheet comes along wherever this markup is
      // placed.
      b.el("link").attr("rel", "stylesheet").attr("href", assets::ui_href("islands/cset.css")).end();
      b.html(composer_bar::session_composer(channel, status, facts, enter_key));
    });
  });
}

Markup talk_lane() { return composer_bar::talk_lane(); }

}  // namespace tessaline_ui::pages::chat_view::frame
