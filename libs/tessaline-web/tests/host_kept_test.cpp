// The kept sessions of the machine-away panel: which pages ask for them,
// where they come from (the machine's own objects, else this host's
// states, each only for a member among its readers), their order, and
// where the panel draws them.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "page_rows.hpp"
#include "host_run.hpp"
#include "kept_fixture.hpp"
#include "tessaline_web/finishing/kept_sessions.hpp"
#include "tessaline_web/pages/pages.hpp"
#include "tessaline_web/finishing/panels.hpp"

namespace kept_fixture::host_kept_test {

namespace finishing = tessaline_web::finishing;

// Keeps only the channels, in the order given, so one vector comparison checks both which sessions
// were chosen and how they were sorted.
std::vector<std::string> channels_of(const std::vector<KeptSession>& kept) {
  std::vector<std::string> out;
  for (const auto& k : kept) out.push_back(k.channel);
  return out;
}

TEST(HostKept, WhichPagesAskForKeptSessions) {
  struct Case {
    const char* page;
    const char* path;
    std::optional<std::string> asks;  // "*" for the list, else the channel
  };
  // The row matters as much as the path: "sessions/_create" asks for the list on registry but for
  // nothing on chat_view. "summary", "rail" and an empty segment are not taken as channels either,
  // and "sessionsx/a" shows that the prefix must be a whole segment.
  const Case cases[] = {
      {"registry", "", "*"},
      {"registry", "sessions/_create", "*"},
      {"chat_view", "sessions/api-client/chat", "api-client"},
      {"session", "sessions/api-client", "api-client"},
      {"chat_view", "sessions/_create", std::nullopt},
      {"session", "sessions/summary", std::nullopt},
      {"session", "sessions/rail/x", std::nullopt},
      {"session", "sessions//chat", std::nullopt},
      {"session", "sessions/", std::nullopt},
      {"flows", "flows/a", std::nullopt},
      {"session", "sessionsx/a", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.page) + " " + c.path);
    // Rows are looked up by name, not by path, so a case can pair a row with a path the table
    // would send elsewhere.
    const auto* row =
        std::ranges::find_if(tessaline_web::pages::PAGES, [&](const auto& p) { return p.name == c.page; });
    ASSERT_NE(row, tessaline_web::pages::PAGES.end());
    const auto ask = finishing::kept_ask(*row, page_rows::match_of(c.path).params);
    // This has to end the test on a mismatch, since c.asks is dereferenced below whenever ask
    // holds a value.
    ASSERT_EQ(ask.has_value(), c.asks.has_value());
    if (ask) {
      EXPECT_EQ(ask->list, *c.asks == "*");
      EXPECT_EQ(ask->channel, ask->list ? "" : *c.asks);
    }
  }
}

TEST(HostKept, ReadableStatesNewestFirstUnreadableTimesLast) {
  auto state = [](std::string channel,
                  std::vector<std::string_view>
                      readers,
                  std::optional<std::string>
                      activity,
                  std::optional<std::string>
                      reply,
                  std::string seen) {
    so::State s = host_state("s-" + channel, channel, readers);
    s.kept.activity_at = std::move(activity);
    s.kept.last_reply_at = std::move(reply);
    s.kept.seen_at = std::move(seen);
    return s;
  };
  // The first time present decides, in the order activity_at, last_reply_at, seen_at, even when a
  // later one is newer. "activity" counts as 11:00+02:00, that is 09:00Z, not as its 11:30Z reply;
  // "reply" counts as 10:00Z, not 13:00Z; "late-seen" has only its 12:00Z seen time. "unreadable"
  // stops at "soon" and does not fall back to 13:00Z, so it sorts behind the readable times, ahead
  // of "unreadable-too" as in the input.
  std::vector<so::State> states = {
      state("late-seen", {MEMBER}, std::nullopt, std::nullopt, "2026-12-01T12:00:00Z"),
      state("unreadable", {MEMBER}, "soon", std::nullopt, "2026-12-01T13:00:00Z"),
      state("activity", {MEMBER}, "2026-12-01T11:00:00+02:00", "2026-12-01T11:30:00Z", "x"),
      state("reply", {MEMBER, OTHER_MEMBER}, std::nullopt, "2026-12-01T10:00:00Z", "2026-12-01T13:00:00Z"),
      state("others", {OTHER_MEMBER}, "2026-12-01T14:00:00Z", std::nullopt, ""),
      state("unreadable-too", {MEMBER}, std::nullopt, std::nullopt, ""),
  };
  EXPECT_EQ(channels_of(finishing::readable_newest(states, member_key())),
            (std::vector<std::string>{"late-seen", "reply", "activity", "unreadable", "unreadable-too"}));
  EXPECT_EQ(channels_of(finishing::readable_newest(states, member_key(OTHER_MEMBER))),
            (std::vector<std::string>{"others", "reply"}));
  // A viewer known only by address matches no reader list and gets nothing, even with the rest of
  // the key unchanged.
  ViewerKey address = member_key();
  address.who = Who::address(*tessaline_web::cache::IpAddress::parse("127.0.0.1"));
  EXPECT_TRUE(finishing::readable_newest(states, address).empty());
}

class HostKeptReads : public KeptTest {
 public:
  std::vector<std::string> asked(finishing::KeptAsk ask, ViewerKey key = member_key()) {
    return channels_of(now(finishing::kept_for(*objects, key, id_of(MACHINE), std::move(ask))));
  }
};

TEST_F(HostKeptReads, TheMachinesOwnObjectsWhenItKeepsThemElseThisHostsStates) {
  put_state("s1/1", host_state("s1", "ch-host"));
  put_state("s2/1", host_state("s2", "ch-other", {OTHER_MEMBER}));
  EXPECT_EQ(asked({true, {}}), std::vector<std::string>{"ch-host"});
  EXPECT_EQ(asked({false, "ch-host"}), std::vector<std::string>{"ch-host"});
  // A channel whose readers leave out the viewer gives an empty list, the same result as a channel
  // the machine's objects lack further down.
  EXPECT_EQ(asked({false, "ch-other"}), std::vector<std::string>{});
  EXPECT_EQ(asked({false, "ch-other"}, member_key(OTHER_MEMBER)), std::vector<std::string>{"ch-other"});

  // Once the machine keeps its own objects, only they count, loosely read:
  // its object may be old.
  put_session("m1/4", machine_session("m1", "ch-machine", {MEMBER}, "st-1"));
  // The value listed for "m1/4" is "st-other" while the session was stored with "st-1"; the read
  // must accept the mismatch and still give ch-machine.
  put_machine(machine_object({{"m1/4", "st-other"}}));
  pass(30s);
  EXPECT_EQ(asked({true, {}}), std::vector<std::string>{"ch-machine"});
  EXPECT_EQ(asked({false, "ch-host"}), std::vector<std::string>{});
  // The host state for ch-other is still there and this member may read it, yet the list is empty:
  // once the machine has its own objects there is no fallback, even for a viewer who finds nothing
  // in them.
  EXPECT_EQ(asked({true, {}}, member_key(OTHER_MEMBER)), std::vector<std::string>{});
}

net::Response drawn(std::vector<std::pair<std::string, std::string>> headers,
                    std::optional<finishing::KeptShown> kept) {
  net::Request request(net::Method::get, "/tessalines/m/sessions/ch-1/chat");
  for (auto& [name, value] : headers) request.headers().add(name, value);
  tessaline_ui::request::Frame frame;
  const tessaline_web::pages::Page* chat = nullptr;
  for (const auto& page : tessaline_web::pages::PAGES) {
    if (page.name == "chat_view") chat = &page;
  }
  // The error is offline and the row chat_view on each call, so only the headers and the kept
  // sessions vary. The loop above must have found the row, as it is dereferenced here.
  return host_test::run(finishing::panel(
      tessaline_ui_contract::PortError::offline(), *chat, request, frame, {}, false, std::nullopt, std::move(kept)));
}

TEST(HostKeptPanel, KeptSessionsStandUnderTheMachineStatePanelOfAPageOrAPane) {
  KeptSession kept;
  kept.channel = "ch-1";
  kept.status = "waiting";
  kept.seen_at = "2026-12-01T09:00:00Z";
  kept.class_ = "customer";
  finishing::KeptShown shown;
  shown.sessions = {kept};
  // The angle brackets in the label make the note below prove escaping: they must come out as
  // entities in both places where the label stands, while the apostrophe stays as it is.
  shown.machine_label = "Mia's <Mac>";
  shown.now = std::chrono::sys_days{std::chrono::year{2026} / 12 / 1} + std::chrono::hours(10);
  for (const auto& headers :
       std::vector<std::vector<std::pair<std::string, std::string>>>{{}, {{"x-tessaline-pane", "1"}}}) {
    const auto page = drawn(headers, shown);
    EXPECT_EQ(page.status(), 503);
    EXPECT_NE(page.body().find("st-frame st-frame--kept"), std::string::npos);
    EXPECT_NE(page.body().find("<p class=\"st-kept-note\">The chat lives on Mia's &lt;Mac&gt;, so it shows here "
                               "again when Mia's &lt;Mac&gt; is back.</p>"),
              std::string::npos);
    // The same request without kept sessions must leave the frame out, which ties the class to the
    // kept data and not to the offline panel.
    EXPECT_EQ(drawn(headers, std::nullopt).body().find("st-frame--kept"), std::string::npos);
  }
}

}  // namespace kept_fixture::host_kept_test
