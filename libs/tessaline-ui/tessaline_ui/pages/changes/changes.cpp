// The session changes page: the facts of one `sessions/changes_detail`
// answer, their drawing and the route.

#include "tessaline_ui/pages/changes/changes.hpp"

#include <array>
#include <openssl/sha.h>

#include <utility>

#include "markup/builder.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/net_request.hpp"
#include "tessaline_ui/pages/session_head/session_shell.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"
#include "web_text/hex.hpp"

namespace tessaline_ui::pages::changes {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace sessions = contract::ops::sessions;
using contract::ErrorCode;
using contract::PortError;
using contract::Result;
using markup::Builder;
using markup::Markup;
using session_head::Finished;

namespace changes_detail {

// Gives 64 lowercase hex digits for a path of any length. scope builds element ids from it, so
// spaces, slashes or quotes in a path cannot upset an id, and the same path gives the same id on
// every load.
std::string path_digest(std::string_view path) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(path.data()), path.size(), digest);
  return web_text::lower_hex(digest, SHA256_DIGEST_LENGTH);
}

// The text of `key` in `input` when `input` is an object and the value a
// string.
std::optional<std::string> text_at(const json::Value& input, std::string_view key) {
  if (input.as_object() == nullptr) return std::nullopt;
  const json::Value* value = input.find(key);
  const std::string* text = value != nullptr ? value->as_string() : nullptr;
  // A missing key and a value that is not a string both count as not recorded. An empty string is
  // still a value, and payload_pair draws the two differently.
  if (text == nullptr) return std::nullopt;
  return *text;
}

// The before-and-after pairs one payload draws.
std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> pairs_of(const std::string& tool,
                                                                                        const json::Value& input) {
  // The tool's name decides which keys are read. "Edit" holds one replacement, so it gives exactly
  // one pair, and either side of it may be absent.
  if (tool == "Edit") return {{text_at(input, "old_string"), text_at(input, "new_string")}};
  if (tool == "MultiEdit") {
    const json::Value* edits = input.as_object() != nullptr ? input.find("edits") : nullptr;
    const json::Value::Array* list = edits != nullptr ? edits->as_array() : nullptr;
    // Without a usable list, one pair with both sides absent is returned, so the page still says
    // that the content was not recorded. A list that is there but empty gives no pairs at all.
    if (list == nullptr) return {{std::nullopt, std::nullopt}};
    std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> out;
    for (const json::Value& edit : *list) out.emplace_back(text_at(edit, "old_string"), text_at(edit, "new_string"));
    return out;
  }
  // For every other tool just the new text is looked up, first as `content`, then as `new_source`.
  // The fallback applies when `content` is absent or not a string, not when it is empty. The
  // earlier text stays absent.
  auto after = text_at(input, "content");
  if (!after) after = text_at(input, "new_source");
  return {{std::nullopt, std::move(after)}};
}

// The diff as one span a line: "\r\n" ends a line as "\n" does, and a
// final line end makes no empty last line.
void diff_lines(Builder& b, std::string_view diff) {
  // For "+a\r\n-b\n" the first round draws "+a" and cuts four characters, the second draws "-b"
  // and cuts the rest, and the loop ends on the empty remainder. "a\n\n" gives two spans, the
  // second for the empty line.
  while (!diff.empty()) {
    const auto end = diff.find('\n');
    std::string_view line = diff.substr(0, end);
    // The carriage return is dropped only as part of a line end; in a last line without "\n" it is
    // kept as content. It goes before the class is chosen, so a line of just "\r\n" counts as
    // empty.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    b.el("span").attr("class", line_class(line)).body([&] {
      b.text(line);
      // The newline is written inside the span, so the surrounding `pre` breaks the lines without
      // help from the style sheet.
      b.text("\n");
    });
    if (end == std::string_view::npos) break;
    diff.remove_prefix(end + 1);
  }
}

// The order is fixed: staged, unstaged, untracked. {2, 0, 5} reads "2 staged · 0 unstaged · 5
// untracked"; zeros are written out.
std::string counts_text(const std::array<std::uint64_t, 3>& totals) {
  return std::to_string(totals[0]) + " staged · " + std::to_string(totals[1]) + " unstaged · " +
         std::to_string(totals[2]) + " untracked";
}

Markup empty_note(std::string_view text) {
  return markup::build([&](Builder& b) {
    b.el("div").cls("changes__empty").body([&] { b.el("p").cls("changes__empty-msg").text(text); });
  });
}

}  // namespace changes_detail

// touch, changed and facts share this one refusal, and its cause lists the facts they require. A
// check added to one of them belongs in this text too.
PortError missing_facts() {
  return PortError{
      ErrorCode::refused,
      {"This machine sent an incomplete picture of the working tree, so Changes can't be shown. Update the Tessaline "
       "on that machine, then reload this page.",
       "missing_facts; cause: sessions/changes_detail returned no outcome, touched files, edit or shell counts, or for "
       "a readable tree no working folder, file lists, totals, omitted counts or cap flag, or a file without its "
       "status or line counts; fix: update the machine's Tessaline so sessions/changes_detail sends every fact"}};
}

// A touched file without its shell count or payload list is refused, while its diff anchor may be
// absent, which touched_section draws in another way. An empty payload list is valid.
Result<Touch> touch(const sessions::TouchedFileRead& read) {
  if (!read.shell_writes || !read.payloads) return std::unexpected(missing_facts());
  Touch out{read.path, {}, read.diff_anchor, *read.shell_writes};
  for (const auto& payload : *read.payloads) {
    if (!payload.tool) return std::unexpected(missing_facts());
    // Only the tool's name is required of a payload. A missing input becomes a default value
    // rather than a refusal.
    out.payloads.emplace_back(*payload.tool, payload.input.value_or(json::Value()));
  }
  return out;
}

// The diff is handed on even when absent, because scope has a note for that case. The status and
// the three counts are required, as zero could not be told from "not sent".
Result<Changed> changed(const sessions::GitFile& read) {
  if (!read.status || !read.adds || !read.dels || !read.omitted_lines) return std::unexpected(missing_facts());
  return Changed{read.path, *read.status, read.diff, *read.adds, *read.dels, *read.omitted_lines};
}

// Checks what the session touched before the state of the tree, because body draws the touched
// files even when the tree could not be read. The first missing fact ends the conversion, so the
// caller gets either complete facts or an error, nothing half filled.
Result<Facts> facts(const sessions::SessionChanges& read) {
  if (!read.file_edits || !read.shell_commands || !read.touched) return std::unexpected(missing_facts());
  // The Unreadable here is a placeholder. Both successful returns below set the real outcome
  // first.
  Facts out{Unreadable{}, {}, *read.file_edits, *read.shell_commands};
  for (const auto& t : *read.touched) {
    auto one = touch(t);
    if (!one) return std::unexpected(std::move(one.error()));
    out.touched.push_back(std::move(*one));
  }
  if (!read.outcome) return std::unexpected(missing_facts());
  const std::string& word = *read.outcome;
  // These three outcomes are not errors of the page: the result is a success that carries the
  // machine's explanation, and the rest of the page is still drawn.
  if (word == "timeout" || word == "not_a_repo" || word == "git_failure") {
    if (!read.explanation) return std::unexpected(missing_facts());
    out.outcome = Unreadable{*read.explanation};
    return out;
  }
  // An outcome word that is not known here is refused like a missing one, rather than being drawn
  // as a readable tree.
  if (word != "ok") return std::unexpected(missing_facts());
  // Needed for a readable tree only, so the check stands after the unreadable outcomes have
  // returned. Branch, upstream and the ahead and behind counts are not in it; body leaves out each
  // one that is absent.
  if (!read.staged || !read.unstaged || !read.untracked || !read.omitted || !read.totals || !read.diff_bytes_capped ||
      !read.cwd) {
    return std::unexpected(missing_facts());
  }
  Tree tree;
  tree.branch = read.branch;
  tree.upstream = read.upstream;
  tree.ahead_behind = read.ahead_behind;
  for (const auto* list : {&*read.staged, &*read.unstaged}) {
    // The address tells which of the two lists this round walks. The lists are separate members of
    // the answer, so the comparison holds even when their contents are equal.
    auto& into = list == &*read.staged ? tree.staged : tree.unstaged;
    for (const auto& file : *list) {
      auto one = changed(file);
      if (!one) return std::unexpected(std::move(one.error()));
      into.push_back(std::move(*one));
    }
  }
  tree.untracked = *read.untracked;
  tree.omitted = *read.omitted;
  tree.totals = *read.totals;
  tree.capped = *read.diff_bytes_capped;
  out.outcome = Readable{std::move(tree), *read.cwd};
  return out;
}

std::string_view line_class(std::string_view line) {
  if (line.empty()) return "changes__l";
  // File headers must be tested before the single signs, or "+++ b/x" would be coloured as an
  // added line and "--- a/x" as a removed one. "+x" falls through to the add class.
  if ((line.size() >= 3 && (line.starts_with("+++") || line.starts_with("---"))) ||
      (line.size() >= 10 && line.starts_with("diff --git")) || (line.size() >= 6 && line.starts_with("index "))) {
    return "changes__l changes__l--meta";
  }
  if (line.starts_with('+')) return "changes__l changes__l--add";
  if (line.starts_with('-')) return "changes__l changes__l--del";
  if (line.starts_with("@@")) return "changes__l changes__l--hunk";
  return "changes__l";
}

// Absent and empty are kept apart: an empty text draws an empty `pre`, as for a file that had no
// content, while an absent one draws the note that it was not recorded.
Markup payload_pair(const std::optional<std::string>& before, const std::optional<std::string>& after) {
  return markup::build([&](Builder& b) {
    b.el("div").cls("changes__before-after").body([&] {
      b.el("h4").text("Before");
      if (before) {
        b.el("pre").text(*before);
      } else {
        b.el("p").cls("muted").text("The previous content was not recorded.");
      }
      b.el("h4").text("After");
      if (after) {
        b.el("pre").text(*after);
      } else {
        b.el("p").cls("muted").text("The new content was not recorded.");
      }
    });
  });
}

// Draws the touched files in the order given. Each takes one of three forms: with an anchor, a
// link to its diff; without one, the recorded edits to unfold; without either, a note.
Markup touched_section(const Facts& facts) {
  return markup::build([&](Builder& b) {
    b.el("section").cls("changes__touched").body([&] {
      b.el("h2").cls("changes__scope-title").text("This session touched");
      b.el("p")
          .cls("changes__touch-summary")
          .text(std::to_string(facts.file_edits) + " file edits · " + std::to_string(facts.shell_commands) +
                " shell commands");
      if (facts.touched.empty()) {
        b.el("p").text("No successful file writes are recorded in this session.");
        // Leaves only the lambda that fills the section; the section is still closed and the
        // markup returned.
        return;
      }
      b.el("p").text("These files have successful writes in this session, most recent first.");
      b.el("ul").body([&] {
        for (const Touch& t : facts.touched) {
          b.el("li").body([&] {
            if (t.diff_anchor) {
              b.el("a").attr("href", "#" + *t.diff_anchor).flag("data-change-diff").body([&] {
                b.el("code").text(t.path);
              });
            } else {
              b.el("code").text(t.path);
            }
            if (t.shell_writes > 0) b.text(" (via shell)");
            // A file with an anchor has its diff elsewhere on the page, so its recorded edits are
            // not repeated. The return ends this list item, and the loop goes on with the next
            // file.
            if (t.diff_anchor) return;
            if (t.payloads.empty()) {
              b.el("p").cls("muted").text("Before and after content was not recorded in the transcript.");
              return;
            }
            b.el("details").cls("changes__payload").body([&] {
              b.el("summary").text("View the edits recorded in the transcript");
              for (const auto& [tool, input] : t.payloads) {
                for (const auto& [before, after] : changes_detail::pairs_of(tool, input)) {
                  b.html(payload_pair(before, after));
                }
              }
            });
          });
        }
      });
    });
  });
}

// `kind` becomes part of each element's id, because a path can be both staged and unstaged and the
// two entries need different ids.
Markup scope(std::string_view title, std::string_view kind, const std::vector<Changed>& files, std::uint64_t omitted) {
  // The section is left out only when nothing is listed and nothing was held back. With no files
  // but 3 omitted, it appears with the count 0 and the note about 3 more.
  if (files.empty() && omitted == 0) return Markup();
  return markup::build([&](Builder& b) {
    b.el("section").cls("changes__scope").body([&] {
      b.el("h2").cls("changes__scope-title").body([&] {
        b.text(title);
        b.text(" ");
        // Counts the files listed below, not the omitted ones: 50 listed and 12 omitted show "50"
        // here and "12 more files not shown" at the end.
        b.el("span").cls("changes__scope-n").text(std::to_string(files.size()));
      });
      for (const Changed& file : files) {
        // An example is "changes-staged-" followed by the 64 digits. A link from the touched files
        // reaches this entry only if its anchor is spelled exactly like this id, so the two must
        // change together.
        const std::string id = "changes-" + std::string(kind) + "-" + changes_detail::path_digest(file.path);
        b.el("details").cls("changes__file").attr("id", id).body([&] {
          b.el("summary").cls("changes__file-row").body([&] {
            b.el("span").cls("changes__status").text(file.status);
            b.el("span").cls("changes__path").text(file.path);
            if (file.adds > 0 || file.dels > 0) {
              b.el("span").cls("changes__stat").body([&] {
                if (file.adds > 0) b.el("span").cls("changes__adds").text("+" + std::to_string(file.adds));
                if (file.dels > 0) b.el("span").cls("changes__dels").text("\u2212" + std::to_string(file.dels));
              });
            }
          });
          if (!file.diff) {
            b.el("p")
                .cls("changes__nodiff")
                .text(
                    "No diff body captured for this entry — binary or rename bookkeeping, content shown in the other "
                    "scope, or the worktree changed between reads (status and diffs are separate git calls). Reload to "
                    "resample.");
            // Ends this entry's content alone. The note on omitted lines is skipped with it, as it
            // makes sense only below a diff.
            return;
          }
          b.el("pre").cls("changes__diff").body([&] { changes_detail::diff_lines(b, *file.diff); });
          if (file.omitted_lines > 0) {
            b.el("p")
                .cls("changes__omitted")
                .text(std::to_string(file.omitted_lines) +
                      " more lines not shown — view the full diff in your editor or "
                      "with git");
          }
        });
      }
      if (omitted > 0) {
        b.el("p")
            .cls("changes__omitted")
            .text(std::to_string(omitted) +
                  " more files not shown — the view caps at 50 per scope; use git in the workspace for the full set");
      }
    });
  });
}

Markup body(const Facts& facts) {
  return markup::build([&](Builder& b) {
    b.el("div").cls("changes").body([&] {
      b.html(touched_section(facts));
      // The touched files are already drawn at this point. An unreadable tree adds its explanation
      // and stops, and this early return is what lets std::get below rely on a Readable; it would
      // throw for anything else.
      if (const auto* unreadable = std::get_if<Unreadable>(&facts.outcome)) {
        b.html(changes_detail::empty_note(unreadable->explanation));
        return;
      }
      const auto& readable = std::get<Readable>(facts.outcome);
      const Tree& tree = readable.tree;
      b.el("details").cls("changes__whole-tree").body([&] {
        b.el("summary").text("Whole working tree · " + changes_detail::counts_text(tree.totals));
        b.el("header").cls("changes__head").body([&] {
          if (tree.branch) b.el("span").cls("changes__branch").text(*tree.branch);
          if (tree.upstream) b.el("span").cls("changes__upstream").text("→ " + *tree.upstream);
          // Absent counts draw nothing, which is not the same as "in sync": that needs both counts
          // to be there and zero. {2, 0} shows just "↑2", and {2, 1} shows both arrows.
          if (tree.ahead_behind) {
            const auto [ahead, behind] = *tree.ahead_behind;
            b.el("span").cls("changes__ab").body([&] {
              if (ahead > 0) b.el("span").cls("changes__ahead").text("↑" + std::to_string(ahead));
              if (behind > 0) b.el("span").cls("changes__behind").text("↓" + std::to_string(behind));
              if (ahead == 0 && behind == 0) b.el("span").cls("changes__insync").text("in sync");
            });
          }
          b.el("span").cls("changes__cwd").attr("title", readable.cwd).text(readable.cwd);
          b.el("span").cls("changes__counts").text(changes_detail::counts_text(tree.totals));
        });
        if (tree.capped) {
          b.el("p")
              .cls("changes__omitted")
              .text(
                  "Diff output hit the 256 KiB cap — files further down may show no diff body; use git in the "
                  "workspace "
                  "for the full picture.");
        }
        if (tree.staged.empty() && tree.unstaged.empty() && tree.untracked.empty()) {
          b.html(changes_detail::empty_note("Clean worktree — nothing staged, modified, or untracked."));
          return;
        }
        // `omitted` uses the same order as the totals: index 0 for staged, 1 for unstaged and 2
        // for untracked.
        b.html(scope("Staged", "staged", tree.staged, tree.omitted[0]));
        b.html(scope("Unstaged", "unstaged", tree.unstaged, tree.omitted[1]));
        if (tree.untracked.empty()) return;
        b.el("section").cls("changes__scope").body([&] {
          b.el("h2").cls("changes__scope-title").body([&] {
            b.text("Untracked ");
            b.el("span").cls("changes__scope-n").text(std::to_string(tree.untracked.size()));
          });
          // Untracked files come as bare paths without status or diff, so they are plain rows that
          // do not unfold, marked with a fixed "?".
          for (const std::string& path : tree.untracked) {
            b.el("div").cls("changes__file-row").cls("changes__file-row--untracked").body([&] {
              b.el("span").cls("changes__status").text("?");
              b.el("span").cls("changes__path").text(path);
            });
          }
          if (tree.omitted[2] > 0) {
            b.el("p")
                .cls("changes__omitted")
                .text(std::to_string(tree.omitted[2]) + " more untracked paths not shown (50-per-scope cap)");
          }
        });
      });
    });
  });
}

// Loads the session's shell first and the changes only after that succeeded, then turns the answer
// into complete facts before anything is drawn. Each step can end the request with a finished
// answer of its own.
asio::awaitable<Finished> changes(const PageState& state, const RequestView& request, std::string channel) {
  const std::string path = "/sessions/" + base::segment(channel) + "/changes";
  std::string here = state.frame.base.str() + path;
  // The request's own target: a rename's redirect keeps its query.
  auto step =
      co_await session_head::shell(*state.port, state.frame, request, std::move(here), channel, request.target());
  // The shell step may already hold the answer, such as the redirect after a rename; it is passed
  // on and the changes are not read.
  if (auto* finished = std::get_if<Finished>(&step)) co_return std::move(*finished);
  // A reference into `step`, which therefore has to stay in place until the page is drawn.
  auto& sh = std::get<session_head::Shell>(step);
  // The channel is copied because the not-found answer below still needs it.
  sessions::SessionTarget target{channel};
  auto read = co_await state.port->sessions_changes_detail(std::move(target));
  if (!read) {
    // Only this code gets the answer built from the rail facts and the channel; other failures,
    // and incomplete facts further down, take the refusal page.
    if (read.error().code == ErrorCode::not_found) {
      co_return session_head::missing_in_pane(sh.context, sh.rail_facts, channel, std::move(read.error()));
    }
    co_return session_head::refused_page(sh.context, std::move(read.error()));
  }
  auto drawn = facts(*read);
  if (!drawn) co_return session_head::refused_page(sh.context, std::move(drawn.error()));
  co_return sh.context.sync_scope([&] {
    return Finished{
        Answer::html(
            200, session_head::render_shell(sh.rail_facts, sh.head, sh.rail_facts.accounts, "changes", body(*drawn))),
        std::nullopt};
  });
}

namespace changes_bound_impl {

using page_module::Route;

// The routes with their handlers, each made over the state of one request.
constexpr auto BOUND = std::to_array<page_module::Bound<PageState>>({
    {Route{.method = "GET", .path = "/sessions/{channel}/changes", .page = true},
     [](std::shared_ptr<const PageState> state) -> net::Handler {
       return [state](net::Request request) -> asio::awaitable<net::Response> {
         // The view refers to the request, which the coroutine holds by value, so it stays usable
         // while the reads are awaited.
         NetRequestView view(request);
         std::string channel(request.param("channel"));
         co_return session_head::to_response(co_await changes(*state, view, std::move(channel)));
       };
     }},
});

}  // namespace changes_bound_impl

// Taken from the same table as the handlers, so a route cannot be listed without one.
constexpr std::array<page_module::Route, ROUTE_COUNT> ROUTES = page_module::routes_of(changes_bound_impl::BOUND);

void add_routes(net::Router& out) { page_module::add_routes(out, changes_bound_impl::BOUND); }

}  // namespace tessaline_ui::pages::changes
