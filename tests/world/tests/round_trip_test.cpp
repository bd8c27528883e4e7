// Every operation of the contract against a stand-in machine, through
// HttpPort, loopback HTTP, the daemon and `serve`, next to the same call on
// a twin machine called in the process. The twins start from the same data,
// seed and clock and take the same calls in the same order, so every answer
// (identifiers and times included) must come back the same through the
// wire, and every call of the table must succeed. A test checks that the
// table covers every operation.

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "tessaline_ui_contract/ui_port.hpp"
#include "test_support/sealed_credential.hpp"
#include "world_support.hpp"

namespace {

using namespace world_checks;
namespace contract = tessaline_ui_contract;
using contract::Op;
using contract::OpTypes;
using contract::UiPort;
namespace live = contract::ops::live;
namespace sessions = contract::ops::sessions;
namespace slice = contract::ops::slice;
namespace machine = contract::ops::machine;
namespace flows = contract::ops::flows;
namespace schedules = contract::ops::schedules;
namespace store = contract::ops::store;
namespace voice = contract::ops::voice;
namespace browser = contract::ops::browser;

// One call of the table: what differed between the two answers, or empty.
struct Step {
  // Kept beside the erased callable so that a step can be counted by the coverage test and named
  // in a failure without being run.
  Op op;
  // Both ports are taken by reference and used across suspension points, so they must outlive the
  // awaitable. The tests meet this by passing it straight to `run`, which hands back the finished
  // string.
  std::function<asio::awaitable<std::string>(const UiPort& direct, const UiPort& wire)> compare;
};

// Used only to word a mismatch. Whether two answers agree is decided by their own `==`, not by
// comparing this JSON text.
template <class T>
std::string text_of(const T& value) {
  return json::to_text(value);
}

// Binds one operation and its request at compile time, so a request of the wrong type does not
// compile. The returned `Step` hides those types behind `std::function`, which lets operations
// with unrelated requests and answers share one vector.
template <Op op>
Step step(typename OpTypes<op>::Request request) {
  // The request is captured by value because the caller's argument is gone by the time the step
  // runs. The coroutine reads its captures from the closure held in the `Step`, so that `Step`
  // must stay alive until the awaitable finishes.
  return Step{op, [request](const UiPort& direct, const UiPort& wire) -> asio::awaitable<std::string> {
                const std::string name(contract::name(op));
                // Each side gets its own copy to move from. The captured request is left
                // untouched, so the second call sends exactly what the first did and the step
                // could be run again.
                auto a = request;
                auto b = request;
                // Both calls are made, one after the other, before either result is examined. If
                // the direct call is refused, the wire call has still happened, so both twins have
                // been sent the same calls when the next step starts.
                auto here = co_await contract::call<op>(direct, std::move(a));
                auto there = co_await contract::call<op>(wire, std::move(b));
                // A refusal counts as a failure even when both sides refuse alike. Requests in the
                // table must therefore be ones the sample data can satisfy, not merely ones that
                // fail the same way twice.
                if (!here) co_return name + ": the machine refused: " + here.error().lines.agent;
                if (!there) co_return name + ": failed through the wire: " + there.error().lines.agent;
                // The condition is fixed by the template argument, so only one branch is
                // instantiated for an operation: a stream type needs no `==` or JSON form of its
                // own, and a plain answer needs no `next_frame`.
                if constexpr (contract::is_stream<op>) {
                  // Only the opening frame is compared. Waiting for a later one could hang, since
                  // a stream has no duty to send more while nothing changes on the machine.
                  auto first_here = co_await here->next_frame();
                  auto first_there = co_await there->next_frame();
                  // There are two ways to have no frame: the read itself failed (`!first_here`),
                  // or it succeeded but held nothing (`!*first_here`). Both must be ruled out
                  // before the double dereference in the comparison below.
                  if (!first_here || !*first_here) co_return name + ": no first frame from the machine";
                  if (!first_there || !*first_there) co_return name + ": no first frame through the wire";
                  if (!(**first_here == **first_there)) co_return name + ": the first frame changed";
                } else {
                  if (!(*here == *there)) {
                    co_return name + ": the answer changed\n  machine: " + text_of(*here) +
                        "\n  wire:    " + text_of(*there);
                  }
                }
                // The empty string is the agreed sign of success; the tests compare against it, so
                // every failing path above has to return some text.
                co_return std::string();
              }};
}

// These identifiers have to match the studio's sample data. If the data is regenerated with
// others, the steps that use them are refused by the machine and fail before any comparison.
const std::string DOCS_ID = "2d7a4b1c-9e3f-4c6d-8b2a-1f0e9d8c7b03";
const std::string DOCS_FIRST_EVENT = "5a1e0003-0000-4000-8000-000000000001";
const std::string DOCS_PICTURE = "5a1e0003-0000-4000-8000-000000000011";
const std::string SUBAGENT_FIRST_EVENT = "5a1e0a01-0000-4000-8000-000000000001";

// Fills the query by member name and leaves optional parts absent unless given. An explicit 0 for
// `block` or `item` is a present value meaning position zero, which is different from leaving it
// out.
sessions::SessionReadQuery read_query(std::string channel, std::optional<std::string> agent,
                                      std::optional<std::string> event_id, std::optional<std::uint64_t> block = {},
                                      std::optional<std::uint64_t> item = {}) {
  sessions::SessionReadQuery q;
  q.channel = std::move(channel);
  q.agent = std::move(agent);
  q.event_id = std::move(event_id);
  q.block = block;
  q.item = item;
  return q;
}

// Reads first, then the writes, so that every write finds what it acts on;
// deletions come last.
std::vector<Step> table() {
  std::vector<Step> t;
  // One empty request serves all the plain reads. Each step copies it, so nothing refers to this
  // local after the function returns.
  const slice::Read read{};
  t.push_back(step<Op::Capabilities>(read));
  t.push_back(step<Op::SessionsSummary>(read));
  t.push_back(step<Op::AccountsRead>(read));
  t.push_back(step<Op::AccountsRefresh>(read));
  t.push_back(step<Op::UsageReport>(read));
  t.push_back(step<Op::PrefsRead>(read));
  // Placed after `PrefsRead`, so that read sees the preferences before this change. The same order
  // holds for the recap settings further down.
  t.push_back(step<Op::PrefsWrite>(slice::WritePrefs{"mod", std::nullopt}));
  t.push_back(step<Op::SessionsAccountEligibility>(slice::AccountEligibilityRequest{BILLING}));
  t.push_back(step<Op::TagsRead>(read));
  t.push_back(step<Op::CompletionsRead>(store::StoreOptionalChannel{DOCS}));
  t.push_back(step<Op::CommandsRead>(store::StoreOptionalChannel{}));
  t.push_back(step<Op::SessionsRail>(sessions::SessionListRequest{0, 3, std::nullopt, std::nullopt, std::nullopt}));
  t.push_back(step<Op::SessionsRegistry>(
      sessions::SessionListRequest{std::nullopt, std::nullopt, std::nullopt, std::nullopt, true}));
  t.push_back(step<Op::SessionsDiscover>(read));
  t.push_back(step<Op::SessionsInfo>(sessions::SessionTarget{DOCS}));
  t.push_back(step<Op::SessionsChanges>(sessions::SessionTarget{BILLING}));
  t.push_back(step<Op::SessionsRecap>(sessions::SessionTarget{DOCS}));
  t.push_back(step<Op::SessionsSubagents>(sessions::SessionTarget{BILLING}));
  t.push_back(step<Op::SessionsGoal>(sessions::SessionTarget{BILLING}));
  t.push_back(step<Op::VoiceAudioRead>(voice::VoiceAudioRequest{DOCS}));
  t.push_back(step<Op::LiveEvents>(live::LiveResume{DOCS, std::nullopt, std::nullopt, true, true}));
  // Has to run before `LiveHeldCancel` further down, which cancels `held-bill-1` in this same
  // session.
  t.push_back(step<Op::LiveHeld>(live::LiveTarget{BILLING}));
  t.push_back(step<Op::LiveCurrent>(live::LiveTarget{BILLING}));
  // Has to run before `LiveAnswer` further down, which answers `perm-login-1` in this same
  // session.
  t.push_back(step<Op::LivePermissions>(live::LiveTarget{LOGIN}));
  t.push_back(step<Op::LiveCost>(live::LiveTarget{DOCS}));
  t.push_back(step<Op::LiveContext>(live::LiveTarget{DOCS}));
  // This request takes the session's identifier, `DOCS_ID`, where the other steps on that session
  // pass the channel `DOCS`.
  t.push_back(step<Op::LiveObserve>(live::ObserveResume{DOCS_ID, std::nullopt, 3, std::nullopt, std::nullopt}));
  t.push_back(step<Op::SessionsHead>(sessions::SessionTarget{"release-notes"}));
  t.push_back(step<Op::SessionsActivity>(sessions::SessionTarget{BILLING}));
  t.push_back(step<Op::SessionsChangesDetail>(sessions::SessionTarget{BILLING}));
  t.push_back(step<Op::SessionsPrompts>(sessions::SessionTarget{DOCS}));
  t.push_back(step<Op::RecapSettingsRead>(read));
  t.push_back(step<Op::RecapSettingsWrite>(sessions::SaveRecapSettings{false}));
  t.push_back(step<Op::SubagentTranscript>(read_query(BILLING, "agent-test-runner", std::nullopt)));
  t.push_back(step<Op::SubagentEventFull>(read_query(BILLING, "agent-test-runner", SUBAGENT_FIRST_EVENT)));
  // The two zeros select the first block and the first item within the event. `SessionsEventImage`
  // below asks for the same picture with no agent, so both routes to it are exercised.
  t.push_back(step<Op::SubagentImage>(read_query(DOCS, "agent-any", DOCS_PICTURE, 0, 0)));
  t.push_back(step<Op::LivePageEvents>(live::LiveResume{BILLING, std::nullopt, std::nullopt, std::nullopt, true}));
  t.push_back(step<Op::SessionsForkTurns>(sessions::SessionTarget{DOCS}));
  t.push_back(step<Op::AgentsRead>(machine::AgentReadRequest{}));
  t.push_back(step<Op::SettingsRead>(read));
  t.push_back(step<Op::SessionSettingsRead>(sessions::SessionTarget{BILLING}));
  t.push_back(step<Op::SessionsCreateFacts>(machine::CreateFactsRequest{std::nullopt, DOCS}));
  t.push_back(step<Op::SchedulesList>(read));
  t.push_back(step<Op::SchedulesRuns>(schedules::ScheduleRunsRequest{"sched-nightly-deps", 0, 10}));
  t.push_back(step<Op::SchedulesPreview>(machine::CronPreviewRequest{"*/5 * * * *"}));
  t.push_back(step<Op::FlowsList>(read));
  t.push_back(step<Op::FlowsRead>(machine::MachineTarget{"flow-review"}));
  t.push_back(step<Op::FlowsRuns>(machine::MachineTarget{"flow-review"}));
  t.push_back(step<Op::FlowRunRead>(machine::FlowRunTarget{"flow-review", "run-0001", std::nullopt}));
  t.push_back(step<Op::FlowRunEvents>(machine::FlowRunTarget{"flow-review", "run-0001", 2}));
  t.push_back(step<Op::AgentsModels>(machine::AgentReadRequest{}));
  t.push_back(step<Op::FlowEditorFacts>(machine::MachineTarget{"flow-review"}));
  t.push_back(step<Op::FlowQueueRead>(machine::FlowQueueRequest{"bugs", std::nullopt, std::nullopt, std::nullopt, 5}));
  t.push_back(step<Op::FlowRunStream>(machine::FlowRunTarget{"flow-review", "run-0001", std::nullopt}));
  t.push_back(step<Op::FlowCanvasStream>(machine::MachineTarget{"flow-review"}));
  // This operation appears twice, here with the `chat` argument and next with a 5 instead, so two
  // shapes of the request cross the wire. The coverage test allows repeats because it asks for at
  // least one step per operation.
  t.push_back(step<Op::SessionsTranscript>(
      sessions::SessionTranscriptRequest{DOCS, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "chat"}));
  t.push_back(step<Op::SessionsTranscript>(
      sessions::SessionTranscriptRequest{DOCS, std::nullopt, 5, std::nullopt, std::nullopt, std::nullopt}));
  t.push_back(step<Op::SessionsComposerFacts>(sessions::SessionTarget{BILLING}));
  t.push_back(step<Op::SessionsEventFull>(read_query(DOCS, std::nullopt, DOCS_FIRST_EVENT)));
  t.push_back(step<Op::SessionsEventImage>(read_query(DOCS, std::nullopt, DOCS_PICTURE, 0, 0)));
  t.push_back(step<Op::SessionsRawWindow>(sessions::RawWindowRequest{DOCS, 6, 3, std::nullopt}));
  t.push_back(step<Op::VoiceVoicesRead>(read));
  t.push_back(step<Op::VoiceSynthesize>(voice::VoiceSynthesizeRequest{"Hello", "v-aria"}));
  t.push_back(step<Op::SessionsSeen>(sessions::SessionTarget{DOCS}));
  t.push_back(step<Op::SessionsWatch>(read));
  t.push_back(step<Op::SubscriptionsRead>(read));
  {
    // A token sealed for the studio's key, as the Subscriptions page seals it.
    const auto studio = sample(std::string(STUDIO));
    // An absent key in the sample becomes an empty string here, and the result is then tested
    // before use.
    const auto key = test_support::SealKey::from_private_hex(studio.subscription_key.value_or(""));
    // `table` returns a vector, so a fatal `ASSERT_` macro, which returns nothing, would not
    // compile here. The check records the failure and goes on, and the conditionals below avoid
    // dereferencing a missing key.
    EXPECT_TRUE(key);
    const std::string pin = key ? key->pin() : "";
    // Sealing happens once, while the table is built, and the step copies the result to both
    // sides. Both twins thus receive identical sealed text, whatever sealing would produce on a
    // second run.
    const std::string sealed = key ? test_support::seal_for(key->public_raw(),
                                                            studio.subscriptions.instance_id.value_or(""),
                                                            pin,
                                                            "mvn-sub-tok1-a-made-up-token-for-the-round-trip")
                                   : "";
    t.push_back(step<Op::SubscriptionsAdd>(slice::SubscriptionAdd{"Second", sealed, pin, "Ada Byrne"}));
  }
  t.push_back(step<Op::SubscriptionsRemove>(slice::SubscriptionTarget{"sub-team-max"}));
  t.push_back(step<Op::BrowserLink>(browser::BrowserLink{DOCS, "loan-1", {}, 8000}));

  // Writes.
  t.push_back(step<Op::SessionsSetAccount>(slice::SetAccount{DOCS, "personal", true}));
  {
    // Start of a chain: `new-session` is created here, renamed to `renamed-session` by
    // `SessionsRename`, and deleted under that name by the last step. Moving or dropping one link
    // makes the later ones name a session that is not there.
    sessions::SessionCreateRequest create;
    create.channel = "new-session";
    create.project_dir = "/home/dev/src/webshop";
    create.tags = std::vector<std::string>{"new"};
    t.push_back(step<Op::SessionsCreate>(create));
  }
  t.push_back(step<Op::SessionsAdopt>(
      sessions::SessionAdoptRequest{"c0ffee00-1111-4222-8333-444455556666", "terminal-hotfix", std::nullopt}));
  t.push_back(step<Op::SessionsWake>(sessions::SessionTarget{"nightly-deps"}));
  t.push_back(step<Op::SessionsSleep>(sessions::SessionTarget{DOCS}));
  t.push_back(
      step<Op::SessionsFork>(sessions::SessionForkRequest{"release-notes", "release-notes-2", 1, std::nullopt}));
  t.push_back(step<Op::SessionsRename>(sessions::SessionRenameRequest{"new-session", "renamed-session"}));
  t.push_back(step<Op::SessionsCleanup>(sessions::SessionCleanupRequest{{"old-spike", "no-such"}, "restore"}));
  // The interrupt that follows depends on this prompt: the reply it starts is still at its first
  // step, so there is a turn in progress to stop.
  t.push_back(step<Op::LivePrompt>(live::LivePrompt{DOCS, "Add a changelog entry.", std::nullopt, std::nullopt}));
  t.push_back(step<Op::LiveInterrupt>(live::LiveTarget{DOCS}));
  t.push_back(step<Op::LiveAnswer>(live::LiveAnswer{LOGIN, "perm-login-1", "allow", std::nullopt}));
  t.push_back(step<Op::SessionsPin>(sessions::SessionPinRequest{DOCS, true}));
  t.push_back(step<Op::SessionsTagsEdit>(sessions::SessionTagsEditRequest{DOCS, "reviewed", "docs"}));
  t.push_back(step<Op::LiveHeldCancel>(sessions::HeldCancelRequest{BILLING, "held-bill-1"}));
  t.push_back(step<Op::SessionsSettingsSave>(machine::SessionSettingsSaveRequest{BILLING,
                                                                                 "claude-sonnet-4",
                                                                                 "session",
                                                                                 "low",
                                                                                 std::nullopt,
                                                                                 std::nullopt,
                                                                                 std::nullopt,
                                                                                 std::nullopt,
                                                                                 true,
                                                                                 "120"}));
  t.push_back(step<Op::SessionsSleepAfter>(machine::SessionSleepAfterRequest{BILLING, "never"}));
  t.push_back(step<Op::AgentsCreate>(machine::AgentWriteRequest{
      std::nullopt, "triage", "Sorts issues.", "Label new issues.", std::nullopt, "Read, Grep", std::nullopt, true}));
  t.push_back(step<Op::AgentsUpdate>(machine::AgentWriteRequest{
      "agent-reviewer", "reviewer", "Reviews diffs.", "Bugs first.", "claude-opus-4", "Read", "review", true}));
  t.push_back(step<Op::AgentsDelete>(machine::MachineTarget{"agent-doc-writer"}));
  t.push_back(
      step<Op::SettingsSave>(machine::DefaultsSaveRequest{"claude-opus-4", std::nullopt, std::nullopt, "ci", "1800"}));
  t.push_back(step<Op::FeaturesSave>(machine::FeaturesSaveRequest{{{"audio", "off"}, {"watch", "on"}}}));
  t.push_back(step<Op::SchedulesCreate>(machine::ScheduleCreateRequest{
      "Hourly lint", "0 * * * *", "/home/dev/src/webshop", "Run the linter.", "fresh", std::nullopt}));
  // Toggled before it is deleted two steps later. The trigger in between acts on another schedule,
  // `sched-nightly-deps`, so it does not depend on the toggle's outcome.
  t.push_back(step<Op::SchedulesToggle>(machine::MachineTarget{"sched-weekly-report"}));
  t.push_back(step<Op::SchedulesTrigger>(machine::MachineTarget{"sched-nightly-deps"}));
  t.push_back(step<Op::SchedulesDelete>(machine::MachineTarget{"sched-weekly-report"}));
  t.push_back(step<Op::FlowsCreate>(flows::FlowCreateRequest{"Deploy", "Ship a release."}));
  t.push_back(step<Op::FlowsSave>(
      machine::FlowSaveRequest{"flow-review", json::Value::object({{"name", "Review pipeline v2"}})}));
  t.push_back(step<Op::FlowsCanvasSave>(machine::FlowSaveRequest{
      "flow-review",
      json::Value::object({{"viewport", json::Value::object({{"x", 10.0}, {"y", 20.0}, {"zoom", 0.8}})}})}));
  t.push_back(step<Op::FlowsRun>(machine::FlowLaunchRequest{"flow-review", json::Value::object({{"branch", "main"}})}));
  // Aborts `run-0001`, which the reads above already fetched before any launch, and not the run
  // started by `FlowsRun`. The abort has to precede `FlowRunDelete`, which removes this same run.
  t.push_back(step<Op::FlowsAbort>(machine::FlowRunTarget{"flow-review", "run-0001", std::nullopt}));
  t.push_back(step<Op::FlowRunDelete>(machine::FlowRunTarget{"flow-review", "run-0001", std::nullopt}));
  {
    sessions::ComposerSendRequest send;
    send.channel = BILLING;
    send.message = "And update the changelog.";
    t.push_back(step<Op::SessionsComposerSend>(send));
  }
  t.push_back(step<Op::SessionsInterrupt>(sessions::SessionTarget{BILLING}));
  // Comes after every other step on `flow-review`, since the reads, saves, launch, abort and run
  // deletion all need the flow to exist.
  t.push_back(step<Op::FlowsDelete>(machine::MachineTarget{"flow-review"}));
  t.push_back(step<Op::SessionsDelete>(sessions::SessionTarget{"renamed-session"}));
  return t;
}

class RoundTripTest : public WorldTest {};

TEST_F(RoundTripTest, TheTableCallsEveryOperation) {
  // The braces set all counters to zero; without them the increments would start from
  // indeterminate values.
  std::array<int, contract::OP_COUNT> seen{};
  // Building the table calls no machine, as the work sits in callables that are not invoked here.
  // The cast makes the operation an index, so `Op` values must run from 0 to `OP_COUNT` - 1.
  for (const Step& s : table()) ++seen[static_cast<std::size_t>(s.op)];
  for (std::size_t i = 0; i < contract::OP_COUNT; ++i) {
    EXPECT_GT(seen[i], 0) << contract::name(static_cast<Op>(i)) << " is not in the table";
  }
}

TEST_F(RoundTripTest, EveryOperationAnswersTheSameThroughTheDaemon) {
  // A reply step that the clock never reaches: prompts start replies that
  // stay at their first step on both twins.
  auto direct = machine(STUDIO, quiet(150ms));
  // A second machine built with the same arguments as the first. Sharing one machine would apply
  // each write twice to the same state, for example creating `new-session` again, and the second
  // answer would differ or be refused.
  auto served = machine(STUDIO, quiet(150ms));
  auto daemon = serve(served);
  const auto wire = port_to(*daemon);
  // State carries over from step to step on both twins. The temporary vector lives for the whole
  // loop, which keeps each closure alive while its coroutine runs.
  for (const Step& s : table()) {
    const std::string wrong = run(s.compare(*direct, wire));
    // Not fatal, so one run reports every operation that differs. After a failed write, later
    // failures may only be its consequences, so read the first one first.
    EXPECT_EQ(wrong, "") << contract::name(s.op);
  }
  // Streams are closed on both twins while the daemon is still up, and only then is it told to
  // stop.
  direct->close_streams();
  served->close_streams();
  run(daemon->stop());
}

// The laptop's data reads the same way: a machine with fewer facts (no
// usage report yet, no sealing key, no flows).
TEST_F(RoundTripTest, TheSecondMachineAnswersItsReadsThroughTheDaemon) {
  // No `quiet` argument is needed here, since none of the steps below sends a prompt that would
  // start a reply.
  auto direct = machine(LAPTOP);
  auto served = machine(LAPTOP);
  auto daemon = serve(served);
  const auto wire = port_to(*daemon);
  const slice::Read read{};
  // A separate short list, because the studio's table names sessions, flows and schedules by
  // identifiers that belong to the studio's data.
  const std::vector<Step> reads = {
      step<Op::Capabilities>(read),
      step<Op::SessionsSummary>(read),
      step<Op::AccountsRead>(read),
      step<Op::UsageReport>(read),
      step<Op::SubscriptionsRead>(read),
      step<Op::FlowsList>(read),
      step<Op::SessionsHead>(sessions::SessionTarget{"api-client"}),
      step<Op::SessionsTranscript>(sessions::SessionTranscriptRequest{
          "try-codex", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "chat"}),
      step<Op::SessionsComposerFacts>(sessions::SessionTarget{"try-codex"}),
      step<Op::SessionsCreateFacts>(machine::CreateFactsRequest{}),
  };
  for (const Step& s : reads) EXPECT_EQ(run(s.compare(*direct, wire)), "") << contract::name(s.op);
  run(daemon->stop());
}

}  // namespace
