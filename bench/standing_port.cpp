/*
 * Expands the operation list into one forwarding method per operation, all ending in the template
 * `reply`, which picks a stream, an answerer or a fixed record. The maps are read without a lock,
 * so fill them before calls begin.
 */
#include "standing_port.hpp"

#include <type_traits>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace bench_support {

template <contract::Op op, class Request>
contract::Pending<typename contract::OpTypes<op>::Answer> StandingPort::reply(Request request) const {
  // The wait comes before any lookup, so a delayed operation with no answer also fails late.
  if (const auto delay = delays.find(op); delay != delays.end()) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay->second);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  if constexpr (contract::is_stream<op>) {
    const auto opener = streams.find(op);
    if (opener == streams.end()) co_return std::unexpected(contract::PortError::unknown_op());
    co_return opener->second();
  } else {
    using Answer = typename contract::OpTypes<op>::Answer;
    // `std::any` holds only copyable types, so a move-only request skips its answerer and falls to
    // `answers`.
    if constexpr (std::is_copy_constructible_v<Request>) {
      if (const auto answerer = answerers.find(op); answerer != answerers.end()) {
        co_return std::any_cast<Answer>(answerer->second(std::any(std::move(request))));
      }
    }
    auto found = answers.find(op);
    if (found == answers.end()) co_return std::unexpected(contract::PortError::unknown_op());
    // Copies the record, leaving the entry for later calls; a stored type other than `Answer`
    // throws `std::bad_any_cast`.
    co_return std::any_cast<Answer>(found->second);
  }
}

#define TESSALINE_STANDING_METHOD(variant, method, name, path, verb, Request, Answer)         \
  contract::Pending<contract::Answer> StandingPort::method(contract::Request request) const { \
    return reply<contract::Op::variant>(std::move(request));                                  \
  }
TESSALINE_UI_OPS(TESSALINE_STANDING_METHOD)
#undef TESSALINE_STANDING_METHOD

}  // namespace bench_support
