// The session objects' queue and writer: what is queued and for whom, the
// queue's bound, coalescing within its bounds, one write per object per 2
// seconds, sightings that change nothing kept off the store, refusals, and
// how the writer ends.

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kept_fixture.hpp"
#include "tessaline_web/session_objects/writer.hpp"

namespace kept_fixture::session_writer_test {

// The tests filter the captured log by this target and compare the complete list, so an unexpected
// warning from the queue or the writer fails them as well.
const std::string TARGET(so::LOG_TARGET);

// The life is fixed at 100, so sightings of one session name meet in one object. A test that needs
// another life of the same session builds its key by hand.
std::string life_of(const std::string& session) { return std::string(MACHINE) + "/" + session + "/100"; }

// A sighting of a session of the machine, made at `at`.
so::Update seen(const std::string& session, std::string at = "2026-12-01T09:00:00Z",
                std::optional<std::string> status = std::nullopt) {
  // The channel is derived from the session name, so a refusal of "ch-s1" concerns what
  // `seen("s1")` put in the queue.
  so::Update update(session_key(life_of(session)), session, "ch-" + session, std::move(at), id_of(MACHINE));
  update.status = std::move(status);
  return update;
}

// Counts the write calls made for one id, whatever their outcome. The organisation is not
// compared, so it suits tests that use a single one.
std::size_t writes_of(const MemoryStore& store, const std::string& id) {
  std::size_t n = 0;
  for (const auto& call : store.calls()) n += call.call == StoreCall::write && call.id == id;
  return n;
}

using SessionQueue = KeptTest;

// An entry needs three things: a store, an organisation and a member as the viewer. If one is
// missing it is turned away quietly, with no store call, no log line and no count as a drop.
TEST_F(SessionQueue, OnlyAMembersKeyWithAnOrganisationIsQueued) {
  ViewerKey no_org = member_key();
  no_org.org.reset();
  ViewerKey address = member_key();
  // The organisation stays in place here, so it is the kind of viewer alone that gets this key
  // turned away.
  address.who = Who::address(*tessaline_web::cache::IpAddress::parse("127.0.0.1"));
  auto bare = so::SessionObjects::without_store(clock);
  EXPECT_FALSE(bare->holds_store());
  EXPECT_FALSE(bare->accepts(member_key()));
  EXPECT_FALSE(bare->enqueue(member_key(), seen("s1")));
  bare->refused(member_key(), "ch-s1", id_of(MACHINE));
  EXPECT_FALSE(objects->enqueue(no_org, seen("s1")));
  EXPECT_FALSE(objects->enqueue(address, seen("s1")));
  // An empty listing must not wake the store either; the check on the calls below covers it.
  objects->listed(member_key(), {});
  ctx.poll();
  EXPECT_TRUE(store->calls().empty());
  EXPECT_TRUE(logs.lines_of(TARGET).empty());
  EXPECT_EQ(objects->dropped(), 0u);

  EXPECT_TRUE(objects->enqueue(member_key(), seen("s1")));
  // Closing stops new entries but not the ones already queued. "s1" is written by the poll that
  // follows, while "s2" is turned away.
  objects->close();
  EXPECT_FALSE(objects->enqueue(member_key(), seen("s2")));
  ctx.poll();
  EXPECT_EQ(stored_ids(), std::vector<std::string>{life_of("s1")});
}

TEST_F(SessionQueue, TheQueueHolds1024CommandsAndCountsEachOneItDrops) {
  // A writer that takes nothing: its runtime never runs.
  asio::io_context idle;
  // Declared after `idle`, so it is destroyed first and never outlives the context its writer
  // belongs to.
  auto held = so::SessionObjects::with_class(store, so::machine_class, clock, idle.get_executor());
  // Entries s0 to s1023 fill the queue exactly, with no warning yet. The next one is the first to
  // be dropped.
  for (int i = 0; i < 1024; ++i) ASSERT_TRUE(held->enqueue(member_key(), seen(fmt::format("s{}", i))));
  EXPECT_TRUE(logs.lines_of(TARGET).empty());
  EXPECT_FALSE(held->enqueue(member_key(), seen("late")));
  // A refusal goes through the same bounded queue as a sighting. It returns nothing to the caller,
  // so the counter and the log line are the only signs that it was lost.
  held->refused(member_key(), "ch-s1", id_of(MACHINE));
  EXPECT_EQ(held->dropped(), 2u);
  EXPECT_EQ(logs.lines_of(TARGET),
            (std::vector<std::string>{"warning session object update dropped: bounded writer queue full dropped=1",
                                      "warning session object update dropped: bounded writer queue full dropped=2"}));
}

using SessionWriter = KeptTest;

// All the entries are queued before the writer first runs, so the single poll lets it merge the
// lot before it goes to the store.
TEST_F(SessionWriter, SightingsOfOneObjectBeforeAPassAreOneWrite) {
  for (int i = 0; i < 10; ++i) {
    objects->enqueue(member_key(), seen("s1", fmt::format("2026-12-01T09:00:0{}Z", i)));
  }
  // Older than the ten before it, but it brings a status and a second reader. Both must survive
  // although its time does not.
  objects->enqueue(member_key(OTHER_MEMBER), seen("s1", "2026-12-01T08:00:00Z", "running"));
  ctx.poll();
  EXPECT_EQ(store->count(StoreCall::write), 1u);
  const auto state = stored(life_of("s1"));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->readers, (std::vector<Uuid>{id_of(MEMBER), id_of(OTHER_MEMBER)}));
  // The latest sighting's time, the other member's news.
  EXPECT_EQ(state->kept.seen_at, "2026-12-01T09:00:09Z");
  EXPECT_EQ(state->kept.status, std::optional<std::string>("running"));
  EXPECT_EQ(state->kept.class_, "customer");
  EXPECT_TRUE(logs.lines_of(TARGET).empty());
}

TEST_F(SessionWriter, AnObjectIsWrittenAtMostOnceEveryTwoSeconds) {
  // The 2 seconds of "s1" start with this write; the assertion below makes sure it has happened
  // before the clock moves.
  objects->enqueue(member_key(), seen("s1", "2026-12-01T09:00:00Z", "running"));
  ctx.poll();
  ASSERT_EQ(writes_of(*store, life_of("s1")), 1u);

  pass(1s);
  // News, so that only the spacing can hold this update back and not the rule for sightings that
  // change nothing.
  objects->enqueue(member_key(), seen("s1", "2026-12-01T09:00:01Z", "waiting"));
  objects->enqueue(member_key(), seen("s2", "2026-12-01T09:00:01Z"));
  ctx.poll();
  // The other object goes at once; the first waits for its 2 seconds.
  EXPECT_EQ(writes_of(*store, life_of("s2")), 1u);
  EXPECT_EQ(writes_of(*store, life_of("s1")), 1u);
  // This brings the total to 1.999 s since the first write, and the next step to exactly 2 s: the
  // boundary itself is already due.
  pass(999ms);
  EXPECT_EQ(writes_of(*store, life_of("s1")), 1u);
  pass(1ms);
  EXPECT_EQ(writes_of(*store, life_of("s1")), 2u);
  EXPECT_EQ(stored(life_of("s1"))->kept.status, std::optional<std::string>("waiting"));
}

TEST_F(SessionWriter, ASightingThatChangesNothingNeverReachesTheStore) {
  objects->enqueue(member_key(), seen("s1", "2026-12-01T09:00:00Z", "running"));
  ctx.poll();
  // Forgets the calls of the first write. From here an empty list means the writer decided from
  // what it remembers, without even a read.
  store->clear_calls();
  // The same facts again, 599 s on and long after the spacing.
  pass(5s);
  objects->enqueue(member_key(), seen("s1", "2026-12-01T09:09:59Z", "running"));
  // Sightings from a listing follow the same rule: 599 s and 300 s after the stored time, and
  // nothing new in either.
  objects->listed(member_key(), {seen("s1", "2026-12-01T09:09:59Z"), seen("s1", "2026-12-01T09:05:00Z")});
  // Time enough for the spacing to run out again, so the empty call list cannot be due to an
  // update that is merely waiting.
  pass(5s);
  EXPECT_TRUE(store->calls().empty());
  // 600 s on the sighting counts again.
  objects->enqueue(member_key(), seen("s1", "2026-12-01T09:10:00Z"));
  // A poll is enough: the clock stands 10 seconds after the last write, so the object is due at
  // once.
  ctx.poll();
  EXPECT_EQ(store->count(StoreCall::write), 1u);
  EXPECT_EQ(stored(life_of("s1"))->kept.seen_at, "2026-12-01T09:10:00Z");
}

TEST_F(SessionWriter, NoClaimWhenTheMachineKeepsItsOwnObjects) {
  put_machine(machine_object({}));
  objects->enqueue(member_key(), seen("s1"));
  objects->enqueue(member_key(), seen("s2"));
  ctx.poll();
  EXPECT_EQ(store->count(StoreCall::claim), 0u);
  // One machine read for each of the two sessions. The answer for the first is not reused for the
  // second, and neither goes on to read its own object.
  EXPECT_EQ(store->count(StoreCall::get), 2u);
  EXPECT_TRUE(stored_ids().empty());
}

// Drives the writer's memory directly, with no store or clock, so the bounds can be reached entry
// by entry. All three kinds of drop here add to one running count, which the log lines carry.
TEST(SessionWriterMemory, PendingKeysAndReaderEditsStayWithinTheirBounds) {
  test_support::LogCapture logs;
  so::WriterMemory memory;
  for (int i = 0; i < 1024; ++i) memory.coalesce(id_of(ORG), id_of(MEMBER), seen(fmt::format("s{}", i)), true);
  // With 1,024 keys pending there is no room for another, but this key is already there. It merges
  // into its entry and is no drop.
  memory.coalesce(id_of(ORG), id_of(MEMBER), seen("s0", "2026-12-01T09:00:01Z"), true);
  EXPECT_TRUE(logs.lines_of(TARGET).empty());
  memory.coalesce(id_of(ORG), id_of(MEMBER), seen("one-too-many"), true);
  // The same key in another organisation is another object.
  memory.coalesce(id_of(OTHER_ORG), id_of(MEMBER), seen("s0"), true);
  EXPECT_EQ(memory.pending().size(), 1024u);
  EXPECT_EQ(memory.coalesce_drops(), 2u);

  // Edits repeat only when they differ from the last one.
  for (int i = 0; i < 1023; ++i) {
    // "s1" already has one edit by the member. The loop starts with the other member at 0 and
    // alternates, adding 1,023 edits that each differ from the one before: 1,024 in all, ending
    // with the other member at 1022.
    memory.coalesce(id_of(ORG), id_of(i % 2 ? MEMBER : OTHER_MEMBER), seen("s1"), true);
  }
  memory.coalesce(id_of(ORG), id_of(OTHER_MEMBER), seen("s1"), true);  // the same as the last edit
  ASSERT_EQ(memory.pending()[1].reader_edits.size(), 1024u);
  // The member differs from the last edit, so this would be number 1,025. The update goes with its
  // edit: keeping the status without the reader change would apply half a command.
  memory.coalesce(id_of(ORG), id_of(MEMBER), seen("s1", "2026-12-01T10:00:00Z", "lost"), true);
  EXPECT_EQ(memory.pending()[1].update.status, std::nullopt);  // dropped whole
  EXPECT_EQ(logs.lines_of(TARGET),
            (std::vector<std::string>{"warning session object update dropped: bounded pending keys full dropped=1",
                                      "warning session object update dropped: bounded pending keys full dropped=2",
                                      "warning session object update dropped: bounded reader edits full dropped=3"}));
  // The later time shows that the repeat of "s0" at the full bound was merged and not ignored.
  EXPECT_EQ(memory.pending()[0].update.at, "2026-12-01T09:00:01Z");
}

TEST(SessionWriterMemory, TheRememberedObjectsStayWithin1024AndANewObjectWaitsForRoom) {
  so::WriterMemory memory;
  const auto t0 = runtime::Clock::Instant{} + std::chrono::hours(1);
  // 1,024 objects written one millisecond apart, the second never changed.
  for (int i = 0; i < 1024; ++i) {
    memory.coalesce(id_of(ORG), id_of(MEMBER), seen(fmt::format("s{}", i)), true);
    // While there is room to remember another object, a new one is due at the instant asked about.
    // Even the last of the loop finds 1,023 remembered.
    const auto [place, due] = *memory.next_due(t0);
    EXPECT_EQ(due, t0);
    const so::Pending entry = memory.take(place);
    // The flag tells whether the write changed the object and the instant is when it happened.
    // Together they decide how soon the object may be forgotten: "s1" at once, any other here 2
    // seconds after its write.
    memory.record(
        entry, host_state(entry.update.session, entry.update.channel), i != 1, t0 + std::chrono::milliseconds(i));
  }
  EXPECT_EQ(memory.written().size(), 1024u);
  // A new object is due when the first remembered one may go: the one
  // never changed counts as at once.
  memory.coalesce(id_of(ORG), id_of(MEMBER), seen("new"), true);
  // The memory is full, but "s1" can go without waiting, so the new object is due now.
  EXPECT_EQ(memory.next_due(t0 + 5ms)->second, t0 + 5ms);
  const so::Pending entry = memory.take(memory.next_due(t0 + 5ms)->first);
  memory.record(entry, host_state("new", "ch-new"), true, t0 + 5ms);
  // Still full and not over: one object was forgotten for the one added. The assertion protects
  // the indexed checks that follow.
  ASSERT_EQ(memory.written().size(), 1024u);
  // It took the place of the one never changed; the next new object waits
  // for the earliest write, 2 s after it.
  EXPECT_EQ(memory.written()[0].key.id(), life_of("s0"));
  EXPECT_EQ(memory.written()[1].key.id(), life_of("s2"));
  EXPECT_EQ(memory.written().back().key.id(), life_of("new"));
  memory.coalesce(id_of(ORG), id_of(MEMBER), seen("newer"), true);
  // No unchanged object is left to give way. The earliest write is that of "s0" at t0, so room
  // comes at t0 + 2 s; forgetting it sooner would lose its spacing.
  EXPECT_EQ(memory.next_due(t0 + 5ms)->second, t0 + 2s);
  // A remembered object is due 2 s after its own last write.
  memory.coalesce(id_of(ORG), id_of(MEMBER), seen("s7", "2026-12-01T09:00:00Z", "running"), true);
  // Two entries are pending now, and the earlier due time is still that of "newer". "s7" was
  // written at t0 + 7 ms and comes 7 ms after it.
  EXPECT_EQ(memory.next_due(t0 + 5ms)->second, t0 + 2s);
  memory.take(memory.next_due(t0 + 5ms)->first);
  // With "newer" taken out, "s7" is next, at 2 s after its own write.
  EXPECT_EQ(memory.next_due(t0 + 5ms)->second, t0 + 7ms + 2s);
}

TEST(SessionWriterMemory, MergingKeepsTheLatestSightingAndEveryNews) {
  so::WriterMemory memory;
  so::Update first = seen("s1", "2026-12-01T09:00:05Z", "running");
  first.pending_approvals = 2;
  first.context_used = std::optional<std::int64_t>(10);
  memory.coalesce(id_of(ORG), id_of(MEMBER), first, true);
  // As text this sorts after the first sighting, but as an instant it is 5 seconds earlier. A
  // comparison of strings would pick the wrong one.
  so::Update older = seen("s1", "2026-12-01T10:00:00+01:00");  // 09:00:00Z
  older.needs_you = true;
  // Clears the 10 given before. Values follow the order of arrival even when the sighting that
  // brings them is older; the time alone follows the clock.
  older.context_used = std::optional<std::int64_t>();
  memory.coalesce(id_of(ORG), id_of(MEMBER), older, true);
  const auto pending = memory.pending();
  // Refers into the local `pending` above, which has to stay in scope for as long as this
  // reference is used.
  const so::Update& merged = pending[0].update;
  EXPECT_EQ(merged.at, "2026-12-01T09:00:05Z");
  EXPECT_EQ(merged.status, std::optional<std::string>("running"));
  EXPECT_EQ(merged.pending_approvals, std::optional<std::uint64_t>(2));
  EXPECT_EQ(merged.needs_you, std::optional<bool>(true));
  EXPECT_EQ(merged.context_used, std::optional<std::optional<std::int64_t>>(std::optional<std::int64_t>()));

  // A refusal's edit keeps the content; an unreadable `at` gives way.
  so::Update odd = seen("s2", "not a time");
  // The last argument makes this a removal of the reader without a sighting, which is how a
  // refusal looks to the memory.
  memory.coalesce(id_of(ORG), id_of(MEMBER), odd, false);
  EXPECT_FALSE(memory.pending()[1].fresh);
  memory.coalesce(id_of(ORG), id_of(MEMBER), seen("s2", "2026-12-01T08:00:00Z", "idle"), true);
  // One real sighting makes the merged entry fresh, so it may create an object and set its time,
  // although it began as a refusal.
  EXPECT_TRUE(memory.pending()[1].fresh);
  EXPECT_EQ(memory.pending()[1].update.at, "2026-12-01T08:00:00Z");
  // Both edits stay, in order, because they differ. Applied one after the other they leave the
  // member a reader: the later word counts.
  EXPECT_EQ(memory.pending()[1].reader_edits,
            (std::vector<so::ReaderEdit>{{id_of(MEMBER), false}, {id_of(MEMBER), true}}));
}

// The lives differ in how the writer can learn of them: some just by listing the store, others
// from its own earlier work. The tests below take away one of these sources or both and see which
// readers change.
class SessionRefusal : public KeptTest {
 protected:
  // Three stored lives of "ch-s1" the member and another may read, one of
  // another channel, one deleted; the writer also remembers one life and
  // holds one pending.
  void lives() {
    for (const char* tail : {"s1/1", "s1/2", "s1/3"})
      put_state(tail, host_state("s1", "ch-s1", {MEMBER, OTHER_MEMBER}));
    put_state("s9/1", host_state("s9", "ch-s9", {MEMBER}));
    // Carries the refused channel like the first three, so being deleted is the one thing that can
    // keep it from being changed.
    put_state("s1/4", host_state("s1", "ch-s1", {MEMBER}));
    store->mark_deleted(id_of(ORG), session_key(std::string(MACHINE) + "/s1/4"));
    objects->enqueue(member_key(), seen("s1", "2026-12-01T09:00:00Z"));  // life s1/100, written
    ctx.poll();
    // Stays inside the 2-second spacing of life s1/100, so that its next update is still pending
    // when the refusal arrives.
    pass(500ms);
    // A life the writer has not written before, so no earlier write holds it back.
    so::Update pending(
        session_key(std::string(MACHINE) + "/s1/200"), "s1", "ch-s1", "2026-12-01T09:00:01Z", id_of(MACHINE));
    objects->enqueue(member_key(), std::move(pending));
    objects->enqueue(member_key(), seen("s1", "2026-12-01T09:00:01Z", "running"));  // waits for its spacing
    ctx.poll();
  }
  // Dereferences without a check, so the life named must exist and be readable.
  std::vector<Uuid> readers_of(const std::string& tail) { return stored(std::string(MACHINE) + "/" + tail)->readers; }
};

TEST_F(SessionRefusal, TheMemberLeavesEveryKeptLifeOfTheChannel) {
  lives();
  objects->refused(member_key(), "ch-s1", id_of(MACHINE));
  // Life s1/100 was written 500 ms earlier and has 1.5 s to wait; s1/200 was written just now and
  // needs the full 2 s. This step covers both.
  pass(2s);
  for (const char* tail : {"s1/1", "s1/2", "s1/3"}) EXPECT_EQ(readers_of(tail), std::vector<Uuid>{id_of(OTHER_MEMBER)});
  // The last reader leaves an empty list and not a missing object: a refusal changes who may read
  // a life and does not delete it.
  EXPECT_EQ(readers_of("s1/100"), std::vector<Uuid>{});
  EXPECT_EQ(readers_of("s1/200"), std::vector<Uuid>{});
  // This status was waiting when the refusal came. The removal joined the pending entry without
  // pushing its news out.
  EXPECT_EQ(stored(life_of("s1"))->kept.status, std::optional<std::string>("running"));
  EXPECT_EQ(readers_of("s9/1"), std::vector<Uuid>{id_of(MEMBER)});
  EXPECT_EQ(readers_of("s1/4"), std::vector<Uuid>{id_of(MEMBER)});  // deleted: left alone
  EXPECT_EQ(writes_of(*store, std::string(MACHINE) + "/s1/4"), 0u);
  EXPECT_TRUE(logs.lines_of(TARGET).empty());
  // The listing names the machine's prefix in the member's organisation.
  bool listed = false;
  for (const auto& call : store->calls()) {
    if (call.call == StoreCall::list) {
      listed = true;
      EXPECT_EQ(
          call,
          (test_support::StoreCallEntry{StoreCall::list, "tessaline.session", std::string(MACHINE) + "/", id_of(ORG)}));
    }
  }
  // Without this the loop above would also pass if no listing had been made at all.
  EXPECT_TRUE(listed);
}

TEST_F(SessionRefusal, AFailedListingStillChangesTheLivesTheWriterKnows) {
  lives();
  // Fails the listing alone; the reads and writes of the lives themselves still work.
  store->fail_next(StoreCall::list, StoreError{StoreError::Unavailable{"down", "down"}});
  objects->refused(member_key(), "ch-s1", id_of(MACHINE));
  pass(2s);
  EXPECT_EQ(readers_of("s1/100"), std::vector<Uuid>{});
  EXPECT_EQ(readers_of("s1/200"), std::vector<Uuid>{});
  // Nothing but the listing could have told the writer of this life, so its readers are unchanged.
  EXPECT_EQ(readers_of("s1/1"), (std::vector<Uuid>{id_of(MEMBER), id_of(OTHER_MEMBER)}));
  EXPECT_EQ(
      logs.lines_of(TARGET),
      std::vector<std::string>{"warning session object refusal discovery dropped: store unavailable or timed out"});
}

TEST_F(SessionRefusal, AThousandListedLivesAreCappedButHandled) {
  // Exactly 1,000 lives, s1/0 to s1/999, all with the refused channel. Reaching that number is
  // enough for the capped line, and all of them are still handled: the count of writes below is
  // 1,000.
  for (int i = 0; i < 1000; ++i) put_state(fmt::format("s1/{}", i), host_state("s1", "ch-s1", {MEMBER, OTHER_MEMBER}));
  objects->refused(member_key(), "ch-s1", id_of(MACHINE));
  // Pending keys are bounded too: 1,000 objects fit.
  for (int i = 0; i < 4; ++i) pass(2s);
  EXPECT_EQ(logs.lines_of(TARGET),
            std::vector<std::string>{"warning session object refusal discovery capped; omitted lives remain fail "
                                     "closed on page reads"});
  EXPECT_EQ(store->count(StoreCall::write), 1000u);
  EXPECT_EQ(readers_of("s1/999"), std::vector<Uuid>{id_of(OTHER_MEMBER)});
}

TEST_F(SessionRefusal, ARefusalOfAnUnknownSessionChangesNothing) {
  put_state("s9/1", host_state("s9", "ch-s9", {MEMBER}));
  objects->refused(member_key(), "ch-unknown", id_of(MACHINE));
  pass(3s);
  // Shows that the refusal was processed and the store was searched. The zero claims and writes
  // below mean that nothing matched, not that nothing ran.
  EXPECT_EQ(store->count(StoreCall::list), 1u);
  EXPECT_EQ(store->count(StoreCall::claim), 0u);
  EXPECT_EQ(store->count(StoreCall::write), 0u);
}

using SessionWriterEnd = KeptTest;

TEST_F(SessionWriterEnd, DroppingTheLastHandleWritesWhatIsPendingThenEnds) {
  // Three first writes that start the spacing, so that the second round below is certain to be
  // pending when the handle goes.
  for (const char* s : {"a", "b", "c"}) objects->enqueue(member_key(), seen(s, "2026-12-01T09:00:00Z"));
  ctx.poll();
  pass(500ms);
  for (const char* s : {"a", "b", "c"}) objects->enqueue(member_key(), seen(s, "2026-12-01T09:00:01Z", "running"));
  ctx.poll();
  EXPECT_EQ(store->count(StoreCall::write), 3u);
  // Gives up the fixture's own handle. The writer runs on with what it holds, and the spacing
  // still applies: no write is brought forward, as the unchanged count after the poll shows.
  objects.reset();
  ctx.poll();
  EXPECT_EQ(store->count(StoreCall::write), 3u);
  // Completes the 2 seconds since the first round, after which the three waiting updates go out
  // and the count rises from 3 to 6.
  pass(1500ms);
  EXPECT_EQ(store->count(StoreCall::write), 6u);
  EXPECT_EQ(stored(life_of("c"))->kept.status, std::optional<std::string>("running"));
  // The task is gone: nothing holds the store but the test.
  EXPECT_EQ(store.use_count(), 1);
  // A writer that had ended with a timer still waiting would show here.
  EXPECT_EQ(clock->sleepers(), 0u);
  EXPECT_TRUE(logs.lines_of(TARGET).empty());
}

// The first failure hits the release that follows the write, so the claim stays in the writer's
// slot. Ending the writer tries that release once more.
TEST_F(SessionWriterEnd, AClaimLeftByAFailedReleaseIsReleasedAtTheEnd) {
  struct Case {
    bool release_fails_at_end;
    std::vector<std::string> lines;
  };
  const std::string dropped = "warning session object write dropped: store rejected the change or 3 s deadline elapsed";
  const Case cases[] = {
      {false, {dropped}},
      {true, {dropped, "warning session object writer release timed out; claim expires with its lease"}},
  };
  for (const Case& c : cases) {
    test_support::LogCapture lines;
    store = std::make_shared<MemoryStore>(clock);
    objects = so::SessionObjects::with_class(store, so::machine_class, clock, ctx.get_executor());
    store->fail_next(StoreCall::release, StoreError{StoreError::Busy{}});
    // Failures queue up: this second one meets the attempt at the end, not the write.
    if (c.release_fails_at_end) store->fail_next(StoreCall::release, StoreError{StoreError::Busy{}});
    objects->enqueue(member_key(), seen("s1"));
    ctx.poll();
    EXPECT_EQ(store->claims(), 1u);
    objects.reset();
    ctx.poll();
    // One release by the write and one by the ending writer; a failure at the end is not tried
    // again.
    EXPECT_EQ(store->count(StoreCall::release), 2u);
    // If the last attempt fails, the store still holds the claim when the writer is gone, and its
    // lease is what ends it.
    EXPECT_EQ(store->claims(), c.release_fails_at_end ? 1u : 0u);
    EXPECT_EQ(lines.lines_of(TARGET), c.lines);
  }
}

TEST_F(SessionWriterEnd, AStopInstantGivesUpWhatIsPendingAtItsMargin) {
  objects->enqueue(member_key(), seen("s1"));
  ctx.poll();
  pass(100ms);
  // Not due until 2 s after the write of "s1", which is 1.9 s from here and so beyond the stop in
  // 1 s.
  objects->enqueue(member_key(), seen("s1", "2026-12-01T09:00:01Z", "running"));
  // A new object, due at once, so it is the write in progress while "s1" waits.
  objects->enqueue(member_key(), seen("s2"));
  objects->close(clock->now() + 1s);
  EXPECT_FALSE(objects->enqueue(member_key(), seen("s3")));
  // The write of s2 is bounded by the stop less 200 ms; then the writer
  // gives up s1, which waits for its spacing.
  store->hang(StoreCall::get);
  ctx.poll();
  // The stop in 1 s less the margin of 200 ms leaves 800 ms. One millisecond before that, the hung
  // read is still being waited for and nothing has been given up.
  pass(799ms);
  EXPECT_TRUE(logs.lines_of(TARGET).empty());
  pass(1ms);
  // The order matters: first the write of "s2" fails, then the writer reports what is left. That
  // is the one pending entry for "s1"; "s3" was turned away at the door, so the queue is empty.
  EXPECT_EQ(logs.lines_of(TARGET),
            (std::vector<std::string>{
                "warning session object write dropped: store rejected the change or 3 s deadline elapsed",
                "warning session object writer dropped remaining updates at shutdown deadline pending=1 queued=0"}));
  EXPECT_EQ(clock->sleepers(), 0u);
}

}  // namespace kept_fixture::session_writer_test
