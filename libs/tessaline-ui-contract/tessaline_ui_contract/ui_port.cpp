#include "tessaline_ui_contract/ui_port.hpp"

#include <cstddef>
#include <type_traits>

namespace tessaline_ui_contract {

Pending<ops::slice::SessionsSummary> UiPort::session_list_summary() const {
  co_return co_await sessions_summary(ops::slice::Read{});
}

namespace {

// The table, `Op` and the port come from one list, so their slots, names and
// verbs agree by construction. These checks hold the rest together where a
// slip would still compile: each request is a declared record a router can
// read in the form its verb asks for, each answer is a record or an event
// stream, and the streams are the six GET operations the contract names.
template <Op op, Verb verb>
constexpr bool row_agrees() {
  using Types = OpTypes<op>;
  using Request = typename Types::Request;
  using Answer = typename Types::Answer;
  static_assert(
      std::is_same_v<std::remove_const_t<decltype(Types::method)>, Pending<Answer> (UiPort::*)(Request) const>,
      "a port method whose request or answer differs from its row");
  static_assert(json::IsRecord<Request> || (json::HasOwnReading<Request> && verb == Verb::POST),
                "a request that is not a declared record, or a GET request without a query form");
  if constexpr (verb == Verb::GET) {
    static_assert(!json::detail::has_flattened(Request::json_record()), "a GET request without a query form");
  }
  static_assert(json::IsRecord<Answer> || json::HasOwnReading<Answer> || is_stream<op>,
                "an answer that is neither a record nor an event stream");
  static_assert(!is_stream<op> || verb == Verb::GET, "a stream opened by a POST");
  return true;
}

constexpr std::size_t stream_count = 0
#define TESSALINE_UI_ROW_CHECK(variant, method, name, path, verb, Request, Answer) \
  +(row_agrees<Op::variant, Verb::verb>() && is_stream<Op::variant> ? 1 : 0)
    TESSALINE_UI_OPS(TESSALINE_UI_ROW_CHECK)
#undef TESSALINE_UI_ROW_CHECK
    ;
static_assert(OP_COUNT == 103, "the contract routes 103 operations");
static_assert(stream_count == 6, "six operations answer with an event stream");

}  // namespace

}  // namespace tessaline_ui_contract
