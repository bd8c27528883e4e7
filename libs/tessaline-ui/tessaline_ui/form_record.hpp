#pragma once

// A route's query and form read once, as a typed record: a route bound to a
// function of its records (`query_route`, `form_route`) is handed them read.
// The refusals are made here once: 400
// for a query that cannot be read, 415 for a body that is not a form, the
// body's own refusals, 422 for a form that cannot be read.
//
// The readers are templates over the record: the family's source that reads
// a record includes json/query_impl.hpp, where the form reader is defined.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "json/error.hpp"
#include "json/query.hpp"
#include "json/record.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "tessaline_ui/page_module.hpp"
#include "tessaline_ui/request_view.hpp"

namespace tessaline_ui::form_record {

namespace detail {

template <class M>
struct Unwrapped {
  using type = M;
};
template <class M>
struct Unwrapped<std::optional<M>> {
  using type = M;
};

// Whether the field `name` of record T holds a flag.
template <json::IsRecord T>
bool holds_flag(std::string_view name) {
  static constexpr auto rec = T::json_record();
  return std::apply(
      [&](const auto&... field) {
        return (
            (std::is_same_v<typename Unwrapped<typename std::remove_cvref_t<decltype(field)>::Member>::type, bool> &&
             field.key == name) ||
            ...);
      },
      rec.fields);
}

}  // namespace detail

// The text of a query or form that cannot be read, naming its field;
// `flag` when that field holds a flag.
std::string unreadable_text(const json::ReadError& error, bool flag = false);
// 415 unless the request declares a form, else none.
std::optional<net::Response> not_a_form(const net::Request& request);

// The request's query (up to any fragment) as record T, or its 400. Its
// names and values keep the bytes sent, as a form's do.
template <json::IsRecord T>
std::expected<T, net::Response> read_query(const net::Request& request) {
  auto read = json::from_form<T>(RequestTarget::parse(request.target()).query.value_or(""));
  if (!read)
    return std::unexpected(
        net::Response::text(400, unreadable_text(read.error(), detail::holds_flag<T>(read.error().field))));
  return std::move(*read);
}

// The request's form body as record T, or its 415, the body's own refusal,
// or its 422.
template <json::IsRecord T>
boost::asio::awaitable<std::expected<T, net::Response>> read_form(net::Request& request) {
  if (auto refused = not_a_form(request)) co_return std::unexpected(std::move(*refused));
  auto body = co_await request.body().read_all();
  if (!body) co_return std::unexpected(net::body_error_answer(body.error()));
  auto read = json::from_form<T>(*body);
  if (!read)
    co_return std::unexpected(
        net::Response::text(422, unreadable_text(read.error(), detail::holds_flag<T>(read.error().field))));
  co_return std::move(*read);
}

// A route bound to a function of its typed inputs: FN takes the family's
// state, the request (its path parameters and headers) and the records the
// route reads, each read once here before FN runs, refused in the words
// above (`read_query`, `read_form`):
//   asio::awaitable<net::Response> FN(const State&, net::Request&)               plain_route
//   asio::awaitable<net::Response> FN(const State&, net::Request&, Query)        query_route
//   asio::awaitable<net::Response> FN(const State&, net::Request&, Form)         form_route
//   asio::awaitable<net::Response> FN(const State&, net::Request&, Query, Form)  query_form_route
// Adding a route is then one line of its family's table and the function.
namespace detail {

template <class F>
struct RouteFn;
template <class S, class... A>
struct RouteFn<boost::asio::awaitable<net::Response> (*)(const S&, net::Request&, A...)> {
  using State = S;
  using Records = std::tuple<std::remove_cvref_t<A>...>;
};
template <auto FN>
using FnState = typename RouteFn<decltype(FN)>::State;
template <auto FN, std::size_t I>
using FnRecord = std::tuple_element_t<I, typename RouteFn<decltype(FN)>::Records>;

enum class Reads : std::uint8_t { nothing, query, form, query_and_form };

template <auto FN, Reads READS>
net::Handler typed(std::shared_ptr<const FnState<FN>> state) {
  return [state](net::Request request) -> boost::asio::awaitable<net::Response> {
    if constexpr (READS == Reads::nothing) {
      auto answer = FN(*state, request);
      co_return co_await std::move(answer);
    } else if constexpr (READS == Reads::query) {
      auto query = read_query<FnRecord<FN, 0>>(request);
      if (!query) co_return std::move(query.error());
      auto answer = FN(*state, request, std::move(*query));
      co_return co_await std::move(answer);
    } else if constexpr (READS == Reads::form) {
      auto form = co_await read_form<FnRecord<FN, 0>>(request);
      if (!form) co_return std::move(form.error());
      auto answer = FN(*state, request, std::move(*form));
      co_return co_await std::move(answer);
    } else {
      auto query = read_query<FnRecord<FN, 0>>(request);
      if (!query) co_return std::move(query.error());
      auto form = co_await read_form<FnRecord<FN, 1>>(request);
      if (!form) co_return std::move(form.error());
      auto answer = FN(*state, request, std::move(*query), std::move(*form));
      co_return co_await std::move(answer);
    }
  };
}

// A table that serves several states (one record of them per request)
// hands FN the one MEMBER names.
template <class M>
struct MemberOf;
template <class O, class T>
struct MemberOf<T O::*> {
  using Outer = O;
};
template <auto MEMBER>
using Outer = typename MemberOf<decltype(MEMBER)>::Outer;

template <auto FN, Reads READS, auto MEMBER>
net::Handler typed_member(std::shared_ptr<const Outer<MEMBER>> states) {
  return typed<FN, READS>((*states).*MEMBER);
}

}  // namespace detail

// The same routes over one member of a table's states:
// `plain_route<FN, &States::member>` and so on.
template <auto FN, auto MEMBER>
constexpr page_module::Bound<detail::Outer<MEMBER>> plain_route(page_module::Route route) {
  return {route, detail::typed_member<FN, detail::Reads::nothing, MEMBER>};
}
template <auto FN, auto MEMBER>
constexpr page_module::Bound<detail::Outer<MEMBER>> query_route(page_module::Route route) {
  return {route, detail::typed_member<FN, detail::Reads::query, MEMBER>};
}
template <auto FN, auto MEMBER>
constexpr page_module::Bound<detail::Outer<MEMBER>> form_route(page_module::Route route) {
  return {route, detail::typed_member<FN, detail::Reads::form, MEMBER>};
}
template <auto FN, auto MEMBER>
constexpr page_module::Bound<detail::Outer<MEMBER>> query_form_route(page_module::Route route) {
  return {route, detail::typed_member<FN, detail::Reads::query_and_form, MEMBER>};
}

// A route whose refused form is told in its own answer rather than as the
// reader's: FN takes the form as `read_form` reads it, or the refusal it
// would have answered,
//   asio::awaitable<net::Response> FN(const State&, net::Request&, std::expected<Form, net::Response>)
// also over one member of a table's states: `form_or_refusal_route<FN, &States::member>`.
namespace detail {

template <class R>
struct ReadOrRefusal;
template <class T>
struct ReadOrRefusal<std::expected<T, net::Response>> {
  using Record = T;
};

template <auto FN>
net::Handler typed_form_or_refusal(std::shared_ptr<const FnState<FN>> state) {
  return [state](net::Request request) -> boost::asio::awaitable<net::Response> {
    auto form = co_await read_form<typename ReadOrRefusal<FnRecord<FN, 0>>::Record>(request);
    auto answer = FN(*state, request, std::move(form));
    co_return co_await std::move(answer);
  };
}

template <auto FN, auto MEMBER>
net::Handler typed_form_or_refusal_member(std::shared_ptr<const Outer<MEMBER>> states) {
  return typed_form_or_refusal<FN>((*states).*MEMBER);
}

}  // namespace detail

template <auto FN>
constexpr page_module::Bound<detail::FnState<FN>> form_or_refusal_route(page_module::Route route) {
  return {route, detail::typed_form_or_refusal<FN>};
}
template <auto FN, auto MEMBER>
constexpr page_module::Bound<detail::Outer<MEMBER>> form_or_refusal_route(page_module::Route route) {
  return {route, detail::typed_form_or_refusal_member<FN, MEMBER>};
}

template <auto FN>
constexpr page_module::Bound<detail::FnState<FN>> plain_route(page_module::Route route) {
  return {route, detail::typed<FN, detail::Reads::nothing>};
}
template <auto FN>
constexpr page_module::Bound<detail::FnState<FN>> query_route(page_module::Route route) {
  return {route, detail::typed<FN, detail::Reads::query>};
}
template <auto FN>
constexpr page_module::Bound<detail::FnState<FN>> form_route(page_module::Route route) {
  return {route, detail::typed<FN, detail::Reads::form>};
}
template <auto FN>
constexpr page_module::Bound<detail::FnState<FN>> query_form_route(page_module::Route route) {
  return {route, detail::typed<FN, detail::Reads::query_and_form>};
}

// Fields that may be given more than once (a record's reader refuses a
// field given twice), which a handler reads here, where nothing is refused: names and values keep the bytes
// sent, unknown names are skipped, a text field takes the first or the last
// value given (by `take`) and a list of texts every value in order.
enum class Take : std::uint8_t { first, last };

namespace detail {

template <class M>
inline constexpr bool is_text_list = std::is_same_v<M, std::vector<std::string>>;

template <class M>
void take_value(M& member, bool& seen, std::string value, Take take) {
  if constexpr (is_text_list<M>) {
    member.push_back(std::move(value));
  } else {
    static_assert(std::is_same_v<typename Unwrapped<M>::type, std::string>, "a repeated field holds text");
    if (!seen || take == Take::last) member = std::move(value);
  }
  seen = true;
}

}  // namespace detail

// Record T of a query or form whose fields may repeat, each a text
// (std::string or std::optional<std::string>) or a list of texts
// (std::vector<std::string>, declared `defaulted`).
template <json::IsRecord T>
T read_repeated(std::string_view text, Take take) {
  static constexpr auto rec = T::json_record();
  T out{};
  std::array<bool, decltype(rec)::size> seen{};
  for (auto& [key, value] : json::parse_form_bytes(text)) {
    std::size_t i = 0;
    std::apply(
        [&](const auto&... field) {
          ((key == field.key ? detail::take_value(out.*(field.member), seen[i], value, take) : void(), ++i), ...);
        },
        rec.fields);
  }
  return out;
}

// The fields of a free set of names (a table's, not a record's) in a query
// or form, by name: each the first or the last value given, by `take`; a
// name not given is left out, as is every name not in `names`.
std::map<std::string, std::string> read_named(std::string_view text, std::span<const std::string_view> names,
                                              Take take);

// The text of a query that cannot be read in the server framework's words
// ("Failed to deserialize query string: ..."), which some older routes
// answer; such a route is bound with `framework_query_route` rather than
// `query_route`, which refuses in the house's words.
std::string framework_query_text(const json::ReadError& error);

// The request's query as record T, or its 400 in the framework's words.
template <json::IsRecord T>
std::expected<T, net::Response> read_query_framework(const net::Request& request) {
  auto read = json::from_form<T>(RequestTarget::parse(request.target()).query.value_or(""));
  if (!read) return std::unexpected(net::Response::text(400, framework_query_text(read.error())));
  return std::move(*read);
}

// A route bound to a function of its query record, as `query_route`, whose
// unreadable query is refused in the framework's words (`read_query_framework`):
//   asio::awaitable<net::Response> FN(const State&, net::Request&, Query)
namespace detail {

template <auto FN>
net::Handler typed_framework_query(std::shared_ptr<const FnState<FN>> state) {
  return [state](net::Request request) -> boost::asio::awaitable<net::Response> {
    auto query = read_query_framework<FnRecord<FN, 0>>(request);
    if (!query) co_return std::move(query.error());
    auto answer = FN(*state, request, std::move(*query));
    co_return co_await std::move(answer);
  };
}

}  // namespace detail

template <auto FN>
constexpr page_module::Bound<detail::FnState<FN>> framework_query_route(page_module::Route route) {
  return {route, detail::typed_framework_query<FN>};
}

// A closed query, as a browser reads one (bytes that are not UTF-8 become
// U+FFFD, in names and values): every name at most once, known or not; an
// empty value counts as given but is not read; a name the record does not
// know is refused; a field's check (the record's) refuses its value. The
// first refusal in the order sent is the one answered.
struct Refusal {
  enum class Why : std::uint8_t { twice, unknown, invalid };
  Why why = Why::twice;
  std::string name;
  std::string value;
  std::string message;  // the check's, for `invalid`
};

// Record T of a closed query, each field a text.
template <json::IsRecord T>
std::expected<T, Refusal> read_closed(std::string_view query) {
  static constexpr auto rec = T::json_record();
  T out{};
  std::set<std::string, std::less<>> seen;
  for (auto& [key, value] : json::parse_form(query)) {
    if (!seen.insert(key).second) return std::unexpected(Refusal{Refusal::Why::twice, key, value, {}});
    if (value.empty()) continue;
    bool known = false;
    std::optional<Refusal> refused;
    std::apply(
        [&](const auto&... field) {
          (
              [&] {
                if (known || key != field.key) return;
                known = true;
                auto& member = out.*(field.member);
                static_assert(std::is_same_v<typename detail::Unwrapped<std::remove_cvref_t<decltype(member)>>::type,
                                             std::string>,
                              "a closed query's field holds text");
                member = value;
                if (field.check == nullptr) return;
                if (const char* why = field.check(member)) refused = Refusal{Refusal::Why::invalid, key, value, why};
              }(),
              ...);
        },
        rec.fields);
    if (refused) return std::unexpected(std::move(*refused));
    if (!known) return std::unexpected(Refusal{Refusal::Why::unknown, key, value, {}});
  }
  return out;
}

}  // namespace tessaline_ui::form_record
