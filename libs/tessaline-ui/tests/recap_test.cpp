// Page toasts and the recap: golden markup of both toasts, the recap slot,
// the recap line for each state and source, and the failure line.

#include <gtest/gtest.h>

#include <string>

#include "json/record.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/pages/recap/recap.hpp"
#include "tessaline_ui/request.hpp"

namespace recap_test {

using namespace tessaline_ui::pages::recap;
using tessaline_ui_contract::ops::sessions::SessionRecap;

// Compares the drawn toasts, recap slot and recap line with literal markup, character for
// character, so a changed attribute order, class or escape fails here. The two constants hold
// buttons that end several of the expected strings. Recap cases start as JSON text, are read into
// a SessionRecap by drawn() and rendered from there, so they cover the reading as well as the
// drawing. The slot is drawn inside a request context, because its link starts with the frame's
// base.
const std::string CLOSE = R"(<button type="button" class="xkr-toast__close" aria-label="Dismiss">×</button>)";
const std::string DISMISS =
    R"(<button type="button" class="recap__dismiss" data-dismiss-recap aria-label="Dismiss recap" title="Dismiss">)"
    R"(<svg viewBox="0 0 16 16" aria-hidden="true"><path d="M4 4l8 8M12 4l-8 8"></path></svg></button>)";

TEST(PageToasts, GoldenMarkup) {
  // With one argument there is no details block, and angle brackets, the ampersand and quotes in
  // the title come out as entities.
  EXPECT_EQ(error_toast("Saving <failed> & \"stopped\"").str(),
            R"(<div data-toast="error" class="xkr-toast xkr-toast--danger" id="toast-error" role="alert" )"
            R"(aria-live="assertive" data-xkr="toast" data-duration="5000"><div class="xkr-toast__title">)"
            R"(Saving &lt;failed&gt; &amp; &quot;stopped&quot;</div>)" +
                CLOSE + "</div>");
  // The second argument adds the collapsible details, escaped like the title.
  EXPECT_EQ(
      error_toast("No.", "refused; cause: <x>").str(),
      R"(<div data-toast="error" class="xkr-toast xkr-toast--danger" id="toast-error" role="alert" )"
      R"(aria-live="assertive" data-xkr="toast" data-duration="5000"><div class="xkr-toast__title">No.</div>)"
      R"(<details class="err-details"><summary><svg viewBox="0 0 20 20" aria-hidden="true"><path d="M8 5l5 5-5 5">)"
      R"(</path></svg>Details</summary><p class="err-body">refused; cause: &lt;x&gt;</p></details>)" +
          CLOSE + "</div>");
  // Success is announced politely as a status and carries a duration of 3000; the error toast is
  // an assertive alert with 5000.
  EXPECT_EQ(
      success_toast("Recaps are on.").str(),
      R"(<div data-toast="success" class="xkr-toast xkr-toast--success" id="toast-success" role="status" )"
      R"(aria-live="polite" data-xkr="toast" data-duration="3000"><div class="xkr-toast__title">Recaps are on.</div>)" +
          CLOSE + "</div>");
}

TEST(Recap, Slot) {
  tessaline_ui::request::Frame frame;
  frame.base = *tessaline_ui::base::LinkBase::make("/m/ab12");
  // The context must be in force while slot() runs, as the /m/ab12 prefix reaches the link through
  // it.
  tessaline_ui::request::Context::make(frame, tessaline_ui::HeaderList{}, "/", {}).sync_scope([&] {
    // The channel appears twice in different forms: as it stands in data-channel, and
    // percent-encoded in the link, where "a b/c" becomes a%20b%2Fc so that its slash does not
    // start a new path segment.
    EXPECT_EQ(
        slot("a b/c").str(),
        R"(<div id="recap-slot" class="recap-slot" data-channel="a b/c" hx-get="/m/ab12/sessions/a%20b%2Fc/recap" )"
        R"(hx-trigger="load delay:1200ms, tessaline:recap-return from:document" hx-swap="innerHTML" )"
        R"(aria-live="polite"></div>)");
  });
}

std::string drawn(std::string_view recap_json) {
  auto recap = json::from_text<SessionRecap>(recap_json);
  EXPECT_TRUE(recap.has_value()) << recap_json;
  // Text that can't be read has already failed the expectation; the default recap just lets the
  // test go on.
  return tessaline_ui::pages::recap::render(recap.value_or(SessionRecap{})).str();
}

TEST(Recap, TheLineForEachStateAndSource) {
  // A next step marked as code is wrapped in a code element, and the source changes its underscore
  // to a hyphen.
  EXPECT_EQ(
      drawn(R"({"channel":"c","state":"shown","turn_key":"t7","text":"Fixing <tests>","source":"away_summary",)"
            R"("next":{"text":"make check","code":true}})"),
      R"(<div class="recap" role="note" data-recap-turn="t7" data-recap-source="away-summary"><div class="recap__body">)"
      R"(<p class="recap__text"><span class="recap__label">※ recap:</span> Fixing &lt;tests&gt;</p>)"
      R"(<p class="recap__text recap__next"><span class="recap__label">Next:</span> <code class="recap__cmd">make check</code></p>)"
      R"(</div>)" +
          DISMISS + "</div>");
  // Without a turn key the attribute stays, empty. With code false the next step is plain text.
  EXPECT_EQ(
      drawn(R"({"channel":"c","state":"shown","text":"T","source":"stored","next":{"text":"review","code":false}})"),
      R"(<div class="recap" role="note" data-recap-turn="" data-recap-source="stored"><div class="recap__body">)"
      R"(<p class="recap__text"><span class="recap__label">※ recap:</span> T</p>)"
      R"(<p class="recap__text recap__next"><span class="recap__label">Next:</span> review</p>)"
      R"(</div>)" +
          DISMISS + "</div>");
  // A next step without text adds no line; generated keeps its word.
  EXPECT_EQ(
      drawn(R"({"channel":"c","state":"shown","text":"T","source":"generated","next":{"code":true}})"),
      R"(<div class="recap" role="note" data-recap-turn="" data-recap-source="generated"><div class="recap__body">)"
      R"(<p class="recap__text"><span class="recap__label">※ recap:</span> T</p></div>)" +
          DISMISS + "</div>");

  // A failed recap needs neither text nor source: the sentence is fixed, the source attribute is
  // left out, and the details body is empty for this input.
  EXPECT_EQ(
      drawn(R"({"channel":"c","state":"failed","turn_key":"t2"})"),
      R"(<div class="recap recap--failed" role="note" data-recap-turn="t2"><div class="recap__body">)"
      R"(<p class="recap__text"><span class="recap__label">※ recap:</span> No summary this time. The summary model )"
      R"(did not answer; it will try again in a few minutes.</p><details class="err-details recap__details"><summary>)"
      R"(<svg viewBox="0 0 20 20" aria-hidden="true"><path d="M8 5l5 5-5 5"></path></svg>Details</summary>)"
      R"(<p class="err-body"></p></details></div>)" +
          DISMISS + "</div>");

  // Each of these misses one condition for a line: no state, a pending state, no source, the
  // source in its hyphenated markup spelling, no text, and a state with a capital letter. The
  // match on state and source is therefore exact.
  const std::string nothing[] = {
      R"({"channel":"c"})",
      R"({"channel":"c","state":"pending","text":"T","source":"stored"})",
      R"({"channel":"c","state":"shown","text":"T"})",
      R"({"channel":"c","state":"shown","text":"T","source":"away-summary"})",
      R"({"channel":"c","state":"shown","source":"stored"})",
      R"({"channel":"c","state":"Shown","text":"T","source":"stored"})",
  };
  for (const std::string& text : nothing) EXPECT_EQ(drawn(text), "") << text;
}

}  // namespace recap_test
