// The tab routes' handlers: the query and form readers in front of the
// Settings tab, its save and the Tags tab.

#include <span>
#include <utility>

#include "net/request.hpp"
#include "net/response.hpp"
#include "tessaline_ui/net_request.hpp"
#include "tessaline_ui/pages/session_tabs/session_tabs.hpp"
#include "web_text/ascii.hpp"
#include "web_text/percent.hpp"

namespace tessaline_ui::pages::session_tabs {

namespace asio = boost::asio;

namespace session_tabs_routes_impl {

using TabFields = std::vector<std::optional<std::string>>;

// The named fields of a query or form, each at most once; a field given
// twice answers `twice`.
std::expected<TabFields, net::Response> tab_fields(std::string_view text, std::span<const std::string_view> names,
                                                   std::uint16_t twice) {
  TabFields out(names.size());
  for (auto& [key, value] : web_text::form_pairs(text)) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (key != names[i]) continue;
      if (out[i]) return std::unexpected(net::Response::text(twice, "The field \"" + key + "\" is given twice.\n"));
      out[i] = std::move(value);
    }
  }
  return out;
}

constexpr std::string_view PICKER_KEYS[] = {"pick", "error", "moved"};
constexpr std::string_view SAVE_FIELDS[] = {"model",
                                            "model_source",
                                            "effort",
                                            "permission_mode",
                                            "system_prompt",
                                            "append_system_prompt",
                                            "concurrency_group",
                                            "interactive_permissions",
                                            "permission_timeout"};

// The posted Settings form: 415 unless it is declared a form, the body's
// own refusals (413, or 400 when it breaks off), 422 for a field given
// twice or a checkbox value other than "true" and "false".
asio::awaitable<std::expected<SaveSettingsForm, net::Response>> read_save_form(net::Request& request) {
  const auto type = request.header("content-type");
  if (!type || !web_text::ascii_lowered(*type).starts_with("application/x-www-form-urlencoded")) {
    co_return std::unexpected(
        net::Response::text(415, "This address takes a form (application/x-www-form-urlencoded).\n"));
  }
  auto body = co_await request.body().read_all();
  if (!body) co_return std::unexpected(net::body_error_answer(body.error()));
  auto fields = tab_fields(*body, SAVE_FIELDS, 422);
  if (!fields) co_return std::unexpected(std::move(fields.error()));
  TabFields& f = *fields;
  SaveSettingsForm form;
  if (f[7]) {
    if (*f[7] != "true" && *f[7] != "false") {
      co_return std::unexpected(
          net::Response::text(422, "The field \"interactive_permissions\" must be true or false.\n"));
    }
    form.interactive_permissions = *f[7] == "true";
  }
  form.model = std::move(f[0]);
  form.model_source = std::move(f[1]);
  form.effort = std::move(f[2]);
  form.permission_mode = std::move(f[3]);
  form.system_prompt = std::move(f[4]);
  form.append_system_prompt = std::move(f[5]);
  form.concurrency_group = std::move(f[6]);
  form.permission_timeout = std::move(f[8]);
  co_return form;
}

}  // namespace session_tabs_routes_impl

// Every argument of a handler is named before it is awaited: g++ 12
// mishandles temporaries inside a co_await expression.

net::Handler settings_tab_route(std::shared_ptr<const PageState> state) {
  return [state](net::Request request) -> asio::awaitable<net::Response> {
    const RequestTarget uri = RequestTarget::parse(request.target());
    auto keys =
        session_tabs_routes_impl::tab_fields(uri.query.value_or(""), session_tabs_routes_impl::PICKER_KEYS, 400);
    if (!keys) co_return std::move(keys.error());
    PickerQuery query{std::move((*keys)[0]), std::move((*keys)[1]), std::move((*keys)[2])};
    NetRequestView view(request);
    std::string channel(request.param("channel"));
    co_return session_head::to_response(co_await settings_tab(*state, view, uri, std::move(channel), std::move(query)));
  };
}

net::Handler save_settings_route(std::shared_ptr<const PageState> state) {
  return [state](net::Request request) -> asio::awaitable<net::Response> {
    auto form = co_await session_tabs_routes_impl::read_save_form(request);
    if (!form) co_return std::move(form.error());
    const RequestTarget uri = RequestTarget::parse(request.target());
    NetRequestView view(request);
    std::string channel(request.param("channel"));
    co_return session_head::to_response(
        co_await save_settings(*state, view, uri, std::move(channel), std::move(*form)));
  };
}

net::Handler tags_tab_route(std::shared_ptr<const PageState> state) {
  return [state](net::Request request) -> asio::awaitable<net::Response> {
    const RequestTarget uri = RequestTarget::parse(request.target());
    NetRequestView view(request);
    std::string channel(request.param("channel"));
    co_return session_head::to_response(co_await tags_tab(*state, view, uri, std::move(channel)));
  };
}

}  // namespace tessaline_ui::pages::session_tabs
