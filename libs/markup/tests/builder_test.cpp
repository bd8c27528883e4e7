// The builder: exact bytes of elements, attributes, classes, numbers and
// children, and the misuses it refuses.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "markup/builder.hpp"

namespace {

using markup::Builder;
using markup::Markup;
using namespace markup::literals;

// The shared error note, as pages draw it, built the way components will.
Markup error_note(std::string_view human, std::string_view agent) {
  // Both `body` callbacks take no parameter and write through the captured `b`. What they write
  // lands inside the element whose callback is running, and that element's end tag follows once
  // the callback returns.
  return markup::build([&](Builder& b) {
    b.el("div").cls("acct-note acct-note--bad").attr("role", "alert").body([&] {
      b.el("span").text(human);
      b.el("details").cls("err-details").body([&] {
        // `html` puts this literal in as it stands. The summary needs that, since `text` would
        // turn its angle brackets and quotes into visible characters.
        b.html(
            "<summary><svg viewBox=\"0 0 20 20\" aria-hidden=\"true\"><path d=\"M8 5l5 5-5 5\"/></svg>"
            "Details</summary>");
        // `text` escapes its argument and closes the element as well, so no `end()` follows it. A
        // quote in `agent` comes out as `&quot;`.
        b.el("p").cls("err-body").text(agent);
      });
    });
  });
}

TEST(Builder, NestedElementsGolden) {
  // `error_note` returns its Markup by value and the view points into that temporary, which lives
  // until the comparison is over. A view kept in a variable past this statement would dangle.
  EXPECT_EQ(error_note("A <b>", "x; cause: \"y\"").view(),
            "<div class=\"acct-note acct-note--bad\" role=\"alert\"><span>A &lt;b&gt;</span>"
            "<details class=\"err-details\"><summary><svg viewBox=\"0 0 20 20\" aria-hidden=\"true\">"
            "<path d=\"M8 5l5 5-5 5\"/></svg>Details</summary><p class=\"err-body\">x; cause: &quot;y&quot;</p>"
            "</details></div>");
}

TEST(Builder, AttributesInCallOrderWithConditionsAndFlags) {
  // `expected` depends on the difference between absent and empty: a null `described_by` leaves
  // its attribute out entirely, while the empty placeholder is still written as `placeholder=""`.
  struct Row {
    bool required, disabled, readonly, invalid;
    std::optional<std::string> described_by;
    std::string_view expected;
  };
  const Row rows[] = {
      {false,
       false,
       false,
       false,
       std::nullopt,
       R"(<input class="xkr-input" type="text" name="n" id="i" placeholder="" value="a&amp;b">)"},
      {true,
       true,
       true,
       true,
       std::string("i-desc"),
       R"(<input class="xkr-input" type="text" name="n" id="i" placeholder="" value="a&amp;b" required disabled )"
       R"(readonly aria-invalid="true" aria-describedby="i-desc">)"},
      {false,
       true,
       false,
       true,
       std::nullopt,
       R"(<input class="xkr-input" type="text" name="n" id="i" placeholder="" value="a&amp;b" disabled )"
       R"(aria-invalid="true">)"},
  };
  for (const auto& row : rows) {
    // `finish` is called on an rvalue and uses the builder up, so each row needs a fresh one.
    Builder b;
    // One chain serves the three rows, and attributes appear in the order of the calls. A
    // condition that is false drops its attribute without leaving a stray space: the last row goes
    // from `disabled` straight to `aria-invalid`.
    b.el("input")
        .cls("xkr-input")
        .attr("type", "text")
        .attr("name", "n")
        .attr("id", "i")
        .attr("placeholder", "")
        .attr("value", std::string("a&b"))
        .flag_if(row.required, "required")
        .flag_if(row.disabled, "disabled")
        .flag_if(row.readonly, "readonly")
        .attr_if(row.invalid, "aria-invalid", "true")
        .attr("aria-describedby", row.described_by)
        .end();
    EXPECT_EQ(std::move(b).finish().view(), row.expected);
  }
}

TEST(Builder, ClassesBuildOneAttribute) {
  // The value is escaped but not split or checked, so its inner space stays and the attribute
  // gains two more class names, `mine` and the quoted one.
  const std::optional<std::string> extra = "mine \"quoted\"";
  // An absent class adds neither a name nor a separating space, unlike the present but empty one
  // further down.
  const std::optional<std::string> none;
  Builder b;
  b.el("span")
      .cls("xkr-badge")
      .cls("xkr-badge--danger")
      .cls_if(true, "xkr-badge--sm-18")
      .cls_if(false, "xkr-badge--mono")
      .cls(none)
      .cls(extra)
      .attr("href", "/x?a=1&b=2")
      .text("label");
  EXPECT_EQ(std::move(b).finish().view(),
            "<span class=\"xkr-badge xkr-badge--danger xkr-badge--sm-18 mine &quot;quoted&quot;\" "
            "href=\"/x?a=1&amp;b=2\">label</span>");

  // A present but empty class still gets its separating space.
  Builder c;
  c.el("div").cls("xkr-card").cls(std::optional<std::string>("")).end();
  EXPECT_EQ(std::move(c).finish().view(), "<div class=\"xkr-card \"></div>");
}

TEST(Builder, NumbersInDecimal) {
  Builder b;
  b.el("textarea").attr("rows", 4u).end();
  // `number` on a started element writes the content and closes it. The numbers on the next line
  // go through `b` itself and therefore land after `</div>`.
  b.el("div").attr("data-duration", std::uint32_t{0}).number(-7);
  // These are the two ends of the 64-bit range. The minimum has no positive counterpart in its own
  // type, so negating it before printing would overflow, and the maximum does not fit a signed
  // type.
  b.number(std::numeric_limits<std::int64_t>::min()).text(" ").number(std::numeric_limits<std::uint64_t>::max());
  // `std::int8_t` is usually a character type, which a stream would print as a character. The
  // expected `-3` pins that it is treated as a number.
  b.el("td").attr("data-n", std::int8_t{-3}).number(std::uint16_t{65535});
  EXPECT_EQ(std::move(b).finish().view(),
            "<textarea rows=\"4\"></textarea><div data-duration=\"0\">-7</div>"
            "-9223372036854775808 18446744073709551615<td data-n=\"-3\">65535</td>");
}

TEST(Builder, EndsByElementKind) {
  Builder b;
  // `end()` decides by element name: `meta` and `br` get no end tag, while the empty `span` does.
  // `self_close()` is the separate form that writes `/>`, used here for an SVG path.
  b.el("meta").attr("name", "tessaline-enter-key").attr("content", "unknown").end();
  b.el("br").end();
  b.el("span").cls("xkr-status-dot").attr("aria-hidden", "true").end();
  b.el("path").attr("d", "m6 9 6 6 6-6").self_close();
  EXPECT_EQ(std::move(b).finish().view(),
            "<meta name=\"tessaline-enter-key\" content=\"unknown\"><br>"
            "<span class=\"xkr-status-dot\" aria-hidden=\"true\"></span><path d=\"m6 9 6 6 6-6\"/>");
}

TEST(Builder, ChildrenFormsAndEnteredElements) {
  // This is already escaped, so `html(body)` below must give `&lt;b&gt;` and not escape the
  // ampersand again.
  const Markup body = markup::escape("<b>");
  const std::vector<std::string> options = {"a", "b<"};
  Builder b;
  {
    // `list` keeps the `ul` open for as long as it lives, and the end of this block writes
    // `</ul>`. Without the block, the paragraph below would fall inside the list.
    auto list = b.el("ul").cls("rows").enter();
    for (const auto& o : options) b.el("li").text(o);
    b.el("li").html(body);
    b.el("li").html("<i>lit</i>"_html);
    b.el("li").text(markup::with_apostrophe("it's"));
    b.el("li").text_with_breaks("a\nb");
  }
  b.el("p").body([](Builder& inner) { inner.text("via the builder"); });
  b.text("tail & ").html("<hr>").text(markup::with_apostrophe("'"));
  EXPECT_EQ(std::move(b).finish().view(),
            "<ul class=\"rows\"><li>a</li><li>b&lt;</li><li>&lt;b&gt;</li><li><i>lit</i></li>"
            "<li>it&#39;s</li><li>a<br>b</li></ul><p>via the builder</p>tail &amp; <hr>&#39;");
}

TEST(Builder, AttributeValuesWithApostropheForm) {
  Builder b;
  // Here the class goes through `attr`, not `cls`, because the apostrophe form is wanted. The
  // default escaper would leave `x'y` unchanged.
  b.el("textarea")
      .attr("class", markup::with_apostrophe("xkr-textarea x'y"))
      .attr("name", markup::with_apostrophe("n\"'"))
      .text(markup::with_apostrophe("<&>\"'"));
  EXPECT_EQ(std::move(b).finish().view(),
            "<textarea class=\"xkr-textarea x&#39;y\" name=\"n&quot;&#39;\">&lt;&amp;&gt;&quot;&#39;</textarea>");
}

TEST(Builder, StartLeftWithoutClosingCallIsFinishedEmpty) {
  Builder b;
  {
    // `start` must be a named variable in its own block, so that its destruction completes the tag
    // before `finish` runs. The cast to void only drops the result of `cls`.
    auto start = b.el("div");
    (void)start.cls("x");
  }
  EXPECT_EQ(std::move(b).finish().view(), "<div class=\"x\"></div>");
}

TEST(Builder, MisusesThrow) {
  {
    Builder b;
    auto start = b.el("div");
    // While `start` holds an unfinished tag, the builder refuses content and new elements. The
    // refused calls must write nothing, which the exact `<div></div>` at the end of this block
    // confirms.
    EXPECT_THROW(b.text("inside the tag"), markup::MisuseError);
    EXPECT_THROW((void)b.el("p"), markup::MisuseError);
    start.end();
    EXPECT_THROW(start.end(), markup::MisuseError);
    EXPECT_THROW((void)start.attr("id", "late"), markup::MisuseError);
    EXPECT_EQ(std::move(b).finish().view(), "<div></div>");
  }
  {
    Builder b;
    // A class attribute may come after others, but in one run.
    b.el("div").attr("data-toast", "error").cls("xkr-toast").cls("xkr-toast--danger").end();
    // `size()` is compared because it leaves the builder usable for the next check, where `finish`
    // would use it up.
    EXPECT_EQ(b.size(),
              std::string_view(R"(<div data-toast="error" class="xkr-toast xkr-toast--danger"></div>)").size());
    // The `id` ends the run of classes, so the second `cls` would need another class attribute on
    // the same tag.
    EXPECT_THROW(b.el("div").cls("early").attr("id", "a").cls("late").end(), markup::MisuseError);
  }
  {
    Builder b;
    EXPECT_THROW(b.el("input").text("no content"), markup::MisuseError);
  }
  {
    Builder b;
    auto outer = b.el("div").enter();
    auto inner = b.el("span").enter();
    // Elements close innermost first. The refused call must leave `outer` open, since the same
    // object is closed successfully after `inner`.
    EXPECT_THROW(outer.close(), markup::MisuseError);
    inner.close();
    outer.close();
    EXPECT_EQ(std::move(b).finish().view(), "<div><span></span></div>");
  }
  {
    Builder b;
    // The variable keeps the element entered until the block ends. An unnamed result would be
    // destroyed within this statement, and `finish` would then find nothing open.
    auto open = b.el("div").enter();
    EXPECT_THROW((void)std::move(b).finish(), markup::MisuseError);
  }
}

// A component that is a link or a plain span depending on its props.
TEST(Builder, ElementChosenWhileDrawing) {
  auto badge = [](std::optional<std::string> href) {
    return markup::build([&](Builder& b) {
      // Each arm builds its Name from a literal. Choosing between bare literals would give a
      // run-time pointer instead. The null `href` drops out by itself, so one chain draws both the
      // link and the span.
      b.el(href ? markup::Name("a") : markup::Name("span")).cls("xkr-badge").attr("href", href).text("Open");
    });
  };
  EXPECT_EQ(badge("/ui/x?a&b").view(), R"(<a class="xkr-badge" href="/ui/x?a&amp;b">Open</a>)");
  EXPECT_EQ(badge(std::nullopt).view(), R"(<span class="xkr-badge">Open</span>)");
}

TEST(Builder, NothingWrittenIsEmptyMarkup) {
  EXPECT_TRUE(markup::build([](Builder&) {}).empty());
}

}  // namespace
