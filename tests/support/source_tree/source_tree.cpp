#include "source_tree/source_tree.hpp"

#include <fstream>
#include <stdexcept>
#include <string>

namespace test_support {

namespace fs = std::filesystem;

namespace {

// The note the build writes at configure time; see tests/support/CMakeLists.txt.
constexpr const char* NOTE = "source-tree.txt";

fs::path noted_tree() {
  for (fs::path folder = program_folder();; folder = folder.parent_path()) {
    const fs::path note = folder / NOTE;
    if (std::ifstream in{note}) {
      std::string line;
      std::getline(in, line);
      if (line.empty()) throw std::runtime_error("empty " + note.string());
      return line;
    }
    if (folder == folder.parent_path()) break;
  }
  throw std::runtime_error(std::string("no ") + NOTE + " in " + program_folder().string() + " or above it");
}

}  // namespace

fs::path program_folder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

fs::path source_tree() {
  // Read once: the answer cannot change while the program runs.
  static const fs::path tree = noted_tree();
  return tree;
}

fs::path in_source_tree(std::string_view relative) { return source_tree() / relative; }

}  // namespace test_support
