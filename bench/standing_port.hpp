#pragma once

// The benches' standing machine port: every operation it holds an answer
// for is answered with that same record, or by the operation's answerer from
// its request (a paged read), after the operation's delay when it has one;
// other operations, and every stream, are unknown to it.

#include <any>
#include <chrono>
#include <functional>
#include <map>
#include <type_traits>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tessaline_ui_contract/ui_port.hpp"

namespace bench_support {

namespace contract = tessaline_ui_contract;

class StandingPort final : public contract::UiPort {
 public:
  std::map<contract::Op, std::any> answers;
  // How long an operation takes before its answer (none: at once).
  std::map<contract::Op, std::chrono::milliseconds> delays;
  // Answers that depend on the request: given the request (in a `std::any`),
  // the answer, in place of the operation's entry in `answers`.
  std::map<contract::Op, std::function<std::any(const std::any&)>> answerers;

#define TESSALINE_STANDING_METHOD(variant, method, name, path, verb, Request, Answer)    \
  contract::Pending<contract::Answer> method(contract::Request request) const override { \
    return reply<contract::Op::variant>(std::move(request));                             \
  }
  TESSALINE_UI_OPS(TESSALINE_STANDING_METHOD)
#undef TESSALINE_STANDING_METHOD

 private:
  template <contract::Op op, class Request>
  contract::Pending<typename contract::OpTypes<op>::Answer> reply(Request request) const {
    if constexpr (contract::is_stream<op>) {
      co_return std::unexpected(contract::PortError::unknown_op());
    } else {
      if (const auto delay = delays.find(op); delay != delays.end()) {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay->second);
        co_await timer.async_wait(boost::asio::use_awaitable);
      }
      using Answer = typename contract::OpTypes<op>::Answer;
      if constexpr (std::is_copy_constructible_v<Request>) {
        if (const auto answerer = answerers.find(op); answerer != answerers.end()) {
          co_return std::any_cast<Answer>(answerer->second(std::any(std::move(request))));
        }
      }
      auto found = answers.find(op);
      if (found == answers.end()) co_return std::unexpected(contract::PortError::unknown_op());
      co_return std::any_cast<Answer>(found->second);
    }
  }
};

}  // namespace bench_support
