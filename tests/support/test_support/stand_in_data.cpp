#include "test_support/stand_in_data.hpp"

#include <fstream>
#include <sstream>

#include "json/record_impl.hpp"
#include "source_tree/source_tree.hpp"

// The readers and writers of the data-file records, compiled once here.
TESSALINE_JSON_COMPILE(test_support::ImageSeed);
TESSALINE_JSON_COMPILE(test_support::SessionSeed);
TESSALINE_JSON_COMPILE(test_support::ReplyToolSeed);
TESSALINE_JSON_COMPILE(test_support::ReplySeed);
TESSALINE_JSON_COMPILE(test_support::FlowRunSeed);
TESSALINE_JSON_COMPILE(test_support::RenamedSeed);
TESSALINE_JSON_COMPILE(test_support::MachineSeed);
TESSALINE_JSON_COMPILE(test_support::MemberSeed);
TESSALINE_JSON_COMPILE(test_support::MachineEntrySeed);
TESSALINE_JSON_COMPILE(test_support::AppSeed);
TESSALINE_JSON_COMPILE(test_support::OrganisationSeed);

namespace test_support {

std::expected<MachineSeed, std::string> read_machine_seed(std::string_view text) {
  auto read = json::from_text<MachineSeed>(text);
  // The reader's error is flattened to text here, so a caller can show it but cannot branch on its
  // kind.
  if (!read) return std::unexpected(read.error().to_string());
  return std::move(*read);
}

std::expected<OrganisationSeed, std::string> read_organisation_seed(std::string_view text) {
  auto read = json::from_text<OrganisationSeed>(text);
  if (!read) return std::unexpected(read.error().to_string());
  return std::move(*read);
}

std::expected<std::string, std::string> read_data_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("the data file " + path + " could not be opened");
  std::ostringstream text;
  // An empty file puts the fail mark on `text`, not on `in`, so it comes back as an empty string
  // rather than as a failure; the seed readers then judge it.
  text << in.rdbuf();
  if (in.bad()) return std::unexpected("the data file " + path + " could not be read");
  return text.str();
}

std::string sample_data_folder() { return in_source_tree("tests/world/data").string(); }

}  // namespace test_support
