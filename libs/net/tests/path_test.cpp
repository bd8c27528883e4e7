// The one decoded form of a request's path: split at "/", each segment
// decoded on its own; unreadable when a segment does not decode, and not
// plain when the decoded form could be read as another path.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/path.hpp"
#include "net/request.hpp"

namespace {

using net::DecodedPath;
using net::PathFault;
using net::segment_fault;

TEST(DecodedPath, SplitsOnceAndKeepsTheRawSegmentBeside) {
  struct Case {
    std::string raw;
    std::string text;
    std::vector<std::pair<std::string, std::string>> segments;  // decoded, raw
  };
  const std::vector<Case> cases = {
      {"", "/", {{"", ""}}},
      {"/", "/", {{"", ""}}},
      {"/_desktop/%73ign-in", "/_desktop/sign-in", {{"_desktop", "_desktop"}, {"sign-in", "%73ign-in"}}},
      {"/tessalines/a%20b/", "/tessalines/a b/", {{"tessalines", "tessalines"}, {"a b", "a%20b"}, {"", ""}}},
      {"/%5F%61pi//x", "/_api//x", {{"_api", "%5F%61pi"}, {"", ""}, {"x", "x"}}},
      {"/a.b/...", "/a.b/...", {{"a.b", "a.b"}, {"...", "..."}}},
      {"/a\tb/.x/x.", "/a\tb/.x/x.", {{"a\tb", "a\tb"}, {".x", ".x"}, {"x.", "x."}}},
      {"/%E2%9C%93/\xE2\x9C\x93",
       "/\xE2\x9C\x93/\xE2\x9C\x93",
       {{"\xE2\x9C\x93", "%E2%9C%93"}, {"\xE2\x9C\x93", "\xE2\x9C\x93"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    const auto path = DecodedPath::read(c.raw);
    ASSERT_TRUE(path.plain());
    ASSERT_TRUE(path.readable());
    EXPECT_EQ(path.text(), c.text);
    ASSERT_EQ(path.segments().size(), c.segments.size());
    for (std::size_t i = 0; i < c.segments.size(); ++i) {
      EXPECT_EQ(path.segments()[i].decoded, c.segments[i].first);
      EXPECT_EQ(path.segments()[i].raw, c.segments[i].second);
    }
  }
}

TEST(DecodedPath, TellsWhatCouldMeanTwoPathsFromWhatDoesNotDecode) {
  const std::vector<std::pair<std::string, PathFault>> cases = {
      {"/_desktop/../health", PathFault::dot_segment},
      {"/_desktop/%2e%2e/health", PathFault::dot_segment},
      {"/_desktop/%2E%2E/x", PathFault::dot_segment},
      {"/_desktop/.%2e/x", PathFault::dot_segment},
      {"/./x", PathFault::dot_segment},
      {"/tessalines/%2e/static/a", PathFault::dot_segment},
      {"/_desktop/..", PathFault::dot_segment},
      {"/_desktop/a%2Fb", PathFault::separator},
      {"/_desktop/a%2fb", PathFault::separator},
      {"/_desktop%2f..%2ftessalines/", PathFault::separator},
      {"/a%5cb", PathFault::separator},
      {"/a\\b", PathFault::separator},
      {"/a%00b", PathFault::bad_escape},
      {std::string("/a\0b", 4), PathFault::bad_escape},
      {std::string("/a/\0", 4), PathFault::bad_escape},
      {"/a%zz", PathFault::bad_escape},
      {"/a%4", PathFault::bad_escape},
      {"/a%", PathFault::bad_escape},
      {"/a%FF", PathFault::not_text},
      {"/a%C0%AF", PathFault::not_text},
      {"/a/\xff", PathFault::not_text},
      {"relative", PathFault::not_absolute},
      {"*", PathFault::not_absolute},
      {"http://127.0.0.1/x", PathFault::not_absolute},
  };
  for (const auto& [raw, fault] : cases) {
    SCOPED_TRACE(raw);
    const auto path = DecodedPath::read(raw);
    EXPECT_FALSE(path.plain());
    EXPECT_EQ(path.fault(), fault);
    // A slash or a dot segment still routes, segment by segment.
    const bool routes = fault == PathFault::separator || fault == PathFault::dot_segment;
    EXPECT_EQ(path.readable(), routes);
    EXPECT_EQ(path.text().empty(), !routes);
    EXPECT_EQ(path.segments().empty(), !routes);
  }
}

// The fault of a segment's decoded form is the fault the same segment,
// every byte of it escaped, gives a path: what a name that becomes a segment
// is checked against cannot drift from what the guard refuses.
TEST(DecodedPath, ASegmentsFaultIsWhatItsEscapedFormGivesAPath) {
  const std::vector<std::pair<std::string, PathFault>> cases = {
      {"review", PathFault::none},
      {"a b", PathFault::none},
      {"caf\xc3\xa9", PathFault::none},
      {" .. ", PathFault::none},
      {"...", PathFault::none},
      {"a/b", PathFault::separator},
      {"a\\b", PathFault::separator},
      {".", PathFault::dot_segment},
      {"..", PathFault::dot_segment},
      {std::string("a\0b", 3), PathFault::bad_escape},
      {"a\xff"
       "b",
       PathFault::not_text},
      {"\xc0\xaf", PathFault::not_text},
  };
  for (const auto& [decoded, fault] : cases) {
    SCOPED_TRACE(decoded);
    EXPECT_EQ(segment_fault(decoded), fault);
    std::string escaped = "/x/";
    for (const char c : decoded) escaped += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    EXPECT_EQ(DecodedPath::read(escaped).fault(), fault);
  }
}

TEST(DecodedPath, FollowsTheRequestsTarget) {
  net::Request request("GET", "/tessalines/%5Fapi/v1?x=%2F");
  EXPECT_EQ(request.decoded_path().text(), "/tessalines/_api/v1");
  request.set_target("/a%2Fb");
  EXPECT_FALSE(request.decoded_path().plain());
  EXPECT_EQ(request.decoded_path().segments().at(0).decoded, "a/b");
  request.set_target("/a%zz");
  EXPECT_FALSE(request.decoded_path().readable());
  EXPECT_EQ(net::Request().decoded_path().text(), "/");
  // A request before its target is read routes as "/": one empty segment.
  ASSERT_EQ(net::Request().decoded_path().segments().size(), 1u);
  EXPECT_EQ(net::Request().decoded_path().segments()[0].decoded, "");
}

}  // namespace
