#pragma once

// The request's path as every router, layer and gate judges it: split at
// "/" and each segment percent-decoded on its own, once, when the request's
// target is set. A layer that tests a path tests this form, never the raw
// bytes, so that it sees exactly what the router will route.
//
// A path whose decoded form could be read as another path than its raw
// form is not sound: a segment that holds a slash or a backslash once
// decoded ("%2F", "%5C"), a dot segment, written plainly or encoded ("..",
// "%2e%2E"), an escape that is not "%" and two hex digits, an encoded NUL,
// bytes that are not UTF-8 text, or a path that does not start with "/".
// Such a request is refused with 400 before any router or layer acts on it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace net {

enum class PathFault : std::uint8_t {
  none,
  not_absolute,  // neither empty nor starting with "/"
  bad_escape,    // a "%" without two hex digits, or an encoded NUL
  not_text,      // not UTF-8 once decoded
  separator,     // a segment holds "/" or "\" once decoded
  dot_segment,   // a segment is "." or ".." once decoded
};

// A sentence on the fault, for a refusal's text.
std::string_view describe(PathFault fault);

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

  bool sound() const { return fault_ == PathFault::none; }
  PathFault fault() const { return fault_; }
  // "/" and the decoded segments joined by "/" (segments never hold "/"
  // in a sound path, so the text splits back into the same segments);
  // empty when not sound.
  const std::string& text() const { return text_; }
  // At least one segment when sound ("/" is one empty segment); none when
  // not sound.
  const std::vector<PathSegment>& segments() const { return segments_; }

 private:
  PathFault fault_ = PathFault::none;
  std::string text_;
  std::vector<PathSegment> segments_;
};

}  // namespace net
