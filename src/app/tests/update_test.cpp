// The update loop and its checks on a manual clock, over a scripted updater
// and the headless shell's dialogs: the schedule, `checking` taken by
// exchange, `declined`, the dialogs of asked and loop checks, the progress
// notes, failures and the restart.

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "platform/headless_shell.hpp"
#include "runtime/clock.hpp"
#include "tessaline_desktop/app_context.hpp"
#include "tessaline_desktop/update.hpp"
#include "test_support/log_capture.hpp"

namespace {

using namespace tessaline_desktop;
using namespace tessaline_desktop::update;
namespace asio = boost::asio;

// One call of the progress callback: the size of this piece, not the sum so far, and the whole
// length if one was announced.
struct Chunk {
  std::uint64_t size;
  std::optional<std::uint64_t> total;
};

// Answers from its public fields, which a test sets before the check runs, and records what it was
// asked. None of its coroutines waits for anything, so a check runs straight through to its next
// dialog or its end.
class ScriptedUpdater final : public Updater {
 public:
  asio::awaitable<std::expected<std::optional<Offer>, std::string>> check() override {
    ++checks;
    co_return found;
  }
  asio::awaitable<std::expected<Downloaded, std::string>> download(const Offer& offer, Progress progress) override {
    downloads.push_back(offer.version);
    // The pieces are reported before the result is given, even when that result is a failure, so a
    // failing download can still have put a note in the title bar.
    for (const auto& chunk : chunks) progress(chunk.size, chunk.total);
    co_return downloaded;
  }
  asio::awaitable<std::expected<void, std::string>> install(const Downloaded& d) override {
    installs.push_back(d.file.string());
    co_return installed;
  }

  // By default the check succeeds and finds no newer version, which is not the same as an error.
  std::expected<std::optional<Offer>, std::string> found = std::optional<Offer>();
  std::vector<Chunk> chunks;
  std::expected<Downloaded, std::string> downloaded = Downloaded{"/tmp/new", "1.0.2"};
  std::expected<void, std::string> installed;
  int checks = 0;
  std::vector<std::string> downloads;
  std::vector<std::string> installs;
};

Offer offer(std::string version, std::optional<std::string> notes = std::nullopt) {
  return Offer{.version = std::move(version),
               .current = "1.0.1",
               .notes = std::move(notes),
               .url = "https://updates.example/downloads/x",
               .signature = "s"};
}

constexpr std::string_view LOG_PATH = "~/.local/state/io.tessaline.desktop/logs/tessaline.log";

struct UpdatesRig {
  // `updates` is built in the body because its parts need the shell and the clock already made.
  // The callbacks capture `this` and look at the rig's fields when called, so a test can set
  // `build_failure` or swap the updater's answers after construction.
  UpdatesRig() : shell(std::nullopt, std::string(APP_ID)) {
    shell.start(nullptr);
    updates = std::make_shared<Updates>(
        UpdateParts{.shell = &shell,
                    .build = [this]() -> std::expected<std::shared_ptr<Updater>, std::string> {
                      if (build_failure) return std::unexpected(*build_failure);
                      return updater;
                    },
                    .note = [this](std::optional<std::string> text) { notes.push_back(std::move(text)); },
                    .restart = [this] { ++restarts; },
                    .clock = clock,
                    .version = "1.0.1",
                    .log_path = std::string(LOG_PATH)});
  }

  // Runs the runtime's and the main thread's work until neither has any.
  void settle() {
    for (int round = 0; round < 100; ++round) {
      // A context that ran out of work counts as stopped, and `poll` would do nothing until it is
      // restarted. Time does not pass in here: a sleeping loop wakes when a test advances the
      // clock.
      io.restart();
      auto ran = io.poll();
      ran += shell.drain();
      if (ran == 0) return;
    }
  }
  // Returns when the check has ended or waits for an answer to its question. In the second case
  // the coroutine stays suspended in the rig, and `answer` or `close_all` lets it go on.
  void spawn_check(bool asked) {
    auto check = updates->check(asked);
    asio::co_spawn(io, std::move(check), asio::detached);
    settle();
  }
  std::vector<std::string> dialog_titles() const {
    std::vector<std::string> titles;
    for (const auto& d : shell.open_dialogs()) titles.push_back(d.title);
    return titles;
  }
  // The index follows the order of the question's buttons: 0 installs, 1 is "Later", and no value
  // means the dialog was dismissed.
  void answer(std::optional<std::size_t> button) {
    shell.answer_dialog(button);
    settle();
  }
  // Answers every dialog open now and runs the work after that, so a dialog opened by that work
  // would stay open.
  void close_all() {
    while (!shell.open_dialogs().empty()) shell.answer_dialog(std::nullopt);
    settle();
  }

  // Declared first, so it captures from before the shell exists until after the rest of the rig is
  // gone.
  test_support::LogCapture log;
  platform::HeadlessShell shell;
  asio::io_context io;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<ScriptedUpdater> updater = std::make_shared<ScriptedUpdater>();
  std::optional<std::string> build_failure;
  std::vector<std::optional<std::string>> notes;
  int restarts = 0;
  std::shared_ptr<Updates> updates;
};

TEST(Updates, TheLoopChecksAtOnceThenSixHoursAfterEachCheckEnded) {
  UpdatesRig rig;
  rig.updater->found = std::optional<Offer>(offer("1.0.2"));
  const auto start = rig.clock->now();
  // The loop runs on the rig's own context, so nothing of it happens until `settle`.
  rig.updates->start(rig.io.get_executor());
  rig.settle();
  EXPECT_EQ(rig.updater->checks, 1);
  ASSERT_EQ(rig.dialog_titles(), std::vector<std::string>{"A new version of Tessaline"});
  // The question stays open for 1,000 s; the sleep starts when it is answered.
  rig.clock->advance(std::chrono::seconds(1000));
  rig.settle();
  EXPECT_EQ(rig.clock->sleepers(), 0u);
  rig.answer(1);  // "Later"
  EXPECT_FALSE(rig.updates->checking());
  EXPECT_EQ(rig.updates->declined(), "1.0.2");
  // The wait counts from the answer at 1,000 s, not from the start of the check, so a question
  // left open for long is not followed at once by the next check.
  const auto next = start + std::chrono::seconds(1000) + CHECK_INTERVAL;
  EXPECT_EQ(rig.clock->sleepers_at(next), 1u);
  // One second short of the interval, to pin the edge: no check here, and one as soon as the last
  // second passes.
  rig.clock->advance(CHECK_INTERVAL - std::chrono::seconds(1));
  rig.settle();
  EXPECT_EQ(rig.updater->checks, 1);
  rig.clock->advance(std::chrono::seconds(1));
  rig.settle();
  // The version put off is passed over in silence by the loop.
  EXPECT_EQ(rig.updater->checks, 2);
  EXPECT_TRUE(rig.shell.open_dialogs().empty());
  EXPECT_EQ(rig.clock->sleepers_at(next + CHECK_INTERVAL), 1u);
  // Two checks have found 1.0.2 by now, but one line tells of it. The put-off version is passed
  // over before the offer is logged, not just before the dialog.
  auto offered = std::ranges::count_if(
      rig.log.lines(), [](const std::string& l) { return l.find("update offered") != std::string::npos; });
  EXPECT_EQ(offered, 1);
  // A newer version than the one put off is offered again.
  rig.updater->found = std::optional<Offer>(offer("1.0.3"));
  rig.clock->advance(CHECK_INTERVAL);
  rig.settle();
  EXPECT_EQ(rig.dialog_titles(), std::vector<std::string>{"A new version of Tessaline"});
  rig.close_all();
}

TEST(Updates, OneCheckAtATimeTakenByExchange) {
  UpdatesRig rig;
  rig.updater->found = std::optional<Offer>(offer("1.0.2"));
  // The check takes the `checking` flag and keeps it while its question is open, which is what the
  // two checks below run into.
  rig.spawn_check(false);  // the loop's check: its question stays open
  ASSERT_TRUE(rig.updates->checking());
  rig.spawn_check(true);  // asked from the menu meanwhile
  EXPECT_EQ(rig.dialog_titles(),
            (std::vector<std::string>{"A new version of Tessaline", "Tessaline is already checking for updates"}));
  EXPECT_EQ(rig.shell.open_dialogs()[1].message,
            "If a newer version is found, Tessaline asks you before installing it.");
  EXPECT_EQ(rig.shell.open_dialogs()[1].kind, platform::DialogKind::info);
  rig.spawn_check(false);  // another loop check: nothing at all
  EXPECT_EQ(rig.shell.open_dialogs().size(), 2u);
  EXPECT_EQ(rig.updater->checks, 1);
  // The two refused checks must leave the flag as it was. If one cleared it on its way out, the
  // next check would start beside the first and could ask the same question twice.
  EXPECT_TRUE(rig.updates->checking());
  rig.close_all();  // the question dismissed counts as "Later"
  EXPECT_FALSE(rig.updates->checking());
  EXPECT_EQ(rig.updates->declined(), "1.0.2");
  // An asked check offers the put-off version again; "Later" there records it again.
  rig.spawn_check(true);
  EXPECT_EQ(rig.dialog_titles(), std::vector<std::string>{"A new version of Tessaline"});
  // The asked check did not look at `declined` before offering 1.0.2, unlike a loop check.
  rig.answer(1);
  EXPECT_EQ(rig.updates->declined(), "1.0.2");
}

TEST(Updates, WhatAskedAndLoopChecksTell) {
  struct Case {
    std::string name;
    std::optional<std::string> build_failure;
    std::expected<std::optional<Offer>, std::string> found;
    bool asked;
    std::vector<std::string> titles;
    std::string message;
    std::string log;
  };
  // Both kinds of check write the same log line, and the asked one also opens a dialog. The prefix
  // of the error tells the step that failed: "updater not configured" when no updater could be
  // built, "manifest check" when the updater's own check failed.
  const std::vector<Case> cases = {
      {"asked, nothing newer",
       std::nullopt,
       std::optional<Offer>(),
       true,
       {"Tessaline is up to date"},
       "You have the newest version, 1.0.1.",
       "info no newer version in the update manifest current=1.0.1"},
      {"loop, nothing newer",
       std::nullopt,
       std::optional<Offer>(),
       false,
       {},
       "",
       "info no newer version in the update manifest current=1.0.1"},
      {"asked, manifest fails",
       std::nullopt,
       std::unexpected(std::string("HTTP 404")),
       true,
       {"Tessaline could not check for updates"},
       "Check your internet connection and try again.\n\nDetails for support: manifest check: HTTP 404",
       "warning update check failed error=\"manifest check: HTTP 404\""},
      {"loop, manifest fails",
       std::nullopt,
       std::unexpected(std::string("HTTP 404")),
       false,
       {},
       "",
       "warning update check failed error=\"manifest check: HTTP 404\""},
      {"asked, no updater",
       std::string("no key"),
       std::optional<Offer>(),
       true,
       {"Tessaline could not check for updates"},
       "Check your internet connection and try again.\n\nDetails for support: updater not configured: no key",
       "warning update check failed error=\"updater not configured: no key\""},
  };
  for (const auto& c : cases) {
    UpdatesRig rig;
    rig.build_failure = c.build_failure;
    rig.updater->found = c.found;
    rig.spawn_check(c.asked);
    EXPECT_EQ(rig.dialog_titles(), c.titles) << c.name;
    if (!c.titles.empty()) {
      EXPECT_EQ(rig.shell.open_dialogs()[0].message, c.message) << c.name;
    }
    EXPECT_NE(rig.log.text().find(c.log), std::string::npos) << c.name << "\n" << rig.log.text();
    // In the asked rows the result's dialog is still open here, yet the flag is free again. Unlike
    // the question, a dialog that just tells something does not hold up the next check.
    EXPECT_FALSE(rig.updates->checking()) << c.name;
  }
}

TEST(Updates, TheQuestionCarriesTheNotesUnlessBlank) {
  struct Case {
    std::optional<std::string> notes;
    std::string tail;
  };
  const std::string base =
      "Tessaline 1.0.2 is ready. You have 1.0.1. Install it now? Tessaline restarts when it is done, and you stay "
      "signed in.";
  // Notes of nothing but white space are dropped. Others are added as they are after a blank line,
  // without trimming, which is why a leading line break gives three in a row. The ampersand stays
  // single, since this is a dialog's text and not a menu's title.
  for (const auto& c : std::vector<Case>{{std::nullopt, ""},
                                         {std::string(" \n\t\n"), ""},
                                         {std::string("\nFaster menus.\n\n"), "\n\n\nFaster menus.\n\n"},
                                         {std::string("A & B"), "\n\nA & B"}}) {
    UpdatesRig rig;
    rig.updater->found = std::optional<Offer>(offer("1.0.2", c.notes));
    rig.spawn_check(false);
    ASSERT_EQ(rig.shell.open_dialogs().size(), 1u);
    const auto& q = rig.shell.open_dialogs()[0];
    EXPECT_EQ(q.message, base + c.tail);
    EXPECT_EQ(q.buttons, (std::vector<std::string>{"Install and restart", "Later"}));
    rig.close_all();
  }
}

TEST(Updates, ProgressNotesEveryFivePoints) {
  struct Case {
    std::string name;
    std::vector<Chunk> chunks;
    std::vector<std::string> notes;
  };
  // A note is due when the share has grown by at least five points since the last note, and it
  // names the true share, not a multiple of five. In the second row the sums are 4, 5, 9 and 10: 5
  // is noted, 9 is just four points further, 10 is noted. In the third, 3 is too little and 26 is
  // noted as it is. Without an announced length there is no share to tell.
  const std::vector<Case> cases = {
      {"no announced length", {{50, std::nullopt}, {50, std::nullopt}}, {}},
      {"four then one point", {{4, 100}, {1, 100}, {4, 100}, {1, 100}}, {"5%", "10%"}},
      {"a jump of several steps", {{3, 100}, {23, 100}, {74, 100}}, {"26%", "100%"}},
      {"a total of 0 counts as 1", {{1, 0}}, {"100%"}},
      {"large sizes in 64 bits", {{1ull << 40, 1ull << 41}, {1ull << 40, 1ull << 41}}, {"50%", "100%"}},
  };
  for (const auto& c : cases) {
    UpdatesRig rig;
    rig.updater->found = std::optional<Offer>(offer("1.0.2"));
    rig.updater->chunks = c.chunks;
    rig.spawn_check(false);
    rig.answer(0);
    std::vector<std::string> notes;
    // A note that clears the title bar would show up as "(cleared)" and fail the comparison: after
    // a successful install the last percentage stays until the restart.
    for (const auto& n : rig.notes) notes.push_back(n.value_or("(cleared)"));
    std::vector<std::string> expected;
    for (const auto& n : c.notes) expected.push_back("Downloading Tessaline 1.0.2: " + n);
    EXPECT_EQ(notes, expected) << c.name;
    EXPECT_EQ(rig.restarts, 1) << c.name;
  }
}

TEST(Updates, AnAcceptedUpdateInstallsAndRestarts) {
  UpdatesRig rig;
  rig.updater->found = std::optional<Offer>(offer("1.0.2"));
  rig.spawn_check(true);
  rig.answer(0);
  EXPECT_EQ(rig.updater->downloads, std::vector<std::string>{"1.0.2"});
  EXPECT_EQ(rig.updater->installs, std::vector<std::string>{"/tmp/new"});
  // The restart is a callback that counts here, so the check goes on to its end in this process
  // and the test can see that no dialog follows.
  EXPECT_EQ(rig.restarts, 1);
  EXPECT_TRUE(rig.shell.open_dialogs().empty());
  const auto text = rig.log.text();
  for (const char* line : {"info update offered current=1.0.1 offered=1.0.2",
                           "info update accepted; downloading offered=1.0.2",
                           "info update downloaded and its signature checked",
                           "info update installed; restarting installed=1.0.2"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

TEST(Updates, AFailedDownloadOrInstallTellsAndKeepsTheVersion) {
  for (bool download_fails : {true, false}) {
    UpdatesRig rig;
    rig.updater->found = std::optional<Offer>(offer("1.0.2"));
    // One piece of 10 in 100 puts "10%" in the title bar, so there is a note for the failure to
    // clear. Without it the check of the last note below would prove nothing.
    rig.updater->chunks = {{10, 100}};
    if (download_fails) {
      rig.updater->downloaded = std::unexpected(std::string("the download's signature does not check: x"));
    } else {
      rig.updater->installed = std::unexpected(std::string("the new version could not replace the installed one"));
    }
    rig.spawn_check(true);
    rig.answer(0);
    const std::string error = download_fails ? "the download's signature does not check: x"
                                             : "the new version could not replace the installed one";
    ASSERT_EQ(rig.dialog_titles(), std::vector<std::string>{"The update was not installed"});
    EXPECT_EQ(rig.shell.open_dialogs()[0].kind, platform::DialogKind::error);
    EXPECT_EQ(rig.shell.open_dialogs()[0].message,
              "Tessaline keeps running the version you have. Try again later from the Tessaline menu.\n\nDetails "
              "for support: " +
                  error + " (log: " + std::string(LOG_PATH) + ")");
    ASSERT_FALSE(rig.notes.empty());
    EXPECT_EQ(rig.notes.back(), std::nullopt);
    // A failure is not the user's "Later": the version is not put off, so a later loop check may
    // offer it again.
    EXPECT_EQ(rig.updates->declined(), std::nullopt);
    EXPECT_EQ(rig.restarts, 0);
    // A failed download ends the update before the install step, so a file that did not pass is
    // not handed on. In the other round the install was tried once and not repeated.
    EXPECT_EQ(rig.updater->installs.size(), download_fails ? 0u : 1u);
    // The check reports nothing more.
    EXPECT_EQ(rig.log.text().find("update check failed"), std::string::npos);
  }
}

}  // namespace
