#pragma once

// The agent definition pages of one machine: the list with its create form,
// the edit page of one definition, and the create, update and delete posts,
// which answer small fragments (toasts, or a table row) for htmx.
//
// Routes, below a machine's pages (ids are one decoded path segment):
//   GET  /agents              the list page      (`index`)
//   POST /agents/_create      a toast            (`create`)
//   GET  /agents/{id}         the edit page      (`detail`)
//   POST /agents/{id}/_update a toast            (`update`)
//   POST /agents/{id}/_delete nothing, or a toast row (`delete_agent`)

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "json/record.hpp"
#include "tessaline_ui/page_module.hpp"
#include "markup/markup.hpp"
#include "net/router.hpp"
#include "tessaline_ui/answer.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/request_view.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ops/machine_agents.hpp"

namespace tessaline_ui_contract {
class UiPort;
}

namespace tessaline_ui::pages::agents {

// The router state of the agent pages.
struct PageState {
  std::shared_ptr<const tessaline_ui_contract::UiPort> port;  // the machine's contract port
  request::Frame frame;                                       // the mount's page configuration
};

// The body of the three posts. A key given twice makes the body unreadable.
struct AgentForm {
  std::string name;                    // empty when absent
  std::string description;             // empty when absent
  std::string prompt;                  // empty when absent
  std::optional<std::string> model;    // sent as typed, empty text included
  std::optional<std::string> tools;    // comma-separated, as typed
  std::optional<std::string> tags;     // comma-separated, as typed
  std::optional<std::string> enabled;  // any value means enabled

  template <class = void>
  static constexpr auto json_record() {
    using R = AgentForm;
    return json::record<R>("AgentForm",
                           json::no_array,
                           json::field("name", &R::name, json::defaulted),
                           json::field("description", &R::description, json::defaulted),
                           json::field("prompt", &R::prompt, json::defaulted),
                           json::field("model", &R::model, json::omit_if_absent),
                           json::field("tools", &R::tools, json::omit_if_absent),
                           json::field("tags", &R::tags, json::omit_if_absent),
                           json::field("enabled", &R::enabled, json::omit_if_absent));
  }
};

// The form as the machine's write request: nothing trimmed or checked;
// `enabled` true when the key is there with any value.
tessaline_ui_contract::ops::machine::AgentWriteRequest write_request(AgentForm form, std::optional<std::string> id);

// The refusal of incomplete definitions: code `refused` (403), the cause
// in the agent line.
tessaline_ui_contract::PortError missing_facts(std::string_view cause);

// The list page's body in the Agents shell. Needs a rendering scope.
markup::Markup index_page(const std::vector<tessaline_ui_contract::ops::machine::PublicAgent>& agents,
                          const std::optional<std::vector<tessaline_ui_contract::ops::machine::ModelChoice>>& models);

// The failure as the whole Agents page, with the failure's status (a 2xx
// one answered as 502); `path` is the page's own path below the mount.
Answer refused_page(const tessaline_ui_contract::PortError& error, const request::Frame& frame,
                    const RequestView& request, std::string_view path);

boost::asio::awaitable<Answer> index(const PageState& state, const RequestView& request);
boost::asio::awaitable<Answer> detail(const PageState& state, const RequestView& request, std::string id);
boost::asio::awaitable<Answer> create(const PageState& state, AgentForm form);
boost::asio::awaitable<Answer> update(const PageState& state, std::string id, AgentForm form);
boost::asio::awaitable<Answer> delete_agent(const PageState& state, std::string id);

// Every route of the family, each with its handler in the family's router.
inline constexpr std::size_t ROUTE_COUNT = 5;
extern const std::array<page_module::Route, ROUTE_COUNT> ROUTES;

// Adds the family's routes to a router: the mount's, once at start.
void add_routes(net::Router& out);

}  // namespace tessaline_ui::pages::agents
