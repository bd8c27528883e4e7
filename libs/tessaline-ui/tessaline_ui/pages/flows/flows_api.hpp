#pragma once

// The flow editor's JSON API over the machine contract: a flow's list, read
// and saves, its runs (start, list, read, delete, events), the agent roster
// and the work queue. Each handler makes its machine calls one after another
// and answers JSON; failures are the API's own objects (flows_shared.hpp).
// The router reads paths and bodies (415, 413, 400, 422 in plain text;
// `JsonBody::read_from`, `RunBody::read_from`) before a handler runs.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "json/record.hpp"
#include "json/value.hpp"
#include "net/response.hpp"
#include "tessaline_ui/answer.hpp"
#include "tessaline_ui/pages/flows/flows_shared.hpp"
#include "tessaline_ui_contract/ops/machine_queue.hpp"

namespace net {
class Request;
}

namespace tessaline_ui::pages::flows::api {

// The editor's JSON body: declared JSON (415), within the web host's body
// limit (413, or 400 when it breaks off), and one JSON value followed only by
// white space, at most 128 levels deep (400).
struct JsonBody {
  std::string text;   // as received
  json::Value value;  // what it reads as

  static boost::asio::awaitable<std::expected<JsonBody, net::Response>> read_from(net::Request& request);
};

// The body of a run start from the editor: the run's input variables, any
// JSON value; null counts as none. Other keys are skipped; the key twice,
// or a body that is no object (an array included: it has no positional
// form), does not read.
struct RunBody {
  std::optional<json::Value> variables;  // the run's input variables

  template <class = void>
  static constexpr auto json_record() {
    using R = RunBody;
    return json::record<R>("RunBody", json::no_array, json::field("variables", &R::variables, json::null_if_absent));
  }

  // Read only when the request declares a type: no header is an empty body,
  // whatever follows. Else a `JsonBody` that must be an object (422 for any
  // other value, an array included).
  static boost::asio::awaitable<std::expected<RunBody, net::Response>> read_from(net::Request& request);
};

// The query of a run's events read: the position after which events are
// wanted, as sent (other keys skipped; given twice, 400).
struct After {
  std::optional<std::string> after;  // decoded text, not yet a number

  template <class = void>
  static constexpr auto json_record() {
    using R = After;
    return json::record<R>("After", json::no_array, json::field("after", &R::after, json::omit_if_absent));
  }
};

// GET flows: the machine's flows, each row's flow alone.
boost::asio::awaitable<Answer> list(const PageState& state);
// GET flows/{id}: one flow.
boost::asio::awaitable<Answer> read(const PageState& state, std::string id);
// PUT flows/{id}: saves the head from `changes`, answers the flow as saved.
boost::asio::awaitable<Answer> save(const PageState& state, std::string id, JsonBody changes);
// PUT flows/{id}/canvas: saves nodes and edges, answers {"updated": true}.
boost::asio::awaitable<Answer> canvas(const PageState& state, std::string id, JsonBody changes);

// POST flows/{id}/run: 202 and the run, or 409 when one is active already.
boost::asio::awaitable<Answer> run(const PageState& state, std::string id, RunBody body);
// GET flows/{id}/runs: the flow's runs; a flow the machine does not know has none.
boost::asio::awaitable<Answer> runs(const PageState& state, std::string id);
// GET flow-runs/{rid}: the run and its node results, channels the machine no
// longer lists cleared.
boost::asio::awaitable<Answer> run_read(const PageState& state, std::string fid, std::string rid);
// DELETE flow-runs/{rid}.
boost::asio::awaitable<Answer> run_delete(const PageState& state, std::string fid, std::string rid);
// GET flow-runs/{rid}/events.
boost::asio::awaitable<Answer> run_events(const PageState& state, std::string fid, std::string rid, After query);

// GET flow-agents: the roster of the editor facts of flow `fid`.
boost::asio::awaitable<Answer> agents(const PageState& state, std::string fid);
// GET flow-todos: the work queue under the filter of `query` (the raw query
// string, without "?").
boost::asio::awaitable<Answer> todos(const PageState& state, std::string_view query);

// The work queue's filter from a query string, or the sentence of the first
// refusal.
std::expected<tessaline_ui_contract::ops::machine::FlowQueueRequest, std::string> queue_filter(std::string_view query);

// The start mark of a run's events read: a signed 64-bit decimal, one
// optional sign; anything else is none.
std::optional<std::int64_t> start_mark(const std::optional<std::string>& after);

}  // namespace tessaline_ui::pages::flows::api
