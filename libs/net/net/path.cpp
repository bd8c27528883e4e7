#include "net/path.hpp"

#include <algorithm>
#include <optional>

#include "web_text/percent.hpp"
#include "web_text/utf8.hpp"

namespace net {

namespace {

// The segment decoded, or the reason it cannot be.
std::optional<std::string> decoded_segment(std::string_view raw, PathFault& fault) {
  // A NUL is refused however it came: a path built in the process (a router
  // calling a router) may carry one unescaped, and it must not read as a
  // segment that a NUL written "%00" could not be.
  if (raw.find('\0') != std::string_view::npos) {
    fault = PathFault::bad_escape;
    return std::nullopt;
  }
  if (raw.find('%') == std::string_view::npos) {
    // Bytes past ASCII sent unescaped must still be text.
    if (!web_text::valid_utf8(raw)) {
      fault = PathFault::not_text;
      return std::nullopt;
    }
    return std::string(raw);
  }
  if (!web_text::percent_decode_strict(raw)) {
    fault = PathFault::bad_escape;
    return std::nullopt;
  }
  auto decoded = web_text::percent_decode_segment(raw);
  if (!decoded) {
    // Strictly decodable, so an encoded NUL or bytes that are not text.
    fault = raw.find("%00") != std::string_view::npos ? PathFault::bad_escape : PathFault::not_text;
    return std::nullopt;
  }
  return decoded;
}

}  // namespace

std::string_view describe(PathFault fault) {
  switch (fault) {
    case PathFault::none: return "the path reads as one plain path";
    case PathFault::not_absolute: return "the path does not start with \"/\"";
    case PathFault::bad_escape: return "the path has invalid percent-encoding or a NUL";
    case PathFault::not_text: return "the path is not UTF-8 text";
    case PathFault::separator: return "a segment of the path holds an encoded \"/\" or a \"\\\"";
    case PathFault::dot_segment: return "the path holds a \".\" or \"..\" segment, plainly or encoded";
  }
  return "the path cannot be read";
}

PathFault segment_fault(std::string_view decoded) {
  if (decoded.find('\0') != std::string_view::npos) return PathFault::bad_escape;
  if (!web_text::valid_utf8(decoded)) return PathFault::not_text;
  if (decoded.find_first_of("/\\") != std::string_view::npos) return PathFault::separator;
  if (decoded == "." || decoded == "..") return PathFault::dot_segment;
  return PathFault::none;
}

DecodedPath::DecodedPath() : text_("/") {}

const std::vector<PathSegment>& DecodedPath::root_segments() {
  static const std::vector<PathSegment> root{PathSegment{}};
  return root;
}

namespace {

// Whether a segment is its own decoded form: no escape, no NUL, nothing
// past ASCII (which must be checked as text), nothing that makes a path
// unplain (a backslash, a dot segment). The usual segment of a route is;
// it is then copied as it stands, checked in one pass.
bool plain_ascii(std::string_view raw) {
  for (const char c : raw) {
    const auto u = static_cast<unsigned char>(c);
    if (u == '%' || u == 0 || u >= 0x80 || u == '\\') return false;
  }
  return raw != "." && raw != "..";
}

}  // namespace

DecodedPath DecodedPath::read(std::string_view raw_path) {
  DecodedPath out;
  if (raw_path.empty()) return out;
  out.text_.clear();
  const auto refuse = [&out](PathFault fault) {
    out.fault_ = fault;
    out.segments_.clear();
    out.text_.clear();
    return out;
  };
  if (raw_path.front() != '/') return refuse(PathFault::not_absolute);
  out.text_.reserve(raw_path.size());
  out.segments_.reserve(static_cast<std::size_t>(std::count(raw_path.begin(), raw_path.end(), '/')));
  std::string_view rest = raw_path.substr(1);
  for (;;) {
    const auto slash = rest.find('/');
    const std::string_view raw = rest.substr(0, slash);
    out.text_.push_back('/');
    if (plain_ascii(raw)) {
      out.text_.append(raw);
      out.segments_.push_back(PathSegment{std::string(raw), std::string(raw)});
    } else {
      PathFault fault = PathFault::none;
      auto decoded = decoded_segment(raw, fault);
      if (!decoded) return refuse(fault);
      // Decoded, it holds no NUL and is text: what is left to find is
      // what makes the path read two ways.
      if (out.fault_ == PathFault::none) out.fault_ = segment_fault(*decoded);
      out.text_.append(*decoded);
      out.segments_.push_back(PathSegment{std::move(*decoded), std::string(raw)});
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace net
