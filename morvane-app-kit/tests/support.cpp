/*
 * Finds the kit's folder through test_support and reads a file under it byte for byte; one that
 * cannot be opened gives an empty string.
 */
#include "support.hpp"

#include <fstream>
#include <sstream>

#include "source_tree/source_tree.hpp"

namespace kit_test {

std::filesystem::path source_folder() { return test_support::in_source_tree("morvane-app-kit"); }

std::string read_source_file(std::string_view relative) {
  std::ifstream in(source_folder() / relative, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace kit_test
