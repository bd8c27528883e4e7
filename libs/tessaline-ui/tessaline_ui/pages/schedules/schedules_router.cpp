// The schedule pages' router: reads each route's query, form and path
// before its handler, and turns the handler's answer into the response.

#include <array>
#include <utility>

#include "net/request.hpp"
#include "net/response.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/net_answer.hpp"
#include "tessaline_ui/net_request.hpp"
#include "tessaline_ui/pages/schedules/schedules.hpp"
#include "web_text/ascii.hpp"
#include "web_text/integer.hpp"
#include "web_text/percent.hpp"

namespace tessaline_ui::pages::schedules {

namespace asio = boost::asio;

namespace {

// One named field of a query or form, at most once: the value, none when
// absent, or the 4xx text when it is given twice.
std::expected<std::optional<std::string>, std::string> one_field(
    const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view name) {
  std::optional<std::string> out;
  for (const auto& [key, value] : pairs) {
    if (key != name) continue;
    if (out) return std::unexpected("The field \"" + std::string(name) + "\" is given twice.\n");
    out = value;
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> query_pairs(const net::Request& request) {
  const RequestTarget uri = RequestTarget::parse(request.target());
  return web_text::form_pairs(uri.query.value_or(""));
}

asio::awaitable<std::expected<CreateScheduleForm, net::Response>> read_create_form(net::Request& request) {
  const auto type = request.header("content-type");
  if (!type || !web_text::ascii_lowered(*type).starts_with("application/x-www-form-urlencoded")) {
    co_return std::unexpected(
        net::Response::text(415, "This address takes a form (application/x-www-form-urlencoded).\n"));
  }
  auto body = co_await request.body().read_all();
  if (!body) co_return std::unexpected(net::body_error_answer(body.error()));
  const auto pairs = web_text::form_pairs(*body);
  CreateScheduleForm form;
  for (const std::string_view name : {"name", "cron_expr", "project_dir", "prompt", "session_strategy", "channel"}) {
    auto field = one_field(pairs, name);
    if (!field) co_return std::unexpected(net::Response::text(422, field.error()));
    if (name == "name") form.name = field->value_or("");
    if (name == "cron_expr") form.cron_expr = std::move(*field);
    if (name == "project_dir") form.project_dir = field->value_or("");
    if (name == "prompt") form.prompt = field->value_or("");
    if (name == "session_strategy") form.session_strategy = std::move(*field);
    if (name == "channel") form.channel = std::move(*field);
  }
  co_return form;
}

}  // namespace

namespace schedules_bound_impl {

using page_module::Route;
using B = page_module::BodyInput;
using F = page_module::RecordField;
using K = page_module::FieldKind;

// The query and form records the routes read before their handlers run.
constexpr std::array CRON_PREVIEW_QUERY = {F{"cron_expr"}};
constexpr std::array CREATE_SCHEDULE_FORM = {
    F{"name"}, F{"cron_expr"}, F{"project_dir"}, F{"prompt"}, F{"session_strategy"}, F{"channel"}};
constexpr std::array RUNS_QUERY = {F{"limit", K::u32}};

// The routes with their handlers, each made over the state of one request.
constexpr auto BOUND = std::to_array<page_module::Bound<PageState>>({
    {Route{.method = "GET", .path = "/schedules", .page = true},
     [](std::shared_ptr<const PageState> shared) -> net::Handler {
       return [shared](net::Request request) -> asio::awaitable<net::Response> {
         NetRequestView view(request);
         Answer answer = co_await index(*shared, view, request::below_base(shared->frame, request.target()));
         co_return to_response(std::move(answer));
       };
     }},
    {Route{.method = "GET", .path = "/schedules/_preview", .query = CRON_PREVIEW_QUERY},
     [](std::shared_ptr<const PageState> shared) -> net::Handler {
       return [shared](net::Request request) -> asio::awaitable<net::Response> {
         auto cron = one_field(query_pairs(request), "cron_expr");
         if (!cron) co_return net::Response::text(400, cron.error());
         NetRequestView view(request);
         Answer answer =
             co_await preview(*shared, view, request::below_base(shared->frame, request.target()), cron->value_or(""));
         co_return to_response(std::move(answer));
       };
     }},
    {Route{.method = "POST", .path = "/schedules/_create", .input = B::form, .form = CREATE_SCHEDULE_FORM},
     [](std::shared_ptr<const PageState> shared) -> net::Handler {
       return [shared](net::Request request) -> asio::awaitable<net::Response> {
         auto form = co_await read_create_form(request);
         if (!form) co_return std::move(form.error());
         Answer answer = co_await create(*shared, std::move(*form));
         co_return to_response(std::move(answer));
       };
     }},
    {Route{.method = "POST", .path = "/schedules/{id}/_toggle"},
     [](std::shared_ptr<const PageState> shared) -> net::Handler {
       return [shared](net::Request request) -> asio::awaitable<net::Response> {
         NetRequestView view(request);
         Answer answer = co_await toggle(
             *shared, view, request::below_base(shared->frame, request.target()), std::string(request.param("id")));
         co_return to_response(std::move(answer));
       };
     }},
    {Route{.method = "POST", .path = "/schedules/{id}/_trigger"},
     [](std::shared_ptr<const PageState> shared) -> net::Handler {
       return [shared](net::Request request) -> asio::awaitable<net::Response> {
         Answer answer = co_await trigger(*shared, std::string(request.param("id")));
         co_return to_response(std::move(answer));
       };
     }},
    {Route{.method = "GET", .path = "/schedules/{id}/_row"},
     [](std::shared_ptr<const PageState> shared) -> net::Handler {
       return [shared](net::Request request) -> asio::awaitable<net::Response> {
         NetRequestView view(request);
         Answer answer = co_await row(
             *shared, view, request::below_base(shared->frame, request.target()), std::string(request.param("id")));
         co_return to_response(std::move(answer));
       };
     }},
    {Route{.method = "POST", .path = "/schedules/{id}/_delete"},
     [](std::shared_ptr<const PageState> shared) -> net::Handler {
       return [shared](net::Request request) -> asio::awaitable<net::Response> {
         Answer answer = co_await delete_schedule(*shared, std::string(request.param("id")));
         co_return to_response(std::move(answer));
       };
     }},
    {Route{.method = "GET", .path = "/schedules/{id}/runs", .query = RUNS_QUERY, .page = true},
     [](std::shared_ptr<const PageState> shared) -> net::Handler {
       return [shared](net::Request request) -> asio::awaitable<net::Response> {
         auto limit_text = one_field(query_pairs(request), "limit");
         if (!limit_text) co_return net::Response::text(400, limit_text.error());
         std::optional<std::uint32_t> limit;
         if (*limit_text) {
           if (limit_text->value().starts_with('-'))
             co_return net::Response::text(400, "The field \"limit\" is not a number.\n");
           limit = web_text::signed_decimal<std::uint32_t>(**limit_text);
           if (!limit) co_return net::Response::text(400, "The field \"limit\" is not a number.\n");
         }
         NetRequestView view(request);
         Answer answer = co_await runs(*shared,
                                       view,
                                       request::below_base(shared->frame, request.target()),
                                       std::string(request.param("id")),
                                       limit);
         co_return to_response(std::move(answer));
       };
     }},
});

}  // namespace schedules_bound_impl

constexpr std::array<page_module::Route, ROUTE_COUNT> ROUTES = page_module::routes_of(schedules_bound_impl::BOUND);

net::Router router(std::shared_ptr<const PageState> given) {
  auto state = std::make_shared<PageState>(*given);
  if (!state->clock) state->clock = std::make_shared<runtime::SystemClock>();
  std::shared_ptr<const PageState> shared = std::move(state);
  net::Router out;
  for (const auto& bound : schedules_bound_impl::BOUND) page_module::add_route(out, bound, shared);
  return out;
}

}  // namespace tessaline_ui::pages::schedules
