#pragma once

// A thin stand-in of the phone API's contract relay route for
// "browser/link" (POST /tessalines/_api/v1/{machine}/ui-data/v1/browser/link),
// as the lend loop reaches it through the host's own router. It checks the
// window's headers as the desktop guard would, records every ask read as a
// `BrowserLink`, and answers from a script; with the script spent it holds
// the ask for the asked wait on the test's clock and answers no commands,
// as a machine with nothing to give does. The real relay comes with the
// phone API.

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "json/record.hpp"
#include "net/router.hpp"
#include "runtime/clock.hpp"
#include "host/host.hpp"
#include "tessaline_ui_contract/ops/browser.hpp"

namespace stand_in {

namespace asio = boost::asio;
using tessaline_ui_contract::ops::browser::BrowserLink;

struct RelayAnswer {
  unsigned status = 200;
  std::string body;
};

class PhoneRelayStandIn {
 public:
  explicit PhoneRelayStandIn(std::shared_ptr<runtime::Clock> clock) : state_(std::make_shared<State>()) {
    state_->clock = std::move(clock);
  }

  void push(unsigned status, std::string body) {
    std::lock_guard lock(state_->mutex);
    state_->script.push_back({status, std::move(body)});
  }
  std::vector<BrowserLink> asks() const {
    std::lock_guard lock(state_->mutex);
    return state_->asks;
  }
  std::vector<std::string> machines() const {
    std::lock_guard lock(state_->mutex);
    return state_->machines;
  }

  tessaline_desktop::host::Own own() const {
    auto s = state_;
    net::Router router;
    router.post("/tessalines/_api/v1/{machine}/ui-data/v1/browser/link",
                [s](net::Request request) -> asio::awaitable<net::Response> {
                  if (request.header("host") != "127.0.0.1:4100" ||
                      request.header("origin") != "http://127.0.0.1:4100" ||
                      request.header("cookie") != "morvane_desktop_4100=k") {
                    co_return net::Response::text(403, "not the window");
                  }
                  auto body = co_await request.body().read_all();
                  auto link = json::from_text<BrowserLink>(body.value_or(""));
                  if (!link) co_return net::Response::json(403, R"({"code":"invalid_request","lines":[]})");
                  std::optional<RelayAnswer> answer;
                  {
                    std::lock_guard lock(s->mutex);
                    s->asks.push_back(*link);
                    s->machines.push_back(std::string(request.param("machine")));
                    if (!s->script.empty()) {
                      answer = std::move(s->script.front());
                      s->script.pop_front();
                    }
                  }
                  if (!answer) {
                    co_await s->clock->sleep_for(std::chrono::milliseconds(link->wait_ms.value_or(0)));
                    answer = RelayAnswer{200, R"({"channel":")" + link->channel + R"("})"};
                  }
                  co_return net::Response::json(static_cast<std::uint16_t>(answer->status), std::move(answer->body));
                });
    return tessaline_desktop::host::Own{
        "127.0.0.1:4100", "http://127.0.0.1:4100", "morvane_desktop_4100=k", router.handler()};
  }

 private:
  struct State {
    std::shared_ptr<runtime::Clock> clock;
    mutable std::mutex mutex;
    std::deque<RelayAnswer> script;
    std::vector<BrowserLink> asks;
    std::vector<std::string> machines;
  };
  std::shared_ptr<State> state_;
};

}  // namespace stand_in
