// The Sessions overview: four figures, the ten most recently active
// sessions and the panel the discovery list is loaded into.

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "markup/builder.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/pages/rail/rail_narrow.hpp"
#include "tessaline_ui/pages/rail/rail_row.hpp"
#include "tessaline_ui/pages/registry/registry.hpp"

namespace tessaline_ui::pages::registry {

using markup::Builder;
using markup::Markup;

namespace {

// The activity text and the dot's modifier of a recent row.
struct Activity {
  std::string text;
  std::string dot;
};

// By status: the text and the dot of a session that asks for nothing.
struct StatusLook {
  std::string_view text;
  std::string_view dot;
};
constexpr std::array<StatusLook, 7> BY_STATUS = {{
    {"Idle", "idle"},            // starting
    {"Idle", "idle"},            // running
    {"Busy", "inturn"},          // busy
    {"Asleep", "asleep"},        // sleeping
    {"Closed", "closed"},        // closed
    {"Observing", "observing"},  // observing
    {"Closed", "closed"},        // historical
}};

// By attention, for a session that waits for the person.
constexpr std::array<std::string_view, 5> WAITING_TEXT = {
    "Wants approval", "Decision", "Asks", "Hit a usage limit", "Stopped on an error"};

Activity activity_of(const rail::Session& session) {
  const auto standing = static_cast<rail::Standing::Class>(session.standing);
  if (standing <= rail::Standing::error) return {std::string(WAITING_TEXT[standing]), "attention"};
  // A background record whose counts are all zero names nothing to show.
  if (auto background = rail::background_text(session); background && !background->empty()) {
    return {"Background (" + *background + ")", "idle rail-dot--background"};
  }
  if (standing == rail::Standing::other) {
    return {"Unread reply", std::string(BY_STATUS[static_cast<std::size_t>(session.status)].dot)};
  }
  const StatusLook& look = BY_STATUS[static_cast<std::size_t>(session.status)];
  return {std::string(look.text), std::string(look.dot)};
}

void stat(Builder& b, std::uint64_t count, std::string_view label) {
  b.el("div").cls("overview__stat").body([&] {
    b.el("span").cls("overview__num").cls_if(count == 0, "overview__num--muted").number(count);
    b.el("span").cls("overview__label").text(label);
  });
}

}  // namespace

Markup overview(const rail::Facts& facts, bool find) {
  const layout::TopbarStats stats = rail::stats_with(facts, Markup());
  const auto& needs = stats.needs;
  std::uint64_t busy = 0;
  std::uint64_t idle = 0;
  std::uint64_t asleep = 0;
  for (const rail::Session& session : facts.sessions) {
    const bool waiting =
        std::any_of(needs.begin(), needs.end(), [&](const auto& row) { return row.channel == session.row.channel; });
    if (waiting) continue;
    if (session.status == rail::Status::Busy) ++busy;
    if (session.status == rail::Status::Starting || session.status == rail::Status::Running) ++idle;
    if (session.status == rail::Status::Sleeping) ++asleep;
  }

  // Newest first; undated sessions after every dated one, in rail order.
  std::vector<const rail::Session*> recent;
  recent.reserve(facts.sessions.size());
  for (const rail::Session& session : facts.sessions) recent.push_back(&session);
  std::stable_sort(recent.begin(), recent.end(), [](const rail::Session* a, const rail::Session* b) {
    if (!a->activity_at || !b->activity_at) return a->activity_at.has_value() && !b->activity_at.has_value();
    return *a->activity_at > *b->activity_at;
  });
  if (recent.size() > 10) recent.resize(10);

  return markup::build([&](Builder& b) {
    b.el("div").cls("detail__head").body([&] {
      b.el("h1").cls("detail__title").cls("vy-display").text("Sessions");
      b.el("a")
          .cls("detail__action")
          .cls("detail__action--quiet")
          .attr("href", base::href("sessions/_cleanup"))
          .attr("title", "Archive or delete sessions that have been asleep for a while")
          .text("Clean up");
      b.el("button")
          .cls("detail__action")
          .attr("hx-get", base::href("sessions/_discover"))
          .attr("hx-target", "#discover-panel")
          .attr("hx-swap", "innerHTML show:top")
          .attr("title", "List Claude Code sessions running on this machine that are not registered here")
          .text("Find sessions");
    });
    b.el("div").cls("detail__body").body([&] {
      // The figures and the recent rows follow the machine: each time the
      // rail beside them takes a changed list, they are drawn again from
      // the page as it now is. The page's title is not taken with them: an
      // answer that lands after the person opened a session in place
      // would name the list over the chat.
      b.el("div")
          .attr("id", "sessions-overview")
          .attr("hx-get", base::href(""))
          .attr("hx-trigger", "railChanged from:body")
          .attr("hx-select", "#sessions-overview")
          .attr("hx-swap", "outerHTML ignoreTitle:true")
          .body([&] {
            // Every session the machine has, as the top bar's Sessions
            // counts them: the machine list names this number beside the
            // machine (its figures leave out sessions of no group).
            b.el("div").cls("overview").attr("data-sessions", std::to_string(stats.total)).body([&] {
              if (!needs.empty()) {
                b.el("a").cls("overview__stat").attr("href", rail::session_path(needs.front().channel)).body([&] {
                  b.el("span").cls("overview__num").cls("overview__num--attention").number(needs.size());
                  b.el("span").cls("overview__label").text(needs.size() == 1 ? "needs you" : "need you");
                });
              }
              stat(b, busy, "busy");
              stat(b, idle, "idle");
              stat(b, asleep, "asleep");
            });
            if (recent.empty()) {
              b.el("p").cls("overview__hint").text("No sessions yet.");
            } else {
              b.el("h2").cls("overview__heading").text("Recently active");
              b.el("ol").cls("overview__recent").attr("aria-label", "Recently active sessions").body([&] {
                for (const rail::Session* session : recent) {
                  const Activity activity = activity_of(*session);
                  b.el("li").body([&] {
                    b.el("a").attr("href", rail::session_path(session->row.channel)).body([&] {
                      b.el("span").cls("overview__session").body([&] {
                        b.el("span")
                            .attr("class", "rail-dot rail-dot--" + activity.dot)
                            .attr("aria-hidden", "true")
                            .end();
                        b.el("span").cls("overview__name").text(session->row.channel);
                      });
                      b.el("span").cls("overview__activity").body([&] {
                        b.text(activity.text);
                        b.text(" · ");
                        if (session->activity_at) {
                          const std::string at = rail::rfc3339_utc(*session->activity_at);
                          const std::int64_t age =
                              std::max<std::int64_t>(0, facts.now - session->activity_at->unix_seconds());
                          b.el("time")
                              .attr("datetime", at)
                              .attr("title", "Last event: " + at)
                              .text(project_picker::short_age(age));
                        } else {
                          b.el("time").attr("title", "Last event time unavailable.").text("—");
                        }
                      });
                      if (session->row.source != "machine") {
                        std::string_view preview = session->row.activity_preview
                                                       ? text::trim(*session->row.activity_preview)
                                                       : std::string_view();
                        b.el("span")
                            .cls("overview__preview")
                            .text(preview.empty() ? std::string_view("No reply yet") : preview);
                      }
                    });
                  });
                }
              });
            }
          });
      if (find) {
        b.el("div")
            .attr("id", "discover-panel")
            .attr("hx-get", base::href("sessions/_discover"))
            .attr("hx-trigger", "load")
            .attr("hx-swap", "innerHTML show:top")
            .end();
      } else {
        b.el("div").attr("id", "discover-panel").end();
      }
    });
  });
}

}  // namespace tessaline_ui::pages::registry
