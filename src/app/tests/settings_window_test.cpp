// The Settings window over a headless shell, the Keep-cookies file, and
// the answer to the Clear data question.

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/headless_shell.hpp"
#include "tessaline_desktop/settings.hpp"
#include "tessaline_desktop/settings_window.hpp"
#include "test_support/log_capture.hpp"

namespace {

using namespace tessaline_desktop;

// Bytes are read in binary mode, as they lie on the disk. A file that cannot be opened gives an
// empty string, so an absent file shows up as a mismatch in the caller's comparison.
std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Both Settings objects below share the one keep flag. The first block leaves it true, so that the
// second block can see its own set_keep(false) turn it off.
TEST(KeepCookiesFile, WrittenWholeByRenameAndNotAtAllWithoutAFolder) {
  // The process id in the name keeps two runs of this program at the same time out of each other's
  // files.
  const auto folder = std::filesystem::temp_directory_path() / ("keep-file-" + std::to_string(::getpid()));
  // A folder left by an earlier run with the same process id would upset the count of files below.
  std::filesystem::remove_all(folder);
  std::atomic<bool> keep{true};
  {
    // Neither the folder nor "sub" exists at this point, so both have to be made on the way to the
    // first write.
    Settings settings(keep, folder / "sub" / "browser-settings.json", nullptr, false, {});
    ASSERT_TRUE(settings.set_keep(false));
    EXPECT_EQ(read_whole(folder / "sub" / "browser-settings.json"), R"({"keep_cookies":false})");
    // A longer old file leaves no tail behind.
    std::ofstream(folder / "sub" / "browser-settings.json", std::ios::trunc) << R"({"keep_cookies":false,"x":1234})";
    // A file opened before the write still reads the old bytes, under another
    // inode: the new file was renamed over it, not written into it.
    std::ifstream old_file(folder / "sub" / "browser-settings.json", std::ios::binary);
    struct stat before {};
    ASSERT_EQ(::stat((folder / "sub" / "browser-settings.json").c_str(), &before), 0);
    ASSERT_TRUE(settings.set_keep(true));
    EXPECT_EQ(read_whole(folder / "sub" / "browser-settings.json"), R"({"keep_cookies":true})");
    struct stat after {};
    ASSERT_EQ(::stat((folder / "sub" / "browser-settings.json").c_str(), &after), 0);
    // old_file still holds the old inode open, so the filesystem cannot give its number to the new
    // file. Without that open stream the two numbers could match even after a rename.
    EXPECT_NE(before.st_ino, after.st_ino);
    // Nothing was read through old_file before the second set_keep, so these bytes come from the
    // replaced file itself and not from the stream's buffer.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old_file), std::istreambuf_iterator<char>()),
              R"({"keep_cookies":false,"x":1234})");
    // One entry means that the temporary file behind the rename is gone as well.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& each : std::filesystem::directory_iterator(folder / "sub")) ++files;
    EXPECT_EQ(files, 1U);
  }
  {
    // No data folder: the choice holds for the run and nothing is written.
    test_support::LogCapture logs;
    Settings settings(keep, std::nullopt, nullptr, false, {});
    EXPECT_TRUE(settings.set_keep(false));
    EXPECT_FALSE(keep);
    // Having no folder is an ordinary state and is not logged, unlike a write that fails.
    EXPECT_TRUE(logs.lines().empty()) << logs.text();
  }
  std::filesystem::remove_all(folder);
}

// A Settings window wired to a headless shell, with the state its callbacks read. The callbacks
// capture this, so a rig has to stay where it was built: a copy's window would still read and
// change the first rig's members.
struct SettingsRig {
  SettingsRig() : shell(std::nullopt, "test") {
    shell.start([](platform::RunEvent&) {});
    window = settings_window(shell,
                             SettingsWindowParts{.driving = [this] { return driving; },
                                                 .clear_store =
                                                     [this](std::function<void()> done) {
                                                       // The request is counted and done is kept uncalled,
                                                       // which lets a test look at the page while the
                                                       // clearing is still under way.
                                                       ++clearings;
                                                       pending = std::move(done);
                                                     },
                                                 .over = "main"});
  }
  // A window that is not open also gives an empty list, so an empty result alone does not show
  // that the page is there.
  std::vector<std::string> scripts() const {
    const auto* view = shell.view("settings");
    return view != nullptr ? view->scripts : std::vector<std::string>{};
  }
  platform::HeadlessShell shell;
  SettingsWindow window;
  bool driving = false;
  int clearings = 0;
  // Empty until clear_store is called, which is how a test tells whether the store was asked at
  // all.
  std::function<void()> pending;
};

TEST(SettingsWindow, OpensOnceOnItsOwnPageAndRefreshesWhenOpenedAgain) {
  test_support::LogCapture logs;
  SettingsRig f;
  f.window.refresh();  // no window: nothing
  f.window.open();
  ASSERT_NE(f.shell.view("settings"), nullptr);
  EXPECT_EQ(f.shell.view("settings")->url, "tessaline-shell://app/settings.html");
  EXPECT_EQ(f.shell.inner_size("settings").value(), (platform::Size{520, 420}));
  EXPECT_EQ(f.shell.windows().at("settings").title, "Settings");
  // It opens over the main window, centred on it, not wherever the system
  // puts a new window.
  EXPECT_EQ(f.shell.windows().at("settings").spec.over, "main");
  EXPECT_EQ(f.shell.page_navigates("settings", "https://example.org/"), platform::Decision::deny);
  EXPECT_EQ(f.shell.page_opens_window("settings", "https://example.org/"), platform::Decision::deny);
  EXPECT_EQ(f.shell.page_navigates("settings", "tessaline-shell://app/settings.html"), platform::Decision::allow);
  // The one refresh script below belongs to this second open. The refresh before the window
  // existed left nothing queued, and the single log line shows that no second window was made.
  f.window.open();
  EXPECT_EQ(f.scripts(), (std::vector<std::string>{"window.settingsPage && settingsPage.refresh()"}));
  EXPECT_EQ(logs.lines_of("tessaline_desktop::settings"),
            (std::vector<std::string>{"info the Settings window opened"}));
}

TEST(SettingsWindow, TheClearQuestionAndItsAnswers) {
  struct Case {
    std::string name;
    // The index counts from zero in the order of the dialog's buttons: 0 is Clear Data and 1 is
    // Cancel. No value means that the dialog was dismissed, which has to act like Cancel.
    std::optional<std::size_t> button;
    bool driving_meanwhile;
    int clearings;
    std::vector<std::string> scripts;
    // Empty where the case does not check the log.
    std::string line;
  };
  const std::vector<Case> cases = {
      {"Clear Data",
       0,
       false,
       1,
       {"window.settingsPage && settingsPage.cleared()"},
       "info the person cleared the browser's cookies and site data"},
      {"Cancel", 1, false, 0, {}, "info the person kept the browser's data"},
      {"dismissed", std::nullopt, false, 0, {}, "info the person kept the browser's data"},
      {"an agent started meanwhile",
       0,
       true,
       0,
       {"window.settingsPage && settingsPage.failed(\"A session's agent is using the browser. Press Stop in the "
        "browser, then clear its data.\\n\\n[browser_in_use] an agent started driving the browser while Clear data "
        "was being confirmed; press Stop in the browser's bar\")"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture logs;
    SettingsRig f;
    f.window.open();
    f.window.confirm_clear();
    ASSERT_EQ(f.shell.open_dialogs().size(), 1U);
    const auto& dialog = f.shell.open_dialogs().front();
    EXPECT_EQ(dialog.title, "Clear the browser’s cookies and site data?");
    EXPECT_EQ(dialog.message, "You will be signed out of every site in the browser, and its page closes.");
    EXPECT_EQ(dialog.buttons, (std::vector<std::string>{"Clear Data", "Cancel"}));
    EXPECT_EQ(dialog.kind, platform::DialogKind::warning);
    // Set between the question and its answer, so confirm_clear's earlier look at driving is not
    // enough: it has to be asked again when the answer comes.
    f.driving = c.driving_meanwhile;
    f.shell.answer_dialog(c.button);
    f.shell.drain();
    EXPECT_EQ(f.clearings, c.clearings);
    // Set in the Clear Data case alone. The case with an agent gets its failed script without the
    // store being touched.
    if (f.pending) {
      EXPECT_TRUE(f.scripts().empty());  // told only once the store is empty
      f.pending();
    }
    EXPECT_EQ(f.scripts(), c.scripts);
    auto lines = logs.lines_of("tessaline_desktop::settings");
    if (!c.line.empty()) {
      EXPECT_EQ(lines.back(), c.line);
    }
  }
}

}  // namespace
