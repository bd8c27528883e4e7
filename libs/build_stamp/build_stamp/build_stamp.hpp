#pragma once

// The build's own identity, stamped when it is built: the project's version
// (from the build files) and the commit it was built from. The stamp is
// written again at every build, and its one source changes only when the
// commit does, so a new commit recompiles one small file.

#include <string_view>

namespace build_stamp {

// "1.0.1": the project's version.
std::string_view version();
// The commit's short hash (12 hex digits), or "unknown" when the build was
// made outside a git checkout.
std::string_view commit();
// "1.0.1 (0f3c2a1b9e12)": both, as the application shows them.
std::string_view shown();

}  // namespace build_stamp
