#include "support.hpp"

#include <fstream>
#include <sstream>

namespace kit_test {

std::string read_source_file(std::string_view relative) {
  std::ifstream in(std::string(KIT_SOURCE_DIR) + "/" + std::string(relative), std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace kit_test
