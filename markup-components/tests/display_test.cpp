// The display components byte for byte: attribute order, class order, the
// optional pieces, escaping, and the badge dot's colour test.

#include <gtest/gtest.h>

#include <string>

#include "tarnel_ui/primitives/display.hpp"

namespace {

using namespace tarnel_ui::primitives;
using markup::Literal;

// The cases sit on both sides of the band edges. Minutes carry two-digit seconds, while hours and
// days are whole units rounded down: 86399 seconds is one second short of a day and reads "23h",
// and 1000000000 / 86400 is about 11574.07, which reads "11574d".
TEST(RelativeTime, Bands) {
  const std::pair<std::uint64_t, std::string_view> cases[] = {
      {0, "0s"},
      {59, "59s"},
      {60, "1m 00s"},
      {125, "2m 05s"},
      {3599, "59m 59s"},
      {3600, "1h"},
      {86399, "23h"},
      {86400, "1d"},
      {1000000000, "11574d"},
  };
  // The seconds are streamed into the message so that a failure names its case.
  for (auto [seconds, text] : cases) EXPECT_EQ(tarnel_ui::time::relative_time(seconds), text) << seconds;
}

}  // namespace

namespace {

// The label decides how readers meet the dot: with one it is an image with a name, without one it
// is hidden. The two sets of attributes never appear together in the expected texts.
TEST(StatusDot, LabelledOrHidden) {
  EXPECT_EQ(
      status_dot::render({.status = status_dot::Status::Success, .label = "Online", .outline = true}).str(),
      R"(<span class="xkr-status-dot xkr-status-dot--success xkr-status-dot--outline" role="img" aria-label="Online"></span>)");
  EXPECT_EQ(status_dot::render({.status = status_dot::Status::Destructive}).str(),
            R"(<span class="xkr-status-dot xkr-status-dot--destructive" aria-hidden="true"></span>)");
}

// Fixes the class order, with the caller's extra classes last, and the order of the pieces: icon,
// dot, label, count, key hint.
TEST(Badge, EveryPieceInOrder) {
  // The dot's colour passes the test with its spaces ignored but is written untrimmed, so the
  // style shows three spaces after the colon: one from the declaration and two from the value.
  // `data-icon` appears once although both an icon and a dot are given.
  EXPECT_EQ(
      badge::render({.label = "Live <now>",
                     .variant = badge::Variant::Success,
                     .href = "/s?a=1&b=2",
                     .icon = Markup(Literal("<i></i>")),
                     .dot = "  #00ff00  ",
                     .count = "3",
                     .kbd = "K",
                     .class_ = "extra one",
                     .small = true,
                     .mono = true,
                     .chip = true})
          .str(),
      R"(<a class="xkr-badge xkr-badge--success xkr-badge--sm-18 xkr-badge--mono xkr-badge--chip xkr-badge--dot extra one" )"
      R"(href="/s?a=1&amp;b=2" data-icon="inline-start"><i></i><span class="xkr-badge__dot" style="background:   #00ff00  ;"></span>)"
      R"(Live &lt;now&gt;<span class="xkr-badge__count">3</span><span class="xkr-badge__kbd">K</span></a>)");
  // The tag follows `href`, not the variant: `Variant::Link` without an address is still a span
  // and changes only the class.
  EXPECT_EQ(badge::render({.label = "x", .variant = badge::Variant::Link}).str(),
            R"(<span class="xkr-badge xkr-badge--link">x</span>)");
  // A dot that fails the colour test is drawn without a style; a dot alone
  // still marks the leading icon place.
  EXPECT_EQ(
      badge::render({.label = "x", .dot = "red;}body{x"}).str(),
      R"(<span class="xkr-badge xkr-badge--default xkr-badge--dot" data-icon="inline-start"><span class="xkr-badge__dot"></span>x</span>)");
}

// The accepted and refused texts together mark out the grammar of `is_colour`; a change that
// loosens it should fail in the second list.
TEST(Badge, ColourTest) {
  // Hex colours come in 3, 4, 6 or 8 digits of either case. Function arguments may be parted by
  // commas, spaces or a slash and may carry a percent sign. Surrounding white space is ignored,
  // including the no-break space U+00A0 and the ideographic space U+3000.
  for (std::string_view ok : {"#fff",
                              "#ffff",
                              "#00ff00",
                              "#00FF00aa",
                              "var(--xkr-accent)",
                              "oklch(0.7 0.1 200)",
                              "rgb(1, 2, 3)",
                              "rgba(1,2,3,0.5)",
                              "hsl(1 2% 3% / 50%)",
                              "lch(1 2 3)",
                              "rebeccapurple",
                              "\u00A0red\u3000",
                              " red "}) {
    EXPECT_TRUE(badge::is_colour(ok)) << ok;
  }
  for (std::string_view bad : {"",
                               "   ",
                               "#00ff0",
                               "#ggg",
                               "var(--)",
                               "var(--a b)",
                               "RGB(1,2,3)",
                               "lab(1 2 3)",
                               "hsl(1deg 2% 3%)",
                               "rgb()",
                               "light-blue",
                               "red;",
                               "url(x)",
                               "#fff\"",
                               "r\u00E9d"}) {
    EXPECT_FALSE(badge::is_colour(bad)) << bad;
  }
  // Named colours are not looked up in a list: a run of 64 letters passes although no colour has
  // that name, and 65 is the first length refused.
  EXPECT_TRUE(badge::is_colour(std::string(64, 'a')));
  EXPECT_FALSE(badge::is_colour(std::string(65, 'a')));
}

// Shows where each style lands: the radius goes on the card, while padding and gap go on the body
// wrapper, or on the card for padding when there is no wrapper.
TEST(Card, HeaderBodyFooterOverlayAndStyles) {
  // `Space::Zero` is a value, not an absence, so "gap: 0;" is written. The title and description
  // share one text element, and the action stands beside it in the header.
  EXPECT_EQ(
      card::render({.body = Markup(Literal("<p>b</p>")),
                    .title = "T",
                    .description = "D",
                    .action = Markup(Literal("<button>a</button>")),
                    .footer = Markup(Literal("f")),
                    .overlay = Markup(Literal("o")),
                    .class_ = "c",
                    .small = true,
                    .radius = card::Radius::Lg,
                    .padding = card::Space::Md,
                    .gap = card::Space::Zero})
          .str(),
      R"(<div class="xkr-card xkr-card--sm c" style="border-radius: var(--xkr-radius-lg);"><div class="xkr-card__header">)"
      R"(<div class="xkr-card__header-text"><h3 class="xkr-card__title">T</h3><p class="xkr-card__description">D</p></div>)"
      R"(<div class="xkr-card__action"><button>a</button></div></div>)"
      R"(<div class="xkr-card__body xkr-stack" style="padding: 0.75rem; gap: 0;"><p>b</p></div>)"
      R"(<div class="xkr-card__footer">f</div><div class="xkr-card__overlay">o</div></div>)");
  // Only an action: the header text element is still written, empty.
  EXPECT_EQ(card::render({.body = Markup(), .action = Markup(Literal("a"))}).str(),
            R"(<div class="xkr-card"><div class="xkr-card__header"><div class="xkr-card__header-text"></div>)"
            R"(<div class="xkr-card__action">a</div></div><div class="xkr-card__body xkr-stack"></div></div>)");
  // Bare: padding on the card itself, the gap dropped.
  EXPECT_EQ(
      card::render({.body = Markup(Literal("x")), .bare = true, .padding = card::Space::Xl, .gap = card::Space::Sm})
          .str(),
      R"(<div class="xkr-card" style="padding: 1.5rem;">x</div>)");
  // With no wrapper, radius and padding meet in a single style attribute, radius first.
  EXPECT_EQ(
      card::render({.body = Markup(), .bare = true, .radius = card::Radius::Full, .padding = card::Space::Xxl}).str(),
      R"(<div class="xkr-card" style="border-radius: var(--xkr-radius-full); padding: 2rem;"></div>)");
  // A gap alone styles the wrapper; the card gets no style attribute, and with no title,
  // description or action there is no header element.
  EXPECT_EQ(card::render({.body = Markup(), .gap = card::Space::Xs}).str(),
            R"(<div class="xkr-card"><div class="xkr-card__body xkr-stack" style="gap: 0.25rem;"></div></div>)");
}

TEST(EmptyState, KindsAndInline) {
  EXPECT_EQ(
      empty_state::render(
          {.title = "None", .kind = empty_state::Kind::Filtered, .description = "d", .action = Markup(Literal("a"))})
          .str(),
      "<div class=\"xkr-empty-state\" data-state=\"filtered\"><div class=\"xkr-empty-state__icon "
      "xkr-empty-state__icon--default\" aria-hidden=\"true\">\u2315</div><h3 class=\"xkr-empty-state__title\">None</h3>"
      "<p class=\"xkr-empty-state__description\">d</p><div class=\"xkr-empty-state__action\">a</div></div>");
  EXPECT_EQ(empty_state::render({.title = "x", .kind = empty_state::Kind::Empty}).str(),
            "<div class=\"xkr-empty-state\" data-state=\"empty\"><div class=\"xkr-empty-state__icon "
            "xkr-empty-state__icon--default\" aria-hidden=\"true\">\u25C7</div><h3 "
            "class=\"xkr-empty-state__title\">x</h3></div>");
  // A given icon replaces the kind's glyph and is escaped as text, so it cannot carry markup; the
  // "--default" class stays on the icon element all the same.
  EXPECT_EQ(empty_state::render({.title = "x", .kind = empty_state::Kind::Failed, .icon = "<!>"}).str(),
            "<div class=\"xkr-empty-state\" data-state=\"failed\"><div class=\"xkr-empty-state__icon "
            "xkr-empty-state__icon--default\" aria-hidden=\"true\">&lt;!&gt;</div><h3 "
            "class=\"xkr-empty-state__title\">x</h3></div>");
  // The inline kind is a single line: the title goes into a paragraph instead of a heading, and
  // the icon and description set here leave no trace.
  EXPECT_EQ(
      empty_state::render({.title = "Nothing", .kind = empty_state::Kind::Inline, .icon = "i", .description = "d"})
          .str(),
      R"(<div class="xkr-empty-state xkr-empty-state--inline" data-state="inline"><p class="xkr-empty-state__line">Nothing</p></div>)");
}

TEST(GutterSectionAndStreamingCursor, Golden) {
  // The title is text, so "&" is escaped, while the body's tags come through unchanged.
  EXPECT_EQ(
      gutter_section::render({.title = "A&B", .body = Markup(Literal("<b>x</b>"))}).str(),
      R"(<section class="xkr-gutter-section"><h3 class="xkr-gutter-section__title">A&amp;B</h3><div><b>x</b></div></section>)");
  // The three moving dots are hidden from readers, but the label stands outside that span, so the
  // polite status region has words to announce.
  EXPECT_EQ(streaming_cursor::render({.variant = streaming_cursor::Variant::Dots, .label = "Writing"}).str(),
            R"(<span class="xkr-streaming xkr-streaming--dots" data-xkr="streaming" role="status" aria-live="polite">)"
            R"(<span class="xkr-streaming__dots" aria-hidden="true"><span></span><span></span><span></span></span>)"
            R"(<span class="xkr-streaming__label">Writing</span></span>)");
  // Without a label there is no label span at all, rather than an empty one.
  EXPECT_EQ(streaming_cursor::render({.variant = streaming_cursor::Variant::Pulse}).str(),
            R"(<span class="xkr-streaming xkr-streaming--pulse" data-xkr="streaming" role="status" aria-live="polite">)"
            R"(<span class="xkr-streaming__pulse" aria-hidden="true"></span></span>)");
}

TEST(Message, DefaultLayout) {
  // `actions` and `plain` are set to show that the default layout ignores them. No avatar text is
  // given, so "A" comes from the author "ada", and `live` marks the avatar.
  EXPECT_EQ(
      message::render({.author = "ada",
                       .body = Markup(Literal("<p>hi</p>")),
                       .avatar_color = "#123456",
                       .timestamp = "now",
                       .footer = Markup(Literal("f")),
                       .actions = Markup(Literal("ignored")),
                       .live = true,
                       .plain = true,
                       .role = message::Role::User})
          .str(),
      R"(<div class="xkr-message xkr-message--user" data-xkr="message"><div class="xkr-message__avatar xkr-message__avatar--live" )"
      R"(style="background: #123456;" aria-hidden="true">A</div><div class="xkr-message__body-wrap"><div class="xkr-message__header">)"
      R"(<span class="xkr-message__author">ada</span><span class="xkr-message__timestamp">now</span></div>)"
      R"(<div class="xkr-message__body"><p>hi</p></div><div class="xkr-message__footer">f</div></div></div>)");
  // An empty author gives "?" in the avatar, yet the author span is still written, empty. The role
  // falls back to assistant.
  EXPECT_EQ(
      message::render({.author = "", .body = Markup()}).str(),
      R"(<div class="xkr-message xkr-message--assistant" data-xkr="message"><div class="xkr-message__avatar" aria-hidden="true">?</div>)"
      R"(<div class="xkr-message__body-wrap"><div class="xkr-message__header"><span class="xkr-message__author"></span></div>)"
      R"(<div class="xkr-message__body"></div></div></div>)");
}

TEST(Message, AvatarColourMustBeAColour) {
  // The text starts with a valid colour, but the whole of it is tested, so the style is left out
  // entirely instead of being cut down to "red". The avatar itself stays.
  EXPECT_EQ(
      message::render({.author = "a", .body = Markup(), .avatar_color = "red; background-image: url(//x)"}).str(),
      R"(<div class="xkr-message xkr-message--assistant" data-xkr="message"><div class="xkr-message__avatar" aria-hidden="true">A</div>)"
      R"(<div class="xkr-message__body-wrap"><div class="xkr-message__header"><span class="xkr-message__author">a</span></div>)"
      R"(<div class="xkr-message__body"></div></div></div>)");
}

TEST(Message, ChatLayout) {
  // The chat layout has no avatar and no header, so the "XX" given here is not written. The author
  // moves into `aria-label`, where the quotes must be escaped, and `live` marks the body instead
  // of the avatar.
  EXPECT_EQ(
      message::render({.author = "Bot \"1\"",
                       .body = Markup(Literal("b")),
                       .avatar = "XX",
                       .timestamp = "t",
                       .actions = Markup(Literal("a")),
                       .live = true,
                       .layout = message::Layout::Chat,
                       .plain = true,
                       .role = message::Role::System})
          .str(),
      R"(<article class="xkr-message xkr-message--chat xkr-message--system xkr-message--plain" data-xkr="message" )"
      R"(aria-label="Bot &quot;1&quot;"><div class="xkr-message__body-wrap"><div class="xkr-message__body xkr-message__body--live">b</div>)"
      R"(<span class="xkr-message__timestamp">t</span><div class="xkr-message__actions">a</div></div></article>)");
  // An empty author drops `aria-label` altogether, since an empty name would tell readers nothing.
  EXPECT_EQ(message::render({.author = "", .body = Markup(), .layout = message::Layout::Chat}).str(),
            R"(<article class="xkr-message xkr-message--chat xkr-message--assistant" data-xkr="message">)"
            R"(<div class="xkr-message__body-wrap"><div class="xkr-message__body"></div></div></article>)");
}

TEST(Message, InitialTakesTheFullUpperCaseMapping) {
  EXPECT_EQ(message::initial(""), "?");
  EXPECT_EQ(message::initial("zed"), "Z");
  // A character without an upper-case form is kept as it is.
  EXPECT_EQ(message::initial("7up"), "7");
  // The first character is a whole code point, not a byte: the accented letter takes two bytes in
  // UTF-8, and both are needed to map it.
  EXPECT_EQ(message::initial("\u00E9mile"), "\u00C9");
  EXPECT_EQ(message::initial("\u00DFtra"), "SS");  // sharp s upper-cases to two letters
  // The hex escape ends at `x`, which is not a hex digit, so the author is the byte FF followed by
  // the letter.
  EXPECT_EQ(message::initial("\xFFx"), "\xFF");    // not UTF-8: the byte as it stands, escaped later
}

TEST(Toast, VariantsAndViewport) {
  // The tail shared by both toasts; its last "</div>" closes the toast itself, not the button.
  const std::string close =
      "<button type=\"button\" class=\"xkr-toast__close\" aria-label=\"Dismiss\">\u00D7</button></div>";
  // A duration of 0 is written out as "0", not left off, so the script can tell a lasting toast
  // from one without the attribute.
  EXPECT_EQ(
      toast::render({.title = "Saved",
                     .id = "t1",
                     .description = "All <good>",
                     .duration_ms = 0,
                     .variant = toast::Variant::Success})
          .str(),
      R"(<div class="xkr-toast xkr-toast--success" id="t1" role="status" aria-live="polite" data-xkr="toast" data-duration="0">)"
      R"(<div class="xkr-toast__title">Saved</div><div class="xkr-toast__description">All &lt;good&gt;</div>)" +
          close);
  // Danger is the urgent case: its role is "alert" and its region assertive, where the success
  // toast above has "status" and polite.
  const Markup danger =
      toast::render({.title = "Bad", .id = "t2", .duration_ms = 10000, .variant = toast::Variant::Danger});
  // Checked apart from the full text because callers insert an attribute of their own straight
  // after this prefix; another tag or a line break there would break them.
  EXPECT_TRUE(danger.view().starts_with("<div "));
  EXPECT_EQ(
      danger.str(),
      R"(<div class="xkr-toast xkr-toast--danger" id="t2" role="alert" aria-live="assertive" data-xkr="toast" data-duration="10000">)"
      R"(<div class="xkr-toast__title">Bad</div>)" +
          close);
  // The id is fixed, which is why a page may hold only one viewport: a second would repeat the id.
  EXPECT_EQ(toast::viewport().str(),
            R"(<div id="xkr-toast-viewport" class="xkr-toast-viewport" aria-live="polite"></div>)");
}

TEST(AlertDialog, DialogTriggerAndAction) {
  // The quote in the id has to be escaped in five places: the dialog's id, the two references and
  // the ids of the title and the description. The media goes in first without a wrapper, the
  // description follows the header instead of standing inside it, and `open` is a bare attribute.
  EXPECT_EQ(
      alert_dialog::render({.id = "del\"x",
                            .title = "Delete?",
                            .body = Markup(Literal("b")),
                            .description = "Gone.",
                            .media = Markup(Literal("<img>")),
                            .footer = Markup(Literal("f")),
                            .open = true,
                            .size = alert_dialog::Size::Sm})
          .str(),
      R"(<dialog class="xkr-alert-dialog xkr-alert-dialog--sm" id="del&quot;x" data-xkr="alert-dialog" role="alertdialog" )"
      R"(aria-labelledby="del&quot;x-title" aria-describedby="del&quot;x-desc" open><img><div class="xkr-alert-dialog__header">)"
      R"(<h2 class="xkr-alert-dialog__title" id="del&quot;x-title">Delete?</h2></div>)"
      R"(<p class="xkr-alert-dialog__description" id="del&quot;x-desc">Gone.</p><div class="xkr-alert-dialog__body">b</div>)"
      R"(<div class="xkr-alert-dialog__footer">f</div></dialog>)");
  // Without a description `aria-describedby` is left out too, so it never points at an element
  // that does not exist. The body element is written even when empty.
  EXPECT_EQ(
      alert_dialog::render({.id = "d", .title = "T", .body = Markup()}).str(),
      R"(<dialog class="xkr-alert-dialog" id="d" data-xkr="alert-dialog" role="alertdialog" aria-labelledby="d-title">)"
      R"(<div class="xkr-alert-dialog__header"><h2 class="xkr-alert-dialog__title" id="d-title">T</h2></div>)"
      R"(<div class="xkr-alert-dialog__body"></div></dialog>)");
  // `data-target` holds the dialog's id as given, so it must equal the `id` passed to `render`.
  EXPECT_EQ(
      alert_dialog::trigger("d", "Open", button::Variant::Danger).str(),
      R"(<button type="button" class="xkr-btn xkr-btn--danger xkr-btn--md" data-xkr="alert-dialog-trigger" data-target="d">Open</button>)");
  // The closing button names no target: the bare `data-xkr-close` is enough, as it acts on the
  // dialog around it.
  EXPECT_EQ(alert_dialog::action("Cancel", button::Variant::Translucent).str(),
            R"(<button type="button" class="xkr-btn xkr-btn--translucent xkr-btn--md" data-xkr-close>Cancel</button>)");
}

}  // namespace
