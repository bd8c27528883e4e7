// The rendering context: building it from a frame and a request, the scope
// that makes it current, what readers see inside and outside scopes, and
// requests interleaved on one thread.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tessaline_ui/base.hpp"
#include "tessaline_ui/identity.hpp"
#include "tessaline_ui/look.hpp"
#include "tessaline_ui/request.hpp"

namespace {

namespace asio = boost::asio;
using namespace tessaline_ui;
using request::Context;
using request::Frame;
using request::RenderStop;

// Leaves the preferences at their defaults, so a test using this helper varies just the frame, the
// headers and the address; "/here" stands for the address a handler would pass.
Context context_of(const Frame& frame, const HeaderList& headers = {}, std::string here = "/here") {
  return Context::make(frame, headers, std::move(here), {});
}

TEST(Frame, DefaultDescribesAMachinesOwnServer) {
  Frame frame;
  EXPECT_EQ(frame.base.str(), "/ui");
  EXPECT_EQ(frame.link_base.str(), "/tessaline");
  EXPECT_TRUE(frame.shell_origins.empty());
  // An optional or a pointer in these chains counts as true once it holds something, so even an
  // empty brand or path set by default would fail here.
  EXPECT_FALSE(frame.viewer || frame.brand || frame.morvane_bars || frame.fixed_path || frame.local_time);
  EXPECT_FALSE(frame.embed || frame.focus || frame.follow_renames || frame.hosted || frame.module_page);

  const std::string upper(64, 'A');
  // A fingerprint is 64 hex digits and comes back in lower case, so two spellings of one key
  // compare equal. 63 digits give none.
  EXPECT_EQ(Frame::key_fingerprint(upper), std::string(64, 'a'));
  EXPECT_EQ(Frame::key_fingerprint(std::string(63, 'a')), std::nullopt);
  // The length is right here, 63 + 1 = 64, so it is the digit check that has to refuse the "g".
  EXPECT_EQ(Frame::key_fingerprint(std::string(63, 'a') + "g"), std::nullopt);
}

TEST(ContextMake, CopiesTheFrameAndReadsTheRequest) {
  Frame frame;
  frame.base = *base::LinkBase::make("/m/ab12");
  frame.shell_origins = {"https://desk.example"};
  frame.machine_version = "1.4.2";
  frame.machine_name = "studio";
  frame.machine_os = "linux";
  frame.vyr_frames = "https://apps.example";
  frame.device_key_fingerprint = std::string(64, 'F');
  frame.viewer = identity::Viewer{.member = "m", .name = "Ada"};
  frame.hosted = true;
  frame.module_page = true;
  // "Cookie" and "X-Tessaline-Pane" are capitalised here and lower case in the tests below; both
  // spellings must be found, because header names are matched without regard to case.
  HeaderList headers{{"Cookie", "__wq8_theme=dark; rail_open=needs,pinned"}, {"X-Tessaline-Pane", "1"}};
  request::Prefs prefs{.enter_key = "mod", .cache_alert = std::nullopt};

  Context ctx = Context::make(frame, headers, "/m/ab12/sessions", prefs);
  EXPECT_EQ(ctx.base.str(), "/m/ab12");
  EXPECT_EQ(ctx.link_base.str(), "/tessaline");
  EXPECT_EQ(ctx.shell_origins, frame.shell_origins);
  EXPECT_EQ(ctx.machine_version, "1.4.2");
  EXPECT_EQ(ctx.machine_name, "studio");
  EXPECT_EQ(ctx.os, "linux");
  EXPECT_EQ(ctx.vyr_frames, "https://apps.example");
  // The key is normalised on its way from the frame: 64 times "F" goes in and 64 times "f" comes
  // out.
  EXPECT_EQ(ctx.device_fingerprint, std::string(64, 'f'));
  EXPECT_EQ(ctx.viewer, frame.viewer);
  // The handler's address is used because fixed_path is unset in this frame.
  EXPECT_EQ(ctx.here, "/m/ab12/sessions");
  EXPECT_EQ(ctx.scheme, theme::Scheme::dark);
  // The list comes from the rail_open cookie, split at its comma, in the cookie's order.
  EXPECT_EQ(*ctx.open_groups, (std::vector<std::string>{"needs", "pinned"}));
  EXPECT_EQ(ctx.prefs, prefs);
  EXPECT_TRUE(ctx.pane);
  EXPECT_TRUE(ctx.hosted);
  EXPECT_TRUE(ctx.module_page);
  EXPECT_FALSE(ctx.embed || ctx.focus || ctx.framed || ctx.native_window);
  EXPECT_FALSE(ctx.cache_ttl_secs || ctx.cache_alert_lead_secs);
  EXPECT_FALSE(ctx.org_look);  // no bars

  // The frame's fixed address wins over the handler's; a malformed key is dropped.
  frame.fixed_path = "/fixed";
  frame.device_key_fingerprint = "abc";
  Context fixed = context_of(frame);
  // context_of passed "/here", so "/fixed" can only have come from the frame.
  EXPECT_EQ(fixed.here, "/fixed");
  EXPECT_EQ(fixed.device_fingerprint, std::nullopt);
}

TEST(ContextMake, FlagsFromFrameAndHeaders) {
  struct Row {
    bool embed, focus;
    HeaderList headers;
    bool want_embed, want_focus, want_pane, want_framed, want_native;
  };
  // Each row gives the two frame flags and the headers, then the five expected flags in the order
  // embed, focus, pane, framed, native. The pane header is compared whole, so " 1" and "11" do not
  // count, while sec-fetch-dest is trimmed and read without regard to case. A native window also
  // counts as framed. The literal with \x01 is written in two pieces because a hex escape takes
  // every hex digit after it and would swallow the "a" of "ame".
  const Row rows[] = {
      {false, true, {}, true, true, false, false, false},  // focus implies embed
      {true, false, {}, true, false, false, false, false},
      {false, false, {{"x-tessaline-pane", "1"}}, false, false, true, false, false},
      {false, false, {{"x-tessaline-pane", "true"}}, false, false, false, false, false},
      {false, false, {{"x-tessaline-pane", " 1"}}, false, false, false, false, false},
      {false, false, {{"x-tessaline-pane", "11"}}, false, false, false, false, false},
      // Only the first value counts.
      {false, false, {{"x-tessaline-pane", "0"}, {"x-tessaline-pane", "1"}}, false, false, false, false, false},
      {false, false, {{"sec-fetch-dest", "IFRAME"}}, false, false, false, true, false},
      {false, false, {{"sec-fetch-dest", " iframe\t"}}, false, false, false, true, false},
      {false, false, {{"sec-fetch-dest", "document"}}, false, false, false, false, false},
      {false,
       false,
       {{"sec-fetch-dest",
         "ifr\x01"
         "ame"}},
       false,
       false,
       false,
       false,
       false},
      {false, false, {{"x-tessaline-native-window", "1"}}, false, false, false, true, true},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    Frame frame;
    frame.embed = row.embed;
    frame.focus = row.focus;
    Context ctx = context_of(frame, row.headers);
    EXPECT_EQ(ctx.embed, row.want_embed) << i;
    EXPECT_EQ(ctx.focus, row.want_focus) << i;
    EXPECT_EQ(ctx.pane, row.want_pane) << i;
    EXPECT_EQ(ctx.framed, row.want_framed) << i;
    EXPECT_EQ(ctx.native_window, row.want_native) << i;
    // None of the rows carries the no-new-windows header, so opening windows stays allowed
    // whatever the other flags are.
    EXPECT_TRUE(ctx.new_windows) << i;
  }
  // The application's window marks its requests: its pages open no new
  // windows. Only "1" counts.
  for (const auto& [value, opens] :
       std::vector<std::pair<std::string, bool>>{{"1", false}, {"0", true}, {" 1", true}}) {
    // The expected value is the reverse of the mark: "1" gives false, while "0" and the untrimmed
    // " 1" leave new windows allowed.
    EXPECT_EQ(context_of(Frame{}, HeaderList{{"x-tessaline-no-new-windows", value}}).new_windows, opens) << value;
  }
}

TEST(ContextMake, OrganisationLookOnlyWithBars) {
  // The apps domain is state shared by the whole process, so it has to be put back before the test
  // ends or later tests would read hosts against apps.test.
  look::set_apps_domain("apps.test");
  HeaderList host{{"host", "acme.apps.test:8443"}};
  Frame frame;
  // The host already names an organisation here; without bars in the frame it is still not looked
  // up.
  EXPECT_EQ(context_of(frame, host).org_look, std::nullopt);
  frame.morvane_bars = "/tessalines/";
  // The port is dropped and the domain removed: "acme.apps.test:8443" leaves "acme".
  EXPECT_EQ(context_of(frame, host).org_look, "acme");
  // An empty domain restores the default. The checks above are EXPECTs, which do not leave the
  // test when they fail, so this line is still reached.
  look::set_apps_domain("");
  EXPECT_EQ(look::apps_domain(), look::DEFAULT_APPS_DOMAIN);
}

TEST(Scope, CurrentInsideNestedAndAfter) {
  Frame outer_frame;
  outer_frame.machine_name = "outer";
  Frame inner_frame;
  inner_frame.machine_name = "inner";
  inner_frame.base = *base::LinkBase::make("/m/in");
  Context outer = context_of(outer_frame, {}, "/outer");
  Context inner = context_of(inner_frame, {}, "/inner");

  EXPECT_FALSE(request::in_scope());
  // sync_scope hands back what the callable returns, so the text drawn inside outlives the scope.
  std::string drawn = outer.sync_scope([&] {
    EXPECT_EQ(request::current().here, "/outer");
    std::string nested = inner.sync_scope([&] {
      EXPECT_EQ(request::machine_name(), "inner");
      // The link is built on the base of the innermost context, "/m/in", not on that of the outer
      // one still open around it.
      return base::href("sessions");
    });
    EXPECT_EQ(nested, "/m/in/sessions");
    // The outer context is current again once the inner scope ended.
    EXPECT_EQ(request::current().here, "/outer");
    {
      // The same scope as a plain guard object: inner is current until the closing brace, and its
      // destructor brings outer back.
      request::Scope local(inner);
      EXPECT_EQ(request::current_ref().here, "/inner");
    }
    EXPECT_EQ(request::machine_name(), "outer");
    return base::href("x");
  });
  // outer_frame never set a base, so the link stands on the default "/ui".
  EXPECT_EQ(drawn, "/ui/x");
  EXPECT_FALSE(request::in_scope());
}

TEST(Scope, AThrowInsideRestoresTheSlot) {
  Context outer = context_of(Frame{}, {}, "/outer");
  Context inner = context_of(Frame{}, {}, "/inner");
  outer.sync_scope([&] {
    // The exception passes through sync_scope with its type unchanged, and unwinding has already
    // closed the inner scope when EXPECT_THROW catches it. Without that, the next line would read
    // "/inner".
    EXPECT_THROW(inner.sync_scope([] { throw RenderStop("drawing stopped"); }), RenderStop);
    EXPECT_EQ(request::current().here, "/outer");
  });
  EXPECT_FALSE(request::in_scope());
}

TEST(Scope, TheScopeHoldsItsOwnCopy) {
  Frame frame;
  frame.machine_name = "before";
  Context ctx = context_of(frame);
  ctx.sync_scope([&] {
    // The lambda holds ctx by reference, so this really changes the caller's object while its
    // scope is open. Readers still see "before", because the copy was taken on entry; a change
    // meant for the drawing has to be made before the scope opens.
    ctx.machine_name = "changed while drawing";
    EXPECT_EQ(request::machine_name(), "before");
  });
}

TEST(OutsideAScope, ReadersThatStopAndReadersThatTolerate) {
  // Everything below depends on an empty slot, so a scope left open by an earlier test ends this
  // one at once.
  ASSERT_FALSE(request::in_scope());
  try {
    (void)request::current();
    // FAIL records the failure and returns from the test without throwing, so the handler below
    // does not mistake it for a stopped render.
    FAIL() << "current() outside a scope must stop the render";
  } catch (const RenderStop& stop) {
    EXPECT_STREQ(stop.what(), "rendering requires an explicit request::Context");
  }
  // Readers with no sensible answer outside a scope throw, and the link builders are among them: a
  // link on a guessed base could lead to the wrong mount.
  EXPECT_THROW((void)request::current_ref(), RenderStop);
  EXPECT_THROW((void)identity::current(), RenderStop);
  EXPECT_THROW((void)base::current(), RenderStop);
  EXPECT_THROW((void)base::href("x"), RenderStop);
  EXPECT_THROW((void)base::session_href("x"), RenderStop);
  EXPECT_THROW((void)request::local_time_words(1, 2), RenderStop);

  EXPECT_EQ(request::vyr_frames(), std::nullopt);
  EXPECT_EQ(request::morvane_bars(), std::nullopt);
  EXPECT_EQ(request::machine_name(), std::nullopt);
  EXPECT_EQ(request::look_org(), std::nullopt);
  // The tolerant readers answer with nothing or a neutral value: the base falls back to "/ui", and
  // keep_embed returns the link with its query untouched.
  EXPECT_EQ(request::base_or_machine(), "/ui");
  EXPECT_EQ(request::keep_embed("/a?x=1"), "/a?x=1");
}

TEST(InsideAScope, Accessors) {
  Frame frame;
  frame.base = base::LinkBase();  // the root mount
  frame.morvane_bars = "/tessalines/";
  frame.vyr_frames = "https://apps.example";
  context_of(frame).sync_scope([] {
    EXPECT_EQ(request::morvane_bars(), "/tessalines/");
    EXPECT_EQ(request::vyr_frames(), "https://apps.example");
    // The root mount is the empty base. It must stay distinct from having no scope, where the same
    // call gives "/ui".
    EXPECT_EQ(request::base_or_machine(), "");
    EXPECT_EQ(request::keep_embed("/a"), "/a");
    // Inside a scope an absent viewer is an ordinary answer; outside one the same call throws.
    EXPECT_EQ(identity::current(), std::nullopt);
    // With no clock in the frame there is a fixed word instead of a time, whatever the two numbers
    // are.
    EXPECT_EQ(request::local_time_words(10, 20), "unknown");
  });

  frame.embed = true;
  context_of(frame).sync_scope([] {
    // An embedded page shows no bars even though the frame still names them.
    EXPECT_EQ(request::morvane_bars(), std::nullopt);
    EXPECT_EQ(request::keep_embed("/a"), "/a?embed=1");
  });
  // Embed is cleared first, so the pane header alone must hide the bars in the next check.
  frame.embed = false;
  context_of(frame, HeaderList{{"x-tessaline-pane", "1"}}).sync_scope([] {
    EXPECT_EQ(request::morvane_bars(), std::nullopt);
  });
  frame.focus = true;
  // Only focus is set, yet both parameters appear, since focus implies embed. They go ahead of the
  // fragment: "/a#t" becomes "/a?embed=1&focus=1#t".
  context_of(frame).sync_scope([] { EXPECT_EQ(request::keep_embed("/a#t"), "/a?embed=1&focus=1#t"); });
}

TEST(InsideAScope, ViewerAndClock) {
  struct Clock final : request::LocalTime {
    std::string words(std::int64_t at, std::int64_t now) const override { return std::to_string(now - at) + "s ago"; }
  };
  Frame frame;
  frame.viewer = identity::Viewer{.member = "m-1", .capabilities = std::vector<std::string>{"read"}};
  frame.local_time = std::make_shared<Clock>();
  Context ctx = context_of(frame);
  Context copy = ctx;
  EXPECT_EQ(copy.local_time, ctx.local_time);  // the clock is shared, not copied
  ctx.sync_scope([&] {
    EXPECT_EQ(identity::current(), frame.viewer);
    // The stub clock subtracts its first argument from its second, 145 - 100 = 45, so swapped
    // arguments would show as "-45s ago".
    EXPECT_EQ(request::local_time_words(100, 145), "45s ago");
  });
}

// Two requests drawn on one thread, each awaiting its reads between
// drawings: each sees only its own context, and nothing is current while
// either one waits.
TEST(Scope, RequestsInterleavedOnOneThread) {
  asio::io_context io;
  std::vector<std::string> order;
  // The coroutines reach io and order through this closure, so it has to outlive them; it does, as
  // run() returns before the test's locals go. The name is taken by value and lives in each
  // coroutine's own frame.
  auto request = [&](std::string name) -> asio::awaitable<void> {
    Frame frame;
    frame.machine_name = name;
    frame.base = *base::LinkBase::make("/m/" + name);
    Context ctx = context_of(frame, {}, "/" + name);
    for (int step = 0; step < 3; ++step) {
      co_await asio::post(io, asio::use_awaitable);  // a machine read; the other request runs meanwhile
      // Checked right after resuming: the other request has drawn in between and must have closed
      // its scope.
      EXPECT_FALSE(request::in_scope());
      // The scope opens and closes between two suspensions. Held across a co_await, it would stay
      // current while the other request runs on this thread.
      std::string link = ctx.sync_scope([&] {
        EXPECT_EQ(request::machine_name(), name);
        EXPECT_EQ(request::current().here, "/" + name);
        return base::href("sessions");
      });
      EXPECT_EQ(link, "/m/" + name + "/sessions");
      order.push_back(name);
    }
  };
  asio::co_spawn(io, request("a"), asio::detached);
  asio::co_spawn(io, request("b"), asio::detached);
  io.run();
  // Each step posts itself behind the other request's waiting step, so the two alternate, three
  // drawings each.
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "a", "b", "a", "b"}));
}

// A page that draws without a scope stops only its own request: the edge
// answers 500 for it, and the request interleaved with it draws on.
TEST(Scope, AStoppedRenderEndsOnlyItsRequest) {
  asio::io_context io;
  std::vector<std::pair<std::string, int>> answers;
  auto edge = [&](std::string name, bool forgets_scope) -> asio::awaitable<void> {
    Context ctx = context_of(Frame{}, {}, "/" + name);
    try {
      co_await asio::post(io, asio::use_awaitable);
      // Without a scope href throws here, so the second wait and the 200 below are skipped for
      // that request.
      std::string page = forgets_scope ? base::href("x") : ctx.sync_scope([] { return base::href("x"); });
      co_await asio::post(io, asio::use_awaitable);
      answers.emplace_back(name + " " + page, 200);
    } catch (const RenderStop&) {
      answers.emplace_back(name, 500);
    }
  };
  asio::co_spawn(io, edge("good", false), asio::detached);
  asio::co_spawn(io, edge("bad", true), asio::detached);
  io.run();
  // "bad" comes first although it was started second: "good" draws and then waits once more, and
  // meanwhile "bad" throws and records its 500.
  EXPECT_EQ(answers, (std::vector<std::pair<std::string, int>>{{"bad", 500}, {"good /ui/x", 200}}));
}

}  // namespace
