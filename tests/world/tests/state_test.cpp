// What a person clicking through the stand-in world sees change: a prompt
// appends a turn and streams its reply back as live frames, an approval
// resolves its request and lets the turn go on, an interrupt stops the turn,
// archive takes a session off the lists, the list's watchers hear of every
// change, flow runs move on the clock. Every call goes through HttpPort and
// the daemon; the machine's clock is the test's.

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "json/json.hpp"
#include "tessaline_ui_contract/ops/live_events.hpp"
#include "tessaline_ui_contract/ui_port.hpp"
#include "world_support.hpp"

namespace {

using namespace world_checks;
namespace contract = tessaline_ui_contract;
namespace live = contract::ops::live;
namespace sessions = contract::ops::sessions;
namespace slice = contract::ops::slice;
namespace store = contract::ops::store;
namespace machine = contract::ops::machine;
using contract::ErrorCode;
using contract::http::HttpPort;

const std::string API = "api-client";
constexpr auto STEP = 150ms;

// The frames a stream handed out so far, gathered by a reader of its own.
struct Frames {
  mutable std::mutex mutex;
  std::vector<live::LiveFrame> frames;
  bool ended = false;
  std::optional<contract::PortError> failed;

  std::vector<live::LiveFrame> all() const {
    std::lock_guard lock(mutex);
    return frames;
  }
  bool done() const {
    std::lock_guard lock(mutex);
    return ended || failed.has_value();
  }
};

asio::awaitable<void> gather(live::LiveEvents events, std::shared_ptr<Frames> out) {
  for (;;) {
    auto read = co_await events.next_frame();
    std::lock_guard lock(out->mutex);
    if (!read) {
      out->failed = read.error();
      co_return;
    }
    if (!*read) {
      out->ended = true;
      co_return;
    }
    out->frames.push_back(std::move(**read));
  }
}

std::string text(const json::Value* v, std::string_view key) {
  const json::Value* m = v != nullptr ? v->find(key) : nullptr;
  return m != nullptr && m->as_string() != nullptr ? *m->as_string() : std::string();
}

std::string type_of(const json::Value& event) { return text(&event, "type"); }

// The text of an assistant event's first block.
std::string reply_text(const json::Value& event) {
  const json::Value* message = event.find("message");
  const json::Value* content = message != nullptr ? message->find("content") : nullptr;
  if (content == nullptr || content->as_array() == nullptr || content->as_array()->empty()) return {};
  return text(&content->as_array()->front(), "text");
}

class StateTest : public WorldTest {
 protected:
  std::shared_ptr<Frames> follow(const HttpPort& port, live::LiveResume resume) {
    auto opened = run(port.live_events(std::move(resume)));
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().lines.agent);
    auto frames = std::make_shared<Frames>();
    asio::co_spawn(rt.executor(), gather(std::move(*opened), frames), asio::detached);
    return frames;
  }
};

TEST_F(StateTest, APromptAppendsATurnAndStreamsItsReplyAsLiveFrames) {
  // The laptop writes no reply when it starts, so the only waits on the clock
  // are this test's.
  auto m = machine(LAPTOP, quiet(STEP));
  auto daemon = serve(m);
  const HttpPort port = port_to(*daemon);
  const std::size_t before = m->transcript(API).size();

  auto frames = follow(port, live::LiveResume{API, std::nullopt, std::nullopt, std::nullopt, true});
  // The replay: every event so far, then its end at the transcript's boundary.
  ASSERT_TRUE(eventually([&] { return frames->all().size() == before + 1; }));
  const auto replay = frames->all();
  const auto* complete = std::get_if<live::LiveFrame::ReplayComplete>(&replay.back().data);
  ASSERT_NE(complete, nullptr);
  EXPECT_EQ(complete->replay_count, before);
  EXPECT_EQ(complete->transcript_boundary, before);
  ASSERT_TRUE(complete->snapshot);
  EXPECT_EQ(complete->snapshot->status, "running");

  live::LivePrompt prompt{API, "Make the client return a result value.", std::nullopt, std::nullopt};
  auto sent = run(port.live_prompt(prompt));
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->outcome, "sent");

  // The person's turn is in the transcript at once; the reply waits for the
  // clock, a step ahead.
  ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + STEP));
  auto transcript = m->transcript(API);
  ASSERT_EQ(transcript.size(), before + 1);
  EXPECT_EQ(type_of(transcript.back()), "user");
  EXPECT_EQ(run(port.sessions_head(sessions::SessionTarget{API}))->session->status, "busy");
  for (const auto& f : frames->all()) EXPECT_NE(f.kind(), live::LiveFrameKind::piece);

  ASSERT_TRUE(pump([&] { return m->transcript(API).size() == before + 4; }, STEP));
  ASSERT_TRUE(eventually([&] {
    const auto all = frames->all();
    const auto* last = std::get_if<live::LiveEvent>(&all.back().data);
    return last != nullptr && last->event && type_of(*last->event) == "turn_complete";
  }));

  // Live: the prompt, the pieces of the reply, then the reply, the result
  // and the turn's end, each event at the next transcript index.
  std::string pieces;
  std::vector<std::string> live_types;
  std::uint64_t next_index = before;
  std::uint64_t last_position = complete->position;
  for (std::size_t i = replay.size(); i < frames->all().size(); ++i) {
    const live::LiveFrame f = frames->all()[i];
    if (const auto* piece = std::get_if<live::LivePiece>(&f.data)) {
      EXPECT_TRUE(live_types.size() == 1) << "a piece outside the reply";
      EXPECT_EQ(piece->offset, pieces.size());
      EXPECT_EQ(piece->turn, 2u);
      pieces += piece->text;
      continue;
    }
    const auto* e = std::get_if<live::LiveEvent>(&f.data);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->source, "live_broadcast");
    EXPECT_EQ(e->transcript_index, next_index++);
    EXPECT_GT(e->position, last_position);
    last_position = e->position;
    live_types.push_back(type_of(*e->event));
    if (type_of(*e->event) == "assistant") {
      EXPECT_EQ(reply_text(*e->event), pieces);
    }
  }
  EXPECT_EQ(live_types, (std::vector<std::string>{"user", "assistant", "result", "turn_complete"}));
  EXPECT_FALSE(pieces.empty());

  // The reads agree: a second turn, the session at rest, the prompt listed.
  sessions::SessionTranscriptRequest chat{API, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "chat"};
  auto window = run(port.sessions_transcript(chat));
  ASSERT_TRUE(window);
  EXPECT_EQ(window->turn_count, 2u);
  EXPECT_EQ(window->working, false);
  auto head = run(port.sessions_head(sessions::SessionTarget{API}));
  EXPECT_EQ(head->session->status, "running");
  EXPECT_TRUE(head->session->last_reply_at.has_value());
  auto prompts = run(port.sessions_prompts(sessions::SessionTarget{API}));
  EXPECT_EQ(prompts->prompts->back(), prompt.content);

  m->close_streams();
  EXPECT_TRUE(eventually([&] { return frames->done(); }));
  run(daemon->stop());
}

TEST_F(StateTest, AnInterruptStopsTheTurnAndNothingOfTheReplyFollows) {
  // The laptop writes no reply when it starts, so the only waits on the clock
  // are this test's.
  auto m = machine(LAPTOP, quiet(STEP));
  auto daemon = serve(m);
  const HttpPort port = port_to(*daemon);
  const std::size_t before = m->transcript(API).size();

  ASSERT_TRUE(run(port.live_prompt(live::LivePrompt{API, "Add retries to the client.", std::nullopt, std::nullopt})));
  auto stopped = run(port.live_interrupt(live::LiveTarget{API}));
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->outcome, "interrupted");

  auto transcript = m->transcript(API);
  ASSERT_EQ(transcript.size(), before + 3);
  EXPECT_EQ(type_of(transcript[before + 1]), "result");
  EXPECT_EQ(text(&transcript[before + 1], "subtype"), "interrupted");
  EXPECT_EQ(type_of(transcript[before + 2]), "turn_complete");

  // The reply's next step finds its turn gone and ends without a word.
  ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + STEP));
  clock->advance(STEP);
  ASSERT_TRUE(eventually([&] { return m->tasks_in_flight() == 0; }));
  EXPECT_EQ(m->transcript(API).size(), before + 3);

  sessions::SessionTranscriptRequest chat{API, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "chat"};
  auto window = run(port.sessions_transcript(chat));
  ASSERT_TRUE(window && window->turns);
  EXPECT_EQ(
      window->turns->back().find("stopped")->as_bool() != nullptr && *window->turns->back().find("stopped")->as_bool(),
      true);
  EXPECT_EQ(run(port.sessions_head(sessions::SessionTarget{API}))->session->status, "running");
  // Nothing left to stop.
  EXPECT_EQ(run(port.live_interrupt(live::LiveTarget{API}))->outcome, "idle");
  run(daemon->stop());
}

TEST_F(StateTest, AnApprovalResolvesTheRequestAndTheTurnGoesOn) {
  auto m = machine(STUDIO);
  auto daemon = serve(m);
  const HttpPort port = port_to(*daemon);

  auto open = run(port.live_permissions(live::LiveTarget{LOGIN}));
  ASSERT_TRUE(open && open->requests);
  ASSERT_EQ(open->requests->size(), 1u);
  EXPECT_EQ(open->requests->front().request_id, "perm-login-1");
  auto summary = run(port.sessions_summary(slice::Read{}));
  auto row = std::find_if(
      summary->sessions->begin(), summary->sessions->end(), [](const auto& s) { return s.channel == LOGIN; });
  ASSERT_NE(row, summary->sessions->end());
  EXPECT_EQ(row->needs_you, true);
  EXPECT_EQ(row->attention, "approval");

  auto answered = run(port.live_answer(live::LiveAnswer{LOGIN, "perm-login-1", "allow", std::nullopt}));
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->outcome, "allowed");
  ASSERT_TRUE(eventually([&] { return type_of(m->transcript(LOGIN).back()) == "turn_complete"; }));

  std::vector<std::string> types;
  for (const auto& e : m->transcript(LOGIN)) types.push_back(type_of(e));
  const std::vector<std::string> tail(types.end() - 5, types.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"system", "user", "assistant", "result", "turn_complete"}));
  const auto transcript = m->transcript(LOGIN);
  const json::Value& receipt = transcript[transcript.size() - 5];
  EXPECT_EQ(text(&receipt, "subtype"), "permission_decision");
  EXPECT_EQ(text(&receipt, "outcome"), "allowed");
  EXPECT_EQ(text(&receipt, "request_id"), "perm-login-1");

  EXPECT_EQ(run(port.live_permissions(live::LiveTarget{LOGIN}))->requests->size(), 0u);
  summary = run(port.sessions_summary(slice::Read{}));
  row = std::find_if(
      summary->sessions->begin(), summary->sessions->end(), [](const auto& s) { return s.channel == LOGIN; });
  EXPECT_EQ(row->needs_you, false);
  EXPECT_FALSE(row->attention.has_value());
  EXPECT_EQ(row->status, "running");

  // The same request cannot be answered twice.
  auto again = run(port.live_answer(live::LiveAnswer{LOGIN, "perm-login-1", "allow", std::nullopt}));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, ErrorCode::not_found);
  run(daemon->stop());
}

// A session asked several tools at once (api-docs, from the sample data):
// each answer closes its own request, and the last one lets the turn go on
// to its end, so no page is left with a turn that never finishes.
TEST_F(StateTest, TheLastOfSeveralAnswersLetsTheTurnEnd) {
  const std::string docs = "api-docs";
  auto m = machine(STUDIO);
  auto daemon = serve(m);
  const HttpPort port = port_to(*daemon);
  auto open = run(port.live_permissions(live::LiveTarget{docs}));
  ASSERT_TRUE(open && open->requests);
  ASSERT_GE(open->requests->size(), 2u);
  const auto requests = *open->requests;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    auto answered = run(port.live_answer(live::LiveAnswer{docs, requests[i].request_id, "allow", std::nullopt}));
    ASSERT_TRUE(answered) << answered.error().lines.agent;
    EXPECT_EQ(run(port.live_permissions(live::LiveTarget{docs}))->requests->size(), requests.size() - i - 1);
  }
  ASSERT_TRUE(eventually([&] { return type_of(m->transcript(docs).back()) == "turn_complete"; }));
  auto summary = run(port.sessions_summary(slice::Read{}));
  auto row = std::find_if(
      summary->sessions->begin(), summary->sessions->end(), [&](const auto& s) { return s.channel == docs; });
  ASSERT_NE(row, summary->sessions->end());
  EXPECT_EQ(row->status, "running");
  EXPECT_EQ(row->needs_you, false);
  run(daemon->stop());
}

// The list and the permission reads tell one story: every session whose
// requests are open waits for the person in its summary row, so the rail
// and the header count it among those that need you.
TEST_F(StateTest, EverySessionWithOpenRequestsNeedsYouInItsSummaryRow) {
  auto m = machine(STUDIO);
  auto daemon = serve(m);
  const HttpPort port = port_to(*daemon);
  auto summary = run(port.sessions_summary(slice::Read{}));
  ASSERT_TRUE(summary && summary->sessions);
  std::size_t open_somewhere = 0;
  for (const auto& row : *summary->sessions) {
    const std::string channel = row.channel;
    auto open = run(port.live_permissions(live::LiveTarget{channel}));
    const bool requests = open && open->requests && !open->requests->empty();
    open_somewhere += requests ? 1 : 0;
    EXPECT_EQ(row.needs_you.value_or(false), requests) << channel;
    if (requests) {
      EXPECT_EQ(row.attention, "approval") << channel;
    }
  }
  // fix-login-redirect and api-docs at least.
  EXPECT_GE(open_somewhere, 2u);
  run(daemon->stop());
}

// The tags answer names every session of the store with its tags, the
// untagged ones with an empty list, so that the board's "(Untagged)" column
// and its counts hold the whole machine.
TEST_F(StateTest, TheTagsAnswerHoldsEverySessionTheUntaggedWithAnEmptyList) {
  auto m = machine(STUDIO);
  auto daemon = serve(m);
  const HttpPort port = port_to(*daemon);
  auto summary = run(port.sessions_summary(slice::Read{}));
  auto tags = run(port.tags_read(slice::Read{}));
  ASSERT_TRUE(summary && summary->sessions);
  ASSERT_TRUE(tags && tags->sessions);
  std::vector<std::string> listed, tagged;
  std::size_t untagged = 0;
  for (const auto& row : *summary->sessions) listed.push_back(row.channel);
  for (const auto& s : *tags->sessions) {
    ASSERT_TRUE(s.tags.has_value()) << s.channel;
    tagged.push_back(s.channel);
    untagged += s.tags->empty() ? 1 : 0;
  }
  std::ranges::sort(listed);
  std::ranges::sort(tagged);
  for (const auto& channel : listed) EXPECT_TRUE(std::ranges::binary_search(tagged, channel)) << channel;
  EXPECT_GT(untagged, 0u);
  run(daemon->stop());
}

// The palette's rows: the machine's own commands, then every session on
// its lists leading to its chat, on each machine (laptop has no commands of
// its own), and a renamed session under its new name only.
TEST_F(StateTest, ThePalettesRowsOfferEverySessionOnTheLists) {
  for (const auto file : {STUDIO, LAPTOP}) {
    SCOPED_TRACE(file);
    auto m = machine(file);
    auto daemon = serve(m);
    const HttpPort port = port_to(*daemon);
    auto summary = run(port.sessions_summary(slice::Read{}));
    auto commands = run(port.commands_read(store::StoreOptionalChannel{}));
    ASSERT_TRUE(summary && summary->sessions);
    ASSERT_TRUE(commands && commands->commands);
    std::vector<std::string> listed, offered;
    for (const auto& row : *summary->sessions) listed.push_back(row.channel);
    for (const auto& c : *commands->commands) {
      if (c.url && c.url->starts_with("/ui/sessions/") && c.url->ends_with("/chat")) {
        EXPECT_EQ(*c.url, "/ui/sessions/" + c.label.value_or("") + "/chat");
        offered.push_back(c.label.value_or(""));
      }
    }
    EXPECT_FALSE(listed.empty());
    EXPECT_EQ(offered, listed);
    if (file == STUDIO) {
      ASSERT_TRUE(run(port.sessions_rename(sessions::SessionRenameRequest{DOCS, "docs-renamed"})));
      auto after = run(port.commands_read(store::StoreOptionalChannel{}));
      ASSERT_TRUE(after && after->commands);
      auto offers = [&](std::string_view channel) {
        return std::ranges::any_of(*after->commands, [&](const auto& c) { return c.label == channel; });
      };
      EXPECT_TRUE(offers("docs-renamed"));
      EXPECT_FALSE(offers(DOCS));
    }
    m->close_streams();
    run(daemon->stop());
  }
}

// A session that ended its turn on a question waits for the person until
// the person answers it: the answer starts a turn, and the summary row no
// longer asks (the rail then moves it out of Needs you).
TEST_F(StateTest, AnAnsweredQuestionNoLongerWaitsForThePerson) {
  auto m = machine(STUDIO);
  auto daemon = serve(m);
  const HttpPort port = port_to(*daemon);
  const std::string asking = "search-schema";
  auto row_of = [&] {
    auto summary = run(port.sessions_summary(slice::Read{}));
    auto row = std::find_if(
        summary->sessions->begin(), summary->sessions->end(), [&](const auto& s) { return s.channel == asking; });
    EXPECT_NE(row, summary->sessions->end());
    return *row;
  };
  const auto before = row_of();
  EXPECT_EQ(before.attention, "replied");
  EXPECT_EQ(before.ask_kind, "question");
  sessions::ComposerSendRequest answer;
  answer.channel = asking;
  answer.message = "Keep them for 30 days.";
  auto sent = run(port.sessions_composer_send(std::move(answer)));
  ASSERT_TRUE(sent) << sent.error().lines.agent;
  const auto after = row_of();
  EXPECT_FALSE(after.attention.has_value());
  EXPECT_FALSE(after.ask.has_value());
  EXPECT_FALSE(after.ask_kind.has_value());
  run(daemon->stop());
}

// The message box's Wake posts an empty message: a sleeping session wakes
// and no turn starts (nothing is appended, nothing is spent); an empty
// message to a session that is awake is refused.
TEST_F(StateTest, AnEmptyMessageWakesASleepingSessionAndStartsNoTurn) {
  auto m = machine(STUDIO);
  auto daemon = serve(m);
  const HttpPort port = port_to(*daemon);
  const std::string asleep = "scratch-notes";
  ASSERT_EQ(run(port.sessions_head(sessions::SessionTarget{asleep}))->session->status, "sleeping");
  const std::size_t before = m->transcript(asleep).size();
  sessions::ComposerSendRequest wake;
  wake.channel = asleep;
  wake.message = " \n";
  auto woken = run(port.sessions_composer_send(std::move(wake)));
  ASSERT_TRUE(woken) << woken.error().lines.agent;
  EXPECT_EQ(woken->outcome, "woken");
  EXPECT_EQ(run(port.sessions_head(sessions::SessionTarget{asleep}))->session->status, "running");
  EXPECT_EQ(m->transcript(asleep).size(), before);

  sessions::ComposerSendRequest empty;
  empty.channel = asleep;
  empty.message = "";
  auto refused = run(port.sessions_composer_send(std::move(empty)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::refused);
  EXPECT_EQ(m->transcript(asleep).size(), before);
  run(daemon->stop());
}

// A change of status that no turn brings (sleep, wake) reaches the
// session's open streams as the live "system" status event a daemon sends,
// outside the transcript, so that every page showing the session follows it.
TEST_F(StateTest, SleepAndWakeTellTheSessionsStreamsTheNewStatus) {
  enum class Move { sleep, wake, empty_message, archive };
  struct Case {
    const char* name;
    std::string channel;
    std::vector<Move> moves;
    std::vector<std::string> told;  // the statuses the stream hears, in order
  };
  const std::vector<Case> cases = {
      {"sleep", "local-runner", {Move::sleep}, {"sleeping"}},
      {"sleep then wake", "local-runner", {Move::sleep, Move::wake}, {"sleeping", "running"}},
      {"wake", "scratch-notes", {Move::wake}, {"running"}},
      {"an empty message wakes", "scratch-notes", {Move::empty_message}, {"running"}},
      {"archiving a sleeping session changes nothing", "scratch-notes", {Move::archive}, {}},
      {"archiving an idle one puts it to sleep", "docs-sweep", {Move::archive}, {"sleeping"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = machine(STUDIO);
    auto daemon = serve(m);
    const HttpPort port = port_to(*daemon);
    const std::size_t before = m->transcript(c.channel).size();
    auto frames = follow(port, live::LiveResume{c.channel, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    ASSERT_TRUE(eventually([&] { return frames->all().size() == before + 1; }));
    ASSERT_TRUE(std::holds_alternative<live::LiveFrame::ReplayComplete>(frames->all().back().data));
    for (const Move move : c.moves) {
      bool done = false;
      switch (move) {
        case Move::sleep: done = run(port.sessions_sleep(sessions::SessionTarget{c.channel})).has_value(); break;
        case Move::wake: done = run(port.sessions_wake(sessions::SessionTarget{c.channel})).has_value(); break;
        case Move::empty_message: {
          sessions::ComposerSendRequest wake;
          wake.channel = c.channel;
          wake.message = "";
          done = run(port.sessions_composer_send(std::move(wake))).has_value();
          break;
        }
        case Move::archive: {
          sessions::SessionCleanupRequest archive;
          archive.channels = {c.channel};
          archive.action = "archive";
          done = run(port.sessions_cleanup(std::move(archive))).has_value();
          break;
        }
      }
      ASSERT_TRUE(done);
    }
    const std::string last = run(port.sessions_head(sessions::SessionTarget{c.channel}))->session->status.value_or("");
    // The head's read and the stream end on the same word.
    if (!c.told.empty()) {
      EXPECT_EQ(last, c.told.back());
      ASSERT_TRUE(eventually([&] { return frames->all().size() == before + 1 + c.told.size(); }));
    }
    std::vector<std::string> told;
    const auto all = frames->all();
    std::uint64_t position = std::get<live::LiveFrame::ReplayComplete>(all[before].data).position;
    for (std::size_t i = before + 1; i < all.size(); ++i) {
      const auto* e = std::get_if<live::LiveEvent>(&all[i].data);
      ASSERT_NE(e, nullptr);
      ASSERT_TRUE(e->event);
      EXPECT_EQ(e->source, "live_broadcast");
      EXPECT_FALSE(e->transcript_index.has_value());
      EXPECT_GT(e->position, position);
      position = e->position;
      EXPECT_EQ(type_of(*e->event), "system");
      EXPECT_EQ(text(&*e->event, "subtype"), "status");
      told.push_back(text(&*e->event, "status"));
    }
    EXPECT_EQ(told, c.told);
    EXPECT_EQ(m->transcript(c.channel).size(), before);
    m->close_streams();
    EXPECT_TRUE(eventually([&] { return frames->done(); }));
    run(daemon->stop());
  }
}

// A stopped outside session carried on here goes on from its whole
// conversation: its transcript is the one the machine found, and its row
// says when that conversation last moved.
TEST_F(StateTest, AnAdoptedSessionKeepsItsWholeConversation) {
  auto m = machine(STUDIO);
  auto daemon = serve(m);
  const HttpPort port = port_to(*daemon);
  const std::string outside = "8b1d2e3f-4a5b-4c6d-8e7f-901a2b3c4d5e";
  auto adopted = run(port.sessions_adopt(sessions::SessionAdoptRequest{outside, "cache spike", std::nullopt}));
  ASSERT_TRUE(adopted) << adopted.error().lines.agent;
  const auto transcript = m->transcript("cache spike");
  std::vector<std::string> types;
  for (const auto& e : transcript) types.push_back(type_of(e));
  EXPECT_EQ(types, (std::vector<std::string>{"user", "assistant", "result", "turn_complete"}));
  auto head = run(port.sessions_head(sessions::SessionTarget{"cache spike"}));
  ASSERT_TRUE(head && head->session);
  EXPECT_EQ(head->session->last_reply_at, "2025-06-01T16:11:00Z");
  EXPECT_EQ(head->session->last_prompted_at, "2025-06-01T16:02:00Z");
  sessions::SessionTranscriptRequest chat{
      "cache spike", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "chat"};
  auto window = run(port.sessions_transcript(chat));
  ASSERT_TRUE(window);
  EXPECT_EQ(window->turn_count, 1u);
  run(daemon->stop());
}

TEST_F(StateTest, APromptThatNeedsPermissionWaitsAndADenialEndsTheTurn) {
  auto m = machine(STUDIO);
  auto daemon = serve(m);
  const HttpPort port = port_to(*daemon);

  ASSERT_TRUE(run(
      port.live_prompt(live::LivePrompt{DOCS, "Run the tests, ask permission first.", std::nullopt, std::nullopt})));
  ASSERT_TRUE(eventually([&] { return run(port.live_permissions(live::LiveTarget{DOCS}))->requests->size() == 1; }));
  const auto request = run(port.live_permissions(live::LiveTarget{DOCS}))->requests->front();
  EXPECT_EQ(request.tool_name, "Bash");
  EXPECT_EQ(request.requires_user_interaction, false);
  EXPECT_EQ(run(port.sessions_head(sessions::SessionTarget{DOCS}))->session->needs_you, true);

  auto answered = run(port.live_answer(live::LiveAnswer{DOCS, request.request_id, "deny", "Not on main."}));
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->outcome, "denied");
  ASSERT_TRUE(eventually([&] { return type_of(m->transcript(DOCS).back()) == "turn_complete"; }));
  const auto transcript = m->transcript(DOCS);
  const json::Value* result = nullptr;
  for (const auto& e : transcript) {
    const json::Value* message = e.find("message");
    const json::Value* content = message != nullptr ? message->find("content") : nullptr;
    if (content == nullptr || content->as_array() == nullptr) continue;
    for (const auto& block : *content->as_array()) {
      if (text(&block, "tool_use_id") == request.tool_use_id) result = &block;
    }
  }
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(result->find("is_error")->as_bool() && *result->find("is_error")->as_bool());
  EXPECT_NE(text(result, "content").find("Not on main."), std::string::npos);
  EXPECT_EQ(run(port.sessions_head(sessions::SessionTarget{DOCS}))->session->needs_you, false);
  run(daemon->stop());
}

TEST_F(StateTest, ArchiveTakesSessionsOffTheListsAndRestoreBringsThemBack) {
  auto m = machine(STUDIO);
  auto daemon = serve(m);
  const HttpPort port = port_to(*daemon);
  auto listed = [&](std::string_view channel, bool archived_too) {
    sessions::SessionListRequest request;
    if (archived_too) request.include_archived = true;
    auto rows = run(port.sessions_rail(request));
    return std::any_of(
        rows->sessions->begin(), rows->sessions->end(), [&](const auto& r) { return r.channel == channel; });
  };
  auto in_summary = [&](std::string_view channel) {
    auto summary = run(port.sessions_summary(slice::Read{}));
    return std::any_of(
        summary->sessions->begin(), summary->sessions->end(), [&](const auto& r) { return r.channel == channel; });
  };
  ASSERT_TRUE(listed(DOCS, false));
  EXPECT_FALSE(listed("old-spike", false));
  EXPECT_TRUE(listed("old-spike", true));

  const auto active = run(port.sessions_head(sessions::SessionTarget{DOCS}))->session->activity_at;
  ASSERT_TRUE(active);
  auto archived =
      run(port.sessions_cleanup(sessions::SessionCleanupRequest{{DOCS, LOGIN, "no-such-session"}, "archive"}));
  ASSERT_TRUE(archived);
  EXPECT_EQ(archived->done, (std::vector<std::string>{DOCS}));
  ASSERT_EQ(archived->skipped->size(), 2u);
  EXPECT_EQ((*archived->skipped)[0].channel, LOGIN);
  EXPECT_EQ((*archived->skipped)[0].reason, "busy");
  EXPECT_EQ((*archived->skipped)[1].reason, "not_found");

  EXPECT_FALSE(listed(DOCS, false));
  EXPECT_FALSE(in_summary(DOCS));
  EXPECT_TRUE(listed(DOCS, true));
  auto head = run(port.sessions_head(sessions::SessionTarget{DOCS}));
  EXPECT_EQ(head->session->archived, true);
  EXPECT_EQ(head->session->status, "sleeping");
  EXPECT_EQ(head->session->tags, (std::vector<std::string>{"docs", "archived"}));
  auto refused = run(port.live_prompt(live::LivePrompt{DOCS, "Anything new?", std::nullopt, std::nullopt}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::refused);

  auto restored = run(port.sessions_cleanup(sessions::SessionCleanupRequest{{DOCS}, "restore"}));
  EXPECT_EQ(restored->done, (std::vector<std::string>{DOCS}));
  EXPECT_TRUE(listed(DOCS, false));
  EXPECT_TRUE(in_summary(DOCS));
  EXPECT_EQ(run(port.sessions_head(sessions::SessionTarget{DOCS}))->session->status, "sleeping");
  // Archived and restored, it did nothing: asleep since its last activity.
  EXPECT_EQ(run(port.sessions_head(sessions::SessionTarget{DOCS}))->session->activity_at, active);
  run(daemon->stop());
}

// A machine let go takes its keep-alive ticker with it: a loop that runs
// nothing but the machine's work runs out of work at once, not when the
// ticker's wait would have ended (an hour on here). The limit only turns
// a wait that stayed into a failure.
TEST(StandInMachineEndTest, AMachineLetGoLeavesNoKeepAliveWaitBehind) {
  asio::io_context loop;
  test_support::StandInOptions options;
  options.keep_alive = std::chrono::hours(1);
  auto m = test_support::StandInMachine::create(
      loop.get_executor(), std::make_shared<runtime::SystemClock>(), sample(std::string(LAPTOP)), options);
  // The ticker starts and waits.
  while (loop.poll() > 0) {
  }
  ASSERT_FALSE(loop.stopped()) << "the ticker is not waiting";
  m.reset();
  loop.run_for(std::chrono::seconds(10));
  EXPECT_TRUE(loop.stopped());
}

TEST_F(StateTest, TheListsWatchersHearEachChangeWithTheListsPrint) {
  auto m = machine(STUDIO);
  // The replies the data shows under way end first (at once, with no
  // step), so that the watch hears only this test's changes.
  ASSERT_TRUE(eventually([&] { return m->tasks_in_flight() == 0; }));
  auto daemon = serve(m);
  const HttpPort port = port_to(*daemon);
  auto opened = run(port.sessions_watch(slice::Read{}));
  ASSERT_TRUE(opened);
  auto frames = std::make_shared<Frames>();
  asio::co_spawn(rt.executor(), gather(std::move(*opened), frames), asio::detached);
  ASSERT_TRUE(eventually([&] { return !frames->all().empty(); }));
  EXPECT_EQ(frames->all().front().kind(), live::LiveFrameKind::keep_alive);

  // The machine's keep-alive frames come on its own time (every ten
  // seconds), so a slow run may hear more of them: only the events count.
  auto events = [&] {
    std::vector<live::LiveEvent> heard;
    for (const auto& f : frames->all()) {
      if (const auto* e = std::get_if<live::LiveEvent>(&f.data)) heard.push_back(*e);
    }
    return heard;
  };
  std::vector<std::string> prints;
  auto next_print = [&] {
    EXPECT_TRUE(eventually([&] { return events().size() == prints.size() + 1; }));
    const auto heard = events();
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back().source, "sessions_changed");
    prints.push_back(text(&*heard.back().event, "print"));
  };
  ASSERT_TRUE(run(port.sessions_pin(sessions::SessionPinRequest{DOCS, true})));
  next_print();
  EXPECT_EQ(prints.back(), run(port.sessions_summary(slice::Read{}))->print);
  ASSERT_TRUE(run(port.sessions_rename(sessions::SessionRenameRequest{DOCS, "docs-sweep-2"})));
  next_print();
  EXPECT_EQ(prints.back(), run(port.sessions_summary(slice::Read{}))->print);
  EXPECT_NE(prints[0], prints[1]);
  EXPECT_EQ(prints[1].size(), 16u);
  EXPECT_EQ(prints[1].find_first_not_of("0123456789abcdef"), std::string::npos);

  // A write that changes nothing on the list tells nobody.
  ASSERT_TRUE(run(port.prefs_write(slice::WritePrefs{"alt", std::nullopt})));
  ASSERT_TRUE(run(port.sessions_pin(sessions::SessionPinRequest{"docs-sweep-2", false})));
  next_print();
  EXPECT_EQ(events().size(), 3u);

  // The renamed session's old channel tells where it went.
  auto head = run(port.sessions_head(sessions::SessionTarget{DOCS}));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->renamed_to, "docs-sweep-2");
  EXPECT_FALSE(head->session.has_value());
  m->close_streams();
  run(daemon->stop());
}

TEST_F(StateTest, RenamesAreRefusedAsTakenOrGivenTheMachinesOwnName) {
  auto m = machine(STUDIO);
  auto daemon = serve(m);
  const HttpPort port = port_to(*daemon);
  // Refused as taken, whatever the name, in the reason code pages read.
  auto taken = run(port.sessions_rename(sessions::SessionRenameRequest{"old-spike", "anything-new"}));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().lines.agent.substr(0, 16), "rename_occupied;");
  // A name already in use is refused the same way; a blank one as invalid.
  auto clash = run(port.sessions_rename(sessions::SessionRenameRequest{DOCS, "release-notes"}));
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().lines.agent.substr(0, 16), "rename_occupied;");
  auto blank = run(port.sessions_rename(sessions::SessionRenameRequest{DOCS, "  "}));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().lines.agent.substr(0, 16), "invalid_request;");
  // Renamed under another name than asked.
  auto moved = run(port.sessions_rename(sessions::SessionRenameRequest{"release-notes", "notes"}));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->channel, "notes-2");
  // Forks and sleeps refuse by reason codes too.
  auto own = run(port.sessions_fork(sessions::SessionForkRequest{DOCS, DOCS, std::nullopt, std::nullopt}));
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error().lines.agent.substr(0, 14), "fork_own_name;");
  auto fork_taken = run(port.sessions_fork(sessions::SessionForkRequest{DOCS, "notes-2", std::nullopt, std::nullopt}));
  ASSERT_FALSE(fork_taken);
  EXPECT_EQ(fork_taken.error().lines.agent.substr(0, 16), "fork_name_taken;");
  m->close_streams();
  run(daemon->stop());
}

TEST_F(StateTest, TheBusySessionFinishesItsReplyOnTheClockAndThenTakesItsHeldMessage) {
  auto m = machine(STUDIO, quiet(STEP));
  auto daemon = serve(m);
  const HttpPort port = port_to(*daemon);
  const std::size_t before = m->transcript(BILLING).size();
  auto held = run(port.live_held(live::LiveTarget{BILLING}));
  ASSERT_EQ(held->prompts->size(), 1u);
  const std::string next = *held->prompts->front().content;

  // The reply in progress ends its turn; the held message is handed on and
  // opens the next one.
  ASSERT_TRUE(pump(
      [&] {
        const auto t = m->transcript(BILLING);
        return t.size() > before + 4 && type_of(t[before + 4]) == "user";
      },
      STEP));
  const auto transcript = m->transcript(BILLING);
  EXPECT_EQ(type_of(transcript[before]), "assistant");
  EXPECT_EQ(type_of(transcript[before + 1]), "result");
  EXPECT_EQ(type_of(transcript[before + 2]), "turn_complete");
  EXPECT_EQ(type_of(transcript[before + 3]), "prompt_delivered");
  EXPECT_EQ(text(&transcript[before + 3], "id"), held->prompts->front().id);
  EXPECT_EQ(transcript[before + 4].find("message")->find("content")->as_string() != nullptr
                ? *transcript[before + 4].find("message")->find("content")->as_string()
                : "",
            next);
  EXPECT_EQ(run(port.live_held(live::LiveTarget{BILLING}))->prompts->size(), 0u);
  EXPECT_EQ(run(port.live_current(live::LiveTarget{BILLING}))->prompts->front().content, next);
  run(daemon->stop());
}

TEST_F(StateTest, AFlowRunMovesFromQueuedToCompletedOnTheClockAndItsStreamEnds) {
  auto options = quiet();
  options.flow_step = 1s;
  auto m = machine(STUDIO, options);
  auto daemon = serve(m);
  const HttpPort port = port_to(*daemon);

  auto started = run(port.flows_run(machine::FlowLaunchRequest{"flow-review", json::Value::object({})}));
  ASSERT_TRUE(started && started->run);
  EXPECT_EQ(started->outcome, "queued");
  const std::string run_id = started->run->id;
  auto again = run(port.flows_run(machine::FlowLaunchRequest{"flow-review", json::Value::object({})}));
  EXPECT_EQ(again->outcome, "already_active");
  EXPECT_EQ(again->run->id, run_id);

  auto opened = run(port.flow_run_stream(machine::FlowRunTarget{"flow-review", run_id, std::nullopt}));
  ASSERT_TRUE(opened);
  auto frames = std::make_shared<Frames>();
  asio::co_spawn(rt.executor(), gather(std::move(*opened), frames), asio::detached);

  auto status = [&] {
    return run(port.flow_run_read(machine::FlowRunTarget{"flow-review", run_id, std::nullopt}))->run->status;
  };
  ASSERT_TRUE(pump([&] { return status() == "completed"; }, 1s));
  EXPECT_TRUE(eventually([&] { return m->tasks_in_flight() == 0; }));
  ASSERT_TRUE(eventually([&] { return frames->done(); }));
  EXPECT_TRUE(frames->ended);
  std::vector<std::string> kinds;
  std::uint64_t last = 0;
  for (const auto& f : frames->all()) {
    if (const auto* e = std::get_if<live::LiveEvent>(&f.data)) {
      EXPECT_GT(e->position, last);
      last = e->position;
      kinds.push_back(text(&*e->event, "event_type"));
    }
  }
  EXPECT_EQ(
      kinds,
      (std::vector<std::string>{"run_started", "node_completed", "node_completed", "node_completed", "run_completed"}));
  auto detail = run(port.flow_run_read(machine::FlowRunTarget{"flow-review", run_id, std::nullopt}));
  ASSERT_EQ(detail->results->size(), 3u);
  // The agent named by a node's config runs it, and each node starts where
  // the one before it ended.
  const auto& results = *detail->results;
  EXPECT_EQ(results[2].agent_name, "roster-reviewer");
  EXPECT_EQ(results[0].agent_name, std::nullopt);
  EXPECT_EQ(results[1].started_at, results[0].completed_at);
  EXPECT_EQ(results[2].started_at, results[1].completed_at);
  run(daemon->stop());
}

// Held runs take no step however far the clock moves; released, they go on.
TEST_F(StateTest, HeldFlowRunsStayWhereTheyAreUntilReleased) {
  auto options = quiet();
  options.flow_step = 1s;
  auto m = machine(STUDIO, options);
  auto daemon = serve(m);
  const HttpPort port = port_to(*daemon);
  m->hold_runs(true);
  auto started = run(port.flows_run(machine::FlowLaunchRequest{"flow-review", json::Value::object({})}));
  ASSERT_TRUE(started && started->run);
  const std::string run_id = started->run->id;
  auto status = [&] {
    return run(port.flow_run_read(machine::FlowRunTarget{"flow-review", run_id, std::nullopt}))->run->status;
  };
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(eventually([&] { return clock->sleepers_at(clock->now() + 1s) > 0; }));
    clock->advance(1s);
  }
  EXPECT_EQ(status(), "queued");
  // Held with one step to go: the run starts and runs its first node, then
  // stays there.
  m->hold_runs(true, 1);
  auto results = [&] {
    return run(port.flow_run_read(machine::FlowRunTarget{"flow-review", run_id, std::nullopt}))->results->size();
  };
  ASSERT_TRUE(pump([&] { return results() == 1u; }, 1s));
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(eventually([&] { return clock->sleepers_at(clock->now() + 1s) > 0; }));
    clock->advance(1s);
  }
  EXPECT_EQ(status(), "running");
  EXPECT_EQ(results(), 1u);
  m->hold_runs(false);
  ASSERT_TRUE(pump([&] { return status() == "completed"; }, 1s));
  EXPECT_EQ(results(), 3u);
  run(daemon->stop());
}

// The steps a hold still allows are each run's own: the run a test started
// takes its step whatever other runs the machine has going.
TEST_F(StateTest, HeldStepsAreEachRunsOwnWhateverElseRuns) {
  const auto present = *test_support::parse_rfc3339("2025-06-02T09:00:00Z");
  clock->advance(std::chrono::duration_cast<runtime::Clock::Duration>(present - clock->wall_now()));
  auto options = quiet();
  options.flow_step = 1s;
  options.carry_on_runs = true;
  auto m = machine(STUDIO, options);
  auto daemon = serve(m);
  const HttpPort port = port_to(*daemon);
  m->hold_runs(true);
  auto started = run(port.flows_run(machine::FlowLaunchRequest{"flow-review", json::Value::object({})}));
  ASSERT_TRUE(started && started->run);
  const std::string run_id = started->run->id;
  auto results = [&](const std::string& flow, const std::string& id) {
    return run(port.flow_run_read(machine::FlowRunTarget{flow, id, std::nullopt}))->results->size();
  };
  const auto sample = results("flow-triage", "run-0104");
  m->hold_runs(true, 1);
  auto step = [&] {
    ASSERT_TRUE(eventually([&] { return clock->sleepers_at(clock->now() + 1s) > 0; }));
    clock->advance(1s);
  };
  for (int i = 0; i < 10 && results("flow-review", run_id) == 0u; ++i) step();
  ASSERT_EQ(results("flow-review", run_id), 1u);
  for (int i = 0; i < 4; ++i) step();
  EXPECT_EQ(results("flow-review", run_id), 1u);
  EXPECT_EQ(run(port.flow_run_read(machine::FlowRunTarget{"flow-review", run_id, std::nullopt}))->run->status,
            "running");
  // The sample run took its one step as well, and no more.
  EXPECT_LE(results("flow-triage", "run-0104"), sample + 1);
  m->hold_runs(false);
  run(daemon->stop());
}

// A page stream starts from the cost its replay closes with and refuses a
// replay without one, so every session of both machines closes its replay
// with the cost live/cost answers: the session's own reading, or nothing
// spent over its turns when it has none.
TEST_F(StateTest, EveryPageStreamClosesItsReplayWithTheSessionsCost) {
  for (const std::string_view file : {STUDIO, LAPTOP}) {
    const auto seed = sample(std::string(file));
    auto m = machine(file);
    auto daemon = serve(m);
    const HttpPort port = port_to(*daemon);
    for (const auto& session : seed.sessions) {
      const std::string& channel = session.row.channel;
      SCOPED_TRACE(std::string(file) + " " + channel);
      auto opened =
          run(port.live_page_events(live::LiveResume{channel, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
      ASSERT_TRUE(opened) << opened.error().lines.agent;
      auto frames = std::make_shared<Frames>();
      asio::co_spawn(rt.executor(), gather(std::move(*opened), frames), asio::detached);
      const live::LiveFrame::ReplayComplete* complete = nullptr;
      std::vector<live::LiveFrame> read;
      ASSERT_TRUE(eventually([&] {
        read = frames->all();
        for (const auto& f : read) {
          if ((complete = std::get_if<live::LiveFrame::ReplayComplete>(&f.data))) return true;
        }
        return false;
      }));
      ASSERT_TRUE(complete->snapshot);
      ASSERT_TRUE(complete->snapshot->cost);
      const live::LiveCost& cost = *complete->snapshot->cost;
      EXPECT_EQ(cost.channel, channel);
      // An amount goes with a turn count.
      EXPECT_TRUE(cost.total_usd || cost.head_total_usd);
      ASSERT_TRUE(cost.turn_count);
      // A session at rest without a reading has spent nothing (one that
      // works at the start may finish a turn meanwhile).
      if (!session.cost && !session.working) {
        EXPECT_EQ(cost, *run(port.live_cost(live::LiveTarget{channel})));
        EXPECT_EQ(cost.total_usd, 0.0);
      }
    }
    m->close_streams();
  }
}

// What an approved tool did shows in the session's changes, as a machine
// reads its working tree: the edit in the unstaged diff, the new file
// untracked, both among the touched files (the latest first) with the
// tool's input; a denied read leaves nothing. The summary read leaves the
// diffs and inputs to the detail read.
TEST_F(StateTest, AnApprovedEditAndWriteShowInTheSessionsChanges) {
  auto m = machine(STUDIO);
  auto daemon = serve(m);
  const HttpPort port = port_to(*daemon);
  const std::string docs = "api-docs";
  auto before = run(port.sessions_changes_detail(sessions::SessionTarget{docs}));
  ASSERT_TRUE(before);
  EXPECT_TRUE(before->unstaged->empty());
  EXPECT_TRUE(before->untracked->empty());
  EXPECT_TRUE(before->touched->empty());

  for (const auto& [id, answer] : {std::pair{"perm-api-docs-edit", "allow"},
                                   std::pair{"perm-api-docs-write", "allow"},
                                   std::pair{"perm-api-docs-read", "deny"}}) {
    ASSERT_TRUE(run(port.live_answer(live::LiveAnswer{docs, id, answer, std::nullopt}))) << id;
  }
  auto detail = run(port.sessions_changes_detail(sessions::SessionTarget{docs}));
  ASSERT_TRUE(detail && detail->unstaged && detail->untracked && detail->touched);
  ASSERT_EQ(detail->unstaged->size(), 1u);
  const auto& edited = detail->unstaged->front();
  EXPECT_EQ(edited.path, "docs/api/orders.md");
  EXPECT_EQ(edited.status, "M");
  EXPECT_EQ(edited.adds, 1u);
  EXPECT_EQ(edited.dels, 1u);
  EXPECT_EQ(edited.diff,
            "@@ -1,1 +1,1 @@\n"
            "-Returns 200 on success.\n"
            "+Returns 200 on success and 404 when the order is unknown.\n");
  EXPECT_EQ(*detail->untracked, std::vector<std::string>{"docs/api/errors.md"});
  ASSERT_EQ(detail->touched->size(), 2u);
  EXPECT_EQ((*detail->touched)[0].path, "docs/api/errors.md");
  EXPECT_EQ((*detail->touched)[1].path, "docs/api/orders.md");
  ASSERT_EQ((*detail->touched)[0].payloads->size(), 1u);
  EXPECT_EQ((*detail->touched)[0].payloads->front().tool, "Write");
  EXPECT_EQ(text(&*(*detail->touched)[0].payloads->front().input, "file_path"), "docs/api/errors.md");
  EXPECT_EQ(detail->file_edits, 2u);
  EXPECT_EQ(detail->totals, (std::array<std::uint64_t, 3>{0, 1, 1}));

  auto summary = run(port.sessions_changes(sessions::SessionTarget{docs}));
  ASSERT_TRUE(summary && summary->unstaged && summary->touched);
  EXPECT_FALSE(summary->unstaged->front().diff);
  EXPECT_FALSE(summary->touched->front().payloads);
  EXPECT_EQ(summary->untracked, detail->untracked);
  run(daemon->stop());
}

// With a reply pace the turn runs long enough for a second message: it is
// held behind the turn, listed, and cancelled before the turn ends, so the
// turn that ends is the only one.
TEST_F(StateTest, AReplyPaceKeepsTheTurnRunningSoASecondMessageWaitsAndCanBeCancelled) {
  auto seed = sample(std::string(LAPTOP));
  test_support::ReplySeed reply;
  reply.text = "All green.";
  seed.replies = {reply};
  auto options = quiet(STEP);
  options.reply_pace = 6s;
  auto m = test_support::StandInMachine::create(rt.executor(), clock, std::move(seed), options);
  auto daemon = serve(m);
  const HttpPort port = port_to(*daemon);
  auto send = [&](std::string text) {
    sessions::ComposerSendRequest request;
    request.channel = API;
    request.message = std::move(text);
    return run(port.sessions_composer_send(std::move(request)));
  };
  const auto turns = [&] { return run(port.live_cost(live::LiveTarget{API}))->turn_count.value_or(0); };
  const auto first = turns();
  ASSERT_EQ(send("Run the tests.")->outcome, "sent");
  // One piece and its end share the pace: three seconds each, not the
  // step of 150 ms.
  ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + 3s));
  EXPECT_EQ(clock->sleepers_at(clock->now() + STEP), 0u);

  ASSERT_EQ(send("And the linter, please.")->outcome, "held");
  auto held = run(port.live_held(live::LiveTarget{API}));
  ASSERT_EQ(held->prompts->size(), 1u);
  EXPECT_EQ(held->prompts->front().content, "And the linter, please.");
  auto cancelled = run(port.live_held_cancel(sessions::HeldCancelRequest{API, held->prompts->front().id}));
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->outcome, "cancelled");
  EXPECT_TRUE(run(port.live_held(live::LiveTarget{API}))->prompts->empty());

  clock->advance(3s);
  ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + 3s));
  EXPECT_NE(type_of(m->transcript(API).back()), "turn_complete");
  clock->advance(3s);
  ASSERT_TRUE(eventually([&] { return type_of(m->transcript(API).back()) == "turn_complete"; }));
  ASSERT_TRUE(eventually([&] { return m->tasks_in_flight() == 0; }));
  EXPECT_EQ(turns(), first + 1);
  EXPECT_EQ(reply_text(m->transcript(API)[m->transcript(API).size() - 3]), "All green.");
  run(daemon->stop());
}

// A reply whose seed names its own step takes it, as the machine's agent
// writes it, unless the machine is told to give every reply its own step
// (when started, or while it runs): then the same reply comes a step of
// the machine's apart, in the same pieces, the same order and with the
// same events around it.
TEST_F(StateTest, ASlowReplyTakesItsOwnStepUnlessTheMachineGivesEveryReplyItsStep) {
  constexpr auto SLOW = 700ms;
  struct Case {
    const char* name;
    bool seeded_at_start;
    std::optional<bool> seeded_later;  // pace_replies before the prompt
    runtime::Clock::Duration step;
  };
  const Case cases[] = {
      {"as seeded", true, std::nullopt, SLOW},
      {"the machine's step from the start", false, std::nullopt, STEP},
      {"the machine's step once told", true, false, STEP},
      {"the seed's step again once told", false, true, SLOW},
  };
  std::optional<std::vector<std::string>> first_frames;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto seed = sample(std::string(LAPTOP));
    test_support::ReplySeed slow;
    slow.text = "First this. Then that. And at last the rest, checked twice.";
    slow.match = "step by step";
    slow.step_ms = static_cast<std::uint32_t>(SLOW.count());
    test_support::ReplySeed other;
    other.text = "All green.";
    seed.replies = {other, slow};
    auto options = quiet(STEP);
    options.seeded_reply_steps = c.seeded_at_start;
    auto m = test_support::StandInMachine::create(rt.executor(), clock, std::move(seed), options);
    if (c.seeded_later) m->pace_replies(*c.seeded_later);
    auto daemon = serve(m);
    const HttpPort port = port_to(*daemon);
    const std::size_t before = m->transcript(API).size();
    auto frames = follow(port, live::LiveResume{API, std::nullopt, std::nullopt, std::nullopt, true});
    ASSERT_TRUE(eventually([&] { return frames->all().size() == before + 1; }));

    ASSERT_EQ(run(port.live_prompt(live::LivePrompt{API, "Go step by step.", std::nullopt, std::nullopt}))->outcome,
              "sent");
    ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + c.step));
    EXPECT_EQ(clock->sleepers_at(clock->now() + (c.step == SLOW ? STEP : SLOW)), 0u);
    ASSERT_TRUE(pump([&] { return m->transcript(API).size() == before + 4; }, c.step));
    ASSERT_TRUE(eventually([&] {
      const auto all = frames->all();
      const auto* last = std::get_if<live::LiveEvent>(&all.back().data);
      return last != nullptr && last->event && type_of(*last->event) == "turn_complete";
    }));

    // What the stream carried after its replay: each piece's words, each
    // event's type.
    std::vector<std::string> seen;
    const auto all = frames->all();
    for (std::size_t i = before + 1; i < all.size(); ++i) {
      if (const auto* piece = std::get_if<live::LivePiece>(&all[i].data)) {
        seen.push_back("piece " + piece->text);
      } else if (const auto* e = std::get_if<live::LiveEvent>(&all[i].data); e != nullptr && e->event) {
        seen.push_back(type_of(*e->event));
      }
    }
    EXPECT_EQ(reply_text(m->transcript(API)[before + 1]), slow.text);
    ASSERT_GT(std::count_if(seen.begin(), seen.end(), [](const std::string& f) { return f.starts_with("piece "); }), 1);
    if (!first_frames) first_frames = seen;
    EXPECT_EQ(seen, *first_frames);
    m->close_streams();
    EXPECT_TRUE(eventually([&] { return frames->done(); }));
    run(daemon->stop());
  }
}

// The runs the data shows queued and under way go on from where they
// stand on a machine that runs: the running one keeps what it did and runs
// the rest of its nodes once each, the queued one starts, and then the flow
// can run again.
TEST_F(StateTest, TheSampleRunsUnderWayGoOnAndThenTheFlowRunsAgain) {
  const auto present = *test_support::parse_rfc3339("2025-06-02T09:00:00Z");
  clock->advance(std::chrono::duration_cast<runtime::Clock::Duration>(present - clock->wall_now()));
  auto options = quiet();
  options.flow_step = 1s;
  options.carry_on_runs = true;
  auto m = machine(STUDIO, options);
  auto daemon = serve(m);
  const HttpPort port = port_to(*daemon);
  const std::string triage = "flow-triage";
  EXPECT_EQ(run(port.flows_run(machine::FlowLaunchRequest{triage, json::Value::object({})}))->outcome,
            "already_active");
  auto runs = [&] { return *run(port.flows_runs(machine::MachineTarget{triage}))->runs; };
  auto under_way = [&] {
    const auto all = runs();
    return std::count_if(
        all.begin(), all.end(), [](const auto& r) { return r.status == "queued" || r.status == "running"; });
  };
  ASSERT_EQ(under_way(), 2);
  ASSERT_TRUE(pump([&] { return under_way() == 0; }, 1s));

  auto detail = run(port.flow_run_read(machine::FlowRunTarget{triage, "run-0104", std::nullopt}));
  ASSERT_TRUE(detail && detail->run && detail->results);
  EXPECT_EQ(detail->run->status, "completed");
  EXPECT_EQ(detail->run->started_at, "2025-06-02T08:40:02Z");
  std::map<std::string, int> each;
  for (const auto& r : *detail->results) {
    ++each[r.node_id.value_or("")];
    // The canvas's note is passed over: it neither runs nor costs.
    const bool note = r.node_type == "note";
    EXPECT_EQ(r.status, note ? "skipped" : "completed") << r.node_id.value_or("");
    if (note) {
      EXPECT_EQ(r.cost_usd.value_or(0), 0.0);
      EXPECT_FALSE(r.output);
    }
    EXPECT_LE(r.started_at.value_or(""), r.completed_at.value_or("")) << r.node_id.value_or("");
  }
  EXPECT_EQ(each.size(), 13u);
  for (const auto& [node, times] : each) EXPECT_EQ(times, 1) << node;
  // What it did before the data was taken stays as it was.
  auto kept = std::find_if(
      detail->results->begin(), detail->results->end(), [](const auto& r) { return r.node_id == "n-investigate"; });
  EXPECT_EQ(kept->started_at, "2025-06-02T08:40:03Z");
  EXPECT_EQ(run(port.flow_run_read(machine::FlowRunTarget{triage, "run-0105", std::nullopt}))->run->status,
            "completed");

  auto started = run(port.flows_run(machine::FlowLaunchRequest{triage, json::Value::object({})}));
  ASSERT_TRUE(started);
  EXPECT_EQ(started->outcome, "queued");
  run(daemon->stop());
}

}  // namespace

TEST_F(StateTest, AScriptedAgentSendsOneBrowserCommandPerAskAndKeepsThePanesReports) {
  namespace browser = contract::ops::browser;
  auto m = machine(LAPTOP);
  auto daemon = serve(m);
  const HttpPort port = port_to(*daemon);
  browser::BrowserCommand open{"c1", "open_url", "https://public.example/", std::nullopt, std::nullopt, std::nullopt};
  browser::BrowserCommand read{"c2", "read_page", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  m->script_browser(API, {open, read});

  auto first = run(port.browser_link(browser::BrowserLink{API, "loan-1", {}, 8000}));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->commands, (std::optional<std::vector<browser::BrowserCommand>>{{open}}));
  browser::BrowserDone opened{"c1", true, "https://public.example/", "Public", "Opened.", std::nullopt, std::nullopt};
  auto second = run(port.browser_link(browser::BrowserLink{API, "loan-1", {opened}, 8000}));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->commands, (std::optional<std::vector<browser::BrowserCommand>>{{read}}));
  // The script is spent: the next ask gets no command, and its report is kept.
  browser::BrowserDone refused{"c2", false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "No.\n\n[x] y"};
  auto third = run(port.browser_link(browser::BrowserLink{API, "loan-1", {refused}, 8000}));
  ASSERT_TRUE(third);
  EXPECT_FALSE(third->commands.has_value());
  EXPECT_EQ(m->browser_done(API), (std::vector<browser::BrowserDone>{opened, refused}));
  // Another session's agent never drives.
  EXPECT_TRUE(m->browser_done("another").empty());
}

namespace {

// A held-prompt event's members, as a daemon writes them.
struct HeldEvent {
  std::string type;
  std::string id;
  std::string content;  // for "prompt_queued" only
  bool operator==(const HeldEvent&) const = default;
};

std::vector<HeldEvent> held_events(const std::vector<json::Value>& transcript, std::size_t from) {
  std::vector<HeldEvent> out;
  for (std::size_t i = from; i < transcript.size(); ++i) {
    const std::string type = type_of(transcript[i]);
    if (!type.starts_with("prompt_")) continue;
    EXPECT_EQ(text(&transcript[i], "channel"), API) << type;
    EXPECT_FALSE(text(&transcript[i], "ts").empty()) << type;
    EXPECT_EQ(transcript[i].find("turn")->as_u64(), 2u) << type << ", written while the first prompt's turn runs";
    out.push_back(HeldEvent{type, text(&transcript[i], "id"), text(&transcript[i], "content")});
  }
  return out;
}

}  // namespace

// A message sent while a turn runs is written into the log as held; when the
// turn ends it is handed on right before the turn it opens, and a withdrawn
// one says so: the events a page follows to draw and settle its held card.
TEST_F(StateTest, AHeldMessageIsLoggedAsQueuedThenDeliveredOrCancelled) {
  struct Case {
    std::string name;
    bool cancel;
    std::vector<std::string> order;  // the types after the first prompt
  };
  const std::vector<Case> cases = {
      {"handed on at the turn's end",
       false,
       {"prompt_queued",
        "assistant",
        "result",
        "turn_complete",
        "prompt_delivered",
        "user",
        "assistant",
        "result",
        "turn_complete"}},
      {"withdrawn before the turn ends",
       true,
       {"prompt_queued", "prompt_cancelled", "assistant", "result", "turn_complete"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto seed = sample(std::string(LAPTOP));
    test_support::ReplySeed reply;
    reply.text = "All green.";
    seed.replies = {reply};
    auto options = quiet(STEP);
    options.reply_pace = 6s;
    auto m = test_support::StandInMachine::create(rt.executor(), clock, std::move(seed), options);
    auto daemon = serve(m);
    const HttpPort port = port_to(*daemon);
    auto send = [&](std::string text) {
      sessions::ComposerSendRequest request;
      request.channel = API;
      request.message = std::move(text);
      return run(port.sessions_composer_send(std::move(request)));
    };
    const std::size_t before = m->transcript(API).size();
    ASSERT_EQ(send("Run the tests.")->outcome, "sent");
    ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + 3s));
    ASSERT_EQ(send("And the linter, please.")->outcome, "held");
    const auto held = run(port.live_held(live::LiveTarget{API}));
    ASSERT_EQ(held->prompts->size(), 1u);
    const std::string id = held->prompts->front().id;
    // The queued event is in the log the moment the message is held.
    EXPECT_EQ(held_events(m->transcript(API), before),
              (std::vector<HeldEvent>{{"prompt_queued", id, "And the linter, please."}}));
    if (c.cancel) {
      ASSERT_TRUE(run(port.live_held_cancel(sessions::HeldCancelRequest{API, id})));
    }
    ASSERT_TRUE(pump(
        [&] {
          const auto t = m->transcript(API);
          return t.size() == before + 1 + c.order.size() && type_of(t.back()) == "turn_complete";
        },
        3s));
    const auto transcript = m->transcript(API);
    std::vector<std::string> order;
    for (std::size_t i = before + 1; i < transcript.size(); ++i) order.push_back(type_of(transcript[i]));
    EXPECT_EQ(order, c.order);
    std::vector<HeldEvent> want = {{"prompt_queued", id, "And the linter, please."}};
    want.push_back({c.cancel ? "prompt_cancelled" : "prompt_delivered", id, ""});
    EXPECT_EQ(held_events(transcript, before), want);
    ASSERT_TRUE(eventually([&] { return m->tasks_in_flight() == 0; }));
    run(daemon->stop());
  }
}

// A stream opened while a reply is being written: a reader of pieces gets
// what went out of the message so far right after the replay, from its
// first character on, and then the rest as it comes, so that the words so
// far show on a page that comes back in the middle of the reply. A reader
// without pieces gets none.
TEST_F(StateTest, AStreamOpenedMidReplyResendsTheMessageSoFarToAPieceReader) {
  struct Case {
    std::string name;
    bool pieces;
  };
  for (const Case& c : std::vector<Case>{{"a piece reader", true}, {"a reader of events only", false}}) {
    SCOPED_TRACE(c.name);
    auto m = machine(LAPTOP, quiet(STEP));
    auto daemon = serve(m);
    const HttpPort port = port_to(*daemon);
    const std::size_t before = m->transcript(API).size();
    auto first = follow(port, live::LiveResume{API, std::nullopt, std::nullopt, std::nullopt, true});
    ASSERT_TRUE(eventually([&] { return first->all().size() == before + 1; }));
    ASSERT_TRUE(run(port.live_prompt(
        live::LivePrompt{API, "Make the client return a result value, and say why.", std::nullopt, std::nullopt})));
    // Two pieces out.
    auto pieces_in = [](const std::vector<live::LiveFrame>& frames) {
      std::vector<live::LivePiece> out;
      for (const auto& f : frames) {
        if (const auto* p = std::get_if<live::LivePiece>(&f.data)) out.push_back(*p);
      }
      return out;
    };
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + STEP));
      clock->advance(STEP);
      ASSERT_TRUE(eventually([&] { return pieces_in(first->all()).size() == static_cast<std::size_t>(i + 1); }));
    }
    const auto sent = pieces_in(first->all());

    auto second = follow(port, live::LiveResume{API, std::nullopt, std::nullopt, std::nullopt, c.pieces});
    // The machine writes the replay, its end and the words so far at once;
    // the reader takes them in turn, so wait for the last of them.
    ASSERT_TRUE(eventually([&] {
      const auto all = second->all();
      const bool ended = std::any_of(all.begin(), all.end(), [](const live::LiveFrame& f) {
        return std::holds_alternative<live::LiveFrame::ReplayComplete>(f.data);
      });
      return ended && (!c.pieces || pieces_in(all).size() >= sent.size());
    }));
    ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + STEP));
    const auto opened = second->all();
    const auto replayed = pieces_in(opened);
    if (!c.pieces) {
      EXPECT_TRUE(replayed.empty());
    } else {
      ASSERT_EQ(replayed.size(), sent.size());
      for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(replayed[i].message_id, sent[i].message_id);
        EXPECT_EQ(replayed[i].offset, sent[i].offset);
        EXPECT_EQ(replayed[i].text, sent[i].text);
        EXPECT_EQ(replayed[i].turn, sent[i].turn);
      }
      EXPECT_EQ(replayed.front().offset, 0u);
      // After the replay's end.
      EXPECT_TRUE(std::holds_alternative<live::LiveFrame::ReplayComplete>(opened[opened.size() - 3].data));
    }
    // The rest of the reply reaches both alike, and the whole message once
    // it is written; a stream opened after that gets no pieces again.
    ASSERT_TRUE(pump([&] { return type_of(m->transcript(API).back()) == "turn_complete"; }, STEP));
    ASSERT_TRUE(eventually([&] {
      const auto all = second->all();
      const auto* last = std::get_if<live::LiveEvent>(&all.back().data);
      return last != nullptr && last->event && type_of(*last->event) == "turn_complete";
    }));
    if (c.pieces) {
      std::string joined;
      for (const auto& p : pieces_in(second->all())) {
        EXPECT_EQ(p.offset, joined.size());
        joined += p.text;
      }
      EXPECT_EQ(joined, reply_text(m->transcript(API)[m->transcript(API).size() - 3]));
    }
    auto late = follow(port, live::LiveResume{API, std::nullopt, std::nullopt, std::nullopt, true});
    ASSERT_TRUE(eventually([&] { return late->all().size() == m->transcript(API).size() + 1; }));
    EXPECT_TRUE(pieces_in(late->all()).empty());
    m->close_streams();
    run(daemon->stop());
  }
}

// Held replies write no further piece and end no turn however far the
// clock moves, past the steps the hold still allows; released, the reply is
// written whole and its turn ends.
TEST_F(StateTest, HeldRepliesStayWhereTheyAreUntilReleased) {
  auto m = machine(LAPTOP, quiet(STEP));
  auto daemon = serve(m);
  const HttpPort port = port_to(*daemon);
  const std::size_t before = m->transcript(API).size();
  auto reader = follow(port, live::LiveResume{API, std::nullopt, std::nullopt, std::nullopt, true});
  ASSERT_TRUE(eventually([&] { return reader->all().size() == before + 1; }));
  auto pieces = [&] {
    const auto all = reader->all();
    return std::count_if(all.begin(), all.end(), [](const live::LiveFrame& f) {
      return std::holds_alternative<live::LivePiece>(f.data);
    });
  };
  m->hold_replies(true, 2);
  ASSERT_TRUE(run(port.live_prompt(
      live::LivePrompt{API, "Make the client return a result value, and say why.", std::nullopt, std::nullopt})));
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + STEP));
    clock->advance(STEP);
  }
  ASSERT_TRUE(eventually([&] { return pieces() == 2; }));
  EXPECT_NE(type_of(m->transcript(API).back()), "turn_complete");
  EXPECT_EQ(pieces(), 2);
  // A hold asked again with no steps holds the reply where it is.
  m->hold_replies(true);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + STEP));
    clock->advance(STEP);
  }
  EXPECT_EQ(pieces(), 2);
  m->hold_replies(false);
  ASSERT_TRUE(pump([&] { return type_of(m->transcript(API).back()) == "turn_complete"; }, STEP));
  // The reader's frames come over the daemon's stream after the machine
  // wrote them: the pieces are counted once the turn's end reached it too.
  ASSERT_TRUE(eventually([&] {
    const auto all = reader->all();
    const auto* last = std::get_if<live::LiveEvent>(&all.back().data);
    return last != nullptr && last->event && type_of(*last->event) == "turn_complete";
  }));
  EXPECT_GT(pieces(), 2);
  m->close_streams();
  run(daemon->stop());
}

namespace {

// Each way a reader follows the machine, opened through its daemon.
struct Opening {
  std::string_view what;
  std::function<asio::awaitable<std::expected<live::LiveEvents, contract::PortError>>(const HttpPort&)> open;
};

const Opening OPENINGS[] = {
    {"a session's events",
     [](const HttpPort& port) {
       return port.live_events(live::LiveResume{DOCS, std::nullopt, {}, {}, {}});
     }},
    {"the stream of a session seen only through observation",
     [](const HttpPort& port) {
       live::ObserveResume resume;
       resume.session_id = "c0ffee00-1111-4222-8333-444455556666";
       return port.live_observe(resume);
     }},
    {"the list's watch", [](const HttpPort& port) { return port.sessions_watch(slice::Read{}); }},
    {"a flow's canvas",
     [](const HttpPort& port) { return port.flow_canvas_stream(machine::MachineTarget{"flow-triage"}); }},
};

TEST_F(StateTest, AMachineGoingDownEndsEveryStreamAndEachOpenedAfter) {
  for (const Opening& opening : OPENINGS) {
    SCOPED_TRACE(opening.what);
    auto m = machine(STUDIO);
    auto daemon = serve(m);
    const HttpPort port = port_to(*daemon);
    auto gathered = [&] {
      auto opened = run(opening.open(port));
      EXPECT_TRUE(opened) << (opened ? "" : opened.error().lines.agent);
      auto frames = std::make_shared<Frames>();
      if (opened) asio::co_spawn(rt.executor(), gather(std::move(*opened), frames), asio::detached);
      return frames;
    };
    auto before = gathered();
    m->end_streams();
    // A client that lost its stream opens the next while the daemon still
    // listens: that one ends too, after what it replays.
    auto after = gathered();
    for (const auto& frames : {before, after}) {
      EXPECT_TRUE(eventually([&] { return frames->done(); }));
      std::lock_guard lock(frames->mutex);
      EXPECT_TRUE(frames->ended) << (frames->failed ? frames->failed->lines.agent : "still open");
    }
    run(daemon->stop());
  }
}

}  // namespace
