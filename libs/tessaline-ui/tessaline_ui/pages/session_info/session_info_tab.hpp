#pragma once

// The Session info tab: what the agent harness on the machine reports about
// one session, as a card of labelled facts whose value kind alone decides
// how each is drawn, then the session's subagents section. The machine
// chooses the facts and their order; a fact lacking what its kind needs
// refuses the whole tab (no fact of an incomplete answer is drawn). Times
// are shown in the machine's offset, never the viewer's.

#include <array>
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "tessaline_ui/page_module.hpp"
#include "markup/markup.hpp"
#include "net/router.hpp"
#include "tessaline_ui/pages/session_head/session_head.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/request_view.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ops/sessions_facts.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"

namespace tessaline_ui::pages::session_info {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// The route state of the tab: the mount's frame, the machine's port and the
// clock the request's instant is read from.
struct PageState {
  request::Frame frame;
  std::shared_ptr<const tessaline_ui_contract::UiPort> port;
  std::function<Instant()> clock;
};

// The value of one fact, by its kind.
namespace value {
struct Text {
  std::string value;
  bool operator==(const Text&) const = default;
};
struct Note {
  std::string value;
  std::string note;
  bool operator==(const Note&) const = default;
};
struct Code {
  std::string value;
  bool operator==(const Code&) const = default;
};
struct Path {
  std::string value;
  bool operator==(const Path&) const = default;
};
struct Link {
  std::string target;  // the fact's `href`
  std::string value;   // its text
  bool operator==(const Link&) const = default;
};
struct Time {
  Instant at;  // UTC
  std::optional<std::string> note;
  bool operator==(const Time&) const = default;
};
struct Error {
  std::string error;  // the sentence
  std::string details;
  bool operator==(const Error&) const = default;
};
struct Missing {
  std::string missing;  // the sentence
  bool operator==(const Missing&) const = default;
};
struct Mcp {
  std::vector<tessaline_ui_contract::ops::sessions::McpFact> servers;  // in order
  bool operator==(const Mcp&) const = default;
};
// One settings file as its row shows it.
struct FileRow {
  std::string scope_word;
  std::string path;
  bool found = false;
  bool operator==(const FileRow&) const = default;
};
struct Sources {
  std::vector<FileRow> files;  // in the machine's order
  std::vector<std::string> mcp_sources;
  bool operator==(const Sources&) const = default;
};
}  // namespace value

using Val = std::variant<value::Text, value::Note, value::Code, value::Path, value::Link, value::Time, value::Error,
                         value::Missing, value::Mcp, value::Sources>;

// One labelled fact.
struct Row {
  std::string key;
  std::string label;
  Val val;
  bool operator==(const Row&) const = default;
};

// What the card draws, read once per request.
struct Facts {
  std::string harness_name;
  std::vector<Row> rows;                // in the machine's order
  Instant now;                          // the request's instant
  std::int32_t utc_offset_seconds = 0;  // the machine's, within ±86399

  bool operator==(const Facts&) const = default;

  // The facts of the answer, or `missing_facts()` at the first gap.
  static tessaline_ui_contract::Result<Facts> from_read(tessaline_ui_contract::ops::sessions::SessionInfo read,
                                                        Instant now);
};

// One fact as a row, or `missing_facts()`.
tessaline_ui_contract::Result<Row> row(tessaline_ui_contract::ops::sessions::InfoFact fact);

// A group of MCP servers that share a status.
struct ServerGroup {
  std::string title;
  std::string summary;  // "2 need sign-in"
  std::vector<std::string> names;
  bool operator==(const ServerGroup&) const = default;
};
// The four known statuses in their order, then other words in byte order,
// then the servers that report none.
std::vector<ServerGroup> mcp_groups(const std::vector<tessaline_ui_contract::ops::sessions::McpFact>& servers);

// The text with its first character upper-cased by Unicode ("user" gives
// "User").
std::string scope_word(std::string_view text);

// The refusal of an incomplete `sessions/info` answer (code `refused`).
tessaline_ui_contract::PortError missing_facts();

// The Session info card. Needs a rendering scope (links).
markup::Markup render(const Facts& facts);

// GET /sessions/{channel}/info.
boost::asio::awaitable<session_head::Finished> info(const PageState& state, const RequestView& request,
                                                    std::string channel);

// Every route of the family, each with its handler in the family's router.
inline constexpr std::size_t ROUTE_COUNT = 1;
extern const std::array<page_module::Route, ROUTE_COUNT> ROUTES;

// Adds the family's route to a router: the mount's, once at start.
void add_routes(net::Router& out);

// Its one route over one state, as tests serve it, HEAD answered like GET.
net::Router router(std::shared_ptr<const PageState> state);

}  // namespace tessaline_ui::pages::session_info
