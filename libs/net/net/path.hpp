#pragma once

// The request's path as every router, layer and gate judges it: split at
// "/" and each segment percent-decoded on its own, once, when the request's
// target is set. A layer that tests a path tests this form, never the raw
// bytes, so that it sees exactly what the router will route.
//
// A path that does not decode is not readable: an escape that is not "%"
// and two hex digits, a NUL (encoded or not), bytes that are not UTF-8 text, or a
// path that does not start with "/". Every router refuses it with 400
// before any layer acts on it. A readable path is also plain when no
// segment holds a slash or a backslash once decoded ("%2F", "%5C") and none
// is a dot segment, written plainly or encoded (".." or "%2e%2E"): such a
// path means one thing to a reader that decodes it whole and another to
// one that decodes it segment by segment. Routers route it (a session's
// name may hold a slash, written "%2F" in its one segment); a front that
// hands paths on to readers it does not know (the desktop guard) refuses
// it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace net {

enum class PathFault : std::uint8_t {
  none,
  not_absolute,  // neither empty nor starting with "/"
  bad_escape,    // a "%" without two hex digits, or a NUL (encoded or not)
  not_text,      // not UTF-8 once decoded
  separator,     // a segment holds "/" or "\" once decoded
  dot_segment,   // a segment is "." or ".." once decoded
};

// A sentence on the fault, for a refusal's text.
std::string_view describe(PathFault fault);

// What a segment whose decoded form is `decoded` makes of a path: a NUL
// (`bad_escape`), bytes that are not UTF-8 (`not_text`), a "/" or "\"
// (`separator`), "." or ".." (`dot_segment`); `none` for a segment every
// reader takes as it stands. The rule a path is read by, and the one a
// name that becomes a segment of an address must pass.
PathFault segment_fault(std::string_view decoded);

// One segment of a path: as decoded, and as it stood in the path.
struct PathSegment {
  std::string decoded;
  std::string raw;
};

class DecodedPath {
 public:
  // The form of "/".
  DecodedPath();
  // Reads the path of a request target (without its query); an empty path
  // reads as "/".
  static DecodedPath read(std::string_view raw_path);

  // Every segment decodes: the router may route it.
  bool readable() const {
    return fault_ == PathFault::none || fault_ == PathFault::separator || fault_ == PathFault::dot_segment;
  }
  // Readable, and it splits into the same segments decoded whole.
  bool plain() const { return fault_ == PathFault::none; }
  // The first fault found; `none` for a plain path.
  PathFault fault() const { return fault_; }
  // "/" and the decoded segments joined by "/"; empty when not readable.
  // A gate that tests this text never misses a route's literal segments,
  // which hold no "/".
  const std::string& text() const { return text_; }
  // At least one segment when readable ("/" is one empty segment); none
  // when not.
  const std::vector<PathSegment>& segments() const {
    // The form of "/" keeps no list of its own: every request starts with
    // it before its own target is read, so making it must cost nothing.
    return segments_.empty() && readable() ? root_segments() : segments_;
  }

 private:
  static const std::vector<PathSegment>& root_segments();

  PathFault fault_ = PathFault::none;
  std::string text_;
  std::vector<PathSegment> segments_;  // empty for "/" (see `segments`)
};

}  // namespace net
