// Rows are drawn from machine text: every hostile text of the sanitizer's
// corpus, the Markdown corpus and the row corpus goes into every text field
// of every row kind (and into the log context's texts), and each row is
// parsed again as a browser would: one `li`, only the rows' own elements
// and attributes, no handler, no unsafe scheme, no remote image and no
// address that steps out of the page's routes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "event_rows_support.hpp"
#include "hostile_corpus.hpp"
#include "tessaline_ui/events/prompt_marks.hpp"
#include "tessaline_ui/events/rows.hpp"
#include "tessaline_ui/events/tool_results.hpp"

namespace event_rows_hostile_tests {

using namespace tessaline_ui::events;
using tessaline_ui::testing::at_utc;
using tessaline_ui::testing::row_violations;
using Value = json::Value;
using Members = std::vector<std::pair<std::string, Value>>;

Value obj(Members members) { return Value::object(std::move(members)); }
Value list(std::vector<Value> items) { return Value(Value::Array(std::move(items))); }
Value message(Value content) { return obj({{"content", std::move(content)}}); }

// A tool result event of three blocks: an error with `h` as its body, an
// operator's denial giving `h` as its reason, and a list of texts and
// pictures by address and by data; `h` is its uuid too.
Value results_carrying(const std::string& h) {
  return obj(
      {{"type", "user"},
       {"uuid", h},
       {"message",
        message(list({obj({{"type", "tool_result"}, {"tool_use_id", h}, {"is_error", true}, {"content", h}}),
                      obj({{"type", "tool_result"},
                           {"tool_use_id", "t1"},
                           {"is_error", true},
                           {"content",
                            "The operator declined this tool call: " + h +
                                "\n<tessaline-permission>{\"denied_by\":\"operator\",\"tool_use_id\":\"t1\","
                                "\"request_id\":\"r1\"}</tessaline-permission>"}}),
                      obj({{"type", "tool_result"},
                           {"tool_use_id", "t2"},
                           {"content",
                            list({obj({{"type", "text"}, {"text", h}}),
                                  obj({{"type", "image"}, {"url", h}, {"mimeType", h}}),
                                  obj({{"type", "image"}, {"url", "https://" + h}}),
                                  obj({{"type", "image"}, {"data", h}, {"mimeType", "image/png"}}),
                                  obj({{"type", "image"}, {"source", obj({{"url", "data:image/" + h + ";base64,"}})}}),
                                  obj({{"type", "image"},
                                       {"source", obj({{"type", "machine"}, {"media_type", "image/png"}})}})})}})}))}});
}

// One event of each row kind that carries text, with `h` in every text
// field the row reads.
std::vector<Value> events_carrying(const std::string& h) {
  const std::string sentence(spoken::LIVE.substr(1, spoken::LIVE.size() - 2));
  std::vector<Value> events = {
      // Prompts: a plain string, text blocks, a prompt event with its page,
      // a spoken prompt, a joined prompt, harness texts.
      obj({{"type", "user"}, {"timestamp", h}, {"message", message(h)}}),
      obj({{"type", "user"}, {"message", message(list({obj({{"type", "text"}, {"text", h}})}))}}),
      obj({{"type", "user_prompt"}, {"content", h}, {"seen_from", obj({{"app", h}, {"title", h}})}}),
      obj({{"type", "user_prompt"}, {"text", "(" + sentence + " Talk turn 0a1b2c3d.) " + h}}),
      obj({{"type", "user_prompt"},
           {"content",
            "[This message arrived while you were working \u00B7 from " + h + " \u00B7 2025-01-01 00:00:00 UTC]\n" +
                h}}),
      obj({{"type", "user"}, {"message", message("<system-reminder>" + h)}}),
      obj({{"type", "user_prompt"}, {"content", "<tessaline-child name=\"" + h + "\" outcome=\"done\">" + h}}),
      // Metadata rows, the event's own type as kind and label.
      obj({{"type", "progress"}, {"message", h}, {"timestamp", h}}),
      obj({{"type", "stderr"}, {"data", h}}),
      obj({{"type", "agent-name"}, {"agentName", h}}),
      obj({{"type", "custom-title"}, {"customTitle", h}}),
      obj({{"type", "rate_limit_event"}, {"errorCode", h}}),
      obj({{"type", h}, {"ts", h}}),
      // Errors, results, system rows and notices.
      obj({{"type", "error"}, {"message", h}}),
      obj({{"type", "result"}, {"subtype", h}, {"result", h}}),
      obj({{"type", "result"}, {"subtype", "error"}, {"result", h}, {"timestamp", h}}),
      obj({{"type", "system"}, {"subtype", "account_notice"}, {"text", h}, {"details", h}}),
      obj({{"type", "system"}, {"subtype", "init"}, {"model", h}}),
      obj({{"type", "system"}, {"subtype", "status"}, {"status", h}}),
      obj({{"type", "system"}, {"subtype", "hook_response"}, {"outcome", h}}),
      obj({{"type", "system"}, {"subtype", "stop_hook_summary"}, {"stopReason", h}}),
      obj({{"type", "system"}, {"subtype", "away_summary"}, {"content", h}}),
      obj({{"type", "system"}, {"subtype", "informational"}, {"message", h}}),
      obj({{"type", "system"}, {"subtype", h}}),
      obj({{"type", "system"},
           {"subtype", "permission_decision"},
           {"who", h},
           {"reason", h},
           {"request_id", h},
           {"tool_use_id", h},
           {"timestamp", h}}),
      obj({{"type", "system"},
           {"subtype", "permission_decision"},
           {"principal", obj({{"id", h}, {"name", h}, {"email", h}})},
           {"outcome", "allowed"},
           {"timestamp", "2026-01-05T10:00:00Z"}}),
      // Replies: Markdown, a voice tag, thinking, calls, unknown kinds, a refusal.
      obj({{"type", "assistant"},
           {"message",
            message(list({obj({{"type", "text"}, {"text", h}}),
                          obj({{"type", "thinking"}, {"thinking", h}}),
                          obj({{"type", "tool_use"}, {"id", h}, {"name", h}, {"input", obj({{h, h}})}}),
                          obj({{"type", "tool_use"}, {"id", h}, {"name", "Bash"}, {"input", obj({{"command", h}})}}),
                          obj({{"type", h}})}))}}),
      obj({{"type", "assistant"},
           {"message",
            message(list({obj({{"type", "text"}, {"text", "[voice: " + h.substr(0, 40) + "] " + h}}),
                          obj({{"type", "text"}, {"text", h}})}))}}),
      obj({{"type", "assistant"},
           {"isApiErrorMessage", true},
           {"message", message(list({obj({{"type", "text"}, {"text", h}})}))}}),
      // Tool results: body texts, an operator's denial, pictures by address
      // and by data, the event's uuid in picture addresses.
      results_carrying(h),
      obj({{"type", "user"},
           {"uuid", h},
           {"message",
            message(
                list({obj({{"type", "tool_result"},
                           {"content",
                            list({obj({{"type", "image"},
                                       {"source", obj({{"type", "machine"}, {"media_type", "image/gif"}})}})})}})}))}}),
      // Held prompts and their bookkeeping rows, undelivered prompts.
      obj({{"type", "prompt_queued"}, {"channel", h}, {"id", h}, {"content", h}, {"ts", h}}),
      obj({{"type", "prompt_delivered"}, {"id", h}}),
      obj({{"type", "prompt_cancelled"}, {"id", h}}),
      obj({{"type", "permission_request"}, {"request_id", h}}),
      obj({{"type", "prompt_undelivered"}, {"content", h}, {"reason", h}, {"remedy", h}}),
  };
  return events;
}

// A window whose side table carries `h` too: the call a result answers and
// a merged receipt.
LogContext window_carrying(const std::string& h) {
  LogContext ctx;
  for (std::uint64_t seq = 0; seq < 40; ++seq) {
    ctx.result_calls[BlockKey{seq, 2}] = ToolCall{std::nullopt, h, h, 0, 0};
    ctx.result_permissions[BlockKey{seq, 0}] = MergedReceipt{
        99, Value::object({{"who", h}, {"reason", h}, {"request_id", h}, {"tool_use_id", h}, {"outcome", "denied"}})};
    ctx.date_starts.insert(seq);
    ctx.turn_meta[seq] = TurnMeta{1000, 2};
  }
  ctx.merged_receipts[99] = BlockKey{0, 0};
  return ctx;
}

void check_rows(const std::string& h, const std::vector<Value>& events, const LogContext& ctx) {
  for (std::size_t i = 0; i < events.size(); ++i) {
    const std::string html = at_utc([&] { return render_event_partial_ctx(i, events[i], ctx).str(); }, std::string(h));
    EXPECT_FALSE(html.empty()) << "event " << i << " of " << h.substr(0, 80);
    EXPECT_EQ(row_violations(html), std::vector<std::string>{})
        << "event " << i << " of " << h.substr(0, 80) << "\n=> " << html.substr(0, 600);
  }
}

// Texts above this size go through every row kind as their first
// `SAMPLE_BYTES` bytes: escaping does not depend on length,
// and the sample still nests and repeats far past every limit. Whole, they
// go through the rows whose cost and cleaning do depend on length: a
// prompt (addresses linked), a reply (Markdown) and a result's body.
constexpr std::size_t SAMPLE_BYTES = 8 * 1024;

void check_all(const std::vector<std::string>& corpus) {
  for (const std::string& whole : corpus) {
    const std::string h = whole.size() > SAMPLE_BYTES ? whole.substr(0, SAMPLE_BYTES) : whole;
    const std::vector<Value> events = events_carrying(h);
    const LogContext ctx = window_carrying(h);
    const Value results = results_carrying(h);
    check_rows(h, events, ctx);
    // The hidden form of a result, as a fold draws it, one block at a time.
    for (std::size_t block = 0; block < 3; ++block) {
      const std::string hidden = at_utc([&] { return render_tool_result(30, 0, h, results, ctx, block, true).str(); });
      EXPECT_EQ(row_violations(hidden), std::vector<std::string>{}) << h.substr(0, 80);
    }
    if (whole.size() > SAMPLE_BYTES) {
      check_rows(
          whole,
          {obj({{"type", "user"}, {"message", message(whole)}}),
           obj({{"type", "assistant"}, {"message", message(list({obj({{"type", "text"}, {"text", whole}})}))}}),
           obj({{"type", "user"}, {"message", message(list({obj({{"type", "tool_result"}, {"content", whole}})}))}})},
          LogContext{});
    }
  }
}

TEST(EventRowsHostile, SanitizerCorpusInEveryRowKind) { check_all(tessaline_ui::testing::hostile_html()); }
TEST(EventRowsHostile, MarkdownCorpusInEveryRowKind) { check_all(tessaline_ui::testing::hostile_markdown()); }
TEST(EventRowsHostile, RowCorpusInEveryRowKind) { check_all(tessaline_ui::testing::hostile_row_text()); }

}  // namespace event_rows_hostile_tests
