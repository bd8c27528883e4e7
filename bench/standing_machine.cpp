#include "standing_machine.hpp"

#include <any>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "net/client.hpp"
#include "tessaline_ui/chat_machine.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "test_support/relay_machine.hpp"
#include "test_support/scripted_port.hpp"

namespace bench_support {

namespace {

namespace asio = boost::asio;

// One operation's answer from `port` for the empty request, as a `std::any`
// holding the answer record; empty when the port failed it.
template <contract::Op op>
asio::awaitable<std::any> answer_of(const contract::UiPort& port) {
  // A named request and a named answer: g++ 12 frees a temporary of a
  // co_await expression twice.
  typename contract::OpTypes<op>::Request request{};
  auto got = co_await contract::call<op>(port, std::move(request));
  if (!got) co_return std::any{};
  co_return std::any(std::move(*got));
}

// The operations a bench may copy: the reads of the session pages. Each is
// compiled here once; another joins the list when a bench needs it.
asio::awaitable<std::any> answer_of(contract::Op op, const contract::UiPort& port) {
  using contract::Op;
  switch (op) {
    case Op::Capabilities: return answer_of<Op::Capabilities>(port);
    case Op::PrefsRead: return answer_of<Op::PrefsRead>(port);
    case Op::RecapSettingsRead: return answer_of<Op::RecapSettingsRead>(port);
    case Op::SessionsActivity: return answer_of<Op::SessionsActivity>(port);
    case Op::SessionsComposerFacts: return answer_of<Op::SessionsComposerFacts>(port);
    case Op::SessionsHead: return answer_of<Op::SessionsHead>(port);
    case Op::SessionsSummary: return answer_of<Op::SessionsSummary>(port);
    case Op::SessionsTranscript: return answer_of<Op::SessionsTranscript>(port);
    default: throw std::invalid_argument("the standing machine copies no such operation");
  }
}

}  // namespace

StandingMachine::StandingMachine() = default;
StandingMachine::~StandingMachine() = default;

void StandingMachine::copy(std::span<const contract::Op> ops) {
  auto scripted = std::make_shared<test_support::ScriptedPort>(rt.executor(), clock);
  tessaline_ui::chat_machine::script(*scripted, 1, 30);
  for (const contract::Op op : ops) {
    std::any answer = asio::co_spawn(rt.executor(), answer_of(op, *scripted), asio::use_future).get();
    if (!answer.has_value()) throw std::runtime_error("demonstration machine did not answer");
    standing->answers[op] = std::move(answer);
  }
}

void StandingMachine::serve() {
  relay = test_support::RelayMachine::start(rt.executor(), standing, {}, clock);
  net::ClientOptions options;
  options.proxies = net::ProxySettings{};
  auto made = contract::http::HttpPort::with_client(std::make_shared<net::Client>(rt.executor(), options),
                                                    "http://127.0.0.1:" + std::to_string(relay->port()),
                                                    relay->bearer(),
                                                    relay->key());
  if (!made) throw std::runtime_error("no machine port");
  port = std::make_shared<contract::http::HttpPort>(std::move(*made));
}

}  // namespace bench_support
