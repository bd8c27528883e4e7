// The machine watch and the change marks: pages of one organisation share
// one watcher that reads the kept machine object every 2 seconds; each
// stream says "watching", then "rail_changed" whenever the revision it
// last sent changes; the watch ends with the object's usability. A
// state-changing answer keeps kept reads of its machine away 15 seconds.

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kept_fixture.hpp"

namespace kept_fixture::session_watch_test {

std::string frame_text(const std::optional<so::SseFrame>& frame) {
  if (!frame) return "(ended)";
  return std::string(frame->event) + " " + frame->data;
}

class SessionWatch : public KeptTest {
 public:
  void SetUp() override { revision = put_machine(machine_object({}), 1234); }

  std::unique_ptr<so::WatchStream> watch(ViewerKey key = member_key()) {
    auto stream = objects->watch_machine(key, id_of(MACHINE));
    ctx.poll();
    return stream;
  }
  // The next frame when one is there now; "(waiting)" otherwise.
  std::string next_now(so::WatchStream& stream) {
    auto frame = start(stream.next());
    if (!frame->has_value()) {
      waiting.push_back(frame);
      return "(waiting)";
    }
    return frame_text(**frame);
  }
  // Keeps the machine object fresh, with its revision.
  void rewrite(std::int64_t at_revision) { put_machine(machine_object({}), at_revision); }

  std::int64_t revision = 0;
  std::vector<std::shared_ptr<std::optional<std::optional<so::SseFrame>>>> waiting;
};

const std::string WATCHING = "watching {}";
const std::string CHANGED_1234 = R"(rail_changed {"print":"00000000000004d2"})";

TEST_F(SessionWatch, PagesOfAMachineShareOneWatcherAndHearOnlyChanges) {
  auto first = watch();
  ASSERT_TRUE(first);
  EXPECT_EQ(next_now(*first), WATCHING);
  EXPECT_EQ(next_now(*first), CHANGED_1234);
  auto second = watch(member_key(OTHER_MEMBER));
  ASSERT_TRUE(second);
  EXPECT_EQ(next_now(*second), WATCHING);
  EXPECT_EQ(next_now(*second), CHANGED_1234);
  EXPECT_EQ(objects->watchers(), 1u);
  EXPECT_EQ(store->count(StoreCall::get), 1u);

  // The same revision every 2 s: one read each time, nothing sent.
  for (int i = 0; i < 3; ++i) {
    rewrite(1234);
    pass(2s);
  }
  EXPECT_EQ(store->count(StoreCall::get), 4u);
  EXPECT_EQ(next_now(*first), "(waiting)");
  EXPECT_EQ(next_now(*second), "(waiting)");

  // A new revision reaches both at the next read; a negative one is its
  // two's complement.
  rewrite(-2);
  pass(2s);
  ASSERT_TRUE(waiting[0]->has_value() && waiting[1]->has_value());
  EXPECT_EQ(frame_text(**waiting[0]), R"(rail_changed {"print":"fffffffffffffffe"})");
  EXPECT_EQ(frame_text(**waiting[1]), R"(rail_changed {"print":"fffffffffffffffe"})");
  // Every read names the machine object in the organisation.
  for (const auto& call : store->calls()) {
    EXPECT_EQ(call,
              (test_support::StoreCallEntry{StoreCall::get, "tessaline.machine", std::string(MACHINE), id_of(ORG)}));
  }
}

TEST_F(SessionWatch, TheWatchEndsWhenTheObjectStopsBeingUsable) {
  struct Case {
    const char* label;
    std::function<void(SessionWatch&)> then;
  };
  const Case cases[] = {
      {"25 s old", [](SessionWatch& t) { t.pass(26s); }},
      {"a change mark",
       [](SessionWatch& t) {
         t.objects->changing_answer(member_key(), id_of(MACHINE));
         t.pass(2s);
       }},
      {"deleted",
       [](SessionWatch& t) {
         t.store->mark_deleted(id_of(ORG), machine_object_key());
         t.pass(2s);
       }},
      {"a failed read",
       [](SessionWatch& t) {
         t.store->fail_next(StoreCall::get, StoreError{StoreError::Busy{}});
         t.pass(2s);
       }},
      {"a read over 300 ms",
       [](SessionWatch& t) {
         t.store->delay(StoreCall::get, 400ms);
         t.pass(2s);
         t.pass(300ms);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    store = std::make_shared<MemoryStore>(clock);
    objects = so::SessionObjects::with_class(store, so::machine_class, clock, ctx.get_executor());
    SetUp();
    waiting.clear();
    auto stream = watch();
    EXPECT_EQ(next_now(*stream), WATCHING);
    EXPECT_EQ(next_now(*stream), CHANGED_1234);
    EXPECT_EQ(next_now(*stream), "(waiting)");
    c.then(*this);
    ASSERT_TRUE(waiting[0]->has_value());
    EXPECT_EQ(frame_text(**waiting[0]), "(ended)");
    EXPECT_EQ(objects->watchers(), 0u);
  }
  EXPECT_TRUE(logs.lines_of(std::string(so::LOG_TARGET)).empty());
}

TEST_F(SessionWatch, AMachineWithoutAUsableObjectEndsTheStreamAfterWatching) {
  store->mark_deleted(id_of(ORG), machine_object_key());
  auto stream = watch();
  ASSERT_TRUE(stream);
  EXPECT_EQ(next_now(*stream), WATCHING);
  EXPECT_EQ(next_now(*stream), "(ended)");
  // The next page starts a watcher of its own.
  rewrite(5);
  auto again = watch();
  EXPECT_EQ(next_now(*again), WATCHING);
  EXPECT_EQ(next_now(*again), R"(rail_changed {"print":"0000000000000005"})");
}

TEST_F(SessionWatch, TheWatcherStopsWhenItsLastPageGoes) {
  auto first = watch();
  auto second = watch();
  first.reset();
  rewrite(1234);
  pass(2s);
  EXPECT_EQ(objects->watchers(), 1u);
  second.reset();
  ctx.poll();
  EXPECT_EQ(objects->watchers(), 0u);
  const auto reads = store->count(StoreCall::get);
  rewrite(1234);
  pass(4s);
  EXPECT_EQ(store->count(StoreCall::get), reads);
  EXPECT_EQ(clock->sleepers(), 0u);
}

TEST_F(SessionWatch, NoWatchWithoutAnOrganisationAStoreOrRoom) {
  ViewerKey no_org = member_key();
  no_org.org.reset();
  EXPECT_FALSE(objects->watch_machine(no_org, id_of(MACHINE)));
  EXPECT_FALSE(so::SessionObjects::without_store(clock)->watch_machine(member_key(), id_of(MACHINE)));
  EXPECT_TRUE(store->calls().empty());

  // 1,024 watchers whose first read has not come back fill the table.
  store->hang(StoreCall::get);
  std::vector<std::unique_ptr<so::WatchStream>> pages;
  for (int i = 0; i < 1024; ++i) {
    auto machine = id_of(fmt::format("0c0c0c0c-0000-4000-8000-{:012}", i + 100));
    pages.push_back(objects->watch_machine(member_key(), machine));
    ASSERT_TRUE(pages.back());
  }
  ctx.poll();
  EXPECT_EQ(objects->watchers(), 1024u);
  EXPECT_FALSE(objects->watch_machine(member_key(), id_of(MACHINE)));
  // A watched machine is joined, not started again.
  auto joined = objects->watch_machine(member_key(), id_of("0c0c0c0c-0000-4000-8000-000000000100"));
  EXPECT_TRUE(joined);
  // A page gone frees its watcher's place for the next page.
  pages.pop_back();
  ctx.poll();
  EXPECT_TRUE(objects->watch_machine(member_key(), id_of(MACHINE)));
}

using ChangeMarks = KeptTest;

TEST_F(ChangeMarks, AMarkKeepsStrictReadsAwayFifteenSecondsFromTheLastChange) {
  put_session("s1/1", machine_session("s1", "ch-1"));
  auto fresh = [&] {
    put_machine(machine_object({{"s1/1", "st-1"}}));
    pass(2s);  // past the shared read
  };
  auto strict = [&] { return now(objects->machine_sessions(member_key(), id_of(MACHINE))).has_value(); };
  auto loose = [&] { return now(objects->machine_away(member_key(), id_of(MACHINE))).has_value(); };
  fresh();
  EXPECT_TRUE(strict());
  objects->changing_answer(member_key(), id_of(MACHINE));
  EXPECT_FALSE(strict());
  EXPECT_TRUE(loose());
  clock->advance(8s);
  fresh();  // 10 s after the first change
  EXPECT_FALSE(strict());
  objects->changing_answer(member_key(OTHER_MEMBER), id_of(MACHINE));
  clock->advance(12s);
  fresh();  // 24 s after the first, 14 s after the second
  EXPECT_FALSE(strict());
  clock->advance(1s);
  EXPECT_TRUE(strict());  // the shared read is still fresh; the mark has gone
  // Another organisation's mark does not count here.
  objects->changing_answer(member_key(MEMBER, OTHER_ORG), id_of(MACHINE));
  EXPECT_TRUE(strict());
}

TEST_F(ChangeMarks, AFullListKeepsNoNewMarkButRenewsAnOldOne) {
  const Snapshot object{machine_object_key(), json::to_value(machine_object({})), 1, clock->wall_now(), false};
  auto usable = [&](std::string_view machine) {
    Snapshot s = object;
    s.value = json::to_value(machine_object({}, machine));
    s.written_at = clock->wall_now();
    return objects->usable(member_key(), id_of(machine), s).has_value();
  };
  for (int i = 0; i < 1024; ++i) {
    objects->changing_answer(member_key(), id_of(fmt::format("0c0c0c0c-0000-4000-8000-{:012}", i + 100)));
  }
  clock->advance(10s);
  objects->changing_answer(member_key(), id_of(MACHINE));
  EXPECT_TRUE(usable(MACHINE));
  // An existing pair is replaced: its mark now lasts 15 s from here.
  const std::string first = "0c0c0c0c-0000-4000-8000-000000000100";
  objects->changing_answer(member_key(), id_of(first));
  clock->advance(10s);
  EXPECT_FALSE(usable(first));
  EXPECT_TRUE(usable("0c0c0c0c-0000-4000-8000-000000000101"));
  // Expired marks make room at the next change.
  objects->changing_answer(member_key(), id_of(MACHINE));
  EXPECT_FALSE(usable(MACHINE));
  // A key without organisation marks nothing.
  ViewerKey no_org = member_key();
  no_org.org.reset();
  objects->changing_answer(no_org, id_of(OTHER_MACHINE));
  EXPECT_TRUE(usable(OTHER_MACHINE));
}

}  // namespace kept_fixture::session_watch_test
