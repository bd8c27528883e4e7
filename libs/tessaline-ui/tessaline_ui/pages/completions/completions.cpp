// The message box's completion lists as JSON.

#include "tessaline_ui/pages/completions/completions.hpp"

#include <array>
#include <utility>

#include "json/query_impl.hpp"
#include "json/writer.hpp"
#include "log_text/quoted.hpp"
#include "tessaline_ui/form_record.hpp"
#include "tessaline_ui/pages/session_head/session_head.hpp"
#include "tessaline_ui/request_view.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"

namespace tessaline_ui::pages::completions {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace store = contract::ops::store;

namespace completions_impl {

// Gives success and failure bodies their shared JSON content type. The private caching headers are
// not set here, so each caller in this file passes the result through kept_private before
// answering.
Answer lists_json(std::uint16_t status, std::string body) {
  Answer answer;
  answer.status = status;
  answer.headers.emplace_back("Content-Type", "application/json");
  answer.body = std::move(body);
  return answer;
}

// Writes the nested form {"error":{"code":…,"message":…,"details":…}}, with the keys in that fixed
// order. The writer appends straight into `out`, so the string is complete once both objects are
// ended.
std::string lists_error(std::string_view code, std::string_view message, std::string_view details) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("error");
  w.begin_object();
  w.key("code");
  w.string(code);
  w.key("message");
  w.string(message);
  w.key("details");
  w.string(details);
  w.end_object();
  w.end_object();
  return out;
}

}  // namespace completions_impl

using namespace completions_impl;

// An absent optional is written as null and its key stays, so a reader finds all three keys in
// every body. Null and an empty list differ: `sessions` present but empty gives [], absent gives
// null. One command "x" without a description and nothing else gives
// {"commands":[{"desc":null,"name":"x"}],"commands_known":null,"sessions":null}.
std::string lists(const store::StoreCompletions& answer) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("commands");
  if (answer.commands) {
    w.begin_array();
    for (const auto& command : *answer.commands) {
      w.begin_object();
      w.key("desc");
      if (command.desc) {
        w.string(*command.desc);
      } else {
        w.null();
      }
      w.key("name");
      w.string(command.name);
      w.end_object();
    }
    w.end_array();
  } else {
    w.null();
  }
  w.key("commands_known");
  if (answer.commands_known) {
    w.boolean(*answer.commands_known);
  } else {
    w.null();
  }
  w.key("sessions");
  if (answer.sessions) {
    w.begin_array();
    for (const auto& channel : *answer.sessions) w.string(channel);
    w.end_array();
  } else {
    w.null();
  }
  w.end_object();
  return out;
}

Answer kept_private(Answer answer) {
  answer.set_header("Cache-Control", "private, no-store");
  answer.set_header("Vary", "Cookie");
  return answer;
}

Answer failure_answer(const contract::PortError& error) {
  // The enumerator's numeric value is the index into the word table, so the words must stay in the
  // order of the enumerators.
  const std::string_view code = contract::json_words(contract::ErrorCode{})[static_cast<std::size_t>(error.code)];
  // The human line becomes `message` and the agent line becomes `details`; the HTTP status comes
  // from the error itself.
  return kept_private(lists_json(error.http_status(), lists_error(code, error.lines.human, error.lines.agent)));
}

asio::awaitable<Answer> completions(const PageState& state, std::optional<std::string> channel) {
  // Stays empty when the field is missing or nothing is left after trimming, so a blank channel
  // asks the port the same question as no channel at all, while " dev " asks for "dev".
  std::optional<std::string> asked;
  if (channel) {
    const std::string_view trimmed = text::trim(*channel);
    if (!trimmed.empty()) asked = std::string(trimmed);
  }
  // `asked` is copied into the request, not moved, because the not-found branch below still tests
  // and quotes it.
  store::StoreOptionalChannel request{asked};
  auto answer = co_await state.port->completions_read(std::move(request));
  if (answer) co_return kept_private(lists_json(200, lists(*answer)));
  const contract::PortError& error = answer.error();
  // Both conditions matter: the text names the session asked for, so a not_found without a channel
  // falls through to failure_answer and keeps the port's own words.
  if (error.code == contract::ErrorCode::not_found && asked) {
    co_return kept_private(
        lists_json(404,
                   lists_error("session_not_found",
                               "This session is not one you can see, so there is nothing to offer for it.",
                               "no visible session named " + log_text::quoted(*asked) +
                                   "; list the ones you can see at " + state.frame.base.str() + "/")));
  }
  co_return failure_answer(error);
}

namespace completions_bound_impl {

using page_module::Own;
using page_module::Route;
// The query record the route reads: the channel whose completions are asked.
struct CompletionsQuery {
  std::optional<std::string> channel;

  template <class = void>
  static constexpr auto json_record() {
    using R = CompletionsQuery;
    return json::record<R>(
        "CompletionsQuery", json::no_array, json::field("channel", &R::channel, json::omit_if_absent));
  }
};

// GET /completions, its query read as `CompletionsQuery`.
asio::awaitable<net::Response> completions_route(const PageState& state, net::Request&, CompletionsQuery query) {
  Answer answer = co_await completions(state, std::move(query.channel));
  co_return session_head::to_response({std::move(answer), std::nullopt});
}

// The route, a function of its query.
constexpr auto BOUND = std::to_array<page_module::Bound<PageState>>({
    form_record::query_route<completions_route>(Route{.method = "GET", .path = "/completions", .own = Own::json}),
});

}  // namespace completions_bound_impl

// The listing here and the registration below read the same BOUND table, so a route added there
// reaches both.
std::span<const page_module::Route> route_table() { return page_module::routes_in<completions_bound_impl::BOUND>(); }

void add_routes(net::Router& out) { page_module::add_routes(out, completions_bound_impl::BOUND); }

}  // namespace tessaline_ui::pages::completions
