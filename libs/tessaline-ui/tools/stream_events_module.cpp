// Writes the page script's list of the session stream's events to the file
// named by its one argument.

#include <fstream>
#include <iostream>

#include "tessaline_ui/stream_events_module.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tessaline_ui_stream_events_module OUTPUT\n";
    return 2;
  }
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << tessaline_ui::stream_events_module();
  file.close();
  if (!file) {
    std::cerr << "tessaline_ui_stream_events_module: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
