/*
 * Answers a posted bundle by fanning its reads out and gathering them again. The handler checks
 * the body, fixes one deadline and spawns a detached coroutine per read, then sleeps until the
 * shared gather reports the last answer. Each read coroutine must put one answer at its own index
 * before it returns, refusals and lateness included, since a missing put would leave the handler
 * waiting.
 */
#include "serve/bundle.hpp"

#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "net/layer.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "runtime/broadcast.hpp"
#include "serve/answer.hpp"
#include "serve/gather.hpp"
#include "serve/serve.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "json/record.hpp"
#include "tessaline_ui_contract/ops/phone_bundle.hpp"
#include "tessaline_ui_contract/together.hpp"

namespace tessaline_ui_contract::serve {

namespace {

namespace asio = boost::asio;
namespace phone = ops::phone;
using Gather = BundleGather;

// Shapes a contract error like a routed answer, so a refused read fills its slot as an answered
// one does.
phone::DoorAnswer refusal(const phone::DoorRead& read, const PortError& error) {
  HttpAnswer answer = error.http_answer();
  return phone::door_answer(read, answer.status, answer.body);
}

// A query text fit to stand after "?" in a request target: visible ASCII
// without "#", so that the address keeps exactly the operation's path.
bool query_ok(std::string_view query) {
  for (unsigned char c : query) {
    // The unsigned type matters: bytes from 128 up would be negative as signed chars. "a b" fails
    // on its space (32); an empty query passes.
    if (c <= 32 || c >= 127 || c == '#') return false;
  }
  return true;
}

// One read: the router's answer within the wait, or "late".
asio::awaitable<void> answer_read(net::Router router, phone::DoorRead read, std::shared_ptr<runtime::Clock> clock,
                                  runtime::Clock::Instant deadline, std::shared_ptr<Gather> gather, std::size_t index) {
  if (!phone::bundled_op(read.op)) {
    gather->put(index, refusal(read, PortError::unknown_op()));
    co_return;
  }
  if (!query_ok(read.query)) {
    gather->put(index, refusal(read, PortError::invalid_request()));
    co_return;
  }
  // Op "x" with query "a=1" gives "/x?a=1"; an empty query adds no "?".
  std::string target = "/" + read.op;
  if (!read.query.empty()) target += "?" + read.query;

  net::Request request(net::Method::get, std::move(target));
  auto call = router.call(std::move(request));
  auto sleep = clock->sleep_until(deadline);
  auto race = tessaline_ui_contract::together::unless(std::move(call), std::move(sleep));
  auto raced = co_await std::move(race);
  // An empty result means the sleep ended before the router's call did.
  if (!raced) {
    gather->put(index, phone::late_answer(read));
    co_return;
  }
  net::Response& response = *raced;
  gather->put(index, phone::door_answer(read, response.status(), response.body()));
}

asio::awaitable<net::Response> answer_bundle(net::Router reads_router, std::shared_ptr<runtime::Clock> clock,
                                             net::Request request) {
  // The limit has to be set before the read it bounds.
  request.body().set_limit(phone::BUNDLE_BODY_LIMIT);
  auto body = co_await request.body().read_all();
  if (!body) co_return to_response(PortError::invalid_request().http_answer());
  auto bundle = phone::accept_bundle(*body);
  if (!bundle) co_return to_response(bundle.error().http_answer());

  const auto executor = co_await asio::this_coro::executor;
  // Taken once before the spawns, so all reads share the same end time however late each one
  // starts.
  const auto deadline = clock->now() + phone::bundle_wait(*bundle);
  auto gather = std::make_shared<Gather>(executor, bundle->reads.size());
  for (std::size_t i = 0; i < bundle->reads.size(); ++i) {
    // Arguments are copied into each coroutine's frame, so no detached read refers back to this
    // one.
    asio::co_spawn(executor, answer_read(reads_router, bundle->reads[i], clock, deadline, gather, i), asio::detached);
  }
  co_await gather->all_in.wait();

  phone::DoorBundleAnswer answer;
  {
    // The last put releases this mutex before it sets `all_in`.
    std::lock_guard lock(gather->mutex);
    answer.answers = std::move(gather->answers);
  }
  phone::fit_answers(answer.answers);
  co_return net::Response::json(200, json::to_text(answer));
}

}  // namespace

net::Handler bundle(std::shared_ptr<const UiPort> port, std::shared_ptr<runtime::Clock> clock) {
  // The reads run through a router of their own over the same port.
  net::Router reads_router = serve(std::move(port));
  // The handler can run many times, so it passes copies of its captures and moves only the
  // request.
  return [reads_router, clock](net::Request request) { return answer_bundle(reads_router, clock, std::move(request)); };
}

net::Router serve_with_bundle(std::shared_ptr<const UiPort> port, std::shared_ptr<runtime::Clock> clock) {
  net::Router router = serve(port);
  // The port is moved only here, after `serve` has taken its copy.
  router.post(BUNDLE_PATH, bundle(std::move(port), std::move(clock)));
  return router;
}

}  // namespace tessaline_ui_contract::serve
