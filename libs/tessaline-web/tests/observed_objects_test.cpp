// The observed port and the kept session objects: the rail's list answered
// from kept objects when the machine is offline or slow, the session rows
// of list answers held for the page host and then handed on, and the page
// context a prompt carries when it is sent without one.

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "observed_fixture.hpp"

namespace {

using namespace observed_fixture;
using tessaline_ui_contract::session_object::MachineSessionObject;

MachineSessionObject kept_session(std::string id, bool archived = false) {
  MachineSessionObject object;
  object.v = 1;
  object.source = "machine";
  object.machine = id_of(THE_MACHINE);
  object.session = id;
  object.readers = {id_of(THE_MEMBER)};
  object.stamp = "st-" + id;
  object.archived = archived;
  object.kept.channel = "ch-" + id;
  object.kept.activity_at = "2026-12-01T10:00:00Z";
  return object;
}

// A row needs an id and a creation time that can be read to become an update; an empty id,
// std::nullopt or a word such as "yesterday" makes a row that is skipped. The channel is built
// from row.id because the parameter has already been moved from.
sessions::SessionRow session_row(std::string id, std::optional<std::string> created_at = "2026-12-01T10:00:00Z") {
  sessions::SessionRow row;
  row.id = std::move(id);
  row.channel = "ch-" + row.id;
  row.created_at = std::move(created_at);
  return row;
}

// The expected log lines are written out whole, so a changed word or field in them fails the
// comparison. They show [redacted] because the port is given the secret tok-5 and the scripted
// error contains it.
class ObservedKeptList : public ObservedTest {
 protected:
  std::string kept_line() const {
    return "warning rail answered from kept objects: the machine could not answer machine=" + std::string(THE_MACHINE) +
           " error=\"cause: [redacted]\"";
  }
  std::string failed_line(std::string_view machine = THE_MACHINE) const {
    return "warning tessaline machine request failed machine=" + std::string(machine) +
           " operation=SessionsSummary error=\"cause: [redacted]\"";
  }
  std::string completed_line() const {
    return "info tessaline machine request completed machine=" + std::string(THE_MACHINE) +
           " operation=SessionsSummary";
  }
};

TEST_F(ObservedKeptList, TheRailsListFallsBackToKeptObjectsOnlyWhenTheMachineIsOfflineOrSlow) {
  // The archived object stands between two live ones, so the expected answer s1, s3 checks both
  // that it is left out and that the order is kept. The version 255 comes back as the answer's
  // print, 00000000000000ff.
  const Inventory three{{kept_session("s1"), kept_session("s2", true), kept_session("s3")}, 255};
  struct Case {
    const char* label;
    std::optional<ErrorCode> machine_fails;  // none: the machine answers
    bool key_names_machine;
    std::optional<Inventory> kept;
    bool falls_back;
    // How often the kept objects are asked. It is 1 for slow with nothing kept, since their
    // absence is learned by asking, and 0 where the error or the key rules the fallback out
    // beforehand.
    std::size_t objects_asked;
  };
  const Case cases[] = {
      {"slow, three kept", ErrorCode::slow, true, three, true, 1},
      {"offline, three kept", ErrorCode::offline, true, three, true, 1},
      {"slow, nothing kept", ErrorCode::slow, true, std::nullopt, false, 1},
      {"refused", ErrorCode::refused, true, three, false, 0},
      {"not_found", ErrorCode::not_found, true, three, false, 0},
      {"unknown_op", ErrorCode::unknown_op, true, three, false, 0},
      {"config", ErrorCode::config, true, three, false, 0},
      {"offline, key without machine", ErrorCode::offline, false, three, false, 0},
      {"the machine answers", std::nullopt, true, three, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test_support::LogCapture lines;
    // Each case needs its own objects: the count of asks is compared with 0 or 1, and the case
    // with nothing kept must not find the inventory of the case before.
    fresh_objects();
    if (c.kept) keep(*c.kept);
    const ViewerKey key = viewer(c.key_names_machine ? std::optional<Uuid>(id_of(THE_MACHINE)) : std::nullopt);
    port = observe(key, {"tok-5"});
    // The config code is a filler for the case where the machine answers; the error is then built
    // but not scripted.
    const PortError error{c.machine_fails.value_or(ErrorCode::config), {"No.", "cause: tok-5"}};
    slice::SessionsSummary from_machine;
    from_machine.print = "machine";
    if (c.machine_fails) {
      machine->on<Op::SessionsSummary>().fail(error);
    } else {
      machine->on<Op::SessionsSummary>().answer(from_machine);
    }
    const auto answer = now(port->session_list_summary());
    EXPECT_EQ(asked(), c.objects_asked);
    if (c.falls_back) {
      ASSERT_TRUE(answer);
      ASSERT_TRUE(answer->sessions);
      ASSERT_EQ(answer->sessions->size(), 2u);
      EXPECT_EQ((*answer->sessions)[0].id, "s1");
      EXPECT_EQ((*answer->sessions)[1].id, "s3");
      EXPECT_EQ((*answer->sessions)[0].source, std::optional<std::string>("machine"));
      EXPECT_FALSE(answer->window);
      EXPECT_EQ(answer->cache_ttl_secs, std::optional<std::int64_t>(300));
      EXPECT_EQ(answer->cache_alert_lead_secs, std::optional<std::int64_t>(60));
      EXPECT_EQ(answer->print, std::optional<std::string>("00000000000000ff"));
      EXPECT_EQ(answer->now,
                std::chrono::duration_cast<std::chrono::seconds>(clock->wall_now().time_since_epoch()).count());
      // A failure covered by kept objects is not put on the failure list, and its one warning
      // takes the place of the completed and failed lines seen in the other branches.
      EXPECT_TRUE(port->failures().empty());
      EXPECT_EQ(lines.lines_of("tessaline_web::finishing"), std::vector<std::string>{kept_line()});
    } else if (c.machine_fails) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().lines.agent, "cause: [redacted]");
      EXPECT_EQ(port->failures().size(), 1u);
      // A failure is a WARN with what failed; an item or an operation the
      // machine does not have is an answer.
      const bool an_answer = *c.machine_fails == ErrorCode::not_found || *c.machine_fails == ErrorCode::unknown_op;
      const std::string completed = c.key_names_machine ? completed_line()
                                                        : "info tessaline machine request completed machine=none "
                                                          "operation=SessionsSummary";
      // The completed line comes first even for a failure, so refused gives two lines, completed
      // then failed, while not_found gives the completed line alone.
      std::vector<std::string> expected{completed};
      if (!an_answer) expected.push_back(failed_line(c.key_names_machine ? THE_MACHINE : "none"));
      EXPECT_EQ(lines.lines_of("tessaline_web::finishing"), expected);
    } else {
      EXPECT_EQ(answer, Result<slice::SessionsSummary>(from_machine));
      EXPECT_EQ(lines.lines_of("tessaline_web::finishing"), std::vector<std::string>{completed_line()});
    }
  }
}

// The signed version is written by its bits, zero-padded: 0x1234abcd5678 has twelve digits and
// gets four leading zeros, and -1 becomes sixteen f's with no minus sign.
TEST_F(ObservedKeptList, TheKeptAnswersPrintIsTheVersionInSixteenHexDigits) {
  struct Case {
    std::int64_t version;
    const char* print;
  };
  for (const Case& c : {Case{255, "00000000000000ff"},
                        Case{-1, "ffffffffffffffff"},
                        Case{0, "0000000000000000"},
                        Case{0x1234abcd5678, "00001234abcd5678"}}) {
    fresh_objects();
    port = observe(viewer());
    keep(Inventory{{kept_session("s1")}, c.version});
    machine->on<Op::SessionsSummary>().fail(failure(ErrorCode::slow));
    const auto answer = now(port->session_list_summary());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->print, std::optional<std::string>(c.print));
  }
}

// An inventory that exists but lists nothing, or archived objects alone, still counts as an
// answer: the call succeeds and the sessions are an empty vector, not an absent one. With no
// inventory at all the machine's error goes through instead.
TEST_F(ObservedKeptList, AnInventoryWithNothingUsableGivesAnEmptyList) {
  for (const Inventory& kept : {Inventory{{}, 3}, Inventory{{kept_session("a", true), kept_session("b", true)}, 3}}) {
    fresh_objects();
    port = observe(viewer());
    keep(kept);
    machine->on<Op::SessionsSummary>().fail(failure(ErrorCode::offline));
    const auto answer = now(port->session_list_summary());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->sessions,
              std::optional<std::vector<slice::SessionSummary>>(std::vector<slice::SessionSummary>{}));
  }
}

// The fallback belongs to session_list_summary(). sessions_summary() calls the same machine
// operation but hands its error on without asking the kept objects, even with one session ready.
TEST_F(ObservedKeptList, TheSummaryReadItselfAndTheDesktopFormNeverFallBack) {
  keep(Inventory{{kept_session("s1")}, 1});
  machine->on<Op::SessionsSummary>().fail(failure(ErrorCode::offline));
  EXPECT_FALSE(now(port->sessions_summary({})));
  EXPECT_EQ(asked(), 0u);
  // Kept objects without a store (the desktop form) answer nothing.
  auto bare = ObservedPort::make(
      {SessionObjects::without_store(clock), machine, viewer(), capability_cache, page_cache, contexts, {}, clock});
  machine->on<Op::SessionsSummary>().fail(failure(ErrorCode::slow));
  const auto answer = now(bare->session_list_summary());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, ErrorCode::slow);
  EXPECT_EQ(bare->failures().size(), 1u);
}

using ObservedKeptRows = ObservedTest;

// Follows rows from an answer through the port's hold to the store. Before flush_listed() the port
// collects them; the flush hands them over in order of arrival; afterwards rows skip the hold. A
// session head gives its own row first and then its family.
TEST_F(ObservedKeptRows, ListRowsAreHeldUntilTheFlushThenHandedStraightOn) {
  sessions::SessionRows rail;
  // Two of the five rows are usable: the others lack a time, an id or a time that parses. Skipping
  // one must not stop the rows after it, which is why b stands last.
  rail.sessions = {session_row("a"),
                   session_row("no-time", std::nullopt),
                   session_row(""),
                   session_row("bad-time", "yesterday"),
                   session_row("b")};
  machine->on<Op::SessionsRail>().answer(rail);
  sessions::SessionRows registry;
  registry.sessions = {session_row("c")};
  machine->on<Op::SessionsRegistry>().answer(registry).fail(failure(ErrorCode::offline));
  sessions::SessionHead head;
  head.session = session_row("own");
  head.family = std::vector<sessions::SessionRow>{session_row("f1"), session_row("f2")};
  machine->on<Op::SessionsHead>().answer(head).answer(sessions::SessionHead{});

  EXPECT_TRUE(now(port->sessions_rail({})));
  EXPECT_TRUE(now(port->sessions_registry({})));
  EXPECT_FALSE(now(port->sessions_registry({})));  // a failure feeds nothing
  EXPECT_TRUE(now(port->sessions_head({})));
  EXPECT_TRUE(now(port->sessions_head({})));  // no row, no family
  EXPECT_EQ(port->held_updates(), 6u);
  ctx.poll();
  EXPECT_TRUE(kept_sessions().empty());

  port->flush_listed();
  ctx.poll();
  EXPECT_EQ(kept_sessions(), (std::vector<std::string>{"a", "b", "c", "own", "f1", "f2"}));
  // The object's key ends in the creation time as microseconds since 1970: 2026-12-01T10:00:00Z is
  // 1796119200 seconds, so 1796119200000000.
  EXPECT_TRUE(store->object(
      id_of(THE_ORG),
      *morvane_objects::Key::create("tessaline.session", std::string(THE_MACHINE) + "/a/1796119200000000")));
  EXPECT_EQ(port->held_updates(), 0u);

  // After the flush, rows go straight to the session objects' queue.
  sessions::SessionRows many;
  many.sessions.emplace();
  for (int i = 0; i < 1000; ++i) many.sessions->push_back(session_row(fmt::format("m{}", i)));
  machine->on<Op::SessionsRail>().answer(many);
  EXPECT_TRUE(now(port->sessions_rail({})));
  EXPECT_EQ(port->held_updates(), 0u);
  ctx.poll();
  EXPECT_EQ(kept_sessions().size(), 1006u);
  EXPECT_EQ(objects->dropped(), 0u);
  // The log is not empty here, as the scripted registry failure wrote a warning, so the lines are
  // searched for the word instead of being compared with an empty list.
  for (const auto& line : logs.lines_of("tessaline_web::finishing")) {
    EXPECT_EQ(line.find("dropped"), std::string::npos) << line;
  }
}

// The bound counts updates across calls: 1000 rows fit, then x0 to x23 fill the remaining 24
// places and x24 to x29 are lost. Those six lost rows give one warning between them, and what was
// held first stays.
TEST_F(ObservedKeptRows, ThePageHoldsAtMost1024UpdatesAndWarnsOncePerCall) {
  std::vector<sessions::SessionRow> rows;
  for (int i = 0; i < 1000; ++i) rows.push_back(session_row(fmt::format("r{}", i)));
  port->keep_rows(rows);
  EXPECT_TRUE(logs.lines_of("tessaline_web::finishing").empty());
  rows.clear();
  for (int i = 0; i < 30; ++i) rows.push_back(session_row(fmt::format("x{}", i)));
  port->keep_rows(rows);
  EXPECT_EQ(port->held_updates(), 1024u);
  EXPECT_EQ(logs.lines_of("tessaline_web::finishing"),
            std::vector<std::string>{"warning session object list rows dropped: bounded page queue full"});
  // Full, and a call that makes no update says nothing.
  port->keep_rows({session_row("late", std::nullopt)});
  EXPECT_EQ(logs.lines_of("tessaline_web::finishing").size(), 1u);
  port->flush_listed();
  ctx.poll();
  const auto handed = kept_sessions();
  ASSERT_EQ(handed.size(), 1024u);
  EXPECT_EQ(handed.back(), "x23");
}

TEST_F(ObservedKeptRows, RowsAreKeptOnlyForAMembersKeyNamingAMachineWithAStoreBehind) {
  struct Case {
    const char* label;
    ViewerKey key;
    bool store;
    bool closed;
  };
  ViewerKey no_org = viewer();
  no_org.org.reset();
  ViewerKey address = viewer();
  address.who = Who::address(*tessaline_web::cache::IpAddress::parse("127.0.0.1"));
  // Each case after the first takes away one condition and leaves the rest in place, so a failing
  // label names the condition that was not honoured.
  const Case cases[] = {
      {"a member's key", viewer(), true, false},
      {"no machine", viewer(std::nullopt), true, false},
      {"no organisation", no_org, true, false},
      {"no member", address, true, false},
      {"no store", viewer(), false, false},
      {"closed", viewer(), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fresh_objects();
    if (c.closed) objects->close();
    std::shared_ptr<SessionObjects> kept = objects;
    if (!c.store) kept = SessionObjects::without_store(clock);
    auto page = ObservedPort::make({kept, machine, c.key, capability_cache, page_cache, contexts, {}, clock});
    page->keep_rows({session_row("a")});
    // The expectation hangs on this label's exact text, so renaming the first case means changing
    // it here too.
    const bool keeps = std::string_view(c.label) == "a member's key";
    EXPECT_EQ(page->held_updates(), keeps ? 1u : 0u);
  }
}

class ObservedComposer : public ObservedTest {
 protected:
  // A page context whose compact JSON takes exactly `bytes`.
  static observed_fixture::link::PageContext context_of_size(std::size_t bytes, std::string app = "tessaline") {
    observed_fixture::link::PageContext context;
    context.app = std::move(app);
    // Measured while the address is still empty; after that each a adds one byte to the JSON, as
    // it needs no escaping. bytes must not be below this base size, because the subtraction is
    // unsigned and would wrap to a huge length.
    const std::size_t base = observed_fixture::link::written_size(context);
    context.address = std::string(bytes - base, 'a');
    return context;
  }

  void report(std::string channel, std::optional<observed_fixture::link::PageContext> context) {
    // The key is channel, organisation, member and machine together, so a report serves prompts
    // for that one channel. Passing std::nullopt records that a page was reported without its
    // context being kept, which a prompt then carries as too_large.
    contexts->offer(
        tessaline_web::page_context::Key{std::move(channel), id_of(THE_ORG), id_of(THE_MEMBER), id_of(THE_MACHINE)},
        "tab-1",
        ++revision,
        std::move(context));
  }

  std::uint64_t revision = 0;
};

TEST_F(ObservedComposer, APromptSentWithoutItsPageCarriesTheViewersLatestContext) {
  const observed_fixture::link::PageContext small = context_of_size(200);
  const observed_fixture::link::PageContext other = context_of_size(300, "other");
  // The bound is inclusive: exactly the maximum is sent as it is, and one byte more is replaced by
  // Unknown with the reason too_large, so the machine still learns there was a page.
  const observed_fixture::link::PageContext at_bound = context_of_size(contract::ops::link::PAGE_CONTEXT_MAX_BYTES);
  const observed_fixture::link::PageContext over_bound =
      context_of_size(contract::ops::link::PAGE_CONTEXT_MAX_BYTES + 1);
  const observed_fixture::link::MessagePage too_large{observed_fixture::link::MessagePage::Unknown{"too_large"}};
  ViewerKey address = viewer();
  address.who = Who::address(*tessaline_web::cache::IpAddress::parse("127.0.0.1"));
  struct Case {
    const char* label;
    std::optional<observed_fixture::link::MessagePage> in_request;
    ViewerKey key;
    // Runs inside the loop, not when the table is built, so it reports into the contexts made for
    // its own case and can move the clock afterwards.
    std::function<void()> reports;
    std::optional<observed_fixture::link::MessagePage> sent;
  };
  const Case cases[] = {
      {"nothing reported", std::nullopt, viewer(), [] {}, std::nullopt},
      {"a context reported",
       std::nullopt,
       viewer(),
       [&] { report("main", small); },
       observed_fixture::link::MessagePage{observed_fixture::link::MessagePage::Seen{small}}},
      {"the request's own page",
       observed_fixture::link::MessagePage{observed_fixture::link::MessagePage::Unknown{"x"}},
       viewer(),
       [&] { report("main", small); },
       observed_fixture::link::MessagePage{observed_fixture::link::MessagePage::Unknown{"x"}}},
      {"a key without a member", std::nullopt, address, [&] { report("main", small); }, std::nullopt},
      {"a key without a machine", std::nullopt, viewer(std::nullopt), [&] { report("main", small); }, std::nullopt},
      {"reported 3599 s ago",
       std::nullopt,
       viewer(),
       [&] {
         report("main", small);
         // One second inside an hour the context is still attached, and two seconds later it is
         // not; the cases leave exactly 3600 s open.
         pass(3599s);
       },
       observed_fixture::link::MessagePage{observed_fixture::link::MessagePage::Seen{small}}},
      {"reported 3601 s ago",
       std::nullopt,
       viewer(),
       [&] {
         report("main", small);
         pass(3601s);
       },
       std::nullopt},
      {"exactly at the bound",
       std::nullopt,
       viewer(),
       [&] { report("main", at_bound); },
       observed_fixture::link::MessagePage{observed_fixture::link::MessagePage::Seen{at_bound}}},
      {"one byte over the bound", std::nullopt, viewer(), [&] { report("main", over_bound); }, too_large},
      {"kept without its context", std::nullopt, viewer(), [&] { report("main", std::nullopt); }, too_large},
      {"two sessions reported",
       std::nullopt,
       viewer(),
       [&] {
         report("other", other);
         report("main", small);
       },
       observed_fixture::link::MessagePage{observed_fixture::link::MessagePage::Seen{small}}},
      {"only another session reported", std::nullopt, viewer(), [&] { report("other", other); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // New contexts for each case, since a report left by an earlier one could be attached to this
    // prompt; the new machine makes the count of requests start at zero.
    contexts = std::make_shared<PageContexts>(clock);
    machine = std::make_shared<test_support::ScriptedPort>(ctx.get_executor(), clock);
    c.reports();
    port = observe(c.key);
    machine->on<Op::SessionsComposerSend>().answer(sessions::SessionAction{"main", std::nullopt, "sent"});
    sessions::ComposerSendRequest request;
    request.channel = "main";
    request.message = "hello";
    request.model = "m1";
    request.page = c.in_request;
    EXPECT_TRUE(now(port->sessions_composer_send(request)));
    const auto sent = machine->requests<Op::SessionsComposerSend>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].page, c.sent);
    // Every other field goes on unchanged.
    request.page = c.sent;
    EXPECT_EQ(sent[0], request);
  }
}

TEST_F(ObservedComposer, AContextReportedAfterTheSendStartedIsNotAttached) {
  machine->on<Op::SessionsComposerSend>().answer({}).after(1s);
  sessions::ComposerSendRequest request;
  request.channel = "main";
  // The send runs up to the held machine call before the report is made, so the context was looked
  // up, and found absent, by then. Looking it up again later would attach a page the viewer
  // reported after sending.
  auto done = start(port->sessions_composer_send(request));
  report("main", context_of_size(100));
  pass(1s);
  ASSERT_TRUE(done->has_value());
  EXPECT_EQ(machine->requests<Op::SessionsComposerSend>()[0].page, std::nullopt);
}

}  // namespace
