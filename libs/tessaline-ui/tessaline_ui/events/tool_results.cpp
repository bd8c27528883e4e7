/*
 * Draws the tool results of one event as a single row, with a foldable section for each result
 * block. Each block is joined with what the log context knows under its seq and block index: the
 * call it answers, the call's running time and a permission receipt. The receipt is settled first,
 * because a denied or expired permission changes the block's wording, its duration and whether its
 * text is shown.
 */
#include "tessaline_ui/events/tool_results.hpp"

#include <fmt/format.h>

#include <string>

#include "markup/builder.hpp"
#include "tessaline_ui/events/environment.hpp"
#include "tessaline_ui/events/event_fields.hpp"
#include "tessaline_ui/events/previews.hpp"
#include "tessaline_ui/events/receipts.hpp"
#include "tessaline_ui/events/refusals.hpp"

namespace tessaline_ui::events {

namespace {

using json::Value;

// The permission receipt of one result: merged from its own event, or made
// from an operator's denial in the result's text.
struct ResultReceipt {
  // An owned JSON value, because a receipt made from a denial's text has no other owner. Views
  // taken from it in result_block are valid only as long as the ResultReceipt lives.
  Value receipt;
  // The receipt event's seq, for a receipt that also stands as an event of
  // its own and is merged into this result.
  std::optional<std::uint64_t> merged_seq;
};

std::optional<ResultReceipt> receipt_of(const LogContext& ctx, BlockKey key, bool error, std::string_view body,
                                        std::string_view id) {
  // A receipt known to the context wins over the result's text. The text is searched for an
  // operator's denial only when the block is an error, so a successful result that merely quotes
  // such words is not taken for a refusal.
  if (const auto found = ctx.result_permissions.find(key); found != ctx.result_permissions.end()) {
    const std::uint64_t receipt_seq = found->second.receipt_seq;
    const bool merged = ctx.merged_receipts.contains(receipt_seq);
    return ResultReceipt{found->second.receipt, merged ? std::optional(receipt_seq) : std::nullopt};
  }
  if (!error) return std::nullopt;
  auto denial = operator_denial(body, id);
  if (!denial) return std::nullopt;
  Value receipt = std::move(denial->second);
  // Gives the made-up receipt the same "outcome" and "reason" members that a recorded one is read
  // by, so the drawing needs no separate path for it.
  receipt.set("outcome", Value("denied"));
  receipt.set("reason", Value(std::move(denial->first)));
  return ResultReceipt{std::move(receipt), std::nullopt};
}

bool error_block(const Value& block) {
  return fields::string_equals(block, "type", "tool_result") && fields::is_true(block, "is_error");
}

void result_block(::markup::Builder& b, std::uint64_t seq, std::size_t index, const Value& event, const Value& block,
                  const LogContext& ctx, bool hidden) {
  const std::string* id_text = fields::string_at(block, "tool_use_id");
  const std::string_view id = id_text != nullptr ? std::string_view(*id_text) : std::string_view("?");
  const std::string body = extract_tool_result_body(block);
  const bool error = fields::is_true(block, "is_error");
  const auto call = ctx.result_calls.find(BlockKey{seq, index});
  const bool has_call = call != ctx.result_calls.end();
  const std::optional<ResultReceipt> receipt = receipt_of(ctx, BlockKey{seq, index}, error, body, id);
  const std::string* outcome = receipt ? fields::string_at(receipt->receipt, "outcome") : nullptr;
  // Refusal takes precedence over failure from here on: a denied result is usually an error as
  // well, but it reads "denied" rather than "failed" and its text preview is left out.
  const bool refused = outcome != nullptr && (*outcome == "denied" || *outcome == "expired");

  std::string duration;
  if (error && !refused && has_call) {
    // Running times are stored under the position of the call, not of the result, so the lookup
    // needs the call found above. Only a failure that was not refused shows its time here.
    if (const auto ms = ctx.tool_ms.find(BlockKey{call->second.seq, call->second.block}); ms != ctx.tool_ms.end()) {
      duration = fmt_duration_ms(ms->second);
    }
  }
  // With a known call the label is its name and arguments, for example "Read · notes.txt"; a call
  // without arguments gives the name alone, with no dangling dot.
  std::string label = "Tool result";
  if (has_call) {
    label = call->second.name;
    if (!call->second.args.empty()) label += " \u00B7 " + call->second.args;
  }
  const std::string* request_text = receipt ? fields::string_at(receipt->receipt, "request_id") : nullptr;
  const std::optional<std::string_view> request_id =
      request_text != nullptr ? std::optional<std::string_view>(*request_text) : std::nullopt;

  // Failed and refused results start unfolded so that the reader sees them without a click;
  // successful ones start folded.
  b.el("details")
      .cls("event__tool")
      .flag_if(error || refused, "open")
      .attr_if(refused, "data-denied-by", "operator")
      .body([&] {
        b.el("summary")
            .cls("event__tool-name")
            .attr("data-tool-result", id)
            .attr("title", "tool_use_id: " + std::string(id))
            .attr("data-permission-request", request_id)
            .body([&] {
              b.el("span")
                  .cls("event__tool-role")
                  .cls_if(error || refused, "event__tool-failed")
                  .text(refused ? "denied"
                        : error ? "failed"
                                : "result");
              if (!duration.empty()) {
                b.text(" ");
                b.el("span").cls("event__tool-duration").text(duration);
              }
              b.text(" ");
              b.el("span").cls("event__tool-result-label").text(label);
              // A hidden drawing leaves out the permission label only; the wording, the open state
              // and the request id still follow from the receipt.
              if (receipt && !hidden) {
                b.text(" \u00B7 ");
                b.html(permission_label(receipt->receipt, receipt->merged_seq, ctx.viewer));
              }
            });
        if (!refused) b.html(tool_text_preview(event, EventPart::result, index, body));
        const Value::Array* items = fields::array_at(block, "content");
        if (items == nullptr) return;
        // The index runs over all items, not only the images, because the route names an item by
        // its place in the content. With a text item first and an image second in block 0, the
        // link ends in "block=0&item=1".
        for (std::size_t j = 0; j < items->size(); ++j) {
          const Value& item = (*items)[j];
          if (!fields::string_equals(item, "type", "image")) continue;
          const std::optional<std::string> source = tool_image_source(item);
          if (!source) continue;
          const std::string words = picture_words(item);
          if (source->starts_with("data:")) {
            // Data is shown through the session's picture route on this origin.
            const std::string route =
                fmt::format("events/{}/image?block={}&item={}", block_ref_id(event, index), index, j);
            b.el("a")
                .cls("event__tool-image-link")
                .attr("href", route)
                .attr("target", "_blank")
                .attr("rel", "noopener noreferrer")
                .body([&] {
                  b.el("img")
                      .cls("event__tool-image")
                      .attr("src", route)
                      .attr("alt", words)
                      .attr("loading", "lazy")
                      .end();
                });
          } else {
            // A remote picture is never loaded by the page (it would tell that
            // address who looks at the log, and when): a link to it instead.
            b.el("a")
                .cls("event__tool-image-link")
                .attr("href", *source)
                .attr("target", "_blank")
                .attr("rel", "noopener noreferrer")
                .text(words);
          }
        }
      });
}

}  // namespace

::markup::Markup render_tool_result(std::uint64_t seq, std::uint64_t turn, std::string_view time_text,
                                    const Value& event, const LogContext& ctx, std::optional<std::size_t> only_block,
                                    bool hidden) {
  const Value* message = event.find("message");
  const Value* content = message != nullptr && message->as_object() != nullptr ? message->find("content") : nullptr;
  const Value::Array* blocks = content != nullptr ? content->as_array() : nullptr;
  return ::markup::build([&](::markup::Builder& b) {
    // Without an array of blocks the row still appears, with "(empty)" as its body. An array that
    // exists but has no entries takes the other path and gives just the time and the label.
    if (blocks == nullptr) {
      b.el("li").cls("event").cls("event--tool_result").attr("data-seq", seq).attr("data-turn", turn).body([&] {
        b.html(ts_span(time_text));
        b.el("span").cls("event__label").text("tool_result");
        b.el("span").cls("event__body").cls("event__body--muted").text("(empty)");
      });
      return;
    }
    // The error class belongs on the opening tag, so the blocks are scanned before the row is
    // begun. With only_block set, just that block counts, and an error in a neighbouring block
    // doesn't colour this row.
    bool error_row = false;
    for (std::size_t i = 0; i < blocks->size(); ++i) {
      if ((!only_block || *only_block == i) && error_block((*blocks)[i])) error_row = true;
    }
    b.el("li")
        .cls("event")
        .cls("event--tool_result")
        .cls_if(error_row, "event--result-err")
        .attr("data-seq", seq)
        .attr("data-turn", turn)
        .body([&] {
          b.html(ts_span(time_text));
          b.el("span").cls("event__label").text("tool_result");
          for (std::size_t i = 0; i < blocks->size(); ++i) {
            if (only_block && *only_block != i) continue;
            // Other kinds of block are skipped without renumbering: i stays the position in the
            // message, which the context's maps and the picture routes are keyed by.
            if (!fields::string_equals((*blocks)[i], "type", "tool_result")) continue;
            result_block(b, seq, i, event, (*blocks)[i], ctx, hidden);
          }
        });
  });
}

}  // namespace tessaline_ui::events
