// The subagent activity section's container and its refresh island.

#include "tessaline_ui/pages/subagents/subagent_section.hpp"

#include <algorithm>
#include <string>
#include <variant>

#include "markup/builder.hpp"
#include "tessaline_ui/assets.hpp"
#include "tarnel_ui/primitives/display.hpp"
#include "tessaline_ui/base.hpp"

namespace tessaline_ui::pages::subagents {

using markup::Builder;
using markup::Markup;

// The inverse of `place_of`. The word goes into the section's address and comes back as `at`, so
// the two must agree: `Place::Line` becomes "line", and "line" is read as `Place::Line` again.
std::string_view place_word(Place place) {
  switch (place) {
    case Place::Gutter: return "gutter";
    case Place::Info: return "info";
    case Place::Line: return "line";
  }
  // For a value outside the enumerators; it matches what `place_of` makes of an unknown word.
  return "gutter";
}

// Wraps a body in the container that knows where its content is read from. `body` may be empty,
// and the container is still written with its address.
Markup render_section_when(std::string_view channel, const Markup& body, Place place,
                           std::optional<std::string_view> when) {
  const std::string_view word = place_word(place);
  // For a session "demo" shown as the info card this is the base's address of
  // "sessions/demo/activity?at=info". Carrying the place in the address makes a later read return
  // content of the same shape.
  const std::string src = base::href("sessions/" + base::form_segment(channel) + "/activity?at=" + std::string(word));
  return markup::build([&](Builder& b) {
    b.el("script").attr("src", assets::ui_href("islands/subagents-refresh.js")).end();
    // The line has an id of its own, so it can stand on one page with the gutter or the info
    // section; those two share an id. `data-follow` is left off the info card, and `data-when` is
    // written only if a value was given.
    b.el("div")
        .attr("id", place == Place::Line ? "session-activity-line" : "session-activity")
        .cls("sa")
        .cls(std::string("sa--") + std::string(word))
        .attr("data-src", src)
        .attr_if(place != Place::Info, "data-follow", "1")
        .attr_if(when.has_value(), "data-when", when.value_or(""))
        .html(body);
  });
}

namespace {

// Three words, because they can differ for one status: `Idle` has the class word "sleeping" but
// the label "idle". The views point at string literals, so a `Pill` can be copied and kept freely.
struct Pill {
  std::string_view word;   // the pill's class word
  std::string_view label;  // the pill's text
  std::string_view data;   // the row's `data-status`
};

// `Done` and `Stopped` share the class word "closed" and are told apart by their label and
// `data-status`.
Pill pill_of(ItemStatus status) {
  switch (status) {
    case ItemStatus::Running: return {"running", "running", "running"};
    case ItemStatus::Idle: return {"sleeping", "idle", "idle"};
    case ItemStatus::Failed: return {"failed", "failed", "failed"};
    case ItemStatus::Done: return {"closed", "done", "done"};
    case ItemStatus::Stopped: return {"closed", "stopped", "stopped"};
  }
  return {"closed", "stopped", "stopped"};
}

// How many of `total` rows are shown when `running` of them run: the first
// max(running, 8), unless at most two more would be left out.
std::size_t shown_rows(std::size_t total, std::size_t running) {
  // With 3 running, the limit is 8: 10 rows are all shown, while 11 are cut to 8 with 3 left out.
  // With 12 running of 20, 12 are shown.
  const std::size_t limit = std::max<std::size_t>(running, 8);
  return total <= limit + 2 ? total : limit;
}

// Appends one count to the summary. A zero adds nothing, not even a separator, so 2 agents and 1
// shell give "2 agents running · 1 shell".
void count_part(std::string& out, std::size_t n, std::string_view one, std::string_view many) {
  if (n == 0) return;
  if (!out.empty()) out += " · ";
  out += std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// The count covers the whole group, including rows that are not shown: "3 running of 7", or plain
// "7" when none runs.
void group_head(Builder& b, std::string_view title, std::size_t running, std::size_t total) {
  b.el("h3").cls("sa__group").body([&] {
    b.text(title);
    b.el("span")
        .cls("sa__count")
        .text(running > 0 ? std::to_string(running) + " running of " + std::to_string(total) : std::to_string(total));
  });
}

// Writes nothing when no row was left out, so callers need not test for it.
void more_note(Builder& b, std::size_t left_out, std::string_view what) {
  if (left_out == 0) return;
  b.el("p").cls("sa__more").text(std::to_string(left_out) + " earlier " + std::string(what) + " not shown");
}

struct Counts {
  std::size_t agents = 0;    // running subagents
  std::size_t waiting = 0;   // idle subagents of a busy session
  std::size_t shells = 0;    // running shells
  std::size_t monitors = 0;  // running monitors
  // Waiting subagents are left out on purpose of the sum: they appear in the line's summary but
  // neither light its dot nor add the poll marker.
  bool running() const { return agents + shells + monitors > 0; }
};

Counts counts_of(const Reported& reported) {
  Counts out;
  for (const Subagent& a : reported.activity.subagents) {
    if (a.status == ItemStatus::Running) ++out.agents;
    // An idle subagent counts as waiting only while its session is busy; in a quiet session it
    // adds to no count.
    if (a.status == ItemStatus::Idle && reported.busy) ++out.waiting;
  }
  for (const BackgroundTask& t : reported.activity.tasks) {
    // Tasks that have ended add to no count.
    if (t.status != ItemStatus::Running) continue;
    if (t.monitor) {
      ++out.monitors;
    } else {
      ++out.shells;
    }
  }
  return out;
}

// A hidden, empty element that carries just the `data-sa-poll` flag. `section_body` decides when
// the content includes it.
Markup poll_marker() {
  return markup::build([](Builder& b) { b.el("span").flag("hidden").flag("data-sa-poll").end(); });
}

}  // namespace

// Reads the word of the `at` query. Unknown or empty text gives the gutter, so a bad word is not
// an error.
Place place_of(std::string_view word) {
  if (word == "info") return Place::Info;
  if (word == "line") return Place::Line;
  return Place::Gutter;
}

Markup state(ItemStatus status) {
  const Pill pill = pill_of(status);
  return markup::build([&](Builder& b) {
    b.el("span")
        .cls(std::string("status-pill status-pill--") + std::string(pill.word))
        .attr("title", std::string("Status: ") + std::string(pill.label))
        .body([&] {
          b.el("span").cls("status-pill__dot").text("●");
          b.el("span").cls("status-pill__label").text(pill.label);
        });
  });
}

// The age of a time at the facts' moment, in its largest whole unit, rounded down: 150 seconds is
// "2m ago", 7199 is "1h ago", and 2592000, which is 30 days, is "1mo ago". A time later than the
// moment gives a negative difference and reads "just now".
std::string ago(const std::optional<events::OffsetDateTime>& when, const Facts& facts) {
  if (!when) return "unknown";
  const auto d = std::chrono::duration_cast<std::chrono::seconds>(facts.at.instant - when->instant).count();
  if (d < 60) return "just now";
  if (d < 3600) return std::to_string(d / 60) + "m ago";
  if (d < 86400) return std::to_string(d / 3600) + "h ago";
  if (d < 2592000) return std::to_string(d / 86400) + "d ago";
  return std::to_string(d / 2592000) + "mo ago";
}

// Keeps the instant and replaces its offset, so times reported with different offsets are printed
// against the same one.
std::string exact(const std::optional<events::OffsetDateTime>& when, std::int32_t offset) {
  if (!when) return "unknown";
  return events::OffsetDateTime{when->instant, offset}.format("%Y-%m-%d %H:%M:%S");
}

// The rows of both groups, subagents before tasks. A group without rows gets no heading, and an
// agent program that does not report gives empty markup.
Markup list(std::string_view channel, const Facts& facts) {
  const auto* reported = std::get_if<Reported>(&facts.what);
  if (reported == nullptr) return Markup();
  const auto& agents = reported->activity.subagents;
  const auto& tasks = reported->activity.tasks;
  const std::int32_t offset = facts.at.offset_seconds;
  return markup::build([&](Builder& b) {
    if (!agents.empty()) {
      // Counted over the whole group before any row is cut, because the number of rows shown
      // depends on it.
      const auto running = static_cast<std::size_t>(std::count_if(
          agents.begin(), agents.end(), [](const Subagent& a) { return a.status == ItemStatus::Running; }));
      const std::size_t shown = shown_rows(agents.size(), running);
      group_head(b, "Subagents", running, agents.size());
      b.el("ul").cls("sa__list").body([&] {
        for (std::size_t i = 0; i < shown; ++i) {
          const Subagent& a = agents[i];
          b.el("li").cls("sa-row").attr("data-status", pill_of(a.status).data).body([&] {
            b.el("a")
                .cls("sa-row__link")
                .attr("href",
                      base::href("sessions/" + base::segment(channel) + "/subagents/" + base::segment(a.id) + "/"))
                .attr("title", "Open this subagent's transcript (read-only)")
                .body([&] {
                  b.el("span").cls("sa-row__top").body([&] {
                    b.el("span").cls("sa-row__name").text(a.name);
                    b.html(state(a.status));
                  });
                  if (a.description) b.el("span").cls("sa-row__what").text(*a.description);
                  std::string meta = a.teammate ? "Teammate" : "Subagent";
                  if (a.agent_type != a.name) meta += " · " + a.agent_type;
                  meta += " · started " + ago(a.started, facts);
                  meta += a.status == ItemStatus::Running ? " · active " : " · last active ";
                  meta += ago(a.last_activity, facts);
                  b.el("span")
                      .cls("sa-row__meta")
                      .attr(
                          "title",
                          "Started " + exact(a.started, offset) + " · last activity " + exact(a.last_activity, offset))
                      .text(meta);
                });
          });
        }
      });
      // The subtraction cannot wrap: `shown_rows` never returns more than the total it was given.
      more_note(b, agents.size() - shown, "subagents");
    }
    if (!tasks.empty()) {
      const auto running = static_cast<std::size_t>(std::count_if(
          tasks.begin(), tasks.end(), [](const BackgroundTask& t) { return t.status == ItemStatus::Running; }));
      const std::size_t shown = shown_rows(tasks.size(), running);
      group_head(b, "Background tasks", running, tasks.size());
      b.el("ul").cls("sa__list").body([&] {
        for (std::size_t i = 0; i < shown; ++i) {
          const BackgroundTask& t = tasks[i];
          const std::string& label = t.label;
          b.el("li").cls("sa-row").attr("data-status", pill_of(t.status).data).body([&] {
            b.el("div").cls("sa-row__body").body([&] {
              b.el("span").cls("sa-row__top").body([&] {
                b.el("span").cls("sa-row__name sa-row__name--task").attr("title", label).text(label);
                b.html(state(t.status));
              });
              std::string title = "Started " + exact(t.started, offset);
              if (t.finished) title += " · ended " + exact(t.finished, offset);
              std::string meta = t.monitor ? "Monitor · " : "Shell · ";
              // A running task shows when it started. One that has ended shows when it ended, and
              // falls back to its start if no end was reported.
              if (t.status == ItemStatus::Running) {
                meta += "started " + ago(t.started, facts);
              } else if (t.finished) {
                meta += "ended " + ago(t.finished, facts);
              } else {
                meta += "started " + ago(t.started, facts);
              }
              b.el("span").cls("sa-row__meta").attr("title", title).text(meta);
            });
          });
        }
      });
      more_note(b, tasks.size() - shown, "tasks");
    }
  });
}

// The info card writes its own heading and introduction; other places use the shared gutter
// section. The line does not come through here, since `section_body` finishes it earlier.
Markup frame(Place place, const Markup& content) {
  if (place == Place::Info) {
    return markup::build([&](Builder& b) {
      b.el("section").cls("sinfo sa__card").attr("aria-labelledby", "sa-title").body([&] {
        b.el("header").cls("sinfo__head").body([&] {
          b.el("h2").attr("id", "sa-title").cls("sinfo__title").text("Subagents & background tasks");
          b.el("p")
              .cls("sinfo__lede")
              .text("What this session started: helpers working beside it and commands left running.");
        });
        b.html(content);
      });
    });
  }
  return tarnel_ui::primitives::gutter_section::render({"Subagents & background tasks", content});
}

// Chooses the content by place and by whether the agent program reports. The line folds the list
// behind a summary of counts and vanishes when there is nothing to count; the gutter and the info
// card show the list in a frame, or a sentence naming the program that does not report.
Markup section_body(std::string_view channel, const Facts& facts, Place place) {
  const auto* reported = std::get_if<Reported>(&facts.what);
  if (place == Place::Line) {
    if (reported == nullptr) return Markup();
    const Counts counts = counts_of(*reported);
    // Ended rows alone do not bring up the line, even though the list inside it would show them.
    if (counts.agents + counts.waiting + counts.shells + counts.monitors == 0) return Markup();
    std::string summary;
    count_part(summary, counts.agents, "agent running", "agents running");
    count_part(summary, counts.waiting, "agent waiting", "agents waiting");
    count_part(summary, counts.shells, "shell", "shells");
    count_part(summary, counts.monitors, "monitor", "monitors");
    return markup::build([&](Builder& b) {
      // Something must be running. With only waiting subagents the line is drawn without the
      // marker and with a plain dot.
      if (counts.running()) b.html(poll_marker());
      b.el("details").cls("sa-line").body([&] {
        b.el("summary").cls("sa-line__summary").attr("title", "Show what this session started").body([&] {
          b.el("span")
              .attr("aria-hidden", "true")
              .cls(counts.running() ? "sa-line__dot sa-line__dot--live" : "sa-line__dot")
              .end();
          b.el("span").cls("sa-line__text").text(summary);
        });
        b.el("div").cls("sa-line__panel").html(list(channel, facts));
      });
    });
  }
  if (reported == nullptr) {
    // The variant has two alternatives and `Reported` was ruled out above, so this access cannot
    // throw.
    const auto& harness = std::get<Unreported>(facts.what).harness;
    return frame(
        place, markup::build([&](Builder& b) {
          b.el("p").cls("sa__empty").text("Subagents and background tasks are not reported by " + harness + ".");
        }));
  }
  const bool something = counts_of(*reported).running();
  return markup::build([&](Builder& b) {
    // The info card also gets the marker while the session is busy with nothing running yet. With
    // no rows the marker can be the whole content, because the frame below is skipped.
    if (something || (place == Place::Info && reported->busy)) b.html(poll_marker());
    if (!reported->activity.subagents.empty() || !reported->activity.tasks.empty()) {
      b.html(frame(place, list(channel, facts)));
    }
  });
}

}  // namespace tessaline_ui::pages::subagents
