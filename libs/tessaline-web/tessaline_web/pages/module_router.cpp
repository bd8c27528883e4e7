#include "tessaline_web/pages/module_router.hpp"

#include "net/request.hpp"
#include "web_text/integer.hpp"
#include "web_text/percent.hpp"

namespace tessaline_web::pages {
namespace {

// A path that could be read as another is routed nowhere.
boost::asio::awaitable<net::Response> unreadable(net::Request) {
  co_return net::Response::text(400, "The address holds a segment that cannot be read.\n");
}

boost::asio::awaitable<net::Response> no_route(net::Request) { co_return net::Response(404); }

boost::asio::awaitable<net::Response> wrong_method(net::Request request) {
  net::Response answer(405);
  if (const auto* allowed = request.extensions().get<net::AllowedMethods>()) {
    std::string value;
    for (const auto& m : allowed->methods) {
      if (!value.empty()) value += ", ";
      value += m;
    }
    answer.headers().set("Allow", std::move(value));
  }
  co_return answer;
}

bool declared_form(const net::Request& request) {
  const auto type = request.header("content-type");
  return type && type->starts_with("application/x-www-form-urlencoded");
}

bool reads_as(FieldKind kind, std::string_view value) {
  switch (kind) {
    case FieldKind::text: return true;
    case FieldKind::u8: return !value.starts_with('-') && web_text::signed_decimal<std::uint8_t>(value).has_value();
    case FieldKind::u32: return !value.starts_with('-') && web_text::signed_decimal<std::uint32_t>(value).has_value();
    case FieldKind::u64: return !value.starts_with('-') && web_text::signed_decimal<std::uint64_t>(value).has_value();
  }
  return false;
}

}  // namespace

std::optional<std::string> unreadable_record(std::span<const RecordField> fields, std::string_view text) {
  if (fields.empty()) return std::nullopt;
  const auto pairs = web_text::form_pairs(text);
  for (const auto& field : fields) {
    const std::pair<std::string, std::string>* seen = nullptr;
    for (const auto& pair : pairs) {
      if (pair.first != field.name) continue;
      if (seen != nullptr) return "The field \"" + std::string(field.name) + "\" is given twice.\n";
      seen = &pair;
    }
    if (seen == nullptr) {
      if (field.required) return "The field \"" + std::string(field.name) + "\" is missing.\n";
      continue;
    }
    if (!reads_as(field.kind, seen->second))
      return "The field \"" + std::string(field.name) + "\" must be a whole number.\n";
  }
  return std::nullopt;
}

net::Router with_module_refusals(net::Router router) {
  router.fallback(no_route);
  router.unreadable_path(unreadable);
  router.method_not_allowed(wrong_method);
  return router;
}

boost::asio::awaitable<std::expected<std::string, net::Response>> route_inputs(const ModuleRoute& route,
                                                                               net::Request& request) {
  if (auto why = unreadable_record(route.query, request.query()))
    co_return std::unexpected(net::Response::text(400, *why));
  if (route.input != BodyInput::form) co_return std::string();
  if (!declared_form(request)) {
    co_return std::unexpected(
        net::Response::text(415, "This address takes a form (application/x-www-form-urlencoded).\n"));
  }
  auto body = co_await request.body().read_all();
  if (!body) co_return std::unexpected(net::body_error_answer(body.error()));
  if (auto why = unreadable_record(route.form, *body)) co_return std::unexpected(net::Response::text(422, *why));
  co_return std::move(*body);
}

void add_route(net::Router& router, const ModuleRoute& route, net::Handler handler) {
  if (route.method == ANY_METHOD) {
    router.any(route.path, std::move(handler));
  } else {
    router.on(route.method, route.path, std::move(handler));
  }
}

}  // namespace tessaline_web::pages
