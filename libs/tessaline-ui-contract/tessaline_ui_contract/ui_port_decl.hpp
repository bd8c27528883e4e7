#pragma once

// `UiPort`: the interface through which every page and every web-host route
// talks to one machine. One asynchronous operation for each row of the
// operation table (op_table.hpp), in slot order, then
// `session_list_summary`, which has no route of its own.
//
// Every operation takes its request record by value and, awaited, yields the
// answer record or a `PortError`; nothing else reports a failure. Operations
// are const: a port is shared by everyone who holds it and must take calls
// from many coroutines on many threads at once. The machine client
// (HttpPort), the observed port and the test's scripted port implement it;
// the relay router serves any of them.
//
// This header declares the port with its records only declared (ops/fwd.hpp),
// so that a header naming the port, or a source touching a few records,
// reads no record family it does not use: it includes the families it
// touches beside this header. `ui_port.hpp` is the port with every family.
// The record headers themselves stay apart from Asio.

#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/op.hpp"
#include "tessaline_ui_contract/ops/fwd.hpp"

namespace tessaline_ui_contract {

namespace asio = boost::asio;

// What an operation gives back: awaited once, it yields the answer or the
// failure. It can be moved between threads before it is awaited.
template <class Answer>
using Pending = asio::awaitable<Result<Answer>>;

class UiPort {
 public:
  virtual ~UiPort() = default;

  // Slots 0 to 102: the routed operations, in the order of `Op`.
#define TESSALINE_UI_PORT_METHOD(variant, method, name, path, verb, Request, Answer) \
  virtual Pending<Answer> method(Request request) const = 0;
  TESSALINE_UI_OPS(TESSALINE_UI_PORT_METHOD)
#undef TESSALINE_UI_PORT_METHOD

  // Slot 103: the session list beside every page. By default it is exactly
  // what `sessions_summary` yields for the empty request; a port that keeps
  // session objects of its own may answer from them when the machine does
  // not.
  virtual Pending<ops::slice::SessionsSummary> session_list_summary() const;
};

// The request and answer record of each routed operation, and its method:
// `OpTypes<Op::FlowsRead>::Request` is `ops::machine::MachineTarget`.
template <Op op>
struct OpTypes;

#define TESSALINE_UI_OP_TYPES(variant, method_name, name, path, verb, RequestType, AnswerType) \
  template <>                                                                                  \
  struct OpTypes<Op::variant> {                                                                \
    using Request = RequestType;                                                               \
    using Answer = AnswerType;                                                                 \
    static constexpr auto method = &UiPort::method_name;                                       \
  };
TESSALINE_UI_OPS(TESSALINE_UI_OP_TYPES)
#undef TESSALINE_UI_OP_TYPES

// Calls the operation `op` on a port.
template <Op op>
Pending<typename OpTypes<op>::Answer> call(const UiPort& port, typename OpTypes<op>::Request request) {
  return (port.*OpTypes<op>::method)(std::move(request));
}

// Whether an operation answers with an event stream.
template <Op op>
inline constexpr bool is_stream = std::is_same_v<typename OpTypes<op>::Answer, ops::live::LiveEvents>;

}  // namespace tessaline_ui_contract
