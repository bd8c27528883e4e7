// Fuzz target: hostile rows through the inert row writer. Whatever goes in,
// what comes out must parse (as a browser would, tree construction and all)
// to markup with no script, no event handler, no attribute that acts on its
// own and no address that loads from another origin; a violation aborts with
// the input that caused it. The scrubbing of text is run on the same input
// for its own crashes.
//
// Built with clang's libFuzzer and the address and undefined-behaviour
// sanitizers by scripts/fuzz-row.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "inert_check.hpp"
#include <boost/uuid/string_generator.hpp>

#include "tessaline_web/inert/row.hpp"

namespace {

namespace inert = tessaline_web::inert;

const inert::RowAddress& page() {
  static const auto address =
      *inert::RowAddress::make("http://127.0.0.1:8080/",
                               "/tessalines",
                               boost::uuids::string_generator()("0f8c3a52-1b7e-4c1d-9a2e-5d6f7a8b9c0d"),
                               "main");
  return address;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string out = inert::row(text, page());
  const auto found = inert::testing::violations(out, page());
  if (!found.empty()) {
    std::fprintf(stderr,
                 "row let through: %s\ninput: %.*s\noutput: %s\n",
                 found.front().c_str(),
                 static_cast<int>(text.size()),
                 text.data(),
                 out.c_str());
    std::abort();
  }
  (void)inert::scrub(text, page());
  return 0;
}
