// The chat page's loading placeholder: golden markup without and with the
// wait, and with the drawn session head.

#include <gtest/gtest.h>

#include <string>

#include "tessaline_ui/assets.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/pages/chat_view/chat_loading.hpp"
#include "tessaline_ui/request.hpp"

namespace chat_loading_test {

using namespace tessaline_ui::pages::chat_view;

// Draws inside a request scope because loading_body is handed no context of its own. The result is
// turned into a plain string before the scope ends. The channel holds a space, a slash and angle
// brackets, so address encoding and HTML escaping both show.
std::string drawn(std::optional<markup::Markup> head, bool wait) {
  tessaline_ui::request::Frame frame;
  frame.base = *tessaline_ui::base::LinkBase::make("/m/ab12");
  return tessaline_ui::request::Context::make(frame, tessaline_ui::HeaderList{}, "/", {}).sync_scope([&] {
    return loading_body("a b/<c>", head, wait).str();
  });
}

// The expected pane. Both arguments are pasted inside an opening tag, so each must bring its own
// leading space or be empty. The address is written out by hand, so a fault in the page's encoder
// cannot hide in the expectation.
std::string pane(std::string_view wait_attr, std::string_view still_hidden) {
  const std::string address = "/m/ab12/sessions/a%20b%2F%3Cc%3E/chat";
  return std::string(
             R"(<div class="detail__body detail__body--session"><div class="session-pane" data-part-loading="pane")") +
         std::string(wait_attr) +
         R"(><div class="session-pane__scroll chat-scroll"><section class="card"><p class="overview__hint" role="status">)"
         R"(Loading this conversation…</p><p class="overview__hint" role="status" data-part-still)" +
         std::string(still_hidden) +
         R"(>Still loading. A very large conversation takes a few seconds to open the first time after Tessaline )"
         R"(restarts on your machine.</p><p class="overview__hint" data-part-reload hidden>This is taking a while. )"
         R"(<a href=")" +
         address + R"(">Open it again</a></p><noscript><p class="overview__hint"><a href=")" + address +
         R"(">Open it again</a></p></noscript></section></div></div><script src=")" +
         tessaline_ui::assets::asset_href("/m/ab12/static", "islands/part-load.js") + R"(" defer></script></div>)";
}

TEST(ChatLoading, GoldenMarkup) {
  // In the heading the name is escaped for HTML and not percent-encoded: the slash stays and the
  // angle brackets become entities.
  const std::string title =
      R"(<div class="detail__head"><h1 class="detail__title vy-display">a b/&lt;c&gt;</h1></div>)";
  EXPECT_EQ(drawn(std::nullopt, false), title + pane("", " hidden"));
  // The wait changes two things together: the pane gets its wait attribute, and the "Still
  // loading" line is shown from the start.
  EXPECT_EQ(drawn(std::nullopt, true), title + pane(R"( data-part-wait="3000")", ""));
  using namespace markup::literals;
  // A given head takes the place of the plain title; the two are not drawn together.
  EXPECT_EQ(drawn(markup::Markup("<header>head</header>"_html), false), "<header>head</header>" + pane("", " hidden"));
  EXPECT_TRUE(tessaline_ui::assets::asset_href("/s", "islands/part-load.js").starts_with("/s/islands/part-load.js?v="));
  EXPECT_EQ(loading_title("c1"), "c1 · chat");
}

}  // namespace chat_loading_test
