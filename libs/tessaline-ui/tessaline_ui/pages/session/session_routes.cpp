// The session module's router, the bare session address, and the pages a
// failed post answers.

#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "markup/builder.hpp"
#include "tessaline_ui/answers.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/net_request.hpp"
#include "tessaline_ui/pages/rail/rail_frame.hpp"
#include "tessaline_ui/pages/session/session.hpp"
#include "tessaline_ui/pages/session/session_actions.hpp"
#include "tessaline_ui/pages/session_info/session_info.hpp"
#include "tessaline_ui/pages/session_tabs/session_tabs.hpp"
#include "web_text/ascii.hpp"
#include "web_text/percent.hpp"
#include "web_text/utf8.hpp"

namespace tessaline_ui::pages::session {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
using markup::Builder;
using markup::Markup;

const Route ROUTES[ROUTE_COUNT] = {
    {"GET", "/sessions/{channel}", "tessaline_ui::pages::session::redirect_to_chat"},
    {"GET", "/sessions/{channel}/_rename", "tessaline_ui::pages::session::rename_fragment"},
    {"POST", "/sessions/{channel}/_rename", "tessaline_ui::pages::session::submit_rename"},
    {"GET", "/sessions/{channel}/_context", "tessaline_ui::pages::session::context_fragment"},
    {"GET", "/sessions/{channel}/permissions", "tessaline_ui::pages::session::pending_permissions"},
    {"POST", "/sessions/{channel}/permissions/{request_id}", "tessaline_ui::pages::session::submit_permission"},
    {"POST", "/sessions/{channel}/_delete", "tessaline_ui::pages::session::delete_session"},
    {"POST", "/sessions/{channel}/_sleep", "tessaline_ui::pages::session::submit_sleep"},
    {"GET", "/sessions/{channel}/fork", "tessaline_ui::pages::session::fork_page"},
    {"POST", "/sessions/{channel}/_fork", "tessaline_ui::pages::session::submit_fork"},
    {"POST", "/sessions/{channel}/_pin", "tessaline_ui::pages::session::submit_pin"},
    {"POST", "/sessions/{channel}/_tags", "tessaline_ui::pages::session::submit_tags"},
    {"GET", "/sessions/{channel}/settings", "tessaline_ui::pages::session_tabs::settings_tab"},
    {"POST", "/sessions/{channel}/settings/_save", "tessaline_ui::pages::session_tabs::save_settings"},
    {"GET", "/sessions/{channel}/tags", "tessaline_ui::pages::session_tabs::tags_tab"},
};

namespace session_routes_impl {}  // namespace session_routes_impl

net::Response to_response(Finished finished) {
  Answer& answer = finished.answer;
  net::Response response(answer.status);
  bool typed = false;
  for (auto& [name, value] : answer.headers) {
    if (web_text::ascii_iequals(name, "content-type")) typed = true;
    response.headers().add(name, std::move(value));
  }
  if (!typed && !answer.body.empty()) response.headers().add("Content-Type", std::string(HTML_CONTENT_TYPE));
  response.set_body(std::move(answer.body));
  if (finished.failure) response.extensions().insert(std::move(*finished.failure));
  return response;
}

namespace session_routes_impl {

// Every path parameter reads as UTF-8 once decoded.
bool readable_params(const net::Request& request) {
  for (const auto& param : request.params()) {
    if (!web_text::valid_utf8(param.value)) return false;
  }
  return true;
}

net::Handler checked(net::Handler handler) {
  return [handler = std::move(handler)](net::Request request) -> asio::awaitable<net::Response> {
    if (!readable_params(request)) {
      co_return net::Response::text(400, "A session address must name its session in UTF-8.\n");
    }
    co_return co_await handler(std::move(request));
  };
}

// A path that could be read as another, which the router routes nowhere:
// 400, saying so in the session's terms when its name is not UTF-8.
asio::awaitable<net::Response> unreadable(net::Request request) {
  if (request.decoded_path().fault() == net::PathFault::not_text) {
    co_return net::Response::text(400, "A session address must name its session in UTF-8.\n");
  }
  co_return net::Response::text(400, "The address holds a segment that cannot be read.\n");
}

// A path no route has: an empty 404.
asio::awaitable<net::Response> no_route(net::Request) { co_return net::Response(404); }

// A method the path does not serve: 405 naming the path's methods, joined by
// commas without spaces, and an empty body.
asio::awaitable<net::Response> wrong_method(net::Request request) {
  net::Response answer(405);
  if (const auto* allowed = request.extensions().get<net::AllowedMethods>()) {
    answer.headers().set("Allow", allowed->header_value);
  }
  co_return answer;
}

}  // namespace session_routes_impl

using namespace session_routes_impl;

Answer redirect_to_chat(const PageState& state, const RequestView& request, std::string_view channel) {
  const request::Context context = request::Context::make(state.frame, request, state.frame.base.href(""), {});
  const std::string target = context.sync_scope([&] { return session_path(channel) + "/chat#latest"; });
  Answer answer;
  answer.status = 307;
  answer.set_header("Location", target);
  return answer;
}

net::Router router(std::shared_ptr<const contract::UiPort> port, request::Frame frame, Later later) {
  auto tabs = std::make_shared<const session_tabs::PageState>(session_tabs::PageState{frame, port});
  auto state = std::make_shared<const PageState>(PageState{std::move(frame), std::move(port)});
  net::Router out;
  for (const Route& route : ROUTES) {
    net::Handler handler;
    if (route.handler == ROUTES[0].handler) {
      handler = [state](net::Request request) -> asio::awaitable<net::Response> {
        NetRequestView view(request);
        co_return to_response({redirect_to_chat(*state, view, request.param("channel")), std::nullopt});
      };
    } else if (auto drawn = action_handler(route.handler, state)) {
      handler = std::move(drawn);
    } else if (auto tab = session_tabs::tab_handler(route.handler, tabs)) {
      handler = std::move(tab);
    } else {
      handler = later(route.handler);
    }
    out.on(route.method, route.path, checked(std::move(handler)));
  }
  out.fallback(no_route);
  out.unreadable_path(unreadable);
  out.method_not_allowed(wrong_method);
  return out;
}

bool error_head_incomplete(const Head& head) {
  const bool live = head.status == rail::Status::Starting || head.status == rail::Status::Running ||
                    head.status == rail::Status::Busy;
  return live && !head.resumable;
}

asio::awaitable<Finished> error_page(const PageState& state, const RequestView& request, RequestTarget uri,
                                     std::string channel, std::string what, std::string why, std::uint16_t status) {
  std::string here = answers::here(state.frame.base.str(), uri);
  auto step = co_await session_info::shell(*state.port, state.frame, request, std::move(here), std::move(channel), uri);
  if (auto* finished = std::get_if<session_info::Finished>(&step)) co_return std::move(*finished);
  auto& shell = std::get<session_info::Shell>(step);
  if (error_head_incomplete(shell.head)) co_return session_info::refused_page(shell.context, missing_facts());
  co_return shell.context.sync_scope([&] {
    return Finished{Answer::html(status, composer_error_page(shell.rail_facts, shell.head, what, why, std::nullopt)),
                    std::nullopt};
  });
}

asio::awaitable<Finished> missing_page(const PageState& state, const RequestView& request, std::string channel,
                                       RequestTarget uri) {
  std::string here = answers::here(state.frame.base.str(), uri);
  auto step = co_await session_info::shell(*state.port, state.frame, request, std::move(here), std::move(channel), uri);
  if (auto* finished = std::get_if<session_info::Finished>(&step)) co_return std::move(*finished);
  auto& shell = std::get<session_info::Shell>(step);
  co_return shell.context.sync_scope([&] {
    return Finished{Answer::html(404, rail::shell_missing(shell.rail_facts, shell.head.channel, std::nullopt)),
                    std::nullopt};
  });
}

RequestTarget post_landing(std::string_view channel, const RequestTarget& post, std::optional<std::string_view> back) {
  const std::string own = "/sessions/" + base::form_segment(channel);
  if (back) {
    const std::string address = session_path(channel);
    if (back->starts_with(address)) {
      const std::string_view rest = back->substr(address.size());
      if (rest.empty() || rest.front() == '/' || rest.front() == '?')
        return RequestTarget::parse(own + std::string(rest));
    }
  }
  return RequestTarget{own + "/chat", post.query};
}

Finished landed(Finished finished, const RequestView& request) {
  Answer& answer = finished.answer;
  const auto location = answer.header("location");
  if (answer.status != 303 || !location || !request.header("hx-request")) return finished;
  Answer out;
  out.set_header("HX-Redirect", std::string(*location));
  for (auto& [name, value] : answer.headers) {
    if (!web_text::ascii_iequals(name, "location") && !web_text::ascii_iequals(name, "content-type")) {
      out.headers.emplace_back(std::move(name), std::move(value));
    }
  }
  finished.answer = std::move(out);
  return finished;
}

Markup composer_error_page(const rail::Facts& rail_facts, const Head& head, std::string_view what, std::string_view why,
                           const std::optional<std::string>& details) {
  const bool scoped = request::in_scope();
  const bool focus = scoped && request::current_ref().focus;
  const bool embed = scoped && request::current_ref().embed;
  std::string back = session_path(head.channel) + "/chat";
  back = focus ? request::chat_to_focus(back) : request::keep_embed(back);
  Markup body = markup::build([&](Builder& b) {
    if (!focus) b.html(embed ? embed_head(head) : detail_head(head, rail_facts.accounts, "chat", true));
    b.el("div").cls("detail__body").body([&] {
      b.el("div").cls("composer-error").attr("role", "alert").body([&] {
        b.el("p").cls("composer-error__what").text(what);
        b.el("p").cls("composer-error__why").text(why);
        if (details) {
          b.el("details").cls("err-details").body([&] {
            b.el("summary").text("Details");
            b.el("p").cls("err-body").text(*details);
          });
        }
        b.el("a").cls("composer-error__back").attr("href", back).text("Back to session");
      });
    });
  });
  return rail::shell(rail_facts, head.channel, head.channel + " \u00B7 error", Markup(), body);
}

}  // namespace tessaline_ui::pages::session
