// One write of a kept session object: the state it should hold (reader
// edits, the kept fields, the class, the 600-second sighting rule) and the
// calls that bring the store to it under a claim within 3 seconds, each
// failure ending in one WARN line.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kept_fixture.hpp"
#include "tessaline_web/session_objects/write.hpp"

namespace kept_fixture::session_write_test {

// One text covers a store error and a timeout alike. The tests compare it with the complete list
// of captured lines, so a second warning for the same write fails them just as a missing one does.
const std::string WRITE_DROPPED =
    "warning session object write dropped: store rejected the change or 3 s deadline elapsed";
// The id reads machine, session, life. Seeding with `put_state("s1/100", ...)` reaches this same
// object, because the fixture helpers take the part after the machine.
const std::string LIFE = std::string(MACHINE) + "/s1/100";

// Counterpart of `so::machine_class`: it answers true for any id. Running one entry through both
// shows that the class function alone decides whether a transcript is kept.
bool platform(const Uuid&) { return true; }

// A fresh entry for the session "s1" seen by the member at `at`.
so::Pending sighting(std::string at = "2026-12-01T09:05:00Z") {
  // This session key, the ids "s1" and "ch-1" and the machine id go together; tests that seed a
  // stored object use the same names so that the update lands on it.
  so::Update update(session_key(LIFE), "s1", "ch-1", std::move(at), id_of(MACHINE));
  // The first `true` is an edit that adds the member as a reader (false would remove). The last
  // one is `fresh`, which says the entry carries a real sighting and not just reader edits.
  return so::Pending{std::move(update), {{id_of(MEMBER), true}}, id_of(ORG), true};
}

// Reduces the recorded calls to their kinds, so a test can compare the complete order in one
// expression. A call too many, too few or out of place fails the comparison.
std::vector<StoreCall> kinds(const std::vector<test_support::StoreCallEntry>& calls) {
  std::vector<StoreCall> out;
  for (const auto& c : calls) out.push_back(c.call);
  return out;
}

class SessionWrite : public KeptTest {
 protected:
  // Takes the fixture's current `store`, so a test may put a new store in place before each case
  // and call this again without further setup.
  so::WriteAnswer write(const so::Pending& entry, const so::ClassOf& class_of = so::machine_class) {
    return now(so::write_one(entry, class_of, store, slot, *clock));
  }
  std::vector<std::string> warnings() { return logs.lines_of(std::string(so::LOG_TARGET)); }

  // Outlives a single write on purpose: a claim whose release failed is left here. Tests that loop
  // call `take()` after each write, which also keeps a leftover from reaching the next round.
  so::LeaseSlot slot;
};

TEST(SessionWriteDesired, ReaderEditsClassAndKeptFields) {
  so::Pending entry = sighting();
  // The member is added twice and the other member once between. The result below is the member,
  // then the other: the first add fixes the place and the repeat is ignored.
  entry.reader_edits = {{id_of(MEMBER), true}, {id_of(OTHER_MEMBER), true}, {id_of(MEMBER), true}};
  entry.update.status = "running";
  entry.update.transcript = std::vector<tessaline_ui_contract::session_object::KeptTurn>{{"user", "hi", std::nullopt}};
  // Two levels of optional: an unset outer one means no news about the window, while this value,
  // outer set and inner empty, means the window is now unknown and must be stored as null.
  entry.update.context_window = std::optional<std::int64_t>();
  entry.update.pending_approvals = 3;

  // A new object: version 1, its names from the update, an add of a
  // member already present changes nothing.
  const auto made = so::desired(entry, std::nullopt, so::machine_class);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->v, 1);
  EXPECT_EQ(made->session, "s1");
  EXPECT_EQ(made->readers, (std::vector<Uuid>{id_of(MEMBER), id_of(OTHER_MEMBER)}));
  EXPECT_EQ(made->kept.status, std::optional<std::string>("running"));
  EXPECT_EQ(made->kept.pending_approvals, std::optional<std::uint64_t>(3));
  EXPECT_EQ(made->kept.class_, "customer");
  EXPECT_FALSE(made->kept.transcript);  // never kept for a customer
  EXPECT_EQ(made->kept.seen_at, "2026-12-01T09:05:00Z");
  EXPECT_EQ(so::desired(entry, std::nullopt, platform)->kept.transcript, entry.update.transcript);

  // Over a stored object: a remove takes every occurrence, an unchanged
  // field stays, an inner nothing writes null, the stored version stays.
  so::State current = host_state("s1", "ch-1", {MEMBER, OTHER_MEMBER, MEMBER});
  // Any number other than 1 will do: 1 is what a new object gets, so 7 in the result proves that
  // the version came from the stored object.
  current.v = 7;
  current.kept.context.window = 1000;
  current.kept.last_reply_at = "2026-12-01T08:00:00Z";
  current.kept.transcript = entry.update.transcript;  // a customer's, stored before
  so::Pending removal = sighting();
  // Without a sighting the entry holds nothing but the removal. That makes it usable for two
  // checks: what an edit leaves untouched in a stored object, and that it cannot create one.
  removal.fresh = false;
  removal.reader_edits = {{id_of(MEMBER), false}};
  const auto after = so::desired(removal, current, so::machine_class);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->v, 7);
  // The stored list was member, other, member. One removal leaves just the other, so a duplicate
  // in the store cannot keep a refused reader in.
  EXPECT_EQ(after->readers, std::vector<Uuid>{id_of(OTHER_MEMBER)});
  EXPECT_EQ(after->kept.last_reply_at, current.kept.last_reply_at);
  // The removal brings no transcript of its own, yet the stored one disappears. The class rule
  // applies to the resulting state and not merely to what the update adds.
  EXPECT_FALSE(after->kept.transcript);
  // The stored window was 1000 and the entry carries the inner nothing, so the value is cleared.
  // The removal above leaves such fields alone because its outer optional is unset.
  EXPECT_EQ(so::desired(entry, current, so::machine_class)->kept.context.window, std::nullopt);

  // Reader edits alone make no new object.
  EXPECT_FALSE(so::desired(removal, std::nullopt, so::machine_class));
}

// Two ways lead to a new `seen_at`. With news, the sighting must be later than the stored one;
// without news it must be at least 600 seconds later. In both cases a sighting that is not fresh
// never counts.
TEST(SessionWriteDesired, TheSightingCountsWhenTheObjectChangedOrTheLastOneIs600SecondsOld) {
  struct Case {
    const char* label;
    std::string stored_seen;
    std::string at;
    // When set, the update also carries a status, which is the news that makes a later sighting
    // count before 600 seconds have passed.
    bool change;
    bool fresh;
    std::string seen_after;
  };
  const std::string stored = "2026-12-01T09:00:00Z";
  // Times are compared as instants, not as text. 11:09:59.9+02:00 is 09:09:59.9Z, 599.9 seconds
  // after the stored time, and is not rounded up to 600. 10:00:00+01:00 equals 09:00:00Z, so it is
  // not later and the stored spelling stays. An unreadable stored time gives way to a readable
  // one, but an unreadable sighting replaces nothing.
  const Case cases[] = {
      {"599 s later, nothing new", stored, "2026-12-01T09:09:59Z", false, true, stored},
      {"600 s later, nothing new", stored, "2026-12-01T09:10:00Z", false, true, "2026-12-01T09:10:00Z"},
      {"599.9 s later written in +02:00", stored, "2026-12-01T11:09:59.9+02:00", false, true, stored},
      {"10 s later with news", stored, "2026-12-01T09:00:10Z", true, true, "2026-12-01T09:00:10Z"},
      {"earlier with news", stored, "2026-12-01T08:00:00Z", true, true, stored},
      {"the same instant with news", stored, "2026-12-01T10:00:00+01:00", true, true, stored},
      {"never seen before", "", "2026-12-01T08:00:00Z", false, true, "2026-12-01T08:00:00Z"},
      {"an unreadable stored time", "soon", "2026-12-01T08:00:00Z", false, true, "2026-12-01T08:00:00Z"},
      {"an unreadable sighting", stored, "later", true, true, stored},
      {"reader edits only", stored, "2026-12-01T10:00:00Z", true, false, stored},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    so::State current = host_state("s1", "ch-1");
    current.kept.seen_at = c.stored_seen;
    so::Pending entry = sighting(c.at);
    // Clearing `fresh` while the status still changes separates the two effects: in the last case
    // the object has news, and the sighting an hour later is still not recorded.
    entry.fresh = c.fresh;
    if (c.change) entry.update.status = "running";
    EXPECT_EQ(so::desired(entry, current, so::machine_class)->kept.seen_at, c.seen_after);
  }
}

TEST_F(SessionWrite, AMachineThatKeepsItsOwnObjectsGetsNoClaim) {
  struct Case {
    const char* label;
    std::optional<json::Value> machine;
    bool deleted;
    bool written;
  };
  const json::Value own = json::to_value(machine_object({}));
  // A live machine object with the machine's own source is what stops the write. A deleted one, a
  // different source or a value of the wrong shape all count as no such object, and the write goes
  // ahead.
  const Case cases[] = {
      {"kept by the machine", own, false, false},
      {"kept by the machine, deleted", own, true, true},
      {"another source", json::Value::object({{"source", json::Value("host")}}), false, true},
      {"a value that is no object", json::Value("machine"), false, true},
      {"no machine object", std::nullopt, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new store for each case keeps the call list and the claims of the previous case out of the
    // checks. Seeding with `put` and `mark_deleted` adds no entry to that list.
    store = std::make_shared<MemoryStore>(clock);
    if (c.machine) store->put(id_of(ORG), machine_object_key(), *c.machine);
    if (c.deleted) store->mark_deleted(id_of(ORG), machine_object_key());
    const auto answer = write(sighting());
    EXPECT_EQ(answer.wrote, c.written);
    if (c.written) {
      // The two reads differ: the first looks at the machine object before any claim, the second
      // at the session object once the claim is held, so the decision to write rests on a state no
      // other claim holder is changing.
      EXPECT_EQ(kinds(store->calls()),
                (std::vector<StoreCall>{
                    StoreCall::get, StoreCall::claim, StoreCall::get, StoreCall::write, StoreCall::release}));
      EXPECT_EQ(answer.state, stored(LIFE));
      EXPECT_EQ(store->claims(), 0u);
    } else {
      // The default answer means nothing was written and no state was learnt, since the session
      // object was never read.
      EXPECT_EQ(answer, so::WriteAnswer{});
      EXPECT_EQ(kinds(store->calls()), std::vector<StoreCall>{StoreCall::get});
    }
    // Every call is scoped by the entry's organisation; the first reads the
    // machine object.
    EXPECT_EQ(store->calls()[0],
              (test_support::StoreCallEntry{StoreCall::get, "tessaline.machine", std::string(MACHINE), id_of(ORG)}));
    for (const auto& call : store->calls()) EXPECT_EQ(call.scope, id_of(ORG));
  }
  EXPECT_TRUE(warnings().empty());
}

TEST_F(SessionWrite, WhatIsStoredDecidesWhetherItIsWritten) {
  struct Case {
    const char* label;
    // Runs after the new store is in place. The lambdas reach `store` through the captured `this`,
    // so they seed the store of the current case and not the one that existed when the table was
    // built.
    std::function<void()> stored_before;
    std::string at;
    bool written;
    std::optional<std::string> seen_after;  // of the answered state
  };
  // Its `seen_at` is 09:00:00Z, which is the base of the 599 and 600 second cases below.
  const so::State kept = host_state("s1", "ch-1");
  // A deleted object is not brought back, even by a sighting 30 minutes later, and it answers no
  // state. An object the machine wrote is answered but left alone, so the 600-second rule does not
  // apply to it. A value that cannot be read is overwritten as if nothing were stored.
  const Case cases[] = {
      {"a new life", [] {}, "2026-12-01T09:05:00Z", true, "2026-12-01T09:05:00Z"},
      {"a sighting 599 s on",
       [&] { put_state("s1/100", kept); },
       "2026-12-01T09:09:59Z",
       false,
       "2026-12-01T09:00:00Z"},
      {"a sighting 600 s on", [&] { put_state("s1/100", kept); }, "2026-12-01T09:10:00Z", true, "2026-12-01T09:10:00Z"},
      {"a deleted object",
       [&] {
         put_state("s1/100", kept);
         store->mark_deleted(id_of(ORG), session_key(LIFE));
       },
       "2026-12-01T09:30:00Z",
       false,
       std::nullopt},
      {"an object the machine wrote",
       [&] { put_session("s1/100", machine_session("s1", "ch-1")); },
       "2026-12-01T09:30:00Z",
       false,
       "2026-12-01T09:00:00Z"},
      {"an unreadable object",
       [&] { store->put(id_of(ORG), session_key(LIFE), json::Value("junk")); },
       "2026-12-01T09:30:00Z",
       true,
       "2026-12-01T09:30:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    store = std::make_shared<MemoryStore>(clock);
    c.stored_before();
    // Taken after the seeding and before the write, so an unwritten case can be compared with
    // exactly what it started from.
    const auto before = store->object(id_of(ORG), session_key(LIFE));
    const auto answer = write(sighting(c.at));
    EXPECT_EQ(answer.wrote, c.written);
    EXPECT_EQ(store->count(StoreCall::write), c.written ? 1u : 0u);
    // The claim is released either way.
    EXPECT_EQ(store->count(StoreCall::release), 1u);
    EXPECT_EQ(store->claims(), 0u);
    EXPECT_FALSE(slot.take());
    if (!c.written) {
      EXPECT_EQ(store->object(id_of(ORG), session_key(LIFE)), before);
    }
    // An assertion and not an expectation, because the next check dereferences `seen_after`
    // whenever a state was answered.
    ASSERT_EQ(answer.state.has_value(), c.seen_after.has_value());
    if (answer.state) {
      EXPECT_EQ(answer.state->kept.seen_at, *c.seen_after);
    }
  }
  EXPECT_TRUE(warnings().empty());
}

TEST_F(SessionWrite, EveryStoreErrorOfEveryCallIsOneWarningAndNothingKept) {
  // The long text of an error ends in a cause. It differs from the short one so that the check on
  // the log can tell if either the store's wording or its cause leaked.
  const std::vector<StoreError> errors = {
      StoreError{StoreError::Busy{{}, "busy", "busy; cause: x"}},
      StoreError{StoreError::Lost{"lost", "lost; cause: x"}},
      StoreError{StoreError::KeyBoundElsewhere{"bound", "bound; cause: x"}},
      StoreError{StoreError::Unavailable{"down", "down; cause: x"}},
      StoreError{StoreError::TooLarge{9, 4, "large", "large; cause: x"}},
      StoreError::bad_key(),
      StoreError{StoreError::BadState{"state", "state; cause: x"}},
      StoreError{StoreError::InvalidConfig{"config", "config; cause: x"}},
  };
  // The order of a write that succeeds. Most failures stop it after a prefix, so `made` is enough
  // to describe them.
  const std::vector<StoreCall> all = {
      StoreCall::get, StoreCall::claim, StoreCall::get, StoreCall::write, StoreCall::release};
  struct Step {
    const char* label;
    StoreCall call;
    std::size_t skip;  // calls of that kind answered before the failing one
    std::size_t made;  // calls made, of `all`
  };
  // Both reads are of the kind `get`, so the second is reached by letting one pass first. A failed
  // write still counts five calls, because the claim is released after it.
  const Step steps[] = {
      {"the machine read", StoreCall::get, 0, 1},
      {"the claim", StoreCall::claim, 0, 2},
      {"the object read", StoreCall::get, 1, 4},
      {"the write", StoreCall::write, 0, 5},
      {"the release", StoreCall::release, 0, 5},
  };
  // Five steps with eight errors each make 40 writes, all with the same outcome: which error it
  // was changes neither the answer nor the log line.
  for (const Step& step : steps) {
    for (const StoreError& error : errors) {
      SCOPED_TRACE(std::string(step.label) + ": " + error.debug());
      test_support::LogCapture lines;
      store = std::make_shared<MemoryStore>(clock);
      store->fail_next(step.call, error, step.skip);
      // This holds for a failed release too. The object is in the store by then, as checked below,
      // but the caller still gets the empty answer.
      EXPECT_EQ(write(sighting()), so::WriteAnswer{});
      EXPECT_EQ(lines.lines_of(std::string(so::LOG_TARGET)), std::vector<std::string>{WRITE_DROPPED});
      // The store's own texts reach no log line.
      EXPECT_EQ(lines.text().find(error.human()), std::string::npos);
      std::vector<StoreCall> made = kinds(store->calls());
      if (step.call == StoreCall::get && step.skip == 1) {
        // A failed object read writes nothing: the release follows it.
        EXPECT_EQ(made, (std::vector<StoreCall>{StoreCall::get, StoreCall::claim, StoreCall::get, StoreCall::release}));
      } else {
        // With the claim failing, `made` is 2 and the expected calls are the machine read and the
        // claim: nothing was claimed, so no release follows.
        EXPECT_EQ(made, std::vector<StoreCall>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(step.made)));
      }
      // Only a failed release comes after the write.
      EXPECT_EQ(stored(LIFE).has_value(), step.call == StoreCall::release);
      // A claim whose release failed waits in the slot for the writer.
      const auto left = slot.take();
      // Taking it also empties the slot for the next round. The store still counts the claim,
      // since taking it here releases nothing.
      EXPECT_EQ(left.has_value(), step.call == StoreCall::release);
      EXPECT_EQ(store->claims(), (step.call == StoreCall::release) ? 1u : 0u);
    }
  }
}

TEST_F(SessionWrite, AClaimAnsweredPastTheInnerDeadlineIsReleasedWithoutAReadOrWrite) {
  // The delay of 2,900 ms lies between the two limits: past the 2,800 ms for work under the claim,
  // but within the 3,000 ms for the claim call itself. The claim is therefore granted and has to
  // be given back, with no time left to use it.
  store->delay(StoreCall::claim, 2900ms);
  auto done = start(so::write_one(sighting(), so::machine_class, store, slot, *clock));
  pass(2899ms);
  EXPECT_FALSE(done->has_value());
  pass(1ms);
  ASSERT_TRUE(done->has_value());
  EXPECT_EQ(**done, so::WriteAnswer{});
  EXPECT_EQ(kinds(store->calls()), (std::vector<StoreCall>{StoreCall::get, StoreCall::claim, StoreCall::release}));
  EXPECT_EQ(store->claims(), 0u);
  EXPECT_EQ(warnings(), std::vector<std::string>{WRITE_DROPPED});
}

TEST_F(SessionWrite, ACallThatNeverAnswersEndsAtTheDeadlineAndIsDropped) {
  struct Case {
    const char* label;
    StoreCall hung;
    std::size_t skip;  // calls of that kind answered first
    // The last instant of the write, checked from both sides: still running 1 ms before, finished
    // at it.
    std::chrono::milliseconds ends_after;
    std::vector<StoreCall> calls;
  };
  const Case cases[] = {
      {"the machine read", StoreCall::get, 0, 3000ms, {StoreCall::get}},
      {"the claim", StoreCall::claim, 0, 3000ms, {StoreCall::get, StoreCall::claim}},
      // Under the claim the deadline is 200 ms shorter, and the claim is
      // still released after the call that timed out.
      {"the object read",
       StoreCall::get,
       1,
       2800ms,
       {StoreCall::get, StoreCall::claim, StoreCall::get, StoreCall::release}},
      {"the write",
       StoreCall::write,
       0,
       2800ms,
       {StoreCall::get, StoreCall::claim, StoreCall::get, StoreCall::write, StoreCall::release}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test_support::LogCapture lines;
    store = std::make_shared<MemoryStore>(clock);
    // Only the chosen call hangs. The release that follows a hung read or write must be answered,
    // otherwise the claim could not be back by the end.
    store->hang_next(c.hung, c.skip);
    const so::Pending entry = sighting();
    auto done = start(so::write_one(entry, so::machine_class, store, slot, *clock));
    pass(c.ends_after - 1ms);
    EXPECT_FALSE(done->has_value());
    pass(1ms);
    ASSERT_TRUE(done->has_value());
    EXPECT_EQ(**done, so::WriteAnswer{});
    EXPECT_EQ(kinds(store->calls()), c.calls);
    EXPECT_EQ(lines.lines_of(std::string(so::LOG_TARGET)), std::vector<std::string>{WRITE_DROPPED});
    // The dropped call no longer waits on the clock.
    EXPECT_EQ(clock->sleepers(), 0u);
    // Either no claim was ever granted or its release went through, so nothing is left for a later
    // attempt.
    EXPECT_FALSE(slot.take());
    EXPECT_EQ(store->claims(), 0u);
  }
}

// The limit is the earlier of 3 seconds from now and the stop less 200 ms. A stop in 1 s gives 800
// ms; a stop in 10 s would give 9.8 s, so the 3 seconds hold.
TEST(SessionWriteDeadline, AStopInstantShortensTheDeadline) {
  runtime::ManualClock clock;
  EXPECT_EQ(so::write_deadline(clock), clock.now() + 3s);
  EXPECT_EQ(so::write_deadline(clock, clock.now() + 1s), clock.now() + 800ms);
  EXPECT_EQ(so::write_deadline(clock, clock.now() + 10s), clock.now() + 3s);
}

}  // namespace kept_fixture::session_write_test
