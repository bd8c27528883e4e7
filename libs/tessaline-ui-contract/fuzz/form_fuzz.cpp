// Fuzz target: hostile form bodies and queries through the form decoding
// the pages use (`web_text::form_pairs`), the one the JSON layer uses
// (`json::parse_form`), and the contract's GET requests read from their
// query (`json::from_query`). The first byte picks the request (in the
// order of the operation table), the rest is the text. Pairs must read the
// same again from their own encoding; a request that reads must be written
// to a query that reads back to an equal request and is written again the
// same. A violation aborts with the input.
//
// Built with g++ under the address and undefined-behaviour sanitizers and
// libFuzzer by scripts/fuzz-parsers.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/query.hpp"
#include "tessaline_ui_contract/ui_port.hpp"
#include "web_text/percent.hpp"
#include "web_text/utf8.hpp"

namespace {

namespace contract = tessaline_ui_contract;
using Pairs = std::vector<std::pair<std::string, std::string>>;

[[noreturn]] void fail(const char* what, std::string_view name, std::string_view input, std::string_view written) {
  std::fprintf(stderr,
               "%.*s: %s\ninput: %.*s\nwritten: %.*s\n",
               static_cast<int>(name.size()),
               name.data(),
               what,
               static_cast<int>(input.size()),
               input.data(),
               static_cast<int>(written.size()),
               written.data());
  std::abort();
}

std::string encoded(const Pairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += web_text::form_encoded(name);
    out += '=';
    out += web_text::form_encoded(value);
  }
  return out;
}

template <class Request>
void check_record(std::string_view name, std::string_view query) {
  auto read = json::from_query<Request>(query);
  if (!read) return;
  const std::string written = json::to_query(*read);
  auto again = json::from_query<Request>(written);
  if (!again) fail("the request as written does not read", name, query, written);
  if (!(*again == *read)) fail("the request as written reads otherwise", name, query, written);
  if (json::to_query(*again) != written) fail("the request is written otherwise the second time", name, query, written);
}

using Check = void (*)(std::string_view name, std::string_view query);

// The check of a GET request's query; none for the others, whose query
// readers are never compiled.
template <bool get, class Request>
constexpr Check check_of() {
  if constexpr (get && json::IsRecord<Request>) {
    return &check_record<Request>;
  } else {
    return nullptr;
  }
}

struct Entry {
  std::string_view name;
  Check check;
};

using namespace contract;
#define TESSALINE_GET_ENTRY(variant, method, name, path, verb, Request, Answer) \
  Entry{name, check_of<std::string_view(#verb) == "GET", Request>()},
constexpr Entry entries[] = {TESSALINE_UI_OPS(TESSALINE_GET_ENTRY)};
#undef TESSALINE_GET_ENTRY

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  const Pairs pairs = web_text::form_pairs(text);
  if (web_text::form_pairs(encoded(pairs)) != pairs) fail("form pairs read otherwise once encoded", "form", text, "");
  // The JSON layer's reading: the same pairs, made text.
  const Pairs texts = json::parse_form(text);
  if (texts.size() != pairs.size()) fail("the two form readings split otherwise", "form", text, "");
  for (const auto& [name, value] : texts) {
    if (!web_text::valid_utf8(name) || !web_text::valid_utf8(value)) fail("a form pair is not text", "form", text, "");
  }
  if (json::parse_form(encoded(texts)) != texts) fail("text pairs read otherwise once encoded", "form", text, "");

  const Entry& entry = entries[data[0] % std::size(entries)];
  if (entry.check) entry.check(entry.name, text);
  return 0;
}
