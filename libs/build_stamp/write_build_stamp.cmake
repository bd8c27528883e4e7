# Writes the build stamp's source: the project's version (VERSION) and the
# commit of SOURCE_DIR, into OUT; the file is replaced only when its text
# changes, so an unchanged commit recompiles nothing. Run at every build by
# the `build_stamp_write` target (cmake -P).
execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
                OUTPUT_VARIABLE commit RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT status EQUAL 0 OR NOT commit MATCHES "^[0-9a-f]+$")
  set(commit "unknown")
endif()
set(text "// Written at build time by write_build_stamp.cmake; do not edit.
#include \"build_stamp/build_stamp.hpp\"

namespace build_stamp {

std::string_view version() { return \"${VERSION}\"; }
std::string_view commit() { return \"${commit}\"; }
std::string_view shown() { return \"${VERSION} (${commit})\"; }

}  // namespace build_stamp
")
file(WRITE "${OUT}.new" "${text}")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
