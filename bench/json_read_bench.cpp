// Reading a large contract-like document (about 10 MiB: many records,
// unknown keys, long strings) into typed records, next to Boost.JSON and
// simdjson parsing the same text into their DOMs.
//
//   build/bench/json_read_bench --benchmark_min_time=2

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>
#include <simdjson.h>

#include "tessaline_ui_contract/json.hpp"
#include "tessaline_ui_contract/json/record_impl.hpp"

namespace {

namespace json = tessaline_ui_contract::json;

enum class Status : std::uint8_t { idle, working, waiting, sleeping };
constexpr auto json_words(Status) {
  return std::to_array<std::string_view>({"idle", "working", "waiting", "sleeping"});
}

struct Cost {
  double usd = 0;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;

  static constexpr auto json_record() {
    using R = Cost;
    return json::record<R>("Cost", json::array_with_all_fields,
                           json::field("usd", &R::usd),
                           json::field("input_tokens", &R::input_tokens),
                           json::field("output_tokens", &R::output_tokens));
  }
};

struct Row {
  std::string id;
  std::string channel;
  std::optional<std::string> title;
  Status status = Status::idle;
  std::int64_t updated_at = 0;
  std::optional<std::uint32_t> unread;
  bool pinned = false;
  std::vector<std::string> tags;
  std::optional<Cost> cost;
  std::optional<std::string> preview;
  std::optional<json::Value> input;

  static constexpr auto json_record() {
    using R = Row;
    return json::record<R>("Row", json::array_at_least(2),
                           json::field("id", &R::id),
                           json::field("channel", &R::channel),
                           json::field("title", &R::title, json::null_if_absent),
                           json::field("status", &R::status, json::defaulted),
                           json::field("updated_at", &R::updated_at, json::defaulted),
                           json::field("unread", &R::unread, json::null_if_absent),
                           json::field("pinned", &R::pinned, json::defaulted),
                           json::field("tags", &R::tags, json::defaulted),
                           json::field("cost", &R::cost, json::null_if_absent),
                           json::field("preview", &R::preview, json::null_if_absent),
                           json::field("input", &R::input, json::null_if_absent));
  }
};

struct Summary {
  std::vector<Row> sessions;
  std::optional<std::int64_t> now;
  std::optional<std::string> fingerprint;

  static constexpr auto json_record() {
    using R = Summary;
    return json::record<R>("Summary", json::array_any_length,
                           json::field("sessions", &R::sessions, json::defaulted),
                           json::field("now", &R::now, json::null_if_absent),
                           json::field("fingerprint", &R::fingerprint, json::null_if_absent));
  }
};

std::string make_document(std::size_t target_bytes) {
  std::mt19937 rng(7);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  const char* words[] = {"refactor", "the", "parser", "so", "that", "unknown", "keys", "are", "skipped",
                         "quickly", "caf\xC3\xA9", "na\xC3\xAFve", "\xE2\x86\x92", "tests", "pass"};
  auto sentence = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
      if (i) s += ' ';
      s += words[pick(15)];
      if (pick(40) == 0) s += "\\n";
      if (pick(80) == 0) s += "\\\"quoted\\\"";
    }
    return s;
  };
  std::string out = R"({"now":1765000000,"fingerprint":"f00d","sessions":[)";
  for (int i = 0; out.size() < target_bytes; ++i) {
    if (i) out += ',';
    out += R"({"id":"s-)" + std::to_string(i) + R"(","channel":"ch-)" + std::to_string(i * 7) + '"';
    out += R"(,"title":")" + sentence(6) + '"';
    out += R"(,"status":")" + std::string(json_words(Status{})[static_cast<std::size_t>(pick(4))]) + '"';
    out += R"(,"updated_at":)" + std::to_string(1765000000 + i);
    out += pick(2) ? R"(,"unread":)" + std::to_string(pick(50)) : std::string(R"(,"unread":null)");
    out += R"(,"pinned":)" + std::string(pick(5) == 0 ? "true" : "false");
    out += R"(,"tags":["alpha","beta")" + std::string(pick(2) ? R"(,"gamma")" : "") + "]";
    out += R"(,"cost":{"usd":)" + std::to_string(pick(10000) / 100.0) + R"(,"input_tokens":)" +
           std::to_string(pick(1000000)) + R"(,"output_tokens":)" + std::to_string(pick(100000)) + "}";
    out += R"(,"preview":")" + sentence(40 + pick(200)) + '"';
    // Keys this reader does not know, with nested values, skipped unbuilt.
    out += R"(,"machine_meta":{"os":"linux","load":[0.5,0.25,0.125],"labels":{"a":"b","c":[1,2,{"d":null}]}})";
    out += R"(,"history":[)";
    for (int h = 0, n = pick(6); h < n; ++h) {
      if (h) out += ',';
      out += R"({"at":)" + std::to_string(1765000000 - h) + R"(,"note":")" + sentence(10) + R"("})";
    }
    out += "]";
    if (pick(4) == 0) out += R"(,"input":{"command":"ls -la","timeout":30,"env":{"A":"1"}})";
    out += "}";
  }
  out += "]}";
  return out;
}

const std::string& document() {
  static const std::string doc = make_document(10 * 1024 * 1024);
  return doc;
}

void TypedRead(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto summary = json::from_text<Summary>(doc);
    if (!summary) state.SkipWithError(summary.error().to_string().c_str());
    benchmark::DoNotOptimize(summary);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(TypedRead)->Unit(benchmark::kMillisecond);

void BoostJsonDom(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    boost::json::error_code ec;
    auto value = boost::json::parse(doc, ec);
    if (ec) state.SkipWithError(ec.message().c_str());
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BoostJsonDom)->Unit(benchmark::kMillisecond);

void SimdjsonDom(benchmark::State& state) {
  const std::string& doc = document();
  simdjson::padded_string padded(doc);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    auto result = parser.parse(padded);
    if (result.error()) state.SkipWithError(simdjson::error_message(result.error()));
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(SimdjsonDom)->Unit(benchmark::kMillisecond);

}  // namespace
