// The new-flow form and the creation of a flow.

#include <utility>

#include "markup/builder.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/events/row_text.hpp"
#include "tessaline_ui/layout.hpp"
#include "tessaline_ui/pages/flows/flows_pages.hpp"
#include "tessaline_ui_contract/ops/flows_definitions.hpp"
#include "tessaline_ui_contract/ops/flows_lists.hpp"
#include "tessaline_ui_contract/ops/flows_runs.hpp"
#include "tessaline_ui_contract/ops/machine_writes.hpp"
#include "tessaline_ui_contract/ops/schedules_reads.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"
#include "tessaline_ui/widgets.hpp"
#include "web_text/unicode_text.hpp"

namespace tessaline_ui::pages::flows {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace row_text = events::row_text;
using markup::Markup;
using namespace markup::literals;

namespace {

// The input names "name" and "description" must match the fields of NewFlowForm, and the form
// posts to the same path that shows it.
Markup new_flow_form() {
  const Markup back = markup::build([&](markup::Builder& b) {
    b.el("a").cls("btn").cls("btn--ghost").attr("href", base::href("flows")).text("← Back to flows");
  });
  const Markup form = markup::build([&](markup::Builder& b) {
    b.el("form").attr("method", "post").attr("action", base::href("flows/new")).cls("flow-new-form").body([&] {
      b.el("label").attr("for", "flow-name").text("Name");
      // The browser's checks are a convenience: "required" accepts a name of spaces alone, and
      // "maxlength" counts UTF-16 units before trimming. create_flow therefore checks both again.
      b.el("input")
          .attr("id", "flow-name")
          .attr("name", "name")
          .attr("type", "text")
          .flag("required")
          .flag("autofocus")
          .attr("maxlength", NAME_LIMIT)
          .attr("placeholder", "e.g. review-pipeline")
          .end();
      b.el("label").attr("for", "flow-desc").body([&] {
        b.text("Description ");
        b.el("span").cls("muted").text("(optional)");
      });
      b.el("input")
          .attr("id", "flow-desc")
          .attr("name", "description")
          .attr("type", "text")
          .attr("maxlength", DESCRIPTION_LIMIT)
          .attr("placeholder", "What this flow does")
          .end();
      b.el("button").cls("btn").attr("type", "submit").text("Create and open editor");
    });
  });
  return widgets::card_with_actions("New flow", back, form);
}

// The page for a name some flow of the machine already has.
Answer name_taken(std::string_view name) {
  return error_page(422,
                    "Name already taken",
                    "A flow named “" + std::string(name) +
                        "” already exists — pick a different name, or open the existing flow from the list.");
}

// The machine's own refusal of a name it already holds.
bool unique_name_refusal(const contract::PortError& error) {
  // Both fragments must be present, so a uniqueness failure on another column is not reported as a
  // taken name. The test depends on the wording of the machine's message; if that changes, the
  // refusal falls through to the general error page.
  const std::string& human = error.lines.human;
  return error.code == contract::ErrorCode::refused && human.find("UNIQUE constraint failed") != std::string::npos &&
         human.find("flows.name") != std::string::npos;
}

}  // namespace

asio::awaitable<Answer> new_flow_page(const PageState& state, const RequestView& request, RequestTarget uri) {
  auto ctx = co_await context(state, request, uri);
  if (!ctx) co_return std::move(ctx.error());
  co_return ctx->sync_scope(
      [&] { return Answer::html(200, layout::base_inner("New flow", "flows", new_flow_form(), Markup())); });
}

asio::awaitable<Answer> create_flow(const PageState& state, const RequestView& request, RequestTarget uri,
                                    NewFlowForm form) {
  // Built before the form is checked, because each refusal below is drawn in its scope.
  auto ctx = co_await context(state, request, uri);
  if (!ctx) co_return std::move(ctx.error());

  // Everything below works on these trimmed copies, so the name that is checked, compared and sent
  // is the same text. A name of spaces alone becomes empty and is refused next.
  const std::string name(web_text::unicode_trimmed(form.name));
  const std::string description(web_text::unicode_trimmed(form.description));
  if (name.empty()) {
    co_return ctx->sync_scope(
        [&] { return error_page(422, "Name required", "A flow needs a non-empty name — go back and give it one."); });
  }
  // Counts characters, not bytes: 120 two-byte letters pass although they take 240 bytes, and 121
  // are refused.
  if (const auto count = row_text::char_count(name); count > NAME_LIMIT) {
    co_return ctx->sync_scope([&] {
      return error_page(422,
                        "Name too long",
                        "Flow names are capped at " + std::to_string(NAME_LIMIT) + " characters (yours is " +
                            std::to_string(count) + ") so lists and API responses stay readable — shorten the name.");
    });
  }
  // An empty description counts 0 and passes, since the field is optional.
  if (const auto count = row_text::char_count(description); count > DESCRIPTION_LIMIT) {
    co_return ctx->sync_scope([&] {
      return error_page(422,
                        "Description too long",
                        "Flow descriptions are capped at " + std::to_string(DESCRIPTION_LIMIT) +
                            " characters (yours is " + std::to_string(count) +
                            ") — trim it, or put the long form in a note node inside the flow.");
    });
  }

  contract::ops::slice::Read read{};
  auto list = co_await state.port->flows_list(std::move(read));
  if (!list) co_return refused_in(*ctx, list.error());
  if (!list->flows) co_return refused_in(*ctx, missing_facts());
  // The comparison is exact, so names differing in case count as different. A row without a flow
  // is skipped here, whereas the list page refuses over it.
  for (const auto& row : *list->flows) {
    if (row.flow && row.flow->name == name) co_return ctx->sync_scope([&] { return name_taken(name); });
  }

  // The name is copied, not moved, because the refusal below may still need it. A description that
  // was blank or left out is sent as no value instead of an empty string.
  contract::ops::flows::FlowCreateRequest create{
      name, description.empty() ? std::nullopt : std::optional<std::string>(description)};
  auto created = co_await state.port->flows_create(std::move(create));
  if (!created) {
    // Another request can take the name between the list read and this call. The machine's refusal
    // then leads to the same page as the check above.
    if (unique_name_refusal(created.error())) co_return ctx->sync_scope([&] { return name_taken(name); });
    co_return refused_in(*ctx, created.error());
  }
  co_return ctx->sync_scope([&] {
    Answer answer;
    // With 303 the browser fetches the editor page by GET, so reloading that page does not post
    // the form again.
    answer.status = 303;
    answer.set_header("Location", base::href(flow_path(created->id, "/edit")));
    return answer;
  });
}

}  // namespace tessaline_ui::pages::flows
