#pragma once

// The phone's reads of one machine's sessions: the session list ranked by
// what needs the person (`sessions`, ordered by `phone_rows`), the list's
// change stream (`watch`), one window of a session's transcript
// (`transcript`) and the session's live stream (`events`). Every answer a
// handler builds carries `Answered`; JSON answers are masked with the
// machine's secrets.
//
// The event streams send events without names: a change of the list or a
// person line as one `data:` line; a bare journal position as an `id:` line
// and the comment ": position", so that a reconnecting phone sends it back
// as `Last-Event-ID`; ": keep-alive" after 15 seconds without an event.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "net/request.hpp"
#include "net/response.hpp"
#include "tessaline_ui_contract/ops/phone_api.hpp"
#include "tessaline_ui_contract/ops/slice_summary.hpp"
#include "tessaline_web/phone/handler.hpp"

namespace tessaline_web::phone {

// The most rows of one page of the session list.
inline constexpr std::size_t SESSIONS_PAGE = 64;
// Silence on a phone event stream before a keep-alive comment.
inline constexpr std::chrono::seconds PHONE_KEEP_ALIVE{15};
// The transcript window the phone reads at a time.
inline constexpr std::uint64_t TRANSCRIPT_WINDOW = 10;

// The machine's rows as the phone lists them: each row classed, ranked and
// timed, the waiting rows first by rank, waiting time and name, the others
// in the machine's order.
std::vector<tessaline_ui_contract::ops::phone::PhoneSession> phone_rows(
    std::vector<tessaline_ui_contract::ops::slice::SessionSummary> rows);

// The event of a bare journal position: its id line and ": position".
std::string position_event(std::uint64_t position);
// The event of one JSON data text, with an id line when `id` is given.
std::string data_event(std::string_view data, std::optional<std::uint64_t> id = std::nullopt);

// GET {machine}/sessions?offset=N
boost::asio::awaitable<net::Response> sessions(Core core, clients::Viewer viewer, std::string machine,
                                               std::string query);
// GET {machine}/sessions/_watch
boost::asio::awaitable<net::Response> watch(Core core, clients::Viewer viewer, std::string machine);
// GET {machine}/sessions/{channel}/transcript?before=N
boost::asio::awaitable<net::Response> transcript(Core core, clients::Viewer viewer, std::string machine,
                                                 std::string channel, std::string query);
// GET {machine}/sessions/{channel}/events?since=N, resumed by `Last-Event-ID`.
boost::asio::awaitable<net::Response> events(Core core, clients::Viewer viewer, std::string mount, std::string machine,
                                             std::string channel, std::string query, net::Headers headers);

}  // namespace tessaline_web::phone
