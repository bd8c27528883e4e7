// Page addresses: the link base and its joins, the two segment encoders and
// what a router makes of their output, the session address, and the embed
// and focus forms of an address.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tessaline_ui/base.hpp"
#include "tessaline_ui/pages/session/session.hpp"
#include "tessaline_ui/request.hpp"
#include "web_text/percent.hpp"

namespace {

using namespace tessaline_ui;
using base::LinkBase;

// Runs `draw` inside a scope whose base is `base_text`.
template <class F>
auto under_base(std::string_view base_text, F draw) {
  // make's result is dereferenced unchecked, so base_text must be one that LinkBase accepts.
  // Whatever draw returns is passed on to the caller.
  request::Frame frame;
  frame.base = *LinkBase::make(base_text);
  return request::Context::make(frame, HeaderList{}, "/", {}).sync_scope(draw);
}

TEST(LinkBase, AcceptsAndRefuses) {
  // Trailing slashes go, however many, while a doubled slash inside stays: "/a/b//" is stored as
  // "/a/b". "/" is stored as empty text, so that a join, which adds its own slash, gives "/x" and
  // not "//x".
  const std::pair<std::string_view, std::string_view> accepted[] = {
      {"/", ""},
      {"/ui", "/ui"},
      {"/a/b/", "/a/b"},
      {"/a/b//", "/a/b"},
      {"/a.b", "/a.b"},
      {"/a//b", "/a//b"},
  };
  for (auto [text, value] : accepted) {
    auto base = LinkBase::make(text);
    ASSERT_TRUE(base) << text;
    EXPECT_EQ(base->str(), value) << text;
  }
  // A browser reads "//ui" as a host name, takes a backslash for a slash and counts "%2e" as a
  // dot, so none of these may stand in a base. A raw space, DEL or non-ASCII byte is refused too.
  const std::string_view refused[] = {"",
                                      "ui",
                                      "//ui",
                                      "/ui?x",
                                      "/ui#x",
                                      "/a\\b",
                                      "/a b",
                                      "/a/./b",
                                      "/a/../b",
                                      "/a/%2e",
                                      "/\xC3\xA9",
                                      "/a/..",
                                      "/.",
                                      "/a\x7F"};
  for (auto text : refused) {
    auto base = LinkBase::make(text);
    ASSERT_FALSE(base) << text;
    EXPECT_EQ(base.error(), "UI base must be an absolute same-origin path without query, fragments or dot segments");
  }
}

TEST(LinkBase, Joins) {
  EXPECT_EQ(LinkBase().href("x"), "/x");
  const LinkBase ui = *LinkBase::make("/ui");
  // Leading slashes of the argument shrink to the one the join needs. The rest passes through
  // unencoded, query and fragment included, so a caller has to encode its own segments first.
  EXPECT_EQ(ui.href("/static/app.js"), "/ui/static/app.js");
  EXPECT_EQ(ui.href("///a?b=%20#c"), "/ui/a?b=%20#c");
  EXPECT_EQ(ui.href(""), "/ui/");
  under_base("/ui", [] {
    EXPECT_EQ(base::current().str(), "/ui");
    EXPECT_EQ(base::href("/x"), "/ui/x");
    EXPECT_EQ(base::session_href("s 1"), "/ui/sessions/s%201");
  });
}

TEST(Segment, Encodes) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"", ""},
      {"Ab-_~9", "Ab-_~9"},
      {"a/b", "a%2Fb"},
      {"a b", "a%20b"},
      {"x.y", "x%2Ey"},
      {"\xC3\xA9", "%C3%A9"},
      {"a+b*c", "a%2Bb%2Ac"},
      {"?#%", "%3F%23%25"},
  };
  for (auto [text, encoded] : rows) EXPECT_EQ(base::segment(text), encoded) << text;
}

TEST(FormSegment, EncodesTheSessionSpelling) {
  // Three of the tested characters differ from segment(): "." and "*" stay, and "~" is escaped. A
  // space is "%20" in both, never "+", which a router would read as a plus sign.
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"a b+c/d", "a%20b%2Bc%2Fd"},
      {"Az09*-._", "Az09*-._"},
      {"../x", "..%2Fx"},
      {"a?b#c", "a%3Fb%23c"},
      {"\xC3\xA9", "%C3%A9"},
      {"~", "%7E"},
  };
  for (auto [text, encoded] : rows) EXPECT_EQ(base::form_segment(text), encoded) << text;
}

// What a browser takes for a dot step: "." or "..", with any dot written
// "%2e" in either case.
bool is_browser_dot_step(std::string_view segment) {
  // Builds the step with each escaped dot read as a dot, then compares the whole: "%2E." gives
  // "..", while "%2E%2E%00" gives "..%00" and is no dot step. substr clamps at the end, so a short
  // tail just fails to match.
  std::string s;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment.substr(i, 3) == "%2e" || segment.substr(i, 3) == "%2E") {
      s.push_back('.');
      i += 2;
    } else {
      s.push_back(segment[i]);
    }
  }
  return s == "." || s == "..";
}

// Splits an absolute path at "/" and decodes every segment the way the
// router does; nothing when a segment is refused.
std::optional<std::vector<std::string>> route(std::string_view path) {
  // Splitting comes before decoding, so an escaped slash stays inside its segment: "/a%2Fb/c"
  // gives "a/b" and "c". The path must hold at least its leading slash, which is removed
  // unchecked; a trailing slash adds an empty last segment.
  std::vector<std::string> segments;
  path.remove_prefix(1);
  while (true) {
    auto slash = path.find('/');
    auto decoded = web_text::percent_decode_segment(path.substr(0, slash));
    if (!decoded) return std::nullopt;
    segments.push_back(*decoded);
    if (slash == std::string_view::npos) return segments;
    path.remove_prefix(slash + 1);
  }
}

// Whatever a channel holds, both spellings of its session address reach the
// same one session route with the channel back, and nothing in it adds a
// path step, a query or a fragment.
TEST(Segment, BothSpellingsReachTheSameSession) {
  // "%41" and "%2e%2e" must come back as they are, not as "A" and "..". The encoders escape the
  // percent sign itself, so a single decoding restores the channel.
  const std::string_view channels[] = {
      "plain",
      "a b",
      "a+b",
      "a/b",
      "a?x=1#y",
      "%41",
      "%2e%2e",
      "../x",
      "...",
      "a..b",
      ".hidden",
      "x.",
      "*~",
      "\xC3\xA9t\xC3\xA9",
      " ",
      "+",
      "a\\b",
      "%",
  };
  under_base("/m/ab12", [&] {
    for (std::string_view channel : channels) {
      const std::string spellings[] = {base::session_href(channel), base::session_path(channel)};
      for (const std::string& address : spellings) {
        std::string page = address + "/chat";
        EXPECT_EQ(page.find_first_of("?# "), std::string::npos) << page;
        auto segments = route(page);
        ASSERT_TRUE(segments) << page;
        EXPECT_EQ(*segments, (std::vector<std::string>{"m", "ab12", "sessions", std::string(channel), "chat"})) << page;
        // The prefix repeats the base given to under_base, so the two must change together. What
        // is left is the encoded channel alone.
        std::string_view encoded = std::string_view(address).substr(std::string_view("/m/ab12/sessions/").size());
        EXPECT_FALSE(is_browser_dot_step(encoded)) << page;
      }
    }
  });
}

// "." and ".." are path steps in every spelling a browser accepts, so such
// a channel has no address: both encoders give a segment that a browser
// keeps as it is and a router refuses, never the parent route.
TEST(Segment, DotStepsHaveNoAddress) {
  for (std::string_view channel : {".", ".."}) {
    for (const std::string& encoded : {base::segment(channel), base::form_segment(channel)}) {
      EXPECT_FALSE(is_browser_dot_step(encoded)) << encoded;
      EXPECT_EQ(encoded.find('/'), std::string::npos);
      EXPECT_EQ(web_text::percent_decode_segment(encoded), std::nullopt) << encoded;
    }
  }
  // form_segment leaves dots alone elsewhere, as in "..%2Fx", but escapes them and adds "%00" when
  // they are the whole channel. Escaped dots alone would still be a dot step to a browser; the
  // zero byte prevents that and makes the decoder refuse.
  EXPECT_EQ(base::form_segment(".."), "%2E%2E%00");
  EXPECT_EQ(base::segment("."), "%2E%00");
  under_base("/ui", [] {
    // With a plain ".." the browser would resolve this address to "/ui/_delete".
    EXPECT_EQ(base::session_path("..") + "/_delete", "/ui/sessions/%2E%2E%00/_delete");
    EXPECT_EQ(route(base::session_path("..") + "/_delete"), std::nullopt);
  });
}

TEST(DecodeSegment, DecodesLikeARouter) {
  // Hex digits count in either case, and one broken escape refuses the whole segment. "%00" is
  // well formed but refused as well, which the encoding of dot steps relies on. An empty segment
  // decodes to empty text, not to a refusal.
  const std::pair<std::string_view, std::optional<std::string_view>> rows[] = {
      {"", ""},
      {"a%20b", "a b"},
      {"a+b", "a+b"},  // "+" is a plus sign in a path
      {"a%2Fb", "a/b"},
      {"%c3%A9", "\xC3\xA9"},
      {"%", std::nullopt},
      {"%4", std::nullopt},
      {"%zz", std::nullopt},
      {"a%00", std::nullopt},
      {"100%", std::nullopt},
  };
  for (auto [segment, decoded] : rows) {
    auto got = web_text::percent_decode_segment(segment);
    if (decoded) {
      ASSERT_TRUE(got) << segment;
      EXPECT_EQ(*got, *decoded) << segment;
    } else {
      EXPECT_EQ(got, std::nullopt) << segment;
    }
  }
}

TEST(SessionPath, UnderTheCurrentBase) {
  under_base("/m/ab12", [] {
    EXPECT_EQ(base::session_path("a b+c/d"), "/m/ab12/sessions/a%20b%2Bc%2Fd");
    EXPECT_EQ(base::session_path("../x"), "/m/ab12/sessions/..%2Fx");
  });
  under_base("/", [] { EXPECT_EQ(base::session_path("s"), "/sessions/s"); });
}

TEST(EmbedForms, Table) {
  // The flag goes to the end of the query, before any fragment, with a separator only where one is
  // missing. Only a whole query parameter counts as present: "embed=10" does not, nor does
  // "embed=1" after the "#".
  const std::pair<std::string_view, std::string_view> embed[] = {
      {"/a", "/a?embed=1"},
      {"/a?x=1#t", "/a?x=1&embed=1#t"},
      {"/a?", "/a?embed=1"},
      {"/a?x=1&", "/a?x=1&embed=1"},
      {"/a?embed=1", "/a?embed=1"},
      {"/a?x=1&embed=1#t", "/a?x=1&embed=1#t"},
      {"/a?embed=10", "/a?embed=10&embed=1"},
      {"/a#t?embed=1", "/a?embed=1#t?embed=1"},
  };
  for (auto [path, want] : embed) EXPECT_EQ(request::with_embed(path), want) << path;

  const std::pair<std::string_view, std::string_view> focus[] = {
      {"/a#t", "/a?embed=1&focus=1#t"},
      {"/a", "/a?embed=1&focus=1"},
      {"/a?focus=1", "/a?focus=1&embed=1"},
      {"/a?embed=1&focus=1", "/a?embed=1&focus=1"},
  };
  for (auto [path, want] : focus) EXPECT_EQ(request::with_focus(path), want) << path;

  // Only a last path step that is exactly "chat" is swapped. In "?x/chat" the path is empty and
  // the match lies in the query, so nothing changes.
  const std::pair<std::string_view, std::string_view> chat[] = {
      {"/m/x/sessions/a/chat?turn=3", "/m/x/sessions/a/focus?turn=3"},
      {"/m/x/sessions/a/chat", "/m/x/sessions/a/focus"},
      {"/m/x/sessions/a/chat#latest", "/m/x/sessions/a/focus#latest"},
      {"/m/x/sessions/a/info", "/m/x/sessions/a/info"},
      {"?x/chat", "?x/chat"},
      {"/chat", "/focus"},
      {"/a/chatty", "/a/chatty"},
  };
  for (auto [path, want] : chat) EXPECT_EQ(request::chat_to_focus(path), want) << path;

  // Whole parameters are compared: "x=focus=1" is a parameter x with the value "focus=1", not the
  // focus flag.
  EXPECT_TRUE(request::wants_embed("a=1&embed=1"));
  EXPECT_FALSE(request::wants_embed("embed=10"));
  EXPECT_FALSE(request::wants_embed(std::nullopt));
  EXPECT_TRUE(request::wants_focus("focus=1"));
  EXPECT_FALSE(request::wants_focus("x=focus=1"));
}

}  // namespace
