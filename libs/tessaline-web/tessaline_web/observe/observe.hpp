#pragma once

// The observe page's stream: a GET of `{mount}/{id}/observe/{session_id}/
// stream` (`route`) that follows one session read-only, also one started
// outside this program. It relays the machine's `live/observe`: the replay
// of the session's records (sent from the page's resume bound on, then
// counted in "catchup_complete"), then new records as they come, each as
// one row of the page's event log (`row`). A lease the machine ends is
// renewed where it left off; any other failure is one "error" event with
// the shared error note, and the end.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "json/secret_mask.hpp"
#include "json/value.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "tessaline_ui/events/environment.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ops/live.hpp"
#include "tessaline_web/stream/frames.hpp"

namespace tessaline_ui_contract {
class UiPort;
}

namespace tessaline_web::core {
class HostedCore;
}

namespace tessaline_web::observe {

// The first index the page still needs: `since`, else one past `after`
// (the largest index stays itself), else none.
std::optional<std::uint64_t> resume_bound(std::optional<std::uint64_t> since, std::optional<std::uint64_t> after);

// One record as a row of the page's event log, on one line.
std::string row(std::uint64_t index, const json::Value& event);

// What one opened stream needs besides the machine stream.
struct ObserveFacts {
  std::optional<std::uint64_t> bound;             // the resume bound
  bool lease = false;                             // the machine renews by lease (`observe_tail`)
  std::string link_base;                          // the mount and the machine id
  json::SecretMask secrets;                       // masked in everything sent
  tessaline_ui::events::Environment environment;  // set around each row
};

// Opens `live/observe` and gives the event stream, the one "hello" of a
// session the machine does not know, or the machine's failure (not yet
// masked).
boost::asio::awaitable<tessaline_ui_contract::Result<net::Response>> open_impl(
    std::shared_ptr<const tessaline_ui_contract::UiPort> port, tessaline_ui_contract::ops::live::ObserveResume request,
    ObserveFacts facts, std::shared_ptr<runtime::Clock> clock, boost::asio::any_io_executor executor);

// The handler.
boost::asio::awaitable<net::Response> route(std::shared_ptr<core::HostedCore> core, net::Request request);

}  // namespace tessaline_web::observe
