#pragma once

// The "changes" view of one session: the files its agent wrote, with the
// edits the transcript recorded, and the state of the git working tree of
// its folder (branch, upstream, ahead and behind, staged, unstaged and
// untracked files with their diffs), from one `sessions/changes_detail`
// read. Read-only: it posts nothing and neither polls nor streams.
//
// Route, below a machine's pages:
//   GET /sessions/{channel}/changes   the page (`changes`)

#include <cstddef>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "tessaline_ui/page_module.hpp"
#include "json/value.hpp"
#include "markup/markup.hpp"
#include "net/router.hpp"
#include "tessaline_ui/pages/session_head/session_head.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/request_view.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ops/sessions_changes.hpp"

namespace tessaline_ui_contract {
class UiPort;
}

namespace tessaline_ui::pages::changes {

// The router state of the page.
struct PageState {
  std::shared_ptr<const tessaline_ui_contract::UiPort> port;  // the machine's contract port
  request::Frame frame;                                       // the mount's page configuration
};

// One changed file of a scope.
struct Changed {
  std::string path;
  std::string status;
  std::optional<std::string> diff;
  std::uint64_t adds = 0;
  std::uint64_t dels = 0;
  std::uint64_t omitted_lines = 0;
};

// The readable working tree.
struct Tree {
  std::optional<std::string> branch;
  std::optional<std::string> upstream;
  std::optional<std::array<std::int64_t, 2>> ahead_behind;  // ahead, behind
  std::vector<Changed> staged;
  std::vector<Changed> unstaged;
  std::vector<std::string> untracked;
  std::array<std::uint64_t, 3> omitted{};  // staged, unstaged, untracked
  std::array<std::uint64_t, 3> totals{};   // staged, unstaged, untracked
  bool capped = false;                     // the machine's diff output hit its cap
};

struct Readable {
  Tree tree;
  std::string cwd;
};
struct Unreadable {
  std::string explanation;
};
using Outcome = std::variant<Readable, Unreadable>;

// One file the session wrote.
struct Touch {
  std::string path;
  std::vector<std::pair<std::string, json::Value>> payloads;  // tool and input, in order
  std::optional<std::string> diff_anchor;
  std::uint64_t shell_writes = 0;
};

// What the page draws.
struct Facts {
  Outcome outcome;
  std::vector<Touch> touched;
  std::uint64_t file_edits = 0;
  std::uint64_t shell_commands = 0;
};

// The refusal of an answer that lacks a fact (`refused`, 403).
tessaline_ui_contract::PortError missing_facts();

tessaline_ui_contract::Result<Touch> touch(const tessaline_ui_contract::ops::sessions::TouchedFileRead& read);
tessaline_ui_contract::Result<Changed> changed(const tessaline_ui_contract::ops::sessions::GitFile& read);
tessaline_ui_contract::Result<Facts> facts(const tessaline_ui_contract::ops::sessions::SessionChanges& read);

// The class of one diff line.
std::string_view line_class(std::string_view line);
// The page body. Every machine text is escaped.
markup::Markup body(const Facts& facts);
markup::Markup touched_section(const Facts& facts);
markup::Markup scope(std::string_view title, std::string_view kind, const std::vector<Changed>& files,
                     std::uint64_t omitted);
markup::Markup payload_pair(const std::optional<std::string>& before, const std::optional<std::string>& after);

boost::asio::awaitable<session_head::Finished> changes(const PageState& state, const RequestView& request,
                                                       std::string channel);

// Every route of the family, each with its handler in the family's router.
inline constexpr std::size_t ROUTE_COUNT = 1;
extern const std::array<page_module::Route, ROUTE_COUNT> ROUTES;

// Adds the family's routes to a router: the mount's, once at start.
void add_routes(net::Router& out);

}  // namespace tessaline_ui::pages::changes
