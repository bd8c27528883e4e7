// The agent definition pages: the list, the edit page and the three posts.

#include "tessaline_ui/names.hpp"
#include "tessaline_ui/net_answer.hpp"
#include "tessaline_ui/pages/agents/agents.hpp"

#include <array>
#include <utility>

#include "json/query_impl.hpp"
#include "markup/builder.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "tessaline_ui/accounts.hpp"
#include "tessaline_ui/answers.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/form_record.hpp"
#include "tessaline_ui/layout.hpp"
#include "tessaline_ui/net_request.hpp"
#include "tessaline_ui/pages/recap/recap.hpp"
#include "tessaline_ui/pages/schedules/schedules.hpp"
#include "tessaline_ui/widgets.hpp"
#include "tessaline_ui_contract/ops/flows_definitions.hpp"
#include "tessaline_ui_contract/ops/flows_runs.hpp"
#include "tessaline_ui_contract/ops/machine_writes.hpp"
#include "tessaline_ui_contract/ops/schedules_reads.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"

namespace tessaline_ui::pages::agents {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace machine = contract::ops::machine;
using contract::ErrorCode;
using contract::PortError;
using markup::Markup;

namespace {

// write_failed and delete_agent test an agent line against this prefix. The semicolon is part of
// it, so the whole code word must match: "machine_write_refused; cause: x" does,
// "machine_write_refused_late; cause: x" does not.
constexpr std::string_view WRITE_REFUSED_PREFIX = "machine_write_refused;";

// The error toast of a failed write: the human line, and the agent line as
// details unless it is the machine's plain write refusal.
Markup write_failed(const PortError& error) {
  if (error.lines.agent.starts_with(WRITE_REFUSED_PREFIX)) return recap::error_toast(error.lines.human);
  return recap::error_toast(error.lines.human, std::string_view(error.lines.agent));
}

// The path has no leading slash, as it is taken relative to the mount. The forms and the delete
// button append "/_update" or "/_delete" before base::href, and detail uses the bare path as the
// page's own address.
std::string edit_path(std::string_view id) { return "agents/" + base::segment(id); }

Markup back_link(std::string_view path) {
  return markup::build([&](markup::Builder& b) {
    b.el("a").cls("btn").cls("btn--ghost").attr("href", base::href(path)).text("← Back");
  });
}

// An absent list stays absent and an empty list stays empty, so model_select can still tell the
// two apart.
std::optional<std::vector<widgets::ModelChoice>> choices(
    const std::optional<std::vector<machine::ModelChoice>>& models) {
  if (!models) return std::nullopt;
  std::vector<widgets::ModelChoice> out;
  out.reserve(models->size());
  for (const auto& m : *models) out.push_back(widgets::ModelChoice{m.id, m.group});
  return out;
}

// Turns a list into the comma-separated text that the edit form shows: {"Read", "Grep"} becomes
// "Read, Grep". An absent list and an empty one both give empty text.
std::string joined(const std::optional<std::vector<std::string>>& items) {
  std::string out;
  if (!items) return out;
  for (const auto& item : *items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

// One table row. Its five cells must stay in step with the five headings of agent_table and with
// the colspan in delete_agent.
Markup agent_row(const machine::PublicAgent& agent) {
  const std::string path = edit_path(agent.id);
  return markup::build([&](markup::Builder& b) {
    b.el("tr").body([&] {
      b.el("td").body([&] { b.el("a").attr("href", base::href(path)).text(agent.name); });
      b.el("td").text(agent.description.value_or("unknown"));
      b.el("td").text(agent.source.value_or("unknown"));
      // The flag has three states: an absent one reads "unknown", not "no". The list draws
      // definitions with missing facts this way, whereas detail refuses them.
      b.el("td").text(!agent.enabled ? "unknown" : *agent.enabled ? "yes" : "no");
      b.el("td").body([&] {
        // The button swaps out its own row as a whole. The answer of delete_agent therefore takes
        // the row's place: an empty body makes the row disappear, and a toast arrives wrapped in a
        // row of its own.
        b.el("button")
            .cls("xkr-btn")
            .cls("xkr-btn--ghost")
            .cls("xkr-btn--md")
            .cls("btn--danger-quiet")
            .attr("hx-post", base::href(path + "/_delete"))
            .attr("hx-confirm", "Delete agent " + agent.name + "?")
            .attr("hx-target", "closest tr")
            .attr("hx-swap", "outerHTML")
            .text("Delete");
      });
    });
  });
}

Markup agent_table(const std::vector<machine::PublicAgent>& agents) {
  return markup::build([&](markup::Builder& b) {
    b.el("div").cls("xkr-table-wrapper").body([&] {
      b.el("table").cls("xkr-table").cls("xkr-table--hoverable").body([&] {
        b.el("thead").body([&] {
          b.el("tr").body([&] {
            // The empty last heading stands over the column of delete buttons.
            for (const std::string_view head : {"Name", "Description", "Source", "Enabled", ""}) {
              b.el("th").cls("xkr-table__th").text(head);
            }
          });
        });
        b.el("tbody").body([&] {
          for (const auto& agent : agents) b.html(agent_row(agent));
        });
      });
    });
  });
}

// The field names must equal the keys that AgentForm reads. The answer of the post goes into the
// `agent-result` element that index_page places above the list, so the form and its typed text
// stay as they are.
Markup create_form(const std::optional<std::vector<machine::ModelChoice>>& models) {
  return markup::build([&](markup::Builder& b) {
    b.el("form")
        .attr("hx-post", base::href("agents/_create"))
        .attr("hx-target", "#agent-result")
        .attr("hx-swap", "innerHTML")
        .body([&] {
          b.el("div").cls("form-row").body([&] {
            b.html(widgets::form_field("Name", "name", "", "e.g. code-reviewer"));
            b.html(widgets::form_field("Description", "description", "", ""));
          });
          b.html(widgets::form_textarea("Prompt", "prompt", "", 5));
          b.el("div").cls("form-row").body([&] {
            b.html(widgets::model_select(choices(models), "Model", "model", std::nullopt));
            b.html(widgets::form_field("Tools (comma-separated)", "tools", "", ""));
          });
          b.html(widgets::form_field("Tags (comma-separated)", "tags", "", ""));
          b.html(widgets::form_checkbox("Enabled", "enabled", true));
          b.el("div").cls("form-actions").body([&] {
            b.el("button").cls("btn").attr("type", "submit").text("Create agent");
          });
        });
  });
}

// Filled from the stored definition, and the post sends every field back, so what is shown here is
// what gets written. That is why detail first refuses a definition without description, prompt or
// enabled flag: the fallbacks below would otherwise go back to the machine as if the user had
// entered them.
Markup edit_form(const machine::PublicAgent& agent, const std::optional<std::vector<machine::ModelChoice>>& models) {
  return markup::build([&](markup::Builder& b) {
    b.el("form")
        .attr("hx-post", base::href(edit_path(agent.id) + "/_update"))
        .attr("hx-target", "#agent-result")
        .attr("hx-swap", "innerHTML")
        .body([&] {
          b.html(widgets::form_field("Name", "name", agent.name, ""));
          b.html(widgets::form_field("Description", "description", agent.description.value_or(""), ""));
          b.html(widgets::form_textarea("Prompt", "prompt", agent.prompt.value_or(""), 5));
          b.el("div").cls("form-row").body([&] {
            b.html(widgets::model_select(choices(models), "Model", "model", agent.model));
            b.html(widgets::form_field("Tools (comma-separated)", "tools", joined(agent.tools), ""));
          });
          b.html(widgets::form_field("Tags (comma-separated)", "tags", joined(agent.tags), ""));
          b.html(widgets::form_checkbox("Enabled", "enabled", agent.enabled.value_or(false)));
          b.el("div").cls("form-actions").body([&] {
            b.el("button").cls("btn").attr("type", "submit").text("Save changes");
            // The post's target lies inside the form itself. An innerHTML swap replaces just the
            // content of this element, so the fields around it keep what was typed.
            b.el("div").attr("id", "agent-result").end();
          });
        });
  });
}

// The page's own address: the mount's base, "/" and `path`.
std::string own_address(const request::Frame& frame, std::string_view path) { return frame.base.href(path); }

}  // namespace

// Takes the form by value and moves its texts out, so callers must finish with their form, such as
// the name check, before they hand it over. create passes no id, update passes the one from the
// route.
machine::AgentWriteRequest write_request(AgentForm form, std::optional<std::string> id) {
  machine::AgentWriteRequest out;
  out.id = std::move(id);
  out.name = std::move(form.name);
  out.description = std::move(form.description);
  out.prompt = std::move(form.prompt);
  out.model = std::move(form.model);
  out.tools = std::move(form.tools);
  out.tags = std::move(form.tags);
  // A browser leaves an unchecked checkbox out of the post, so the presence of the key is the flag
  // and its text is not looked at: even "enabled=0" counts as enabled.
  out.enabled = form.enabled.has_value();
  return out;
}

// The human line is the same for every cause; the agent line carries the difference. A cause "x"
// gives "missing_facts; cause: x; fix: ...".
PortError missing_facts(std::string_view cause) {
  return PortError{ErrorCode::refused,
                   {"This machine sent incomplete agent definitions, so Agents can't be shown. Update the Tessaline "
                    "on that machine, then reload this page.",
                    "missing_facts; cause: " + std::string(cause) +
                        "; fix: update the machine's Tessaline so store/agents.read sends every definition in full"}};
}

Markup index_page(const std::vector<machine::PublicAgent>& agents,
                  const std::optional<std::vector<machine::ModelChoice>>& models) {
  const Markup list_body = markup::build([&](markup::Builder& b) {
    // The create form's toasts land here. The element sits beside the list, not in it, so a toast
    // leaves the rows untouched.
    b.el("div").attr("id", "agent-result").end();
    b.el("div").attr("id", "agent-list").body([&] {
      // An empty list is a valid answer and gets its own note. A missing list does not reach this
      // function, since index refuses it first.
      if (agents.empty()) {
        b.html(widgets::empty_state("No agent definitions yet."));
      } else {
        b.html(agent_table(agents));
      }
    });
  });
  const Markup body = markup::build([&](markup::Builder& b) {
    b.html(widgets::card_with_actions("Agent definitions", back_link(""), list_body));
    b.html(widgets::section("New agent", Markup(), create_form(models)));
  });
  return layout::base_inner("Agents", "agents", body, Markup());
}

Answer refused_page(const PortError& error, const request::Frame& frame, const RequestView& request,
                    std::string_view path) {
  // Drawn with default preferences, because the failure may be that of prefs_read itself and no
  // preferences need to have been loaded yet.
  const request::Context ctx = request::Context::make(frame, request, own_address(frame, path), request::Prefs{});
  return ctx.sync_scope([&] {
    std::uint16_t status = error.http_status();
    // A failure must not look like a loaded page to the client: an error that maps to 204 goes out
    // as 502, while a 403 passes unchanged.
    if (status >= 200 && status < 300) status = 502;
    return Answer::html(
        status,
        layout::base_inner("Agents", "agents", accounts::error_markup(error.lines.human, error.lines.agent), Markup()));
  });
}

// Runs its three reads one after another. The first that fails decides the page and the later ones
// are not sent, so each failure shows its own error lines.
asio::awaitable<Answer> index(const PageState& state, const RequestView& request) {
  machine::AgentReadRequest read_ask{};
  auto read = co_await state.port->agents_read(std::move(read_ask));
  if (!read) co_return refused_page(read.error(), state.frame, request, "agents");
  machine::AgentReadRequest models_ask{};
  auto models = co_await state.port->agents_models(std::move(models_ask));
  if (!models) co_return refused_page(models.error(), state.frame, request, "agents");
  contract::ops::slice::Read prefs_ask{};
  auto prefs = co_await state.port->prefs_read(std::move(prefs_ask));
  if (!prefs) co_return refused_page(prefs.error(), state.frame, request, "agents");
  // Tested after the reads, so a failed call is reported as itself. What is left here is a call
  // that succeeded without a list, which differs from an empty list.
  if (!read->agents) {
    co_return refused_page(missing_facts("store/agents.read returned no agents list"), state.frame, request, "agents");
  }
  const request::Context ctx =
      request::Context::make(state.frame, request, own_address(state.frame, "agents"), std::move(*prefs));
  // The page is built inside the scope because its links go through base::href. The lambda is an
  // ordinary function, so nothing can suspend between entering the scope and leaving it.
  co_return ctx.sync_scope([&] { return Answer::html(200, index_page(*read->agents, models->models)); });
}

// Reads the preferences first, unlike index, because the not-found page needs the same context as
// the edit page. The definition follows, then the model choices, which are asked for only once the
// definition has proved complete.
asio::awaitable<Answer> detail(const PageState& state, const RequestView& request, std::string id) {
  const std::string path = edit_path(id);
  contract::ops::slice::Read prefs_ask{};
  auto prefs = co_await state.port->prefs_read(std::move(prefs_ask));
  if (!prefs) co_return refused_page(prefs.error(), state.frame, request, path);
  const request::Context ctx =
      request::Context::make(state.frame, request, own_address(state.frame, path), std::move(*prefs));
  // Captures the context by reference, so it may be called only while this coroutine's frame is
  // alive. It answers 200 with the Agents shell and a link back to the list.
  auto not_found = [&] {
    return ctx.sync_scope([&] {
      return Answer::html(200,
                          layout::base_inner("Agent not found",
                                             "agents",
                                             widgets::card_interruption("Agent not found", back_link("agents")),
                                             Markup()));
    });
  };
  // The id is copied, not moved, as the request for the models below needs it again.
  machine::AgentReadRequest read_ask{id};
  auto read = co_await state.port->agents_read(std::move(read_ask));
  if (!read) {
    // A definition counts as missing in two ways: the machine says so with this code, or it
    // answers successfully with no list or an empty one. Both lead to the same page.
    if (read.error().code == ErrorCode::not_found) co_return not_found();
    co_return refused_page(read.error(), state.frame, request, path);
  }
  if (!read->agents || read->agents->empty()) co_return not_found();
  const machine::PublicAgent agent = read->agents->front();
  // Description, prompt and enabled flag are needed to fill the form truthfully. Model, tools and
  // tags may be absent and do not stop the page.
  if (!agent.description || !agent.prompt || !agent.enabled) {
    co_return refused_page(
        missing_facts("store/agents.read sent a definition without its description, prompt or enabled flag"),
        state.frame,
        request,
        path);
  }
  machine::AgentReadRequest models_ask{id};
  auto models = co_await state.port->agents_models(std::move(models_ask));
  if (!models) co_return refused_page(models.error(), state.frame, request, path);
  co_return ctx.sync_scope([&] {
    const Markup body =
        widgets::card_with_actions("Agent: " + agent.name, back_link("agents"), edit_form(agent, models->models));
    return Answer::html(200, layout::base_inner("Agent", "agents", body, Markup()));
  });
}

asio::awaitable<Answer> create(const PageState& state, AgentForm form) {
  // The name is checked before the form is moved from and before anything is sent. Refusals go out
  // with status 200, since htmx by default swaps in the body of successful answers only, and the
  // toast would otherwise not appear.
  if (auto refused = names::refusal(form.name, "agent")) co_return Answer::html(200, recap::error_toast(*refused));
  auto ask = write_request(std::move(form), std::nullopt);
  auto made = co_await state.port->agents_create(std::move(ask));
  if (!made) co_return Answer::html(200, write_failed(made.error()));
  // The form has been moved from by now, so the name is taken from the machine's answer; if that
  // holds no agent, the name is empty.
  const std::string name = made->agent ? made->agent->name : std::string();
  Answer answer = Answer::html(200, recap::success_toast("Agent '" + name + "' created"));
  // htmx reloads the whole page on this header, and the reload runs index again, which reads the
  // list anew.
  answer.set_header("HX-Refresh", "true");
  co_return answer;
}

// Follows the same order as create: check the name, move the form into the request, send it.
// Success sends no refresh header, so the edit page stays open with its fields.
asio::awaitable<Answer> update(const PageState& state, std::string id, AgentForm form) {
  if (auto refused = names::refusal(form.name, "agent")) co_return Answer::html(200, recap::error_toast(*refused));
  auto ask = write_request(std::move(form), std::move(id));
  auto saved = co_await state.port->agents_update(std::move(ask));
  if (saved) co_return Answer::html(200, recap::success_toast("Agent updated"));
  // Picked out ahead of write_failed, so a definition that is gone gets advice on where to look
  // instead of the machine's own error lines.
  if (saved.error().code == ErrorCode::not_found) {
    co_return Answer::html(200, recap::error_toast("Agent not found. Choose an existing Name from the agent list."));
  }
  co_return Answer::html(200, write_failed(saved.error()));
}

asio::awaitable<Answer> delete_agent(const PageState& state, std::string id) {
  machine::MachineTarget target{std::move(id)};
  auto gone = co_await state.port->agents_delete(std::move(target));
  // The empty body replaces the row that was the button's target, which removes it from the table
  // without a reload.
  if (gone) co_return Answer::html(200, Markup());
  const PortError& error = gone.error();
  Markup toast;
  // Three cases. A missing definition gets a short note. A refusal with another agent line, such
  // as "missing_facts; ...", keeps its details through refused_toast. The rest, which includes the
  // plain "machine_write_refused; ..." and every other error code, gets the general line to try
  // again.
  if (error.code == ErrorCode::not_found) {
    toast = recap::error_toast("Not found");
  } else if (error.code == ErrorCode::refused && !error.lines.agent.starts_with(WRITE_REFUSED_PREFIX)) {
    toast = schedules::refused_toast(error);
  } else {
    toast = recap::error_toast("Could not delete the agent. Return to the Name in the agent list and try again.");
  }
  co_return Answer::html(200, markup::build([&](markup::Builder& b) {
                           // The swap target is a table row, so the toast has to be a row as well;
                           // its one cell spans the table's five columns.
                           b.el("tr").body([&] { b.el("td").attr("colspan", "5").html(toast); });
                         }));
}

namespace agents_bound_impl {

using page_module::Route;

// POST /agents/_create, its form read as `AgentForm`.
asio::awaitable<net::Response> create_route(const PageState& state, net::Request&, AgentForm form) {
  Answer answer = co_await create(state, std::move(form));
  co_return to_response(std::move(answer));
}

// POST /agents/{id}/_update, its form read as `AgentForm`.
asio::awaitable<net::Response> update_route(const PageState& state, net::Request& request, AgentForm form) {
  // Copied into a string of its own, which update then takes over for the machine request.
  std::string id(request.param("id"));
  Answer answer = co_await update(state, std::move(id), std::move(form));
  co_return to_response(std::move(answer));
}

// The routes with their handlers, each made over the state of one request.
constexpr auto BOUND = std::to_array<page_module::Bound<PageState>>({
    {Route{.method = "GET", .path = "/agents", .page = true},
     [](std::shared_ptr<const PageState> state) -> net::Handler {
       // The request is taken by value, so it lives in the coroutine's frame and the view over it
       // stays valid across suspensions. The captured `state` lives in the lambda object instead,
       // so the handler must outlive the coroutine it started.
       return [state](net::Request request) -> asio::awaitable<net::Response> {
         NetRequestView view(request);
         co_return to_response(co_await index(*state, view));
       };
     }},
    form_record::form_route<create_route>(Route{.method = "POST", .path = "/agents/_create"}),
    {Route{.method = "GET", .path = "/agents/{id}", .page = true},
     [](std::shared_ptr<const PageState> state) -> net::Handler {
       return [state](net::Request request) -> asio::awaitable<net::Response> {
         std::string id(request.param("id"));
         // The create address is a post only: another method is never the edit
         // page of a definition named "_create".
         if (id == "_create") {
           // HTTP asks a 405 answer to name the methods the address does accept, hence the Allow
           // header.
           net::Response refused(405);
           refused.headers().add("Allow", "POST");
           co_return refused;
         }
         NetRequestView view(request);
         co_return to_response(co_await detail(*state, view, std::move(id)));
       };
     }},
    form_record::form_route<update_route>(Route{.method = "POST", .path = "/agents/{id}/_update"}),
    {Route{.method = "POST", .path = "/agents/{id}/_delete"},
     [](std::shared_ptr<const PageState> state) -> net::Handler {
       return [state](net::Request request) -> asio::awaitable<net::Response> {
         co_return to_response(co_await delete_agent(*state, std::string(request.param("id"))));
       };
     }},
});

}  // namespace agents_bound_impl

// Derived from BOUND, so the published routes and their handlers come from one table. A route
// added there needs ROUTE_COUNT in the header raised too. The header's extern declaration gives
// this constexpr array external linkage.
constexpr std::array<page_module::Route, ROUTE_COUNT> ROUTES = page_module::routes_of(agents_bound_impl::BOUND);

void add_routes(net::Router& out) { page_module::add_routes(out, agents_bound_impl::BOUND); }

}  // namespace tessaline_ui::pages::agents
