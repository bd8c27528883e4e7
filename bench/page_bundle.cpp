/*
 * Keeps the page's operations as a compile-time list and expands it to build the bundle, the
 * separate calls and the answers, so these agree in content and order. Offered and called reads
 * get their requests from one function. The sequential version alone spells the operations out and
 * must be kept in step by hand.
 */
#include "page_bundle.hpp"

#include <tuple>
#include <type_traits>
#include <utility>

#include "standing_port.hpp"
#include "tessaline_ui_contract/http/bundle.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "tessaline_ui_contract/ui_port.hpp"
#include "test_support/scripted_port.hpp"

namespace page_bundle {

namespace {

using namespace tessaline_ui_contract;
using tessaline_ui_contract::http::BundleRead;

// Carries an operation as a type, so a generic lambda can use op.value as a template argument.
template <Op op>
using OpConst = std::integral_constant<Op, op>;
using Page = std::tuple<OpConst<Op::Capabilities>, OpConst<Op::SessionsSummary>, OpConst<Op::AccountsRead>,
                        OpConst<Op::PrefsRead>, OpConst<Op::RecapSettingsRead>, OpConst<Op::SessionsInfo>,
                        OpConst<Op::SessionsRecap>, OpConst<Op::LivePermissions>, OpConst<Op::LiveContext>,
                        OpConst<Op::SessionsHead>, OpConst<Op::SessionsActivity>, OpConst<Op::SessionsPrompts>>;
static_assert(std::tuple_size_v<Page> == READS);

template <Op op>
typename OpTypes<op>::Request page_request() {
  using Request = typename OpTypes<op>::Request;
  // The branch not taken is never instantiated, so a slice read need not be constructible from a
  // string.
  if constexpr (std::is_same_v<Request, ops::slice::Read>) {
    return Request{};
  } else {
    return Request{"chan-1"};
  }
}

template <class F>
void each_read(F&& f) {
  // The comma fold runs left to right, so f sees the operations in list order.
  std::apply([&](auto... op) { (f(op), ...); }, Page{});
}

template <Op op>
asio::awaitable<bool> read_one(const HttpPort& port) {
  auto request = page_request<op>();
  auto answer = co_await call<op>(port, std::move(request));
  co_return answer.has_value();
}

}  // namespace

void offer(HttpPort& port, std::chrono::milliseconds wait) {
  std::vector<BundleRead> reads;
  each_read([&](auto op) { reads.push_back(*BundleRead::of(op.value, page_request<op.value>())); });
  port.prefetch(std::move(reads), wait);
}

asio::awaitable<int> read_in_turn(const HttpPort& port) {
  int ok = 0;
  // Each bool adds 0 or 1, so ten answers and two failures give 10. These awaits cannot sit in an
  // each_read lambda, which is no coroutine.
  ok += co_await read_one<Op::Capabilities>(port);
  ok += co_await read_one<Op::SessionsSummary>(port);
  ok += co_await read_one<Op::AccountsRead>(port);
  ok += co_await read_one<Op::PrefsRead>(port);
  ok += co_await read_one<Op::RecapSettingsRead>(port);
  ok += co_await read_one<Op::SessionsInfo>(port);
  ok += co_await read_one<Op::SessionsRecap>(port);
  ok += co_await read_one<Op::LivePermissions>(port);
  ok += co_await read_one<Op::LiveContext>(port);
  ok += co_await read_one<Op::SessionsHead>(port);
  ok += co_await read_one<Op::SessionsActivity>(port);
  ok += co_await read_one<Op::SessionsPrompts>(port);
  co_return ok;
}

std::vector<asio::awaitable<bool>> reads(const HttpPort& port) {
  std::vector<asio::awaitable<bool>> out;
  // This only creates a suspended coroutine; nothing is asked until it is awaited or spawned. It
  // keeps a reference to port, which must outlive it.
  each_read([&](auto op) { out.push_back(read_one<op.value>(port)); });
  return out;
}

void script(test_support::ScriptedPort& port) {
  each_read([&](auto op) { port.on<op.value>().answer(typename OpTypes<op.value>::Answer{}); });
}

void answer(bench_support::StandingPort& machine) {
  each_read([&](auto op) { machine.answers[op.value] = typename OpTypes<op.value>::Answer{}; });
}

}  // namespace page_bundle
