// The subagent activity section's container: golden markup for each place,
// with and without a media condition, and hostile channels that must stay
// one segment of the activity address.

#include <gtest/gtest.h>

#include <string>

#include "markup/markup.hpp"
#include "tessaline_ui/assets.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/pages/subagents/subagent_section.hpp"
#include "tessaline_ui/request.hpp"
#include "web_text/percent.hpp"

namespace subagent_section_test {

using namespace tessaline_ui::pages::subagents;
using namespace markup::literals;

// Runs draw inside a request scope whose link base is /m/ab. render_section_when and ui_href take
// no base argument, yet the expected addresses begin with /m/ab, so the tests must draw inside
// this scope to get these texts.
template <class F>
void in_scope(F&& draw) {
  tessaline_ui::request::Frame frame;
  frame.base = *tessaline_ui::base::LinkBase::make("/m/ab");
  tessaline_ui::request::Context::make(frame, tessaline_ui::HeaderList{}, "/", {}).sync_scope(draw);
}

TEST(SubagentSection, ContainerForEachPlace) {
  in_scope([] {
    const std::string script = tessaline_ui::assets::ui_href("islands/subagents-refresh.js");
    ASSERT_TRUE(script.starts_with("/m/ab/static/islands/subagents-refresh.js?v=")) << script;
    // The version after v= is checked by its length, 16 characters, and not by its value, so a new
    // value needs no change here.
    ASSERT_EQ(script.size(), std::string("/m/ab/static/islands/subagents-refresh.js?v=").size() + 16);
    const std::string head = "<script src=\"" + script + "\"></script>";
    struct Case {
      Place place;
      std::optional<std::string_view> when;
      std::string container;
    };
    // Gutter and Line carry data-follow, Info does not, and Line has an id of its own. The last
    // literal needs the ~ delimiter because its text contains )" and that would end a plain raw
    // string.
    const Case cases[] = {
        {Place::Gutter,
         std::nullopt,
         R"(<div id="session-activity" class="sa sa--gutter" data-src="/m/ab/sessions/c1/activity?at=gutter" data-follow="1">)"},
        {Place::Info,
         std::nullopt,
         R"(<div id="session-activity" class="sa sa--info" data-src="/m/ab/sessions/c1/activity?at=info">)"},
        {Place::Line,
         "(min-width: 900px) and (x<\"y\")",
         R"~(<div id="session-activity-line" class="sa sa--line" data-src="/m/ab/sessions/c1/activity?at=line" data-follow="1" data-when="(min-width: 900px) and (x&lt;&quot;y&quot;)">)~"},
    };
    for (const auto& c : cases) {
      // Compares the whole output: the script tag comes first, the body stands unescaped, and one
      // closing tag ends it.
      EXPECT_EQ(render_section_when("c1", "<p class=\"sa__empty\">Nothing</p>"_html, c.place, c.when).str(),
                head + c.container + "<p class=\"sa__empty\">Nothing</p></div>")
          << place_word(c.place);
    }
  });
}

// A channel is one path segment of the activity address whatever it holds,
// and the router's decoding of that segment gives the channel back.
TEST(SubagentSection, ChannelIsOneEncodedSegment) {
  in_scope([] {
    const std::pair<std::string, std::string> cases[] = {
        {"a b", "a%20b"},
        {"../../admin?x=1#f", "..%2F..%2Fadmin%3Fx%3D1%23f"},
        {"100%", "100%25"},
        {"a+b", "a%2Bb"},
        {"\"><script>", "%22%3E%3Cscript%3E"},
    };
    for (const auto& [channel, segment] : cases) {
      const std::string html = render_section_when(channel, {}, Place::Gutter, std::nullopt).str();
      const std::string src = "data-src=\"/m/ab/sessions/" + segment + "/activity?at=gutter\"";
      EXPECT_NE(html.find(src), std::string::npos) << channel << "\n" << html;
      // The check above ties the markup to segment, so decoding segment completes the round trip:
      // a+b becomes a%2Bb and comes back as a+b.
      EXPECT_EQ(web_text::percent_decode_segment(segment), channel) << channel;
    }
    // Encoding leaves dots as they are, as the ../../admin row shows, so a channel of dots alone
    // needs its own check. A browser would resolve sessions/../activity to an address without the
    // sessions part.
    for (const std::string dots : {".", ".."}) {
      const std::string html = render_section_when(dots, {}, Place::Info, std::nullopt).str();
      EXPECT_EQ(html.find("sessions/./"), std::string::npos);
      EXPECT_EQ(html.find("sessions/../"), std::string::npos);
    }
  });
}

}  // namespace subagent_section_test
