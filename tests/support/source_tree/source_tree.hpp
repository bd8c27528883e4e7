#pragma once

// Where a test program finds the files it reads and the programs it starts,
// without an absolute folder compiled into it: a folder in a unit's flags
// or text makes that unit differ from clone to clone, so the compiler cache
// could not share it between two checkouts of the same commit.

#include <filesystem>
#include <string_view>

namespace test_support {

// The folder of the running program's own file.
std::filesystem::path program_folder();

// The source tree the build was configured from, as the build noted it in
// its top folder (the file `source-tree.txt`, looked for from the program's
// folder upwards; every program of the build lives below that folder).
// Throws std::runtime_error when no such note is found.
std::filesystem::path source_tree();

// `relative` (a path below the source tree's top) in that tree.
std::filesystem::path in_source_tree(std::string_view relative);

}  // namespace test_support
