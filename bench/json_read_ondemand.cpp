// simdjson's On-Demand front end building the benchmark's records straight
// from the text, without a DOM.
//
// On-Demand's first scan over the text is simdjson's, chosen at run time like
// the DOM parser's; but its walk over the values (string unescaping, number
// parsing, stepping over what nobody reads) is compiled into this file for
// the simdjson kernel that the compiler's target flags allow: the scalar
// "fallback" kernel without any. bench/CMakeLists.txt therefore compiles this
// file alone with the flags of simdjson's AVX2 ("haswell") kernel, and main()
// refuses to run on a processor without them. The rest of the benchmark, the
// typed read included, keeps the project's ordinary flags.

#include <simdjson.h>

#include "json_read_bench.hpp"

namespace json_bench {

namespace {

namespace od = simdjson::ondemand;

// Conversions throw simdjson_error (exceptions are simdjson's default) on a
// value of another type, and ConversionError on the records' own rules.

std::string string_of(od::value& v) { return std::string(std::string_view(v.get_string())); }

// Null is consumed and reported; any other value is left to be read.
bool take_null(od::value& v) { return v.is_null().value(); }

// Any JSON value, with the typed read's number model: non-negative integers,
// negative integers and floats stay apart.
json::Value value_of(od::value v) {
  switch (od::json_type(v.type())) {
    case od::json_type::null: (void)take_null(v); return json::Value();
    case od::json_type::boolean: return json::Value(bool(v.get_bool()));
    case od::json_type::string: return json::Value(string_of(v));
    case od::json_type::number:
      switch (od::number_type(v.get_number_type())) {
        case od::number_type::unsigned_integer: return json::Value(std::uint64_t(v.get_uint64()));
        case od::number_type::signed_integer: return json::Value(std::int64_t(v.get_int64()));
        case od::number_type::floating_point_number: return json::Value(double(v.get_double()));
      }
      break;
    case od::json_type::array: {
      json::Value::Array items;
      for (od::value item : v.get_array()) items.push_back(value_of(item));
      return json::Value(std::move(items));
    }
    case od::json_type::object: {
      std::vector<std::pair<std::string, json::Value>> members;
      for (od::field field : v.get_object()) {
        std::string key(std::string_view(field.unescaped_key()));
        members.emplace_back(std::move(key), value_of(field.value()));
      }
      return json::Value::object(std::move(members));
    }
  }
  refuse("unknown JSON type");
}

Cost cost_of(od::object object) {
  Cost cost;
  unsigned seen = 0;
  for (od::field field : object) {
    std::string_view key = field.unescaped_key();
    od::value v = field.value();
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
    // Any other key is skipped: On-Demand steps over a value nobody reads.
  }
  if (seen != 0b111) refuse("missing field in Cost");
  return cost;
}

Row row_of(od::object object) {
  Row row;
  unsigned seen = 0;
  for (od::field field : object) {
    std::string_view key = field.unescaped_key();
    od::value v = field.value();
    if (key == "id") {
      mark_seen(seen, 0, key);
      row.id = string_of(v);
    } else if (key == "channel") {
      mark_seen(seen, 1, key);
      row.channel = string_of(v);
    } else if (key == "title") {
      mark_seen(seen, 2, key);
      if (!take_null(v)) row.title = string_of(v);
    } else if (key == "status") {
      mark_seen(seen, 3, key);
      row.status = status_of_word(std::string_view(v.get_string()));
    } else if (key == "updated_at") {
      mark_seen(seen, 4, key);
      row.updated_at = std::int64_t(v.get_int64());
    } else if (key == "unread") {
      mark_seen(seen, 5, key);
      if (!take_null(v)) row.unread = narrowed<std::uint32_t>(std::uint64_t(v.get_uint64()));
    } else if (key == "pinned") {
      mark_seen(seen, 6, key);
      row.pinned = bool(v.get_bool());
    } else if (key == "tags") {
      mark_seen(seen, 7, key);
      for (od::value tag : v.get_array()) row.tags.push_back(string_of(tag));
    } else if (key == "cost") {
      mark_seen(seen, 8, key);
      if (!take_null(v)) row.cost = cost_of(v.get_object());
    } else if (key == "preview") {
      mark_seen(seen, 9, key);
      if (!take_null(v)) row.preview = string_of(v);
    } else if (key == "input") {
      mark_seen(seen, 10, key);
      // A null input is absent, as for every optional member.
      if (!take_null(v)) row.input = value_of(v);
    }
  }
  if ((seen & 0b11) != 0b11) refuse("missing field `id` or `channel`");
  return row;
}

}  // namespace

struct OnDemandReader::State {
  od::parser parser;  // reused: its buffers are sized by the first read
  // The padded copy of the text last read, and where that text lay.
  simdjson::padded_string padded;
  std::string_view source;
};

OnDemandReader::OnDemandReader() : state_(new State) {}
OnDemandReader::~OnDemandReader() { delete state_; }

Summary OnDemandReader::read(std::string_view text) {
  // simdjson reads only from its padded buffer; the copy is made when new
  // bytes come and kept for the same bytes again, so that the timed reads,
  // like the typed read's, take the text as it lies.
  if (text.data() != state_->source.data() || text.size() != state_->source.size()) {
    state_->padded = simdjson::padded_string(text);
    state_->source = text;
  }
  od::document doc = state_->parser.iterate(state_->padded);
  Summary summary;
  unsigned seen = 0;
  for (od::field field : doc.get_object()) {
    std::string_view key = field.unescaped_key();
    od::value v = field.value();
    if (key == "sessions") {
      mark_seen(seen, 0, key);
      for (od::value row : v.get_array()) summary.sessions.push_back(row_of(row.get_object()));
    } else if (key == "now") {
      mark_seen(seen, 1, key);
      if (!take_null(v)) summary.now = std::int64_t(v.get_int64());
    } else if (key == "fingerprint") {
      mark_seen(seen, 2, key);
      if (!take_null(v)) summary.fingerprint = string_of(v);
    }
  }
  // Only white space may follow the root object: at the end of the text the
  // document reports that its location is out of bounds.
  if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) refuse("trailing characters");
  return summary;
}

std::string OnDemandReader::kernel() { return SIMDJSON_STRINGIFY(SIMDJSON_BUILTIN_IMPLEMENTATION); }

}  // namespace json_bench
