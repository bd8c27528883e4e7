// Kept session reads: the usability rule of a machine object, the shared
// read of it, the machine's inventory read strict and loose, whether the
// machine keeps its own objects, and this host's newest states, which a
// viewer sees only when the viewer is among their readers.

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kept_fixture.hpp"

namespace kept_fixture::session_reads_test {
using tessaline_ui_contract::session_object::KeptTurn;

const std::string TARGET(so::LOG_TARGET);

// A missing read and an empty inventory both come out as an empty list here, so a test that must
// tell them apart checks the optional itself first.
std::vector<std::string> channels(const std::optional<so::Inventory>& read) {
  std::vector<std::string> out;
  if (read) {
    for (const auto& s : read->sessions) out.push_back(s.kept.channel);
  }
  return out;
}

class SessionReads : public KeptTest {
 protected:
  // The last argument picks the mode. With true, one inventory entry that does not match its
  // stored object makes the whole read answer nothing; with false, the read goes on with the rest.
  std::optional<so::Inventory> strict(ViewerKey key = member_key()) {
    return now(objects->inventory_sessions(key, id_of(MACHINE), true));
  }
  std::optional<so::Inventory> loose(ViewerKey key = member_key()) {
    return now(objects->inventory_sessions(key, id_of(MACHINE), false));
  }
  std::vector<so::State> newest(ViewerKey key = member_key()) { return now(objects->newest(key, id_of(MACHINE))); }
  // Forgets the shared read of the machine object.
  void fresh_read() { pass(2s); }
};

TEST_F(SessionReads, TheUsabilityRuleOfAMachineObject) {
  const MachineObject good = machine_object({{"s1/1", "st"}});
  struct Case {
    const char* label;
    std::function<void(MachineObject&, Snapshot&, ViewerKey&)> change;
    bool usable;
  };
  // Age is the wall clock less written_at and must stay below 25,000 ms: 24,999 passes, 25,000
  // does not, and a time one hour ahead gives a negative age, which passes. An absent
  // inventory_complete counts as complete, while an absent inventory makes the object unusable
  // though an empty one is fine.
  const Case cases[] = {
      {"fresh", [](auto&, auto&, auto&) {}, true},
      {"written 24,999 ms ago", [&](auto&, Snapshot& s, auto&) { s.written_at = clock->wall_now() - 24'999ms; }, true},
      {"written 25,000 ms ago", [&](auto&, Snapshot& s, auto&) { s.written_at = clock->wall_now() - 25'000ms; }, false},
      {"written in the future", [&](auto&, Snapshot& s, auto&) { s.written_at = clock->wall_now() + 1h; }, true},
      {"deleted", [](auto&, Snapshot& s, auto&) { s.deleted = true; }, false},
      {"inventory_complete absent", [](MachineObject& o, auto&, auto&) { o.inventory_complete.reset(); }, true},
      {"inventory_complete true", [](MachineObject& o, auto&, auto&) { o.inventory_complete = true; }, true},
      {"inventory_complete false", [](MachineObject& o, auto&, auto&) { o.inventory_complete = false; }, false},
      {"an empty inventory", [](MachineObject& o, auto&, auto&) { o.inventory.emplace(); }, true},
      {"no inventory", [](MachineObject& o, auto&, auto&) { o.inventory.reset(); }, false},
      {"version 2", [](MachineObject& o, auto&, auto&) { o.v = 2; }, false},
      {"written by the host", [](MachineObject& o, auto&, auto&) { o.source = "host"; }, false},
      {"another machine", [](MachineObject& o, auto&, auto&) { o.machine = id_of(OTHER_MACHINE); }, false},
      {"a key without organisation", [](auto&, auto&, ViewerKey& k) { k.org.reset(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MachineObject object = good;
    Snapshot snapshot{machine_object_key(), {}, 7, clock->wall_now(), false};
    ViewerKey key = member_key();
    c.change(object, snapshot, key);
    // The JSON is made after the change, because the change edits the typed object; serialising
    // earlier would test the unchanged one.
    snapshot.value = json::to_value(object);
    const auto answer = objects->usable(key, id_of(MACHINE), snapshot);
    EXPECT_EQ(answer.has_value(), c.usable);
    if (answer) {
      EXPECT_EQ(*answer, object);
    }
  }
  Snapshot unreadable{machine_object_key(), json::Value("machine"), 1, clock->wall_now(), false};
  EXPECT_FALSE(objects->usable(member_key(), id_of(MACHINE), unreadable));

  // A change mark of the organisation and machine, whoever set it, for 15 s.
  Snapshot snapshot{machine_object_key(), json::to_value(good), 7, clock->wall_now(), false};
  // The mark is set under the other member's key yet stops this member too, while the same machine
  // under another organisation stays usable.
  objects->changing_answer(member_key(OTHER_MEMBER), id_of(MACHINE));
  EXPECT_FALSE(objects->usable(member_key(), id_of(MACHINE), snapshot));
  EXPECT_TRUE(objects->usable(member_key(MEMBER, OTHER_ORG), id_of(MACHINE), snapshot));
  clock->advance(14'999ms);
  // Writing the time anew keeps the object's age at zero, so the mark alone decides the answer.
  snapshot.written_at = clock->wall_now();
  EXPECT_FALSE(objects->usable(member_key(), id_of(MACHINE), snapshot));
  clock->advance(1ms);
  snapshot.written_at = clock->wall_now();
  EXPECT_TRUE(objects->usable(member_key(), id_of(MACHINE), snapshot));
}

TEST_F(SessionReads, TheMachineObjectIsReadOncePerViewerEveryTwoSeconds) {
  // The answer that there is none is shared like any other.
  EXPECT_FALSE(now(objects->machine_snapshot(member_key(), id_of(MACHINE))));
  put_machine(machine_object({}));
  EXPECT_FALSE(now(objects->machine_snapshot(member_key(), id_of(MACHINE))));
  EXPECT_EQ(store->count(StoreCall::get), 1u);
  // Another viewer reads for itself.
  EXPECT_TRUE(now(objects->machine_snapshot(member_key(OTHER_MEMBER), id_of(MACHINE))));
  // The shared answer counts from the first read: at 1,999 ms it still says there is none, at
  // 2,000 ms the store is asked again and the object is found.
  pass(1999ms);
  EXPECT_FALSE(now(objects->machine_snapshot(member_key(), id_of(MACHINE))));
  pass(1ms);
  EXPECT_TRUE(now(objects->machine_snapshot(member_key(), id_of(MACHINE))));
  EXPECT_EQ(store->count(StoreCall::get), 3u);

  // A change forgets the viewer's read at once, and only that viewer's.
  EXPECT_TRUE(now(objects->machine_snapshot(member_key(OTHER_MEMBER), id_of(MACHINE))));
  // The other viewer has just read the empty inventory, its earlier read being 2,000 ms old, so
  // that answer is still shared when the new object arrives.
  put_machine(machine_object({{"s1/1", "st"}}));
  objects->changing_answer(member_key(), id_of(MACHINE));
  // The change mark set above stops usable, not the snapshot, so the member gets the new object
  // right away.
  EXPECT_EQ(now(objects->machine_snapshot(member_key(), id_of(MACHINE)))->value,
            json::to_value(machine_object({{"s1/1", "st"}})));
  EXPECT_EQ(now(objects->machine_snapshot(member_key(OTHER_MEMBER), id_of(MACHINE)))->value,
            json::to_value(machine_object({})));

  // A failure or a read over 300 ms answers nothing and is not shared.
  pass(2s);
  store->clear_calls();
  store->fail_next(StoreCall::get, StoreError{StoreError::Unavailable{"down", "down"}});
  EXPECT_FALSE(now(objects->machine_snapshot(member_key(), id_of(MACHINE))));
  store->delay(StoreCall::get, 301ms);
  // start leaves the read pending while pass moves the time; the outer optional tells whether it
  // has finished and the inner one holds its answer.
  auto slow = start(objects->machine_snapshot(member_key(), id_of(MACHINE)));
  pass(300ms);
  // At 300 ms the store still needs 1 ms more, so a read that has finished here was ended by its
  // own time limit.
  ASSERT_TRUE(slow->has_value());
  EXPECT_FALSE(**slow);
  store->delay(StoreCall::get, 299ms);
  auto late = start(objects->machine_snapshot(member_key(), id_of(MACHINE)));
  pass(299ms);
  ASSERT_TRUE(late->has_value());
  // An answer here also shows that the two failures before it were not shared, as a shared nothing
  // would have come back instead.
  EXPECT_TRUE(**late);
  EXPECT_EQ(store->count(StoreCall::get), 3u);
  EXPECT_TRUE(logs.lines_of(TARGET).empty());
}

TEST_F(SessionReads, NothingIsReadWithoutAStoreAnOrganisationOrAMember) {
  ViewerKey no_org = member_key();
  no_org.org.reset();
  ViewerKey address = member_key();
  address.who = Who::address(*tessaline_web::cache::IpAddress::parse("127.0.0.1"));
  // The object is stored, so an empty answer below comes from the key or the absent store and not
  // from there being nothing to read.
  put_machine(machine_object({}));
  auto bare = so::SessionObjects::without_store(clock);
  // Inside the loop the name objects hides the fixture's member; in the list it still means the
  // member, as the range is evaluated outside the scope of the loop's names.
  for (const auto& [objects, key] : std::vector<std::pair<std::shared_ptr<so::SessionObjects>, ViewerKey>>{
           {objects, no_org}, {objects, address}, {bare, member_key()}}) {
    EXPECT_FALSE(now(objects->machine_snapshot(key, id_of(MACHINE))));
    EXPECT_FALSE(now(objects->inventory_sessions(key, id_of(MACHINE), false)));
    EXPECT_FALSE(now(objects->machine_owned(key, id_of(MACHINE))));
    EXPECT_TRUE(now(objects->newest(key, id_of(MACHINE))).empty());
  }
  // Storing the object does not show up in calls, so an empty list means that the keys were turned
  // down before the store was asked.
  EXPECT_TRUE(store->calls().empty());
}

// The machine keeps s1 (generations 3 and 9 of one channel), s2 and s3.
class SessionInventory : public SessionReads {
 protected:
  // Runs before each test and again by hand in the strict and loose cases, after they swap in a
  // new store, so it has to fill an empty store by itself.
  void SetUp() override {
    auto s1 = machine_session("s1", "ch-1", {MEMBER}, "st-13");
    s1.kept.activity_at = "2026-12-01T08:00:00Z";
    auto s1_new = machine_session("s1", "ch-1", {MEMBER}, "st-19");
    s1_new.kept.activity_at = "2026-12-01T08:30:00Z";
    auto s2 = machine_session("s2", "ch-2", {MEMBER, OTHER_MEMBER}, "st-2");
    // Each session is dated through a different field, last_reply_at, activity_at or seen_at, so
    // the expected order comes out only if the right field is taken for each.
    s2.kept.last_reply_at = "2026-12-01T09:00:00Z";
    s2.archived = true;
    auto s3 = machine_session("s3", "ch-3", {MEMBER}, "st-3");
    s3.kept.seen_at = "2026-12-01T07:00:00Z";
    s3.kept.transcript = std::vector<KeptTurn>{{"user", "hi", std::nullopt}};
    put_session("s1/3", s1);
    put_session("s2/+4", s2);
    put_session("s1/9", s1_new);
    put_session("s3/-2", s3);
    // Keys are the session and its generation, written as in the stored id, and values are the
    // stamp the stored object must carry for a strict read. A stamp changed on one side alone
    // makes that read fail.
    inventory = {{"s1/3", "st-13"}, {"s1/9", "st-19"}, {"s2/+4", "st-2"}, {"s3/-2", "st-3"}};
    revision = put_machine(machine_object(inventory));
  }
  // Stores the machine object again with the inventory changed.
  void reinventory(std::map<std::string, std::string> changed, std::optional<bool> complete = std::nullopt) {
    auto object = machine_object(std::move(changed));
    object.inventory_complete = complete;
    revision = put_machine(object);
    // Without this the read shared for two seconds would still hold the earlier inventory.
    fresh_read();
  }

  std::map<std::string, std::string> inventory;
  std::int64_t revision = 0;
};

TEST_F(SessionInventory, TheNewestLifeOfEachChannelTheViewerMayReadNewestFirst) {
  const auto read = strict();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->revision, revision);
  // s2 by its last reply (09:00), s1's generation 9 by its activity
  // (08:30) in the place of generation 3, s3 by when it was seen (07:00).
  EXPECT_EQ(channels(read), (std::vector<std::string>{"ch-2", "ch-1", "ch-3"}));
  EXPECT_EQ(read->sessions[1].stamp, "st-19");
  EXPECT_TRUE(read->sessions[0].archived);
  EXPECT_FALSE(read->sessions[2].kept.transcript);  // a customer's session
  EXPECT_EQ(channels(loose()), channels(read));
  // The other member reads only what names it.
  EXPECT_EQ(channels(strict(member_key(OTHER_MEMBER))), std::vector<std::string>{"ch-2"});
  EXPECT_EQ(now(objects->machine_sessions(member_key(), id_of(MACHINE))), read->sessions);
  const auto away = now(objects->machine_away(member_key(), id_of(MACHINE)));
  ASSERT_TRUE(away);
  EXPECT_EQ(away->size(), 3u);
  EXPECT_EQ((*away)[0], read->sessions[0].kept);
  // Every call named the organisation; one listing of the machine's prefix.
  for (const auto& call : store->calls()) EXPECT_EQ(call.scope, id_of(ORG));
  EXPECT_EQ(
      store->calls().back(),
      (test_support::StoreCallEntry{StoreCall::list, "tessaline.session", std::string(MACHINE) + "/", id_of(ORG)}));
}

TEST_F(SessionInventory, StrictReadsFailWholeWhereLooseReadsSkip) {
  struct Case {
    const char* label;
    std::function<void()> change;
    std::vector<std::string> loose;  // what the loose read keeps; the strict one answers nothing
  };
  const std::vector<std::string> all = {"ch-2", "ch-1", "ch-3"};
  const Case cases[] = {
      {"a stamp that differs",
       [&] {
         // The stored object carries st-19. The loose read keeps it although the stamps differ,
         // and ch-2 is gone because the new inventory no longer names s2.
         reinventory({{"s1/9", "st-other"}, {"s3/-2", "st-3"}});
       },
       {"ch-1", "ch-3"}},
      {"a generation that is no number",
       [&] {
         put_session("s3/x", machine_session("s3", "ch-3"));
         reinventory({{"s3/x", "st-1"}, {"s1/9", "st-19"}});
       },
       {"ch-1"}},
      {"a sign alone",
       [&] {
         put_session("s3/+", machine_session("s3", "ch-3"));
         reinventory({{"s3/+", "st-1"}, {"s1/9", "st-19"}});
       },
       {"ch-1"}},
      {"a session that differs from its key",
       [&] {
         put_session("s4/1", machine_session("other", "ch-4"));
         reinventory({{"s4/1", "st-1"}, {"s1/9", "st-19"}});
       },
       {"ch-1"}},
      {"an object not listed",
       [&] {
         reinventory({{"s5/1", "st-1"}, {"s1/9", "st-19"}});
       },
       {"ch-1"}},
      {"a deleted object",
       [&] {
         // The inventory still names s3/-2, so the strict read misses an entry while the loose one
         // goes on without it.
         store->mark_deleted(id_of(ORG), session_key(std::string(MACHINE) + "/s3/-2"));
         fresh_read();
       },
       {"ch-2", "ch-1"}},
      {"an object the host wrote",
       [&] {
         // The host's state replaces the machine's object under the same key, which leaves the
         // inventory entry without an object written by the machine.
         put_state("s3/-2", host_state("s3", "ch-3"));
         fresh_read();
       },
       {"ch-2", "ch-1"}},
      {"an incomplete inventory", [&] { reinventory(inventory, false); }, all},
      {"a machine object 25 s old",
       [&] {
         // 23 s here and the 2 s of fresh_read make 25 s, exactly the age at which a machine
         // object stops being usable. The loose read does not need a usable one.
         pass(23s);
         fresh_read();
       },
       all},
      {"a change mark", [&] { objects->changing_answer(member_key(), id_of(MACHINE)); }, all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case alters stored data, shared reads or change marks, so both the store and the reader
    // built on it are made anew; otherwise one case would leak into the next.
    store = std::make_shared<MemoryStore>(clock);
    objects = so::SessionObjects::with_class(store, so::machine_class, clock, ctx.get_executor());
    SetUp();
    // The strict read must work before the change, otherwise its failure afterwards would prove
    // nothing. It also leaves a shared read behind, which is why changes to the machine object
    // need fresh_read.
    ASSERT_TRUE(strict());
    c.change();
    EXPECT_FALSE(strict());
    EXPECT_EQ(channels(loose()), c.loose);
  }
}

TEST_F(SessionInventory, WhenNothingOrNoMoreThanTheListingHoldsIsKept) {
  // A viewer in no object's readers gets nothing; an empty inventory is an
  // empty list.
  EXPECT_FALSE(strict(member_key("0b0b0b0b-0000-4000-8000-0000000000c3")));
  reinventory({});
  // With entries of which the viewer may read none, the read answers nothing; with no entries at
  // all there is nothing to refuse, so the same viewer gets a list.
  const auto empty = strict(member_key("0b0b0b0b-0000-4000-8000-0000000000c3"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->sessions.empty());

  // A listing of exactly 1,000 objects reads; one with more does not.
  reinventory(inventory);
  // SetUp stored 4 sessions and 996 more make 1,000. The host's states share the machine's prefix
  // and so count towards the limit, though the inventory does not name them and the read passes
  // over them.
  for (int i = 0; i < 996; ++i) put_state(fmt::format("h{}/1", i), host_state(fmt::format("h{}", i), "ch-h"));
  EXPECT_EQ(channels(strict()), (std::vector<std::string>{"ch-2", "ch-1", "ch-3"}));
  // With object 1,001 even the loose read answers nothing instead of a partial list.
  put_state("h-last/1", host_state("h-last", "ch-h"));
  EXPECT_FALSE(strict());
  EXPECT_FALSE(loose());
  EXPECT_TRUE(logs.lines_of(TARGET).empty());
}

TEST_F(SessionInventory, APlatformSessionKeepsItsTranscript) {
  auto kept = machine_session("s3", "ch-3", {MEMBER}, "st-3");
  kept.kept.class_ = "morvane";
  kept.kept.seen_at = "2026-12-01T07:00:00Z";
  kept.kept.transcript = std::vector<KeptTurn>{{"user", "hi", std::nullopt}};
  put_session("s3/-2", kept);
  fresh_read();
  const auto read = strict();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->sessions.back().kept.transcript, kept.kept.transcript);
}

TEST_F(SessionReads, WhetherTheMachineKeepsItsOwnObjects) {
  struct Case {
    const char* label;
    std::optional<json::Value> value;
    bool deleted;
    bool owned;
  };
  // The text in source and the deleted flag decide: an object with nothing but the source machine
  // counts, and one with another key but no source does not.
  const Case cases[] = {
      {"written by the machine", json::Value::object({{"source", json::Value("machine")}}), false, true},
      {"an old machine object", json::to_value(machine_object({})), false, true},
      {"deleted", json::Value::object({{"source", json::Value("machine")}}), true, false},
      {"another source", json::Value::object({{"source", json::Value("host")}}), false, false},
      {"no source", json::Value::object({{"v", json::Value(1)}}), false, false},
      {"an empty object", json::Value::object({}), false, false},
      {"no object value", json::Value("machine"), false, false},
      {"nothing kept", std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    store = std::make_shared<MemoryStore>(clock);
    objects = so::SessionObjects::with_class(store, so::machine_class, clock, ctx.get_executor());
    // An hour is far past the 25 s that usable allows, yet the machine still owns its objects:
    // ownership does not lapse at that age.
    if (c.value) store->put(id_of(ORG), machine_object_key(), *c.value, clock->wall_now() - 1h);
    if (c.deleted) store->mark_deleted(id_of(ORG), machine_object_key());
    EXPECT_EQ(now(objects->machine_owned(member_key(), id_of(MACHINE))), c.owned);
  }
  store->fail_next(StoreCall::get, StoreError{StoreError::Unavailable{"down", "down"}});
  // Lets the shared answer run out, so the next call reaches the store and meets the failure,
  // which counts as not owned.
  fresh_read();
  EXPECT_FALSE(now(objects->machine_owned(member_key(), id_of(MACHINE))));
}

// Adds nothing to SessionReads, so its tests store no machine object: newest has to work without
// one.
class SessionNewest : public SessionReads {};

TEST_F(SessionNewest, OneLifePerChannelOfWhatThisHostKeptThatTheViewerMayRead) {
  put_state("s1/100", host_state("s1", "ch-1"));
  put_state("s2/100", host_state("s2", "ch-2", {OTHER_MEMBER}));
  put_state("s1/300", host_state("s1", "ch-1"));
  // Generation 200 is stored after 300 and must not displace it: the number in the id decides, not
  // the order of storing.
  put_state("s1/200", host_state("s1", "ch-1"));
  auto platform = host_state("s3", "ch-3");
  platform.kept.class_ = "morvane";
  platform.kept.transcript = std::vector<KeptTurn>{{"assistant", "done", std::nullopt}};
  put_state("s3/+5", platform);
  auto customer = host_state("s4", "ch-4");
  customer.kept.transcript = platform.kept.transcript;
  put_state("s4/5", customer);
  // Skipped: deleted, the machine's own, no generation, unreadable,
  // another version, another machine.
  put_state("s5/1", host_state("s5", "ch-5"));
  store->mark_deleted(id_of(ORG), session_key(std::string(MACHINE) + "/s5/1"));
  put_session("s6/1", machine_session("s6", "ch-6"));
  put_state("s7/x", host_state("s7", "ch-7"));
  store->put(id_of(ORG), session_key(std::string(MACHINE) + "/s8/1"), json::Value::object({}));
  auto version_two = host_state("s9", "ch-9");
  version_two.v = 2;
  put_state("s9/1", version_two);
  auto elsewhere = host_state("s10", "ch-10");
  elsewhere.machine = id_of(OTHER_MACHINE);
  put_state("s10/1", elsewhere);

  const auto read = newest();
  std::vector<std::string> got;
  for (const auto& state : read) got.push_back(state.kept.channel);
  // In the listing's order, generation 300 in the place of generation 100.
  EXPECT_EQ(got, (std::vector<std::string>{"ch-1", "ch-3", "ch-4"}));
  EXPECT_EQ(read[1].kept.transcript, platform.kept.transcript);
  EXPECT_FALSE(read[2].kept.transcript);
  EXPECT_EQ(newest(member_key(OTHER_MEMBER)).size(), 1u);
  EXPECT_TRUE(logs.lines_of(TARGET).empty());
}

TEST_F(SessionNewest, ALifeAMachineRefusedTheViewerHidesTheChannelFromIt) {
  // The newer life no longer names the member: the older one does not
  // stand in for it.
  put_state("s1/1", host_state("s1", "ch-1", {MEMBER, OTHER_MEMBER}));
  put_state("s1/2", host_state("s1", "ch-1", {OTHER_MEMBER}));
  // The newest generation of a channel is picked before the readers are checked. In the other
  // order generation 1 would come through and show the member a session that no longer names it.
  EXPECT_TRUE(newest().empty());
  ASSERT_EQ(newest(member_key(OTHER_MEMBER)).size(), 1u);
  EXPECT_EQ(newest(member_key(OTHER_MEMBER))[0].readers, std::vector<Uuid>{id_of(OTHER_MEMBER)});
}

TEST_F(SessionNewest, AFailedOrTooLongListingIsAnEmptyList) {
  put_state("s1/1", host_state("s1", "ch-1"));
  store->fail_next(StoreCall::list, StoreError{StoreError::Busy{}});
  EXPECT_TRUE(newest().empty());
  store->delay(StoreCall::list, 301ms);
  auto slow = start(objects->newest(member_key(), id_of(MACHINE)));
  pass(300ms);
  ASSERT_TRUE(slow->has_value());
  EXPECT_TRUE((*slow)->empty());
  EXPECT_EQ(logs.lines_of(TARGET),
            (std::vector<std::string>{"warning session object read fell back: store unavailable or timed out",
                                      "warning session object read fell back: store unavailable or timed out"}));
  // Takes the delay off, so that the listings below can come back empty through their length
  // alone.
  store->delay(StoreCall::list, 0ms);
  // 1,000 listed objects, or more remaining, answer nothing and say nothing.
  for (int i = 2; i <= 999; ++i) put_state(fmt::format("s{}/1", i), host_state(fmt::format("s{}", i), "ch-x"));
  // s1 and the 998 sessions of the loop make 999, and those 998 collapse into one state as they
  // share ch-x.
  EXPECT_EQ(newest().size(), 2u);  // 999 listed: ch-1 and ch-x
  // The thousandth object is already too many here, while an inventory read still takes exactly
  // 1,000.
  put_state("s1000/1", host_state("s1000", "ch-y"));
  EXPECT_TRUE(newest().empty());
  put_state("s1001/1", host_state("s1001", "ch-z"));
  EXPECT_TRUE(newest().empty());
  EXPECT_EQ(logs.lines_of(TARGET).size(), 2u);
}

}  // namespace kept_fixture::session_reads_test
