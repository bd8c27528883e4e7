// Reading contract-like documents into typed records: the project's typed
// read (json::from_text) next to three references that build the SAME
// records from their own parse:
//
//   boost_json         a reused boost::json::parser over a monotonic arena,
//                      then a conversion from the DOM to the records;
//   simdjson_dom       a reused simdjson::dom::parser, then a conversion;
//   simdjson_ondemand  a reused simdjson::ondemand::parser that builds the
//                      records while it walks the text.
//
// simdjson reads only from its padded buffer: each simdjson reader makes its
// copy of a document's text on its first read of it, before the timing, and
// reads the kept copy after, as the typed read and Boost.JSON take the bytes
// as they lie. Each reader is set up and reads once before its runs, so the runs
// measure reused parsers in their steady state. Before anything is timed,
// main() reads every document with every reader once and stops with a
// message if any reference's records differ from the typed read's.
//
// Per document there are runs of each reader alone ("large/typed",
// "large/simdjson_dom", ...: time and bytes per second) and paired runs
// ("large/typed_vs_simdjson_dom") where the typed read and one reference
// take turns and the counter "typed/ref" gives the ratio of their processor
// times. After the runs main() prints those ratios as a table (the median
// over --benchmark_repetitions): taking turns, they hold up on a busy
// machine where separate runs drift apart.
//
// simdjson picks its kernel for the first scan at run time (AVX-512 or AVX2
// where the processor has them); On-Demand's walk is compiled in, here for
// AVX2 (see json_read_ondemand.cpp). The typed read keeps the project's
// flags and picks the form of its block scans at run time in the same way
// (32-byte AVX2 blocks where the processor has them, 16-byte SSE2 blocks
// otherwise). main() prints which kernels and forms ran.
//
//   build-rel/bench/json_read_bench --benchmark_min_time=1
//       --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//   build-rel/bench/json_read_bench --benchmark_filter='^small'

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>
#include <simdjson.h>

#include "json_read_bench.hpp"
#include "json/record_impl.hpp"
#include "json/scan.hpp"

namespace json_bench {

namespace {

// ---------------------------------------------------------------------------
// Documents

// What the rows of a generated document look like.
struct Shape {
  std::size_t target_bytes;  // rows are added until the document reaches this
  int preview_words_min;     // a preview has min + [0, spread) words
  int preview_words_spread;
  int history_max;  // a row carries [0, history_max) history notes
  bool rich_text;   // prose full of escapes and multi-byte characters
};

// Words of ordinary prose: ASCII with a few two- and three-byte characters.
constexpr std::string_view plain_words[] = {"refactor",
                                            "the",
                                            "parser",
                                            "so",
                                            "that",
                                            "unknown",
                                            "keys",
                                            "are",
                                            "skipped",
                                            "quickly",
                                            "caf\xC3\xA9",
                                            "na\xC3\xAFve",
                                            "\xE2\x86\x92",
                                            "tests",
                                            "pass"};

// Words that realistic text adds, as they stand in JSON: escapes of every
// kind (a line break, a quote, a backslash, \u escapes of a BMP character and
// of a surrogate pair) and raw multi-byte UTF-8 of two, three and four bytes.
constexpr std::string_view rich_words[] = {
    "caf\\u00e9",                                        // café, escaped
    "\\ud83d\\ude00",                                    // 😀, escaped as a surrogate pair
    "\\\"quoted\\\"",                                    // "quoted"
    "C:\\\\Users\\\\dev",                                // C:\Users\dev
    "line\\nbreak",                                      // a line break inside a word
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",              // 日本語
    "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",  // Привет
    "\xF0\x9F\x9A\x80",                                  // 🚀
    "\xE2\x80\x94",                                      // — (an em dash)
};

// A document with a Summary's shape: rows are added until it reaches the
// target size, so it ends up to one row larger. Each row also carries keys
// the records do not know, with nested values, which every reader must step
// over.
std::string make_document(const Shape& shape) {
  std::mt19937 rng(7);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  auto word_of = [&](const auto& words) {
    return words[static_cast<std::size_t>(pick(static_cast<int>(std::size(words))))];
  };
  auto sentence = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
      if (i) s += ' ';
      if (shape.rich_text) {
        // One word in four is a rich one; a paragraph ends now and then.
        s += pick(4) == 0 ? word_of(rich_words) : word_of(plain_words);
        if (pick(15) == 0) s += "\\n\\n";
      } else {
        s += word_of(plain_words);
        if (pick(40) == 0) s += "\\n";
        if (pick(80) == 0) s += "\\\"quoted\\\"";
      }
    }
    return s;
  };
  std::string out = R"({"now":1765000000,"fingerprint":"f00d","sessions":[)";
  for (int i = 0; out.size() < shape.target_bytes; ++i) {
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
    out += R"(,"preview":")" + sentence(shape.preview_words_min + pick(shape.preview_words_spread)) + '"';
    // Keys the records do not know, with nested values.
    out += R"(,"machine_meta":{"os":"linux","load":[0.5,0.25,0.125],"labels":{"a":"b","c":[1,2,{"d":null}]}})";
    out += R"(,"history":[)";
    for (int h = 0, n = pick(shape.history_max); h < n; ++h) {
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

struct Document {
  std::string name;
  std::string text;
};

// The documents every reader reads: one large listing, small answers of the
// sizes most machine answers have, and a document of realistic prose.
const std::vector<Document>& documents() {
  static const std::vector<Document> docs = [] {
    constexpr std::size_t KiB = 1024;
    std::vector<Document> out;
    out.push_back({"large", make_document({10 * KiB * KiB, 40, 200, 6, false})});
    for (std::size_t kib : {1, 4, 16, 64}) {
      out.push_back({"small_" + std::to_string(kib) + "K", make_document({kib * KiB, 5, 30, 3, false})});
    }
    out.push_back({"text", make_document({1 * KiB * KiB, 150, 600, 6, true})});
    return out;
  }();
  return docs;
}

// ---------------------------------------------------------------------------
// Readers. Each builds a Summary from text and keeps whatever it reuses from
// one read to the next.

// The project's typed read: records built straight from the text, unknown
// keys skipped without being converted.
class TypedReader {
 public:
  Summary read(std::string_view text) {
    auto summary = json::from_text<Summary>(text);
    if (!summary) refuse(summary.error().to_string());
    return std::move(*summary);
  }
};

// --- Boost.JSON: DOM, then conversion ---------------------------------------

namespace bj = boost::json;

std::string string_of(const bj::value& v) {
  const bj::string& s = v.as_string();  // throws on another kind
  return std::string(s.data(), s.size());
}

std::int64_t int64_of(const bj::value& v) {
  if (const auto* i = v.if_int64()) return *i;
  refuse("expected a 64-bit signed integer");  // a uint64 here is beyond int64
}

std::uint64_t uint64_of(const bj::value& v) {
  if (const auto* u = v.if_uint64()) return *u;
  if (const auto* i = v.if_int64(); i && *i >= 0) return static_cast<std::uint64_t>(*i);
  refuse("expected a 64-bit unsigned integer");
}

double double_of(const bj::value& v) {
  if (const auto* d = v.if_double()) return *d;
  if (const auto* i = v.if_int64()) return static_cast<double>(*i);
  if (const auto* u = v.if_uint64()) return static_cast<double>(*u);
  refuse("expected a number");
}

json::Value value_of(const bj::value& v) {
  switch (v.kind()) {
    case bj::kind::null: return json::Value();
    case bj::kind::bool_: return json::Value(v.get_bool());
    case bj::kind::int64: return json::Value(v.get_int64());
    case bj::kind::uint64: return json::Value(v.get_uint64());
    case bj::kind::double_: return json::Value(v.get_double());
    case bj::kind::string: return json::Value(string_of(v));
    case bj::kind::array: {
      json::Value::Array items;
      for (const bj::value& item : v.get_array()) items.push_back(value_of(item));
      return json::Value(std::move(items));
    }
    case bj::kind::object: {
      std::vector<std::pair<std::string, json::Value>> members;
      for (const bj::key_value_pair& member : v.get_object()) {
        members.emplace_back(std::string(member.key()), value_of(member.value()));
      }
      return json::Value::object(std::move(members));
    }
  }
  refuse("unknown JSON kind");
}

Cost cost_of(const bj::object& object) {
  Cost cost;
  unsigned seen = 0;
  for (const bj::key_value_pair& member : object) {
    std::string_view key = member.key();
    const bj::value& v = member.value();
    if (key == "usd") {
      mark_seen(seen, 0, key);
      cost.usd = double_of(v);
    } else if (key == "input_tokens") {
      mark_seen(seen, 1, key);
      cost.input_tokens = uint64_of(v);
    } else if (key == "output_tokens") {
      mark_seen(seen, 2, key);
      cost.output_tokens = uint64_of(v);
    }
  }
  if (seen != 0b111) refuse("missing field in Cost");
  return cost;
}

Row row_of(const bj::object& object) {
  Row row;
  unsigned seen = 0;
  for (const bj::key_value_pair& member : object) {
    std::string_view key = member.key();
    const bj::value& v = member.value();
    if (key == "id") {
      mark_seen(seen, 0, key);
      row.id = string_of(v);
    } else if (key == "channel") {
      mark_seen(seen, 1, key);
      row.channel = string_of(v);
    } else if (key == "title") {
      mark_seen(seen, 2, key);
      if (!v.is_null()) row.title = string_of(v);
    } else if (key == "status") {
      mark_seen(seen, 3, key);
      row.status = status_of_word(v.as_string());
    } else if (key == "updated_at") {
      mark_seen(seen, 4, key);
      row.updated_at = int64_of(v);
    } else if (key == "unread") {
      mark_seen(seen, 5, key);
      if (!v.is_null()) row.unread = narrowed<std::uint32_t>(uint64_of(v));
    } else if (key == "pinned") {
      mark_seen(seen, 6, key);
      row.pinned = v.as_bool();
    } else if (key == "tags") {
      mark_seen(seen, 7, key);
      for (const bj::value& tag : v.as_array()) row.tags.push_back(string_of(tag));
    } else if (key == "cost") {
      mark_seen(seen, 8, key);
      if (!v.is_null()) row.cost = cost_of(v.as_object());
    } else if (key == "preview") {
      mark_seen(seen, 9, key);
      if (!v.is_null()) row.preview = string_of(v);
    } else if (key == "input") {
      mark_seen(seen, 10, key);
      if (!v.is_null()) row.input = value_of(v);
    }
    // Any other key was built into the DOM and is not looked at.
  }
  if ((seen & 0b11) != 0b11) refuse("missing field `id` or `channel`");
  return row;
}

Summary summary_of(const bj::object& object) {
  Summary summary;
  unsigned seen = 0;
  for (const bj::key_value_pair& member : object) {
    std::string_view key = member.key();
    const bj::value& v = member.value();
    if (key == "sessions") {
      mark_seen(seen, 0, key);
      for (const bj::value& row : v.as_array()) summary.sessions.push_back(row_of(row.as_object()));
    } else if (key == "now") {
      mark_seen(seen, 1, key);
      if (!v.is_null()) summary.now = int64_of(v);
    } else if (key == "fingerprint") {
      mark_seen(seen, 2, key);
      if (!v.is_null()) summary.fingerprint = string_of(v);
    }
  }
  return summary;
}

class BoostReader {
 public:
  Summary read(std::string_view text) {
    // The DOM lives in an arena kept from read to read, so a read allocates
    // nothing for it. The arena holds several times the text; a DOM that
    // outgrew it would fail (the null upstream) rather than quietly use the
    // heap, and the check before the runs would report it.
    const std::size_t wanted = 8 * text.size() + 64 * 1024;
    if (arena_.size() < wanted) arena_.resize(wanted);
    bj::monotonic_resource arena(arena_.data(), arena_.size(), bj::get_null_resource());
    parser_.reset(&arena);
    bj::error_code ec;
    parser_.write(text.data(), text.size(), ec);
    if (ec) refuse(ec.message());
    bj::value root = parser_.release();
    return summary_of(root.as_object());
  }

 private:
  bj::parser parser_;  // reused: its value stack keeps its size
  std::vector<unsigned char> arena_;
};

// --- simdjson DOM: DOM, then conversion --------------------------------------

namespace dom = simdjson::dom;

std::string string_of(dom::element v) { return std::string(std::string_view(v.get_string())); }

json::Value value_of(dom::element v) {
  switch (v.type()) {
    case dom::element_type::NULL_VALUE: return json::Value();
    case dom::element_type::BOOL: return json::Value(bool(v.get_bool()));
    case dom::element_type::INT64: return json::Value(std::int64_t(v.get_int64()));
    case dom::element_type::UINT64: return json::Value(std::uint64_t(v.get_uint64()));
    case dom::element_type::DOUBLE: return json::Value(double(v.get_double()));
    case dom::element_type::STRING: return json::Value(string_of(v));
    case dom::element_type::ARRAY: {
      json::Value::Array items;
      for (dom::element item : dom::array(v.get_array())) items.push_back(value_of(item));
      return json::Value(std::move(items));
    }
    case dom::element_type::OBJECT: {
      std::vector<std::pair<std::string, json::Value>> members;
      for (dom::key_value_pair member : dom::object(v.get_object())) {
        members.emplace_back(std::string(member.key), value_of(member.value));
      }
      return json::Value::object(std::move(members));
    }
  }
  refuse("unknown JSON type");
}

Cost cost_of(dom::object object) {
  Cost cost;
  unsigned seen = 0;
  for (dom::key_value_pair member : object) {
    std::string_view key = member.key;
    dom::element v = member.value;
    if (key == "usd") {
      mark_seen(seen, 0, key);
      cost.usd = double(v.get_double());
    } else if (key == "input_tokens") {
      mark_seen(seen, 1, key);
      cost.input_tokens = std::uint64_t(v.get_uint64());
    } else if (key == "output_tokens") {
      mark_seen(seen, 2, key);
      cost.output_tokens = std::uint64_t(v.get_uint64());
    }
  }
  if (seen != 0b111) refuse("missing field in Cost");
  return cost;
}

Row row_of(dom::object object) {
  Row row;
  unsigned seen = 0;
  for (dom::key_value_pair member : object) {
    std::string_view key = member.key;
    dom::element v = member.value;
    if (key == "id") {
      mark_seen(seen, 0, key);
      row.id = string_of(v);
    } else if (key == "channel") {
      mark_seen(seen, 1, key);
      row.channel = string_of(v);
    } else if (key == "title") {
      mark_seen(seen, 2, key);
      if (!v.is_null()) row.title = string_of(v);
    } else if (key == "status") {
      mark_seen(seen, 3, key);
      row.status = status_of_word(std::string_view(v.get_string()));
    } else if (key == "updated_at") {
      mark_seen(seen, 4, key);
      row.updated_at = std::int64_t(v.get_int64());
    } else if (key == "unread") {
      mark_seen(seen, 5, key);
      if (!v.is_null()) row.unread = narrowed<std::uint32_t>(std::uint64_t(v.get_uint64()));
    } else if (key == "pinned") {
      mark_seen(seen, 6, key);
      row.pinned = bool(v.get_bool());
    } else if (key == "tags") {
      mark_seen(seen, 7, key);
      for (dom::element tag : dom::array(v.get_array())) row.tags.push_back(string_of(tag));
    } else if (key == "cost") {
      mark_seen(seen, 8, key);
      if (!v.is_null()) row.cost = cost_of(dom::object(v.get_object()));
    } else if (key == "preview") {
      mark_seen(seen, 9, key);
      if (!v.is_null()) row.preview = string_of(v);
    } else if (key == "input") {
      mark_seen(seen, 10, key);
      if (!v.is_null()) row.input = value_of(v);
    }
    // Any other key was built into the DOM and is not looked at.
  }
  if ((seen & 0b11) != 0b11) refuse("missing field `id` or `channel`");
  return row;
}

Summary summary_of(dom::object object) {
  Summary summary;
  unsigned seen = 0;
  for (dom::key_value_pair member : object) {
    std::string_view key = member.key;
    dom::element v = member.value;
    if (key == "sessions") {
      mark_seen(seen, 0, key);
      for (dom::element row : dom::array(v.get_array())) {
        summary.sessions.push_back(row_of(dom::object(row.get_object())));
      }
    } else if (key == "now") {
      mark_seen(seen, 1, key);
      if (!v.is_null()) summary.now = std::int64_t(v.get_int64());
    } else if (key == "fingerprint") {
      mark_seen(seen, 2, key);
      if (!v.is_null()) summary.fingerprint = string_of(v);
    }
  }
  return summary;
}

class DomReader {
 public:
  Summary read(std::string_view text) {
    // The padded copy, made once for the same bytes (see the file's head).
    if (text.data() != source_.data() || text.size() != source_.size()) {
      padded_ = simdjson::padded_string(text);
      source_ = text;
    }
    dom::element root = parser_.parse(padded_);  // throws simdjson_error on malformed text
    return summary_of(dom::object(root.get_object()));
  }

 private:
  dom::parser parser_;  // reused: its tape and string buffer keep their size
  simdjson::padded_string padded_;
  std::string_view source_;  // where the text of `padded_` lay
};

// ---------------------------------------------------------------------------
// Benchmarks

// One reader alone: its time and bytes per second.
template <class Reader>
void bench_read(benchmark::State& state, const Document& doc) {
  Reader reader;
  // One read before the timing sizes what the reader reuses (parser buffers,
  // the arena): the runs measure a reader in its steady state.
  benchmark::DoNotOptimize(reader.read(doc.text));
  for (auto _ : state) {
    Summary summary = reader.read(doc.text);
    benchmark::DoNotOptimize(summary);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(doc.text.size()));
}

// Seconds of processor time this thread has used.
double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The typed read and a reference taking turns, a batch of reads each per
// iteration (which goes first alternates), each timed in processor time. On
// a busy machine separate runs of the two differ by tens of percent from the
// machine alone; taking turns, its changes of speed fall on both alike.
// Reports the ratio of their times as the counter "typed/ref".
template <class Reader>
void bench_pair(benchmark::State& state, const Document& doc) {
  TypedReader typed;
  Reader reference;
  benchmark::DoNotOptimize(typed.read(doc.text));
  benchmark::DoNotOptimize(reference.read(doc.text));
  const std::size_t batch = std::max<std::size_t>(1, 256 * 1024 / doc.text.size());
  auto timed_batch = [&](auto& reader) {
    const double start = thread_seconds();
    for (std::size_t i = 0; i < batch; ++i) {
      Summary summary = reader.read(doc.text);
      benchmark::DoNotOptimize(summary);
    }
    return thread_seconds() - start;
  };
  double typed_seconds = 0;
  double reference_seconds = 0;
  bool typed_first = true;
  for (auto _ : state) {
    if (typed_first) {
      typed_seconds += timed_batch(typed);
      reference_seconds += timed_batch(reference);
    } else {
      reference_seconds += timed_batch(reference);
      typed_seconds += timed_batch(typed);
    }
    typed_first = !typed_first;
  }
  state.counters["typed/ref"] = typed_seconds / reference_seconds;
}

template <class Reader>
Summary read_once(std::string_view text) {
  Reader reader;
  return reader.read(text);
}

struct Reference {
  const char* name;
  Summary (*read_once)(std::string_view);              // a fresh reader, for the check
  void (*alone)(benchmark::State&, const Document&);   // its own speed
  void (*paired)(benchmark::State&, const Document&);  // against the typed read
};

// The references in the order of the ratio table's columns.
const Reference references[] = {
    {"boost_json", read_once<BoostReader>, bench_read<BoostReader>, bench_pair<BoostReader>},
    {"simdjson_dom", read_once<DomReader>, bench_read<DomReader>, bench_pair<DomReader>},
    {"simdjson_ondemand", read_once<OnDemandReader>, bench_read<OnDemandReader>, bench_pair<OnDemandReader>},
};

// Benchmark names: "<document>/<reader>" alone, "<document>/typed_vs_<reference>" paired.
constexpr std::string_view typed_name = "typed";
constexpr std::string_view paired_prefix = "typed_vs_";

void register_benchmarks() {
  for (const Document& doc : documents()) {
    const auto unit = doc.text.size() >= 1024 * 1024 ? benchmark::kMillisecond : benchmark::kMicrosecond;
    auto add = [&](std::string_view reader, void (*fn)(benchmark::State&, const Document&)) {
      benchmark::RegisterBenchmark((doc.name + "/" + std::string(reader)).c_str(), fn, doc)->Unit(unit);
    };
    add(typed_name, bench_read<TypedReader>);
    for (const Reference& ref : references) add(ref.name, ref.alone);
    for (const Reference& ref : references) add(std::string(paired_prefix) + ref.name, ref.paired);
  }
}

// ---------------------------------------------------------------------------
// The check before the runs: every reference builds the typed read's records.

// Says where two record sets first differ.
std::string first_difference(const Summary& a, const Summary& b) {
  if (a.sessions.size() != b.sessions.size()) {
    return std::to_string(a.sessions.size()) + " rows against " + std::to_string(b.sessions.size());
  }
  for (std::size_t i = 0; i < a.sessions.size(); ++i) {
    if (!(a.sessions[i] == b.sessions[i])) return "row " + std::to_string(i) + " (id " + a.sessions[i].id + ")";
  }
  return "the top-level fields";
}

bool references_agree() {
  bool agree = true;
  for (const Document& doc : documents()) {
    Summary typed;
    try {
      typed = TypedReader().read(doc.text);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "FAILED: the typed read refuses document %s: %s\n", doc.name.c_str(), e.what());
      return false;
    }
    for (const Reference& ref : references) {
      try {
        Summary other = ref.read_once(doc.text);
        if (!(other == typed)) {
          std::fprintf(stderr,
                       "FAILED: %s builds other records than the typed read on document %s: %s\n",
                       ref.name,
                       doc.name.c_str(),
                       first_difference(typed, other).c_str());
          agree = false;
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "FAILED: %s cannot read document %s: %s\n", ref.name, doc.name.c_str(), e.what());
        agree = false;
      }
    }
  }
  return agree;
}

// ---------------------------------------------------------------------------
// The ratio table printed after the runs

// The console reporter, also keeping one figure of every run: the
// "typed/ref" counter of a paired run, the processor time per iteration of
// any other.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal (the library's own reporter follows
  // --benchmark_color; this one does not see that flag).
  RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      auto ratio = run.counters.find("typed/ref");
      const double figure = ratio != run.counters.end()
                                ? ratio->second.value
                                : run.cpu_accumulated_time / static_cast<double>(run.iterations);
      if (run.run_type == Run::RT_Iteration) {
        samples_[run.run_name.function_name].push_back(figure);
      } else if (run.aggregate_name == "median") {
        // The only figure there is under --benchmark_report_aggregates_only.
        medians_[run.run_name.function_name] = figure;
      }
    }
  }

  // The median figure of a benchmark over its repetitions, or nothing when
  // it did not run (filtered out).
  std::optional<double> figure(const std::string& name) const {
    if (auto it = medians_.find(name); it != medians_.end()) return it->second;
    auto it = samples_.find(name);
    if (it == samples_.end()) return std::nullopt;
    std::vector<double> v = it->second;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  }

  // Per document: the typed read's speed alone, and its time over each
  // reference's from the paired runs (below 1 the typed read is faster).
  void print_ratios() const {
    std::printf("\ntyped read time / reference time, from the paired runs (below 1.00: the typed read is faster)\n");
    std::printf("%-10s %10s %12s", "document", "bytes", "typed MB/s");
    for (const Reference& ref : references) std::printf(" %18s", ref.name);
    std::printf("\n");
    for (const Document& doc : documents()) {
      const auto typed = figure(doc.name + "/" + std::string(typed_name));
      std::array<std::optional<double>, std::size(references)> ratios;
      for (std::size_t i = 0; i < ratios.size(); ++i) {
        ratios[i] = figure(doc.name + "/" + std::string(paired_prefix) + references[i].name);
      }
      if (!typed && std::ranges::none_of(ratios, [](const auto& r) { return r.has_value(); })) continue;
      std::printf("%-10s %10zu", doc.name.c_str(), doc.text.size());
      if (typed) {
        std::printf(" %12.0f", static_cast<double>(doc.text.size()) / *typed / 1e6);
      } else {
        std::printf(" %12s", "-");
      }
      for (const auto& ratio : ratios) {
        if (ratio) {
          std::printf(" %18.2f", *ratio);
        } else {
          std::printf(" %18s", "-");
        }
      }
      std::printf("\n");
    }
  }

 private:
  std::map<std::string, std::vector<double>> samples_;  // per repetition
  std::map<std::string, double> medians_;               // as the library computed them
};

}  // namespace

}  // namespace json_bench

int main(int argc, char** argv) {
  using namespace json_bench;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  // The On-Demand reference is compiled for one simdjson kernel; refuse a
  // processor that cannot run it rather than fault in the middle.
  const std::string ondemand_kernel = OnDemandReader::kernel();
  const simdjson::implementation* kernel = simdjson::get_available_implementations()[ondemand_kernel];
  if (kernel == nullptr || !kernel->supported_by_runtime_system()) {
    std::fprintf(stderr, "FAILED: this processor cannot run simdjson's %s kernel\n", ondemand_kernel.c_str());
    return 1;
  }
  static constexpr const char* scan_forms[] = {"bytes", "sse2", "avx2"};
  std::printf("typed read: %s block scans (chosen at run time)\n", scan_forms[static_cast<int>(json::scan::blocks())]);
  std::printf("simdjson kernels: %s for the first scan (chosen at run time), %s for On-Demand's walk\n",
              simdjson::get_active_implementation()->name().c_str(),
              ondemand_kernel.c_str());

  if (!references_agree()) {
    std::fprintf(stderr, "FAILED: the comparison would not be of equal work; nothing was timed\n");
    return 1;
  }
  std::printf("every reference builds the typed read's records on every document\n");

  register_benchmarks();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
