// The Project folder field of the New session form.

#include "tessaline_ui/pages/project_picker/project_picker.hpp"

#include <algorithm>
#include <utility>

#include "markup/builder.hpp"
#include "tarnel_ui/primitives/form.hpp"
#include "tessaline_ui/assets.hpp"
#include "tessaline_ui/pages/rail/rail_facts.hpp"
#include "tessaline_ui/request_view.hpp"
#include "web_text/ascii.hpp"

namespace tessaline_ui::pages::project_picker {

using markup::Builder;
using markup::Markup;

namespace {

// Trims only for the test, so a path of spaces counts as blank while a kept path stays exactly as
// it was sent.
bool blank(std::string_view text) { return text::trim(text).empty(); }

// Seven characters, each 0-9 or a-f: a short commit name, so the folder is
// on a detached commit.
bool short_commit(std::string_view branch) {
  // Judges by shape alone: "a1b2c3d" passes, "main" fails on length and "A1B2C3D" fails on case.
  return branch.size() == 7 && std::all_of(branch.begin(), branch.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Zero takes the plural: 0 gives "0 folders", 1 gives "1 folder".
std::string counted(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// Draws one option of the list. The row is marked selected only when its path equals `chosen` byte
// for byte, so "/srv/app/" does not select "/srv/app".
void row(Builder& b, const ProjectRow& project, std::string_view chosen, std::int64_t now) {
  b.el("li")
      .cls("project-pick__row")
      .attr("role", "option")
      .attr("data-project-path", project.path)
      .attr("aria-selected", project.path == chosen ? "true" : "false")
      .body([&] {
        b.el("span").cls("project-pick__line").body([&] {
          b.el("span").cls("project-pick__name").text(project.name);
          if (project.branch) {
            if (short_commit(*project.branch)) {
              b.el("span")
                  .cls("project-pick__branch")
                  .attr("title", "Detached at commit " + *project.branch)
                  .text("at " + *project.branch);
            } else {
              b.el("span").cls("project-pick__branch").text(*project.branch);
            }
          }
          if (project.last_used) {
            // A last use ahead of `now`, as when two clocks disagree, is held at zero: now 1000
            // and last use 1030 give 0 rather than -30, and the row reads "now".
            const std::int64_t seconds = std::max<std::int64_t>(0, now - project.last_used->time_since_epoch().count());
            const auto age = age_of(seconds);
            // Stands as it is when `age_of` counts nothing, which is the case under a minute.
            std::string title = "Last used just now";
            // 7200 seconds come back as 2 and "hour", so the title reads "Last used 2 hours ago";
            // 3600 seconds drop the "s".
            if (age.count != 0) {
              title = "Last used " + std::to_string(age.count) + " " + std::string(age.unit) +
                      (age.count == 1 ? "" : "s") + " ago";
            }
            // Hidden from screen readers because "2h" reads badly aloud; the visually hidden span
            // after it says the same age in words.
            b.el("span")
                .cls("project-pick__age")
                .attr("title", title)
                .attr("aria-hidden", "true")
                .text(short_age(seconds));
            // Lowered because it continues the row's text after a comma: ", last used 2 hours
            // ago".
            b.el("span").cls("xkr-visually-hidden").text(", " + web_text::ascii_lowered(title));
          }
        });
        b.el("span").cls("project-pick__path").attr("title", project.path).text(project.path);
      });
}

}  // namespace

// Trailing slashes go first, so "/srv/app/" becomes "/srv/app" and then "app"; without that step
// the part after the last slash would be empty.
std::string basename(std::string_view path) {
  std::string_view rest = path;
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  const auto slash = rest.rfind('/');
  std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
  // Reached with nothing left only for an empty path or one of slashes alone, so "/" is named "/"
  // rather than left without a name.
  if (last.empty()) return std::string(path);
  return std::string(last);
}

// Builds the rows from the machine's listing, or from the recent folders when there is no listing.
// The arguments are taken by value so that their strings can be moved into the rows.
Projects Projects::from_facts(std::optional<std::vector<tessaline_ui_contract::ops::machine::ProjectChoice>> projects,
                              std::optional<std::vector<std::string>> roots, std::optional<std::string> note,
                              std::vector<std::string> recent_dirs) {
  Projects out;
  // Absent and empty differ: an absent listing leaves `from_listing` false and drops `roots` and
  // `note`, while a present but empty one sets the flag, and `where_line` words the two cases
  // differently.
  if (!projects) {
    for (std::string& dir : recent_dirs) {
      if (blank(dir)) continue;
      ProjectRow row;
      // The name is read from `dir` before the next line moves the path out of it.
      row.name = basename(dir);
      row.path = std::move(dir);
      row.recent = true;
      out.entries.push_back(std::move(row));
    }
    return out;
  }
  out.from_listing = true;
  for (tessaline_ui_contract::ops::machine::ProjectChoice& choice : *projects) {
    if (blank(choice.path)) continue;
    ProjectRow row;
    // A missing or empty name falls back to the folder's own. This must come before `choice.path`
    // is moved into the row below.
    row.name = choice.name && !choice.name->empty() ? *choice.name : basename(choice.path);
    // An empty branch is left absent, so `row` draws no empty branch label.
    if (choice.branch && !choice.branch->empty()) row.branch = std::move(choice.branch);
    // A time that does not parse costs the row only its age; the folder is still offered. The part
    // below the second is dropped.
    if (choice.last_used) {
      if (auto at = rail::parse_time(*choice.last_used)) row.last_used = at->seconds;
    }
    row.recent = choice.source == "recent";
    row.path = std::move(choice.path);
    out.entries.push_back(std::move(row));
  }
  if (roots) out.roots = std::move(*roots);
  // Keeps the rule that `note` is never empty, on which `where_line` relies when it adds a space
  // and the note.
  if (note && !note->empty()) out.note = std::move(note);
  return out;
}

// Picks the largest unit that fits and rounds down: 3599 seconds are 59 minutes, 90000 are 1 day.
// A month is 30 days of 86400 seconds, and there is no year, so 365 days give 12 months. Negative
// input falls under the first limit.
Age age_of(std::int64_t seconds) {
  if (seconds < 60) return {0, "", ""};
  if (seconds < 3600) return {seconds / 60, "m", "minute"};
  if (seconds < 86400) return {seconds / 3600, "h", "hour"};
  if (seconds < 2592000) return {seconds / 86400, "d", "day"};
  return {seconds / 2592000, "mo", "month"};
}

std::string short_age(std::int64_t seconds) {
  const Age age = age_of(seconds);
  if (age.count == 0) return "now";
  return std::to_string(age.count) + std::string(age.short_unit);
}

std::string joined(const std::vector<std::string>& texts, std::size_t count, std::string_view word) {
  // Held to the list's size, so a larger `count` cannot read past the end.
  count = std::min(count, texts.size());
  if (count == 0) return {};
  if (count == 1) return texts[0];
  std::string out;
  // Stops before the last text, which follows the word instead: "a", "b", "c" with "or" build "a,
  // b", then " or c".
  for (std::size_t n = 0; n + 1 < count; ++n) {
    if (n > 0) out += ", ";
    out += texts[n];
  }
  out += " ";
  out += word;
  out += " ";
  out += texts[count - 1];
  return out;
}

// Picks the sentence by three questions: are there rows, did the machine list them, and does it
// name roots. With a listing, 5 rows of which 2 are recent and the root "/src" give "3
// repositories in /src, and 2 folders from your recent sessions."
std::string where_line(const Projects& projects) {
  const std::size_t n = projects.entries.size();
  const std::size_t h = static_cast<std::size_t>(
      std::count_if(projects.entries.begin(), projects.entries.end(), [](const ProjectRow& r) { return r.recent; }));
  // Cannot wrap below zero, since `h` counts a part of the same `n` rows.
  const std::size_t r = n - h;
  const std::string older =
      "This machine runs an older Tessaline that does not list its repositories. Update it to see them here.";
  std::string out;
  const bool roots = !projects.roots.empty();
  // Both wordings are built up front; with no roots they are empty strings and the branches below
  // do not use them.
  const std::string roots_and = joined(projects.roots, projects.roots.size(), "and");
  const std::string roots_or = joined(projects.roots, projects.roots.size(), "or");
  if (n > 0 && projects.from_listing) {
    if (!roots) {
      out = counted(n, "folder", "folders") + " from your recent sessions.";
    } else if (r == 0) {
      out = counted(h, "folder", "folders") + " from your recent sessions. Found no git repositories in " + roots_or +
            ".";
    } else if (h == 0) {
      out = counted(n, "repository", "repositories") + " in " + roots_and + ".";
    } else {
      out = counted(r, "repository", "repositories") + " in " + roots_and + ", and " + counted(h, "folder", "folders") +
            " from your recent sessions.";
    }
  } else if (n > 0) {
    // `from_facts` marks each row built without a listing as recent, so for its results `h` equals
    // `n` here.
    out = counted(h, "folder", "folders") + " from your sessions. " + older;
  } else if (projects.from_listing) {
    out = roots ? "Found no git repositories in " + roots_or + "." : "This machine has no project folders to look in.";
  } else {
    out = older;
  }
  if (projects.note) out += " " + *projects.note;
  return out;
}

std::string asset(std::string_view name) { return assets::ui_href(name); }

Markup field_at(const Projects& projects, std::string_view initial, std::int64_t now) {
  // With no rows the list, the status line and the script are all left out, and the placeholder
  // asks for a path instead of a search.
  const bool listed = !projects.entries.empty();
  // Trimmed only to find the row to mark; the input below shows `initial` as it came.
  const std::string_view chosen = text::trim(initial);
  const Markup box = markup::build([&](Builder& b) {
    b.el("div").cls("project-pick__box").body([&] {
      b.el("input")
          .cls("xkr-input")
          .cls("project-pick__input")
          .attr("type", "text")
          .attr("name", "project_dir")
          .attr("id", "project_dir")
          .attr("placeholder", listed ? "Search, or type a full path" : "/path/to/folder")
          .attr("value", initial)
          .attr("autocomplete", "off")
          .attr("autocapitalize", "off")
          .attr("autocorrect", "off")
          .attr("spellcheck", "false")
          .end();
      // The explicit type matters: a button without one submits the form it stands in.
      b.el("button")
          .attr("type", "button")
          .cls("project-pick__clear")
          .attr("aria-label", "Clear the folder")
          .attr("title", "Clear")
          .flag("hidden")
          .body([&] { b.el("span").attr("aria-hidden", "true").text("×"); });
    });
  });
  tarnel_ui::primitives::field::Props field;
  field.label = "Project folder";
  // Same id as the input built above, so the field and its control agree.
  field.id = "project_dir";
  field.control = box;
  return markup::build([&](Builder& b) {
    b.el("div").cls("project-pick").flag("data-project-pick").body([&] {
      b.el("link").attr("rel", "stylesheet").attr("href", asset("islands/project-pick.css")).end();
      b.html(tarnel_ui::primitives::field::render(std::move(field)));
      if (listed) {
        // Drawn hidden, so until a script shows it the field is a plain text box that still posts
        // what is typed.
        b.el("div").cls("project-pick__browse").flag("hidden").body([&] {
          b.el("ul")
              .cls("project-pick__list")
              .attr("id", "project_dir-list")
              .attr("role", "listbox")
              .attr("aria-label", "Projects on this machine")
              .body([&] {
                for (const ProjectRow& project : projects.entries) row(b, project, chosen, now);
              });
          b.el("p").cls("project-pick__none").flag("hidden").end();
        });
      }
      b.el("p")
          .cls("xkr-field__description")
          .cls("project-pick__where")
          .attr("id", "project_dir-where")
          .text(where_line(projects));
      if (listed) {
        b.el("p").cls("xkr-visually-hidden").attr("role", "status").flag("data-pick-status").end();
        b.el("script").attr("src", asset("islands/project-pick.js")).flag("defer").end();
      }
    });
  });
}

}  // namespace tessaline_ui::pages::project_picker
