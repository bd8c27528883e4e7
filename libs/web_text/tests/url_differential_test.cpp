// The address parser against Node's built-in URL parser (a WHATWG URL
// Standard implementation kept by others): url_differential.mjs writes
// addresses with generated host spellings and Node's reading of each; every
// one must read the same here, refusals included.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "source_tree/source_tree.hpp"
#include "web_text/web_url.hpp"

namespace {

namespace web_url = web_text::web_url;

struct Expectation {
  std::string input;
  std::optional<std::string> href;  // none: Node refuses the address
};

// Runs the generator under node and reads its lines; empty when node is
// missing or fails.
std::vector<Expectation> node_expectations(int count, unsigned seed) {
  const auto script = test_support::in_source_tree("libs/web_text/tests/url_differential.mjs");
  const std::string command =
      "node '" + script.string() + "' " + std::to_string(count) + " " + std::to_string(seed) + " 2>/dev/null";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string output;
  char chunk[65536];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
  if (pclose(pipe) != 0) return {};

  std::vector<Expectation> expectations;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const auto line = boost::json::parse(std::string_view(output).substr(start, end - start));
    const auto& pair = line.as_array();
    Expectation e{std::string(pair.at(0).as_string()), std::nullopt};
    if (!pair.at(1).is_null()) e.href = std::string(pair.at(1).as_string());
    expectations.push_back(std::move(e));
    start = end + 1;
  }
  return expectations;
}

TEST(UrlDifferential, ReadsEveryGeneratedAddressAsNodeDoes) {
  constexpr int COUNT = 6000;
  const auto expectations = node_expectations(COUNT, 20240611);
  ASSERT_EQ(expectations.size(), static_cast<std::size_t>(COUNT))
      << "node (Node.js 18 or later) must be on PATH to run url_differential.mjs; scripts/bootstrap installs it";

  int mismatches = 0;
  int parsed = 0;
  for (const auto& e : expectations) {
    const auto url = web_url::parse(e.input);
    const std::optional<std::string> href = url ? std::optional(url->href()) : std::nullopt;
    if (href) ++parsed;
    if (href != e.href && ++mismatches <= 25) {
      ADD_FAILURE() << "input " << boost::json::serialize(boost::json::string(e.input))
                    << "\n  node: " << e.href.value_or("(refused)") << "\n  here: " << href.value_or("(refused)");
    }
  }
  EXPECT_EQ(mismatches, 0);
  // The generator must keep both outcomes well represented, or agreement
  // proves little.
  EXPECT_GT(parsed, COUNT / 4);
  EXPECT_LT(parsed, COUNT * 3 / 4);
}

}  // namespace
