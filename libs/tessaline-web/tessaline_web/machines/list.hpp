#pragma once

// The machine list at the mount ("/tessalines/"): the "Machines" document,
// the plain-text list the title bar reads (one machine a line: id, tab,
// name), and, with the desktop source, the JSON reach answer the list's
// reach script asks for with `?reach=1`. Also the smaller pieces the list
// and the page host share: a machine's home address, the static files,
// which machine the pane shows and which one a request asks for.
//
// Gathering (`listed`) asks the registry on the viewer's behalf; with the
// desktop source a silent platform gives the list last confirmed (600 s)
// and marks the viewer copy offline. Pairing (`reached`) probes the first
// openable machine alone when this computer's daemons were not looked for
// in the last minute (its look then serves every other probe), then the
// others with at most `REACH_FAN_OUT` probes under way at once, so a long
// list never opens a hundred connections together. Pass minting inside the
// probes is one mint per viewer and machine at a time (`access::Passes`).

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "net/request.hpp"
#include "net/response.hpp"
#include "tessaline_ui/states.hpp"
#include "tessaline_web/clients/failure.hpp"
#include "tessaline_web/clients/records.hpp"
#include "tessaline_web/clients/viewer.hpp"
#include "platform_words/words.hpp"

namespace tessaline_web::core {
class HostedCore;
}

namespace tessaline_web::machines {

// The most reach probes one list runs at once.
inline constexpr std::size_t REACH_FAN_OUT = 8;

// The address of Connect a machine on the list.
inline constexpr std::string_view CONNECT_ADDRESS = "/tessaline/?list=1";

// The offline notice (typographic apostrophe).
inline constexpr std::string_view OFFLINE_NOTICE =
    "Morvane can\u2019t be reached from " TESSALINE_WORD_THIS_COMPUTER ". The machines on " TESSALINE_WORD_THIS_COMPUTER
    " you opened in the last 10 minutes still open; the others come back when Morvane answers.";

// The line logged when the desktop source lists from what it remembered.
inline constexpr std::string_view SILENT_LIST_LINE =
    "Morvane gave no answer, so " TESSALINE_WORD_DESKTOP_APP " lists the machines on " TESSALINE_WORD_THIS_COMPUTER
    " from the list it last confirmed (TSN-446)";

// The query (text after "?", none without one) holds the pair reach=1.
bool wants_reach(std::optional<std::string_view> query);

// The first "machine" pair of the query read as a UUID in any usual form,
// in lower-case hyphenated form; none when absent or unreadable.
std::optional<std::string> asked_machine(std::optional<std::string_view> query);

// The mount path without trailing "/", then one "/".
std::string list_address(std::string_view mount);

// The machine whose sessions the list reads beside the page through the
// hosted door, or none (see the rules in list.cpp).
std::optional<clients::Uuid> pane_machine(core::HostedCore& core, const clients::Viewer& viewer,
                                          const std::vector<clients::Machine>& machines,
                                          const std::optional<std::string>& asked);

// The rows a machine page's panel offers: the machines the viewer may open,
// each linking to "{base}/{id}/{section}", the section being the page
// path's first segment.
std::vector<tessaline_ui::states::Machine> panel_body(const core::HostedCore& core, const clients::Viewer& viewer,
                                                      const std::vector<clients::Machine>& machines,
                                                      std::string_view base, std::string_view page_path);

// The viewer's machines (see above). May set `viewer.offline`.
boost::asio::awaitable<std::expected<std::vector<clients::Machine>, clients::Failure>> listed(core::HostedCore& core,
                                                                                              clients::Viewer& viewer);

// A machine and how this computer reaches it.
struct Pair {
  clients::Machine machine;
  std::optional<tessaline_ui::states::Reach> reach;
};

// The pairs in list order and the notice that explains a change.
struct Reached {
  std::vector<Pair> pairs;
  std::optional<std::string> notice;
};

boost::asio::awaitable<Reached> reached(std::vector<clients::Machine> machines, core::HostedCore& core,
                                        const clients::Viewer& viewer);

// Runs `work(i)` for every i in [0, count), at most `limit` at once, and
// waits for all of them. Runs on a strand (every branch on one), so `work`
// may write its own slot of a shared vector without a lock.
boost::asio::awaitable<void> each_bounded(std::size_t count, std::size_t limit,
                                          std::function<boost::asio::awaitable<void>(std::size_t)> work);

// The JSON reach answer's body for the pairs and the notice.
std::string reach_json(const std::vector<Pair>& pairs, const std::optional<std::string>& notice);

// The reach answer: JSON, 200, "no-store". Never fails.
boost::asio::awaitable<net::Response> reach_answer(std::shared_ptr<core::HostedCore> core, clients::Viewer viewer);

// The page or text answer of the list, from the request's headers.
boost::asio::awaitable<net::Response> draw_list(std::optional<std::string> asked,
                                                std::shared_ptr<core::HostedCore> core, clients::Viewer viewer,
                                                std::string mount, net::Headers headers);

// The handlers: the list at the mount and the static files (a machine's
// home address is the page host's `host::home`). A missing
// `clients::Viewer` or `Mount` answers 500.
boost::asio::awaitable<net::Response> list(std::shared_ptr<core::HostedCore> core, net::Request request);
boost::asio::awaitable<net::Response> asset(net::Request request);

}  // namespace tessaline_web::machines
