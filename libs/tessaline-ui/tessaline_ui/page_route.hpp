#pragma once

// A route bound straight to a page function: the table line names the
// function and the path parameters it takes, and the route hands each of its
// arguments over by its type, so no route of a family repeats the prelude of
// making the request's view, its address below the mount, its parameters and
// its answer.
//
//   page_route::plain<detail, "id">(Route{.method = "GET", .path = "/flows/{id}"})
//
// FN's first argument is the family's state (`const State&`); each later one
// is, by its type:
//   net::Request&        the request itself
//   const RequestView&   the request as pages read it (its headers, its target)
//   RequestTarget        the target below the frame's base (`request::below_base`)
//   std::string          the next path parameter of NAMES, in order, decoded
// and then the records the route reads, last and in this order: the query
// (`query`, `query_form`), the form (`form`, `query_form`), or a body that
// reads itself (`body`: a type with
// `static asio::awaitable<std::expected<T, net::Response>> read_from(net::Request&)`).
// The records are read once before FN runs and refused in the words of
// their reader (`form_record::read_query`, `form_record::read_form`, or the
// body's own). FN answers an `Answer` (turned into the server's response by
// `to_response`) or a `net::Response`.
//
// A name that is no parameter of the route's path does not compile, nor does
// a function with more or fewer text arguments than names.
//
// The family's source includes json/query_impl.hpp where a route reads a
// query or a form.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "net/request.hpp"
#include "net/response.hpp"
#include "tessaline_ui/answer.hpp"
#include "tessaline_ui/form_record.hpp"
#include "tessaline_ui/net_answer.hpp"
#include "tessaline_ui/net_request.hpp"
#include "tessaline_ui/page_module.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/request_view.hpp"

namespace tessaline_ui::page_route {

// A path parameter's name as a template argument ("id").
template <std::size_t N>
struct Name {
  char text[N]{};
  // NOLINTNEXTLINE(google-explicit-constructor): a literal is the name
  consteval Name(const char (&literal)[N]) { std::copy_n(literal, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

namespace detail {

// What the route reads after the inputs, as FN's last arguments.
enum class Reads : std::uint8_t { nothing, query, form, query_and_form, body };

constexpr std::size_t records_of(Reads reads) {
  switch (reads) {
    case Reads::nothing: return 0;
    case Reads::query_and_form: return 2;
    default: return 1;
  }
}

template <class F>
struct PageFn;
template <class R, class S, class... A>
struct PageFn<boost::asio::awaitable<R> (*)(const S&, A...)> {
  using Result = R;
  using State = S;
  using Args = std::tuple<A...>;
};
template <auto FN>
using State = typename PageFn<decltype(FN)>::State;
template <auto FN>
using Args = typename PageFn<decltype(FN)>::Args;
template <auto FN, std::size_t I>
using Arg = std::tuple_element_t<I, Args<FN>>;
template <auto FN, std::size_t I>
using Record = std::remove_cvref_t<Arg<FN, I>>;

template <class A>
inline constexpr bool is_text = std::is_same_v<std::remove_cvref_t<A>, std::string>;

// How many text arguments come before argument I.
template <auto FN, std::size_t I>
constexpr std::size_t texts_before() {
  return [&]<std::size_t... J>(std::index_sequence<J...>) {
    return (std::size_t{0} + ... + (is_text<Arg<FN, J>> ? 1 : 0));
  }
  (std::make_index_sequence<I>{});
}

// Whether `path` has the parameter `name` ("{name}" or "{*name}").
constexpr bool has_param(std::string_view path, std::string_view name) {
  for (std::size_t open = path.find('{'); open != std::string_view::npos; open = path.find('{', open + 1)) {
    std::size_t from = open + 1;
    if (from < path.size() && path[from] == '*') ++from;
    const std::size_t close = path.find('}', from);
    if (close == std::string_view::npos) return false;
    if (path.substr(from, close - from) == name) return true;
  }
  return false;
}

template <Name... NAMES>
constexpr void check_names([[maybe_unused]] std::string_view path) {
  if (!(has_param(path, NAMES.view()) && ...)) throw "a named parameter is not in the route's path";
}

// Argument I of FN, an input (above).
template <auto FN, std::size_t I, Name... NAMES>
decltype(auto) input(const State<FN>& state, net::Request& request, const NetRequestView& view) {
  using A = Arg<FN, I>;
  if constexpr (std::is_same_v<A, net::Request&>) {
    return (request);
  } else if constexpr (std::is_same_v<A, const RequestView&>) {
    return static_cast<const RequestView&>(view);
  } else if constexpr (std::is_same_v<std::remove_cvref_t<A>, RequestTarget>) {
    return request::below_base(state.frame, request.target());
  } else {
    static_assert(is_text<A>, "a page route's input is the request, its view, its target or a path parameter");
    constexpr std::string_view names[] = {NAMES.view()...};
    return std::string(request.param(names[texts_before<FN, I>()]));
  }
}

// Record T of the request, read as `KIND` says (one of query, form, body).
template <class T, Reads KIND>
boost::asio::awaitable<std::expected<T, net::Response>> read_record(net::Request& request) {
  if constexpr (KIND == Reads::query) {
    co_return form_record::read_query<T>(request);
  } else if constexpr (KIND == Reads::form) {
    co_return co_await form_record::read_form<T>(request);
  } else {
    static_assert(KIND == Reads::body, "a record is read from the query, the form or the body");
    auto read = T::read_from(request);
    co_return co_await std::move(read);
  }
}

template <class R>
net::Response respond(R answer) {
  if constexpr (std::is_same_v<R, Answer>) {
    return to_response(std::move(answer));
  } else {
    static_assert(std::is_same_v<R, net::Response>, "a page route answers an Answer or a net::Response");
    return answer;
  }
}

template <auto FN, Name... NAMES, std::size_t... I, class... Records>
boost::asio::awaitable<net::Response> call(const State<FN>& state, net::Request& request,
                                           std::index_sequence<I...> /*inputs*/, Records&&... records) {
  const NetRequestView view(request);
  auto answer = FN(state, input<FN, I, NAMES...>(state, request, view)..., std::forward<Records>(records)...);
  co_return respond(co_await std::move(answer));
}

template <auto FN, Reads READS, Name... NAMES>
net::Handler handler(std::shared_ptr<const State<FN>> state) {
  constexpr std::size_t ARGS = std::tuple_size_v<Args<FN>>;
  constexpr std::size_t INPUTS = ARGS - records_of(READS);
  static_assert(ARGS >= records_of(READS), "a page route's function takes the records it reads");
  static_assert(texts_before<FN, INPUTS>() == sizeof...(NAMES), "a page route names each text argument's parameter");
  using Inputs = std::make_index_sequence<INPUTS>;
  return [state](net::Request request) -> boost::asio::awaitable<net::Response> {
    if constexpr (READS == Reads::nothing) {
      co_return co_await call<FN, NAMES...>(*state, request, Inputs{});
    } else if constexpr (READS == Reads::query_and_form) {
      auto query = co_await read_record<Record<FN, INPUTS>, Reads::query>(request);
      if (!query) co_return std::move(query.error());
      auto form = co_await read_record<Record<FN, INPUTS + 1>, Reads::form>(request);
      if (!form) co_return std::move(form.error());
      co_return co_await call<FN, NAMES...>(*state, request, Inputs{}, std::move(*query), std::move(*form));
    } else {
      auto record = co_await read_record<Record<FN, INPUTS>, READS>(request);
      if (!record) co_return std::move(record.error());
      co_return co_await call<FN, NAMES...>(*state, request, Inputs{}, std::move(*record));
    }
  };
}

template <auto FN, Reads READS, Name... NAMES>
constexpr page_module::Bound<State<FN>> bound(page_module::Route route) {
  check_names<NAMES...>(route.path);
  return {route, handler<FN, READS, NAMES...>};
}

}  // namespace detail

// FN reads no record.
template <auto FN, Name... NAMES>
constexpr page_module::Bound<detail::State<FN>> plain(page_module::Route route) {
  return detail::bound<FN, detail::Reads::nothing, NAMES...>(route);
}
// FN's last argument is the query's record.
template <auto FN, Name... NAMES>
constexpr page_module::Bound<detail::State<FN>> query(page_module::Route route) {
  return detail::bound<FN, detail::Reads::query, NAMES...>(route);
}
// FN's last argument is the form's record.
template <auto FN, Name... NAMES>
constexpr page_module::Bound<detail::State<FN>> form(page_module::Route route) {
  return detail::bound<FN, detail::Reads::form, NAMES...>(route);
}
// FN's last two arguments are the query's record and the form's.
template <auto FN, Name... NAMES>
constexpr page_module::Bound<detail::State<FN>> query_form(page_module::Route route) {
  return detail::bound<FN, detail::Reads::query_and_form, NAMES...>(route);
}
// FN's last argument is a body that reads itself (`T::read_from`).
template <auto FN, Name... NAMES>
constexpr page_module::Bound<detail::State<FN>> body(page_module::Route route) {
  return detail::bound<FN, detail::Reads::body, NAMES...>(route);
}

}  // namespace tessaline_ui::page_route
