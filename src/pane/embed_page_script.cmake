# Writes the agent page script (IN) as a C++ source (OUT) that answers its
# text from `page_script()`.
file(READ ${IN} text)
file(WRITE ${OUT} "// Made from page_script.js when the library is built.\n#include <string_view>\n\nnamespace tessaline_desktop::pane::agent {\n\nstd::string_view page_script() {\n  static constexpr std::string_view TEXT = R\"tessaline_js(${text})tessaline_js\";\n  return TEXT;\n}\n\n}  // namespace tessaline_desktop::pane::agent\n")
