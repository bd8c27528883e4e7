#include "tessaline_ui_contract/ops/phone_bundle.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "json/record_impl.hpp"
#include "web_text/utf8.hpp"
#include "tessaline_ui_contract/op.hpp"

namespace tessaline_ui_contract::ops::phone {

namespace {

// The wire forms of the two items. Their public records hold a query and a
// status that are never absent; on the wire those members may be missing
// or null on reading (the empty query, status 0) and are always written.
struct DoorReadForm {
  std::string op;
  std::optional<std::string> query;

  static constexpr auto json_record() {
    using R = DoorReadForm;
    return json::record<R>("DoorRead",
                           json::array_at_least(1),
                           json::field("op", &R::op),
                           json::field("query", &R::query, json::null_if_absent));
  }
};

struct DoorAnswerForm {
  std::string op;
  std::string query;
  std::optional<std::uint16_t> status;
  std::optional<json::Value> body;
  std::optional<std::string> text;
  std::optional<std::string> missing;

  static constexpr auto json_record() {
    using R = DoorAnswerForm;
    return json::record<R>("DoorAnswer",
                           json::array_at_least(2),
                           json::field("op", &R::op),
                           json::field("query", &R::query),
                           json::field("status", &R::status, json::null_if_absent),
                           json::field("body", &R::body, json::omit_if_absent),
                           json::field("text", &R::text, json::omit_if_absent),
                           json::field("missing", &R::missing, json::omit_if_absent));
  }
};

// The operations a bundle may carry; each must also be a GET.
constexpr std::array<Op, 19> BUNDLED{
    Op::Capabilities,      Op::SessionsSummary,     Op::AccountsRead,       Op::PrefsRead,
    Op::SessionsInfo,      Op::SessionsRecap,       Op::LivePermissions,    Op::LiveContext,
    Op::SessionsHead,      Op::SessionsActivity,    Op::SessionsPrompts,    Op::RecapSettingsRead,
    Op::SessionsForkTurns, Op::SessionsCreateFacts, Op::SessionsTranscript, Op::SessionsComposerFacts,
    Op::SessionsEventFull, Op::SessionsEventImage,  Op::SessionsRawWindow,
};

// Whether some object of a well-formed JSON text holds a key twice.
bool repeats_key(json::Reader& r) {
  switch (r.peek()) {
    case json::Token::object: {
      r.begin_object();
      std::vector<std::string> keys;
      bool repeated = false;
      std::string_view key;
      while (r.next_key(key)) {
        keys.emplace_back(key);
        repeated = repeats_key(r) || repeated;
      }
      std::sort(keys.begin(), keys.end());
      return repeated || std::adjacent_find(keys.begin(), keys.end()) != keys.end();
    }
    case json::Token::array: {
      r.begin_array();
      bool repeated = false;
      while (r.next_element()) repeated = repeats_key(r) || repeated;
      return repeated;
    }
    default: r.skip_value(); return false;
  }
}

bool repeats_key(std::string_view document) {
  try {
    json::Reader r(document);
    return repeats_key(r);
  } catch (const json::ReadFailure&) {
    return true;  // not reached for a document that parsed; keep it as text then
  }
}

// The length of a text written as a JSON string, without its quotes, under
// the writer's escaping (append_escaped).
std::size_t written_length(std::string_view text) {
  std::size_t n = text.size();
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\' || c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
      n += 1;
    } else if (c < 0x20) {
      n += 5;
    }
  }
  return n;
}

// The written length of an answer apart from its content: its braces, keys,
// op and query texts, status and missing word, and the key and quotes of
// its body or text.
std::size_t frame_length(const DoorAnswer& a) {
  static constexpr std::size_t BODY_SLOT = std::string_view(R"(,"body":)").size();
  static constexpr std::size_t TEXT_SLOT = std::string_view(R"(,"text":"")").size();
  const DoorAnswer bare{a.op, a.query, a.status, std::nullopt, std::nullopt, a.missing};
  return json::to_text(bare).size() + (a.body ? BODY_SLOT : 0) + (a.text ? TEXT_SLOT : 0);
}

DoorAnswer too_large(const DoorAnswer& a) {
  return DoorAnswer{a.op, a.query, 0, std::nullopt, std::nullopt, std::string(MISSING_TOO_LARGE)};
}

}  // namespace

DoorRead DoorRead::of(Op op, std::string query) {
  std::string_view p = path(op);
  p.remove_prefix(1);  // every path begins with "/"
  return DoorRead{std::string(p), std::move(query)};
}

void DoorRead::json_read(json::Reader& r, DoorRead& out) {
  DoorReadForm form;
  json::read(r, form);
  out.op = std::move(form.op);
  out.query = std::move(form.query).value_or(std::string());
}

void DoorRead::json_write(json::Writer& w, const DoorRead& v) { json::write(w, DoorReadForm{v.op, v.query}); }

void DoorAnswer::json_read(json::Reader& r, DoorAnswer& out) {
  DoorAnswerForm form;
  json::read(r, form);
  out = DoorAnswer{std::move(form.op),
                   std::move(form.query),
                   form.status.value_or(0),
                   std::move(form.body),
                   std::move(form.text),
                   std::move(form.missing)};
}

// Written member by member in the wire form's order, so that a large body
// is not copied into a wire form first.
void DoorAnswer::json_write(json::Writer& w, const DoorAnswer& v) {
  w.begin_object();
  w.key("op");
  w.string(v.op);
  w.key("query");
  w.string(v.query);
  w.key("status");
  w.unsigned_integer(v.status);
  if (v.body) {
    w.key("body");
    json::write_value(w, *v.body);
  }
  if (v.text) {
    w.key("text");
    w.string(*v.text);
  }
  if (v.missing) {
    w.key("missing");
    w.string(*v.missing);
  }
  w.end_object();
}

bool bundles(Op op) { return is_get(op) && std::find(BUNDLED.begin(), BUNDLED.end(), op) != BUNDLED.end(); }

std::optional<Op> bundled_op(std::string_view read_op) {
  std::string at_path = "/";
  at_path.append(read_op);
  const std::optional<Op> op = op_at_path(at_path);
  if (!op || !bundles(*op)) return std::nullopt;
  return op;
}

Result<DoorBundle> accept_bundle(std::string_view body) {
  if (body.size() > BUNDLE_BODY_LIMIT) return std::unexpected(PortError::invalid_request());
  auto bundle = json::from_text<DoorBundle>(body);
  if (!bundle || bundle->v != BUNDLE_VERSION || bundle->reads.empty() || bundle->reads.size() > BUNDLE_READS_MAX) {
    return std::unexpected(PortError::invalid_request());
  }
  return std::move(*bundle);
}

std::chrono::milliseconds bundle_wait(const DoorBundle& bundle) {
  const auto max = static_cast<std::uint64_t>(BUNDLE_WAIT_MAX.count());
  if (bundle.wait_ms && *bundle.wait_ms < max) return std::chrono::milliseconds(*bundle.wait_ms);
  return BUNDLE_WAIT_MAX;
}

DoorAnswer door_answer(const DoorRead& read, std::uint16_t status, std::string_view body) {
  DoorAnswer out{read.op, read.query, status, std::nullopt, std::nullopt, std::nullopt};
  auto document = json::value_of_text(body);
  if (document && !document->is_null() && !repeats_key(body)) {
    out.body = std::move(*document);
  } else {
    out.text = web_text::utf8_with_replacement(body);
  }
  return out;
}

DoorAnswer late_answer(const DoorRead& read) {
  return DoorAnswer{read.op, read.query, 0, std::nullopt, std::nullopt, std::string(MISSING_LATE)};
}

std::size_t answer_size(const DoorAnswer& answer) {
  std::size_t n = 0;
  if (answer.body) n += json::to_text(*answer.body).size();
  if (answer.text) n += written_length(*answer.text);
  return n;
}

void fit_answers(std::vector<DoorAnswer>& answers) {
  // Everything but the contents, counting each answer in the longer of its
  // own form and its too-large form, whichever it ends in.
  std::size_t frame = json::to_text(DoorBundleAnswer{}).size();
  if (!answers.empty()) frame += answers.size() - 1;  // the commas between answers
  for (const DoorAnswer& a : answers) frame += std::max(frame_length(a), frame_length(too_large(a)));

  std::size_t budget = BUNDLE_ANSWER_BUDGET;
  if (frame > BUNDLE_ANSWER_CAP - BUNDLE_ANSWER_BUDGET) {
    budget = frame >= BUNDLE_ANSWER_CAP ? 0 : BUNDLE_ANSWER_CAP - frame;
  }
  for (DoorAnswer& a : answers) {
    const std::size_t size = answer_size(a);
    if (size <= budget) {
      budget -= size;
    } else {
      a = too_large(a);
    }
  }
}

bool usable_answer(const DoorAnswer& answer, const DoorRead& read) {
  return !answer.missing && answer.op == read.op && answer.query == read.query && answer.status >= 100 &&
         answer.status <= 999 && !(answer.body && answer.text);
}

std::string answer_bytes(const DoorAnswer& answer) {
  if (answer.body) return json::to_text(*answer.body);
  if (answer.text) return *answer.text;
  return {};
}

}  // namespace tessaline_ui_contract::ops::phone

// The readers and writers of this family's records, compiled once here.
namespace phone = tessaline_ui_contract::ops::phone;
TESSALINE_JSON_COMPILE(phone::DoorRead);
TESSALINE_JSON_COMPILE(phone::DoorBundle);
TESSALINE_JSON_COMPILE(phone::DoorAnswer);
TESSALINE_JSON_COMPILE(phone::DoorBundleAnswer);
