// The flow editor's JSON API over the machine contract.

#include "tessaline_ui/pages/flows/flows_api.hpp"

#include <set>
#include <utility>
#include <vector>

#include "json/record_impl.hpp"
#include "json/writer.hpp"
#include "log_text/quoted.hpp"
#include "tessaline_ui/form_record.hpp"
#include "tessaline_ui/pages/flows/flows_view.hpp"
#include "tessaline_ui_contract/ops/flows_definitions.hpp"
#include "tessaline_ui_contract/ops/flows_editor.hpp"
#include "tessaline_ui_contract/ops/flows_lists.hpp"
#include "tessaline_ui_contract/ops/flows_runs.hpp"
#include "tessaline_ui_contract/ops/machine_writes.hpp"
#include "tessaline_ui_contract/ops/schedules_reads.hpp"
#include "tessaline_ui_contract/ops/slice_summary.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"
#include "web_text/ascii.hpp"
#include "web_text/integer.hpp"

TESSALINE_JSON_COMPILE(tessaline_ui::pages::flows::api::RunBody);

namespace tessaline_ui::pages::flows::api {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace records = contract::ops::flows;
namespace machine = contract::ops::machine;

namespace {

Answer json_answer(std::uint16_t status, std::string body) {
  Answer answer;
  answer.status = status;
  answer.set_header("Content-Type", "application/json");
  answer.body = std::move(body);
  return answer;
}

// Separates "no such thing" from the other failures, so that handlers can name the missing flow or
// run, or in `runs` answer an empty list.
bool is_not_found(const contract::PortError& error) { return error.code == contract::ErrorCode::not_found; }

// A failure of a call about one flow: its own 404 sentence, else the failure.
Answer flow_failure(const contract::PortError& error, std::string_view id) {
  if (is_not_found(error)) return api::error("Flow not found: " + std::string(id));
  return failed(error);
}

Answer run_failure(const contract::PortError& error, std::string_view rid) {
  if (is_not_found(error)) return api::error("Run not found: " + std::string(rid));
  return failed(error);
}

// The queue's refusals quote what they refuse as a quoted literal
// (log_text/quoted.hpp), so that no byte of the query can break the line.
using log_text::quoted;

// Letter case does not matter: "TRUE" and "Yes" read as true, "No" as false. Any other word, such
// as "on", is none, which `check_switch` turns into a refusal.
std::optional<bool> switch_value(std::string_view text) {
  const std::string word = web_text::ascii_lowered(text);
  if (word == "1" || word == "yes" || word == "true") return true;
  if (word == "0" || word == "no" || word == "false") return false;
  return std::nullopt;
}

// Decimal digits with at most one leading "+", within 32 bits.
std::optional<std::uint32_t> queue_limit(std::string_view text) {
  // A minus sign is refused before the number is read, so "-0" is none too, whatever the decimal
  // reader would make of it.
  if (text.starts_with('-')) return std::nullopt;
  return web_text::signed_decimal<std::uint32_t>(text);
}

template <class T>
void write_or_null(json::Writer& w, const std::optional<T>& v) {
  // An absent value is written as null after its key, so the key stays in the answer and the
  // writer is never left with a key that has no value.
  if (v) {
    json::write(w, *v);
  } else {
    w.null();
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Flows

asio::awaitable<Answer> list(const PageState& state) {
  contract::ops::slice::Read request{};
  auto got = co_await state.port->flows_list(std::move(request));
  if (!got) co_return failed(got.error());
  std::string body;
  json::Writer w(body);
  w.begin_object();
  w.key("flows");
  w.begin_array();
  if (got->flows) {
    for (const auto& row : *got->flows) {
      // Rows without a flow are skipped, so the answer can hold fewer entries than the machine
      // sent. With no list at all it is still {"flows":[]}.
      if (row.flow) json::write(w, *row.flow);
    }
  }
  w.end_array();
  w.end_object();
  co_return json_answer(200, std::move(body));
}

asio::awaitable<Answer> read(const PageState& state, std::string id) {
  // `id` is copied into the request, not moved, because the failure sentence needs it after the
  // await. Being a by-value parameter, it lives in the coroutine's frame; `state` is a reference
  // and must outlive the call.
  machine::MachineTarget request{id};
  auto got = co_await state.port->flows_read(std::move(request));
  if (!got) co_return flow_failure(got.error(), id);
  // A successful call without a flow is answered as a failure, since the dereference below needs
  // one.
  if (!got->flow) co_return failed(missing_facts());
  co_return json_answer(200, json::to_text(*got->flow));
}

asio::awaitable<Answer> save(const PageState& state, std::string id, JsonBody changes) {
  // Only the parsed value goes to the machine; the received text stays behind in `changes`.
  machine::FlowSaveRequest request{id, std::move(changes.value)};
  auto got = co_await state.port->flows_save(std::move(request));
  if (!got) co_return flow_failure(got.error(), id);
  if (!got->flow) co_return failed(missing_facts());
  co_return json_answer(200, json::to_text(*got->flow));
}

asio::awaitable<Answer> canvas(const PageState& state, std::string id, JsonBody changes) {
  machine::FlowSaveRequest request{id, std::move(changes.value)};
  // The call's success alone decides the answer: nothing of the saved flow is read back, unlike in
  // `save`.
  auto got = co_await state.port->flows_canvas_save(std::move(request));
  if (!got) co_return flow_failure(got.error(), id);
  co_return json_answer(200, R"({"updated":true})");
}

// ---------------------------------------------------------------------------
// Runs

asio::awaitable<Answer> run(const PageState& state, std::string id, RunBody body) {
  // The machine gets a value in every case: an absent or null `variables` becomes an empty object,
  // while {"a":1} is moved on as it is.
  json::Value variables = json::Value::object({});
  if (body.variables && !body.variables->is_null()) variables = std::move(*body.variables);
  machine::FlowLaunchRequest request{id, std::move(variables)};
  auto got = co_await state.port->flows_run(std::move(request));
  if (!got) co_return flow_failure(got.error(), id);
  // Outcome and run are both required before either is read. The conflict answer carries the
  // active run's id twice, as a member of its own for the editor's code and inside the sentence
  // for a person.
  if (got->outcome && got->run && *got->outcome == machine::RUN_ALREADY_ACTIVE) {
    const std::string& run_id = got->run->id;
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("active_run_id");
    w.string(run_id);
    w.key("error");
    w.string("flow " + id + " already has an active run (" + run_id +
             "): abort it or wait for it to finish before launching another");
    w.end_object();
    co_return json_answer(409, std::move(out));
  }
  // 202 and not 200, as the run has only been queued when this answer goes out.
  if (got->outcome && got->run && *got->outcome == machine::RUN_QUEUED) {
    co_return json_answer(202, json::to_text(*got->run));
  }
  // Any other outcome, or a known one without its run, is answered as a failure and not as a
  // started run.
  co_return failed(missing_facts());
}

asio::awaitable<Answer> runs(const PageState& state, std::string id) {
  machine::MachineTarget request{id};
  auto got = co_await state.port->flows_runs(std::move(request));
  // A flow that is not found passes this check and goes on to the empty list; every other failure
  // ends here.
  if (!got && !is_not_found(got.error())) co_return failed(got.error());
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("runs");
  w.begin_array();
  // `got` is tested again because it may still hold the not-found error, and reading through it
  // then would be undefined.
  if (got && got->runs) {
    for (const auto& one : *got->runs) json::write(w, one);
  }
  w.end_array();
  w.end_object();
  co_return json_answer(200, std::move(out));
}

asio::awaitable<Answer> run_read(const PageState& state, std::string fid, std::string rid) {
  // The last member is the start mark, which only the events read fills in.
  machine::FlowRunTarget request{fid, rid, std::nullopt};
  auto got = co_await state.port->flow_run_read(std::move(request));
  if (!got) co_return run_failure(got.error(), rid);
  if (!got->run || !got->results) co_return failed(missing_facts());
  // A reference into the reply, not a copy: the channels cleared below are cleared in what is
  // written at the end.
  std::vector<records::FlowNodeResultRead>& results = *got->results;
  bool any_channel = false;
  // The session list is fetched only if at least one result names a channel, so a run without
  // sessions costs a single machine call.
  for (const auto& result : results) any_channel = any_channel || result.channel.has_value();
  if (any_channel) {
    // A node's session may have gone since the run: only channels the
    // machine still lists are passed on.
    contract::ops::slice::Read summary_request{};
    auto summary = co_await state.port->sessions_summary(std::move(summary_request));
    // If the session list cannot be had, the whole read fails; channels are not passed on
    // unchecked.
    if (!summary) co_return failed(summary.error());
    if (!summary->sessions) co_return failed(missing_facts());
    std::set<std::string, std::less<>> live;
    for (const auto& session : *summary->sessions) live.insert(session.channel);
    for (auto& result : results) {
      // Only the channel is cleared, the result stays. With channels "a" and "b" and only "a"
      // still listed, both results are written and the second one has no channel.
      if (result.channel && !live.contains(*result.channel)) result.channel.reset();
    }
  }
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("run");
  json::write(w, *got->run);
  w.key("node_results");
  w.begin_array();
  for (const auto& result : results) json::write(w, result);
  w.end_array();
  w.end_object();
  co_return json_answer(200, std::move(out));
}

asio::awaitable<Answer> run_delete(const PageState& state, std::string fid, std::string rid) {
  machine::FlowRunTarget request{fid, rid, std::nullopt};
  auto got = co_await state.port->flow_run_delete(std::move(request));
  if (!got) co_return run_failure(got.error(), rid);
  co_return json_answer(200, R"({"deleted":true})");
}

// Text that is no number is not refused but counts as no mark, so "abc" has the same effect as
// leaving the key out.
std::optional<std::int64_t> start_mark(const std::optional<std::string>& after) {
  if (!after) return std::nullopt;
  return web_text::signed_decimal<std::int64_t>(*after);
}

asio::awaitable<Answer> run_events(const PageState& state, std::string fid, std::string rid, After query) {
  const std::optional<std::int64_t> mark = start_mark(query.after);
  // `fid` and `rid` are copied, as `rid` is needed again for the failure sentence and for the
  // answer's last member.
  machine::FlowRunTarget request{fid, rid, mark};
  auto got = co_await state.port->flow_run_events(std::move(request));
  if (!got) co_return run_failure(got.error(), rid);
  // Members in ascending key order, each event's too (the value form sorts).
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("after");
  // The mark is echoed as it was read, not as it was sent: "+7" comes back as 7 and unreadable
  // text as null. A caller can tell from this which position was used.
  if (mark) {
    w.integer(*mark);
  } else {
    w.null();
  }
  w.key("events");
  w.begin_array();
  if (got->events) {
    for (const auto& event : *got->events) json::write_value(w, json::to_value(event));
  }
  w.end_array();
  w.key("run_id");
  w.string(rid);
  w.end_object();
  co_return json_answer(200, std::move(out));
}

// ---------------------------------------------------------------------------
// Agents and the work queue

asio::awaitable<Answer> agents(const PageState& state, std::string fid) {
  machine::MachineTarget request{fid};
  auto got = co_await state.port->flow_editor_facts(std::move(request));
  if (!got) co_return flow_failure(got.error(), fid);
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("agents");
  w.begin_array();
  // A reply without a roster becomes an empty array, not a failure, unlike the missing flow in
  // `read`.
  if (got->agents) {
    for (const auto& agent : *got->agents) json::write(w, agent);
  }
  w.end_array();
  w.end_object();
  co_return json_answer(200, std::move(out));
}

namespace {

// The work queue's filter as the query gives it, each a text: a closed
// query (form_record::read_closed), whose switches and limit are checked
// where they are read.
struct QueueQuery {
  std::optional<std::string> lane;
  std::optional<std::string> kind;
  std::optional<std::string> mine;
  std::optional<std::string> blocking;
  std::optional<std::string> limit;

  static const char* check_switch(const std::optional<std::string>& text) {
    // `text` must hold a value, as it is dereferenced untested. A null result means accepted;
    // otherwise the words follow the field's name in the sentence `queue_filter` builds, as in
    // "mine must be true or false, not ...".
    return switch_value(*text) ? nullptr : "must be true or false";
  }
  static const char* check_limit(const std::optional<std::string>& text) {
    // Uses the same reader that later fills the filter, so what passes here cannot fail there.
    return queue_limit(*text) ? nullptr : "must be a whole number";
  }

  template <class = void>
  static constexpr auto json_record() {
    using R = QueueQuery;
    // Lane and kind have no check and go to the machine as any text; only the two switches and the
    // limit can be refused for their value.
    return json::record<R>("QueueQuery",
                           json::no_array,
                           json::field("lane", &R::lane, json::omit_if_absent),
                           json::field("kind", &R::kind, json::omit_if_absent),
                           json::field("mine", &R::mine, json::omit_if_absent, &R::check_switch),
                           json::field("blocking", &R::blocking, json::omit_if_absent, &R::check_switch),
                           json::field("limit", &R::limit, json::omit_if_absent, &R::check_limit));
  }
};

// An absent switch stays none and does not become false, so the request keeps "not asked" apart
// from "no".
std::optional<bool> switch_of(const std::optional<std::string>& text) {
  return text ? switch_value(*text) : std::nullopt;
}

}  // namespace

std::expected<machine::FlowQueueRequest, std::string> queue_filter(std::string_view query) {
  // As a browser reads a query: bytes that are not UTF-8 become U+FFFD, so
  // a refusal quotes text and the machine is sent text.
  auto read = form_record::read_closed<QueueQuery>(query);
  if (!read) {
    const form_record::Refusal& refused = read.error();
    // All reasons are listed without a default, so a compiler can warn when a new one is added.
    // `unknown` leaves the switch for the sentence below it, which also covers the function's end.
    switch (refused.why) {
      case form_record::Refusal::Why::twice: return std::unexpected(refused.name + " was given twice; send it once");
      case form_record::Refusal::Why::invalid:
        return std::unexpected(refused.name + " " + refused.message + ", not " + quoted(refused.value));
      case form_record::Refusal::Why::unknown: break;
    }
    return std::unexpected("unknown filter " + quoted(refused.name) + "; use lane, kind, mine, blocking or limit");
  }
  machine::FlowQueueRequest filter;
  filter.lane = std::move(read->lane);
  filter.kind = std::move(read->kind);
  // The switches and the limit were checked while the query was read, so none here can only mean
  // that the key was not given.
  filter.mine = switch_of(read->mine);
  filter.blocking = switch_of(read->blocking);
  if (read->limit) filter.limit = queue_limit(*read->limit);
  return filter;
}

asio::awaitable<Answer> todos(const PageState& state, std::string_view query) {
  auto filter = queue_filter(query);
  // The filter is checked before the call, so a refused query never reaches the machine.
  if (!filter) co_return queue_error(400, "config", filter.error());
  auto got = co_await state.port->flow_queue_read(std::move(*filter));
  if (!got) co_return failed(got.error());
  // The call itself can succeed and still carry an error of the queue, which is answered apart
  // from a failed call.
  if (got->error) {
    const std::string kind = got->error->kind.value_or("http");
    // "config" gives 400 and "unconfigured" 503. Any other kind gives 502, as does an error
    // without a kind, which counts as "http".
    const std::uint16_t status = kind == "config" ? 400 : kind == "unconfigured" ? 503 : 502;
    co_return queue_error(status, kind, got->error->message.value_or(""));
  }
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("source");
  // Source, counts and items are each written as null when the machine left them out, so all three
  // keys are present in every 200.
  write_or_null(w, got->source);
  w.key("counts");
  write_or_null(w, got->counts);
  w.key("items");
  write_or_null(w, got->items);
  w.end_object();
  co_return json_answer(200, std::move(out));
}

}  // namespace tessaline_ui::pages::flows::api
