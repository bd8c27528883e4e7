// Fuzz target: hostile machine answers through the typed JSON reader of the
// contract's answer records, and of the machine's own error (`PortError`).
// The first byte picks the operation (in the order of the operation
// table), the rest is the answer body. A record that reads must be written
// to a text that reads back to an equal record and is written again the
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
#include <type_traits>

#include "tessaline_ui_contract/ui_port.hpp"

namespace {

namespace contract = tessaline_ui_contract;

[[noreturn]] void fail(const char* what, std::string_view name, std::string_view body, std::string_view written) {
  std::fprintf(stderr,
               "%.*s: %s\nbody: %.*s\nwritten: %.*s\n",
               static_cast<int>(name.size()),
               name.data(),
               what,
               static_cast<int>(body.size()),
               body.data(),
               static_cast<int>(written.size()),
               written.data());
  std::abort();
}

template <class Answer>
void check(std::string_view name, std::string_view body) {
  if constexpr (!std::is_same_v<Answer, contract::ops::live::LiveEvents>) {
    auto read = json::from_text<Answer>(body);
    if (!read) return;
    const std::string written = json::to_text(*read);
    auto again = json::from_text<Answer>(written);
    if (!again) fail("the record as written does not read", name, body, written);
    if (!(*again == *read)) fail("the record as written reads otherwise", name, body, written);
    if (json::to_text(*again) != written) fail("the record is written otherwise the second time", name, body, written);
  }
}

struct Entry {
  std::string_view name;
  void (*check)(std::string_view name, std::string_view body);
};

using namespace contract;
#define TESSALINE_ANSWER_ENTRY(variant, method, name, path, verb, Request, Answer) Entry{name, &check<Answer>},
constexpr Entry entries[] = {TESSALINE_UI_OPS(TESSALINE_ANSWER_ENTRY) Entry{"error", &check<PortError>}};
#undef TESSALINE_ANSWER_ENTRY

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Entry& entry = entries[data[0] % std::size(entries)];
  entry.check(entry.name, std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  return 0;
}
