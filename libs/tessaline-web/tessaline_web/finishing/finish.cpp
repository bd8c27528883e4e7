#include "tessaline_web/finishing/finish.hpp"

#include <optional>
#include <string>
#include <utility>

#include "tessaline_ui/answer.hpp"
#include "tessaline_ui/net_request.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_web/clients/failure.hpp"
#include "tessaline_web/finishing/bootstrap.hpp"
#include "tessaline_web/finishing/secure.hpp"
#include "web_text/ascii.hpp"

namespace tessaline_web::finishing {
namespace {

namespace contract = tessaline_ui_contract;

// The whole body within the limit, or nothing when it passes the limit or a
// piece cannot be read.
boost::asio::awaitable<std::optional<std::string>> module_body(net::Response& answer) {
  if (!answer.is_stream()) {
    if (answer.body().size() > MODULE_BODY_LIMIT) co_return std::nullopt;
    co_return std::move(answer.body());
  }
  auto source = answer.take_stream();
  std::string body;
  while (auto piece = co_await source->next_piece()) {
    if (body.size() + piece->size() > MODULE_BODY_LIMIT) co_return std::nullopt;
    body += *piece;
  }
  co_return body;
}

}  // namespace

std::optional<observed::FailureEntry> chosen_failure(net::Response& answer,
                                                     const std::vector<observed::FailureEntry>& failures,
                                                     bool whole_page) {
  if (auto drawn = answer.extensions().take<contract::PortError>()) {
    for (const auto& entry : failures) {
      if (entry.error.code == drawn->code && entry.error.lines.human == drawn->lines.human &&
          entry.error.lines.agent == drawn->lines.agent) {
        return entry;
      }
    }
    return std::nullopt;
  }
  if (whole_page || failures.empty()) return std::nullopt;
  return failures.back();
}

bool panel_instead(const pages::Route* route, const observed::FailureEntry& chosen, bool htmx, bool domain_answer) {
  if (route != nullptr && route->own != pages::Own::none) return false;
  const auto code = chosen.error.code;
  return (code != contract::ErrorCode::refused && code != contract::ErrorCode::not_found) ||
         chosen.capabilities_dropped || (!htmx && !domain_answer);
}

boost::asio::awaitable<net::Response> finish(net::Response answer, FinishInputs inputs) {
  const auto& page = *inputs.page;
  const bool route_page = inputs.route != nullptr && inputs.route->page;
  // Kept rows first, whatever the module answered: rows a stream keeps
  // later go straight to the session objects after this.
  inputs.port->flush_listed();
  const auto failures = inputs.port->failures();

  const bool htmx = inputs.headers->contains("hx-request");
  const bool domain_answer = answer.extensions().take<tessaline_ui::DomainAnswer>().has_value();
  const bool success = answer.status() >= 200 && answer.status() <= 299;
  // A whole page the module drew with success weighs no failure it did not
  // draw itself: it met that failure and answered all the same (a run whose
  // flow is gone, an agent or session it did not find).
  const bool drawn_page = inputs.whole_page || (inputs.get && route_page && success);
  bool own_refusal = false;
  if (auto chosen = chosen_failure(answer, failures, drawn_page)) {
    if (panel_instead(inputs.route, *chosen, htmx, domain_answer)) {
      co_return co_await inputs.panel(chosen->error, chosen->capabilities_dropped);
    }
    own_refusal = domain_answer && inputs.get && !htmx;
  }

  net::Request view_request;
  for (const auto& field : *inputs.headers) view_request.headers().add(field.name, field.value);
  const bool pane = tessaline_ui::request::wants_pane(tessaline_ui::NetRequestView(view_request));
  if (page.bootstrap && route_page && (own_refusal || success) && !pane) {
    answer = co_await bootstrap(std::move(answer), false, true, inputs.random);
  }

  auto body = co_await module_body(answer);
  if (!body) co_return clients::Failure(clients::Failure::TooLarge).response();
  answer.set_body(redact_body(*body, inputs.secrets));

  // The addresses a browser follows: the redirect's, and htmx's own
  // redirect of a fragment answer.
  for (const std::string_view name : {"location", "hx-redirect"}) {
    if (auto address = answer.headers().get(name); address && web_text::all_tab_or_visible_ascii(*address)) {
      std::string value(*address);
      value = redact_rendered(value, inputs.secrets);
      answer.headers().set(std::string(name), std::move(value));
    }
  }
  answer.headers().remove("content-length");
  secure_page(answer.headers(), page.cookies, inputs.random);
  co_return answer;
}

}  // namespace tessaline_web::finishing
