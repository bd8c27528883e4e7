#include "pane/sites.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "pane_test_support.hpp"

#include "log_capture.hpp"
#include "log_text/log.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tessaline_desktop::pane::sites;
using web_text::web_url::parse;

using pane_tests::PLATFORM;
using pane_tests::url;

TEST(SiteOf, AnswersTheRegistrableDomainByThePublicSuffixList) {
  struct Case {
    std::string_view address;
    std::optional<std::string> site;
  };
  const std::vector<Case> cases = {
      {"https://www.example.com/path", "example.com"},
      // Three labels under a two-label suffix, mixed case, trailing dot.
      {"https://Shop.Big.Example.CO.UK./x", "example.co.uk"},
      {"https://a.b.example.co.uk", "example.co.uk"},
      // A last label the list does not hold counts as the suffix.
      {"https://deep.name.example.notatld/", "example.notatld"},
      {"https://morvane.test/", "morvane.test"},
      {"https://apps.morvane.test/", "morvane.test"},
      // A name that is itself a public suffix is its own site.
      {"https://co.uk/", "co.uk"},
      {"https://com/", "com"},
      // Wildcard and private-section suffixes.
      {"https://user.github.io/", "user.github.io"},
      // International names, as the address parser writes them.
      {"https://www.b\xc3\xbc"
       "cher.de/",
       "xn--bcher-kva.de"},
      {"https://xn--bcher-kva.example/", "xn--bcher-kva.example"},
      // Addresses are their own site, IPv6 without brackets.
      {"http://192.168.1.10:8080/", "192.168.1.10"},
      {"http://[2001:db8::1]/", "2001:db8::1"},
      // A blob's site is its inner address's.
      {"blob:https://files.example.org/550e8400-e29b-41d4-a716-446655440000", "example.org"},
      {"blob:null/550e8400", std::nullopt},
      // No host, no site.
      {"about:blank", std::nullopt},
      {"data:text/plain,hello", std::nullopt},
      {"file:///etc/hosts", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(site_of(c.address), c.site) << c.address;
  }
  EXPECT_EQ(site_of_host("[::1]"), "::1");
  EXPECT_EQ(site_of_host("..."), std::nullopt);
  EXPECT_EQ(site_of_host("WWW.Example.Com.."), "example.com");
}

TEST(AddressShown, KeepsThreeHundredCharactersAndCountsTheRest) {
  const std::string exact(300, 'a');
  EXPECT_EQ(address_shown(exact), exact);
  const std::string longer = std::string(300, 'a') + "b";
  EXPECT_EQ(address_shown(longer), std::string(300, 'a') + "\xE2\x80\xA6 (301 characters in all)");
  // Characters, not bytes: 300 two-byte letters stay whole.
  std::string umlauts;
  for (int i = 0; i < 300; ++i) umlauts += "\xc3\xbc";
  EXPECT_EQ(address_shown(umlauts), umlauts);
  EXPECT_EQ(address_shown(umlauts + "\xc3\xbc"), umlauts + "\xE2\x80\xA6 (301 characters in all)");
}

TEST(FencePage, PrefersAPlatformPageOverThePageShown) {
  const auto shown = url("https://public.example/");
  const auto committed = url("https://apps.morvane.test/board");
  EXPECT_EQ(fence_page(shown, committed, std::nullopt, PLATFORM), committed);
  EXPECT_EQ(fence_page(shown, std::nullopt, url("https://other.example/"), PLATFORM), shown);
  EXPECT_EQ(fence_page(std::nullopt, std::nullopt, std::nullopt, PLATFORM), std::nullopt);
}

TEST(Moved, ByOriginForPlatformStepsAndByLandingOnThePlatformOtherwise) {
  const Ask platform = Morvane{3};
  EXPECT_FALSE(moved(platform, url("https://a.morvane.test/x"), url("https://a.morvane.test/y?z"), PLATFORM));
  EXPECT_TRUE(moved(platform, url("https://a.morvane.test/x"), url("https://b.morvane.test/x"), PLATFORM));
  EXPECT_TRUE(moved(platform, url("https://a.morvane.test/x"), url("https://a.morvane.test:8443/x"), PLATFORM));
  EXPECT_TRUE(moved(platform, url("https://a.morvane.test/x"), std::nullopt, PLATFORM));
  EXPECT_FALSE(moved(platform, std::nullopt, std::nullopt, PLATFORM));
  const Ask site = Site{"example.com"};
  EXPECT_FALSE(moved(site, url("https://example.com/"), url("https://elsewhere.example/"), PLATFORM));
  EXPECT_TRUE(moved(site, url("https://example.com/"), url("https://apps.morvane.test/"), PLATFORM));
  EXPECT_FALSE(moved(site, url("https://example.com/"), std::nullopt, PLATFORM));
}

TEST(Passes, LetOneExactAddressThroughThenItsHostOrSite) {
  auto pass = MorvanePass::make(url("https://Apps.Morvane.Test/board?id=1"));
  ASSERT_TRUE(pass);
  EXPECT_EQ(pass->host, "apps.morvane.test");
  EXPECT_FALSE(pass->spend(url("https://apps.morvane.test/other")));
  EXPECT_TRUE(pass->spend(url("https://apps.morvane.test/board?id=1")));
  EXPECT_TRUE(pass->spend(url("https://APPS.morvane.test/other")));
  EXPECT_FALSE(pass->spend(url("https://else.morvane.test/")));
  EXPECT_FALSE(MorvanePass::make(url("about:blank")));

  // A held tab with an unused pass: only the exact address, then its site.
  auto outside = OutsidePass::make(url("https://docs.example.com/a"));
  EXPECT_FALSE(outside_load_allowed(url("https://www.example.com/b"), true, &outside, PLATFORM));
  EXPECT_TRUE(outside_load_allowed(url("https://docs.example.com/a"), true, &outside, PLATFORM));
  EXPECT_TRUE(outside.used);
  EXPECT_TRUE(outside_load_allowed(url("https://www.example.com/b"), true, &outside, PLATFORM));
  EXPECT_FALSE(outside_load_allowed(url("https://other.example/"), true, &outside, PLATFORM));
  // No pass: platform pages and non-web schemes only; a tab not held goes anywhere.
  EXPECT_FALSE(outside_load_allowed(url("https://docs.example.com/a"), true, nullptr, PLATFORM));
  EXPECT_FALSE(outside_load_allowed(url("wss://docs.example.com/a"), true, nullptr, PLATFORM));
  EXPECT_TRUE(outside_load_allowed(url("https://morvane.test/"), true, nullptr, PLATFORM));
  EXPECT_TRUE(outside_load_allowed(url("about:blank"), true, nullptr, PLATFORM));
  EXPECT_TRUE(outside_load_allowed(url("https://docs.example.com/a"), false, nullptr, PLATFORM));
  // A pass whose site is absent allows nothing after its first use.
  auto siteless = OutsidePass::make(url("http://[::1]:1/"));
  siteless.site.reset();
  EXPECT_TRUE(outside_load_allowed(url("http://[::1]:1/"), true, &siteless, PLATFORM));
  EXPECT_FALSE(outside_load_allowed(url("http://[::1]:1/"), true, &siteless, PLATFORM));
}

class RecordingSender final : public AnswerSender {
 public:
  explicit RecordingSender(std::vector<std::optional<Answer>>& log) : log_(log) {}
  ~RecordingSender() override {
    if (!sent_) log_.push_back(std::nullopt);  // dropped unanswered
  }
  void send(Answer answer) override {
    sent_ = true;
    log_.push_back(answer);
  }

 private:
  std::vector<std::optional<Answer>>& log_;
  bool sent_ = false;
};

TEST(Gate, HoldsOneQuestionAtATime) {
  Gate gate;
  std::vector<std::optional<Answer>> first, second;
  const auto one = gate.open("example.com", std::make_unique<RecordingSender>(first));
  EXPECT_EQ(one, 1u);
  const auto two = gate.open("other.example", std::make_unique<RecordingSender>(second));
  EXPECT_EQ(two, 2u);
  EXPECT_EQ(first, (std::vector<std::optional<Answer>>{Answer::stop}));  // a newer question stops the first
  gate.close(one);  // the first asker's clean-up leaves the second open
  EXPECT_EQ(gate.open_id(), two);
  EXPECT_EQ(gate.answer(one, Answer::deny), std::nullopt);  // wrong id: nothing changes
  EXPECT_EQ(gate.open_id(), two);
  EXPECT_EQ(gate.answer(two, Answer::always_allow), "other.example");
  EXPECT_EQ(second, (std::vector<std::optional<Answer>>{Answer::always_allow}));
  EXPECT_EQ(gate.open_id(), std::nullopt);

  std::vector<std::optional<Answer>> third;
  gate.open("x.example", std::make_unique<RecordingSender>(third));
  gate.stop();
  EXPECT_EQ(third, (std::vector<std::optional<Answer>>{Answer::stop}));
  EXPECT_EQ(gate.open_id(), std::nullopt);
}

class SitesFile : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("pane-sites-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    file = root / "config" / "browser-agent-sites.json";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(root, fs::perms::owner_all, ignored);
    fs::remove_all(root, ignored);
  }
  void write(std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  std::string read() {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  fs::path root;
  fs::path file;
};

TEST_F(SitesFile, ReadsStringsOnlyAndAnythingElseAsAnEmptyList) {
  write(R"({"allowed":["b.example","A.example",3,null,{"x":1},"b.example","morvane.test"],"other":true})");
  auto sites = Sites::load(file);
  EXPECT_EQ(sites.allowed, (std::set<std::string>{"A.example", "b.example", "morvane.test"}));
  EXPECT_EQ(sites.list(PLATFORM), (std::vector<std::string>{"A.example", "b.example"}));

  for (std::string_view bad : {"",
                               "not json",
                               R"({"allowed":"x.example"})",
                               R"(["x.example"])",
                               R"({"allowed":["x.example"])",
                               R"({"other":[]})"}) {
    write(bad);
    EXPECT_TRUE(Sites::load(file).allowed.empty()) << bad;
  }
  EXPECT_TRUE(Sites::load(root / "missing.json").allowed.empty());
  EXPECT_TRUE(Sites::load(std::nullopt).allowed.empty());
}

TEST_F(SitesFile, SavesWholeInAPrivateFolderLeavingNoTemporaryFiles) {
  Sites sites = Sites::load(file);
  sites.allow("z.example", PLATFORM);
  sites.allow("a.example", PLATFORM);
  sites.allow("a.example", PLATFORM);
  EXPECT_EQ(read(), R"({"allowed":["a.example","z.example"]})");
  struct stat folder {};
  ASSERT_EQ(::stat(file.parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::vector<fs::path> entries(fs::directory_iterator(file.parent_path()), fs::directory_iterator());
  EXPECT_EQ(entries, std::vector<fs::path>{file});

  // A folder that others could read is made private on the next save.
  fs::permissions(file.parent_path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  sites.allow("m.example", PLATFORM);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  // The platform domain is never kept.
  pane_test::LogCapture log;
  sites.allow("morvane.test", PLATFORM);
  EXPECT_EQ(read(), R"({"allowed":["a.example","m.example","z.example"]})");
  EXPECT_NE(log.text().find("morvane.test is never saved as a site the agent may act on; it asks every time"),
            std::string::npos);
}

// While it lives, the process may open no file: its descriptor limit sits at
// the lowest free descriptor. The limit binds root as it binds anyone.
//
// The undefined-behaviour sanitizer checks the target of a call through a
// base class the first time it meets that pair of types, and reads the
// object's type table through a pipe it opens for the check: with no
// descriptor free the pipe fails and the check reports a sound object as
// "not a sink". Code that runs under the limit must have walked its calls
// through base classes once before (later checks are answered from the
// sanitizer's cache and open nothing).
class NoFreeDescriptor {
 public:
  NoFreeDescriptor() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (lowest_free < 0) return;
    ::close(lowest_free);
    rlimit none = saved_;
    none.rlim_cur = static_cast<rlim_t>(lowest_free);
    held_ = ::setrlimit(RLIMIT_NOFILE, &none) == 0;
  }
  ~NoFreeDescriptor() {
    if (held_) ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  NoFreeDescriptor(const NoFreeDescriptor&) = delete;
  NoFreeDescriptor& operator=(const NoFreeDescriptor&) = delete;
  bool held() const { return held_; }

 private:
  rlimit saved_{};
  bool held_ = false;
};

TEST_F(SitesFile, AFailedSaveKeepsTheOldFileAndTheChoiceInMemory) {
  Sites sites = Sites::load(file);
  sites.allow("a.example", PLATFORM);
  const std::string saved_note = "could not save the sites the agent may act on; the choice holds until the app quits";
  {
    // No file can be opened for the new text: the save fails before it
    // touches the old file.
    pane_test::LogCapture log;
    // The log line of the failed save is written under the limit: one line
    // through the capture walks that path while descriptors are free.
    log_text::warn("pane_test", "before the descriptors are taken");
    bool held = false;
    {
      NoFreeDescriptor none;
      held = none.held();
      sites.allow("b.example", PLATFORM);
    }
    ASSERT_TRUE(held);
    EXPECT_EQ(sites.allowed, (std::set<std::string>{"a.example", "b.example"}));
    EXPECT_EQ(read(), R"({"allowed":["a.example"]})");
    EXPECT_NE(log.text().find(saved_note), std::string::npos) << log.text();
  }
  if (::geteuid() != 0) {
    // A folder the user may not write to, where permissions bind (never
    // for root).
    fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    pane_test::LogCapture log;
    sites.allow("c.example", PLATFORM);
    fs::permissions(file.parent_path(), fs::perms::owner_all);
    EXPECT_EQ(sites.allowed, (std::set<std::string>{"a.example", "b.example", "c.example"}));
    EXPECT_EQ(read(), R"({"allowed":["a.example"]})");
    EXPECT_NE(log.text().find(saved_note), std::string::npos) << log.text();
  }
  // Nothing half-written is left beside the old file.
  std::vector<fs::path> entries(fs::directory_iterator(file.parent_path()), fs::directory_iterator());
  EXPECT_EQ(entries, std::vector<fs::path>{file});
}

TEST_F(SitesFile, AWriteThatCannotBePutInPlaceLeavesNoPartialFile) {
  // The list's path is taken by a folder: the new text is written aside and
  // never replaces it; nothing half-written is left behind.
  fs::create_directories(file / "in-the-way");
  Sites sites = Sites::load(file);
  pane_test::LogCapture log;
  sites.allow("a.example", PLATFORM);
  EXPECT_EQ(sites.allowed, std::set<std::string>{"a.example"});
  EXPECT_NE(log.text().find("could not save the sites the agent may act on"), std::string::npos);
  std::vector<fs::path> entries(fs::directory_iterator(file.parent_path()), fs::directory_iterator());
  EXPECT_EQ(entries, std::vector<fs::path>{file});
  EXPECT_TRUE(fs::is_directory(file / "in-the-way"));
}

TEST_F(SitesFile, ForgettingEmptiesTheListAndRemovesTheFile) {
  write(R"({"allowed":["a.example"]})");
  Sites sites = Sites::load(file);
  sites.forget_all();
  EXPECT_TRUE(sites.allowed.empty());
  EXPECT_EQ(sites.forgotten, 1u);
  EXPECT_FALSE(fs::exists(file));
  sites.forget_all();  // no file: nothing to remove, no failure
  EXPECT_EQ(sites.forgotten, 2u);
}

TEST_F(SitesFile, SettlingAppliesTheAnswerUnlessTheSignInChangedMeanwhile) {
  SiteList list;
  const Ask ask = Site{"example.com"};
  {
    pane_test::LogCapture log;
    // Before loading, an Always allow counts once and keeps nothing.
    EXPECT_EQ(list.settle(ask, Answer::always_allow, std::nullopt, PLATFORM), Settled::go_on);
    EXPECT_NE(log.text().find("the list of always-allowed sites was never loaded"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(file));
  list.load(file);
  EXPECT_EQ(list.forgotten(), 0u);
  EXPECT_EQ(list.settle(ask, Answer::always_allow, 0u, PLATFORM), Settled::go_on);
  EXPECT_EQ(list.settle(ask, Answer::always_allow, 0u, PLATFORM), Settled::go_on);
  EXPECT_EQ(read(), R"({"allowed":["example.com"]})");
  EXPECT_EQ(list.settle(ask, Answer::allow_once, 0u, PLATFORM), Settled::go_on);
  EXPECT_EQ(list.settle(ask, Answer::deny, 0u, PLATFORM), Settled::deny);
  EXPECT_EQ(list.settle(ask, Answer::stop, 0u, PLATFORM), Settled::stop);
  EXPECT_EQ(list.settle(ask, std::nullopt, 0u, PLATFORM), Settled::no_answer);
  // Platform and outside questions are never kept.
  EXPECT_EQ(list.settle(Morvane{1}, Answer::always_allow, 0u, PLATFORM), Settled::go_on);
  EXPECT_EQ(list.settle(Outside{"x.example", "https://x.example/", 0}, Answer::always_allow, 0u, PLATFORM),
            Settled::go_on);
  EXPECT_EQ(list.list(PLATFORM), (std::vector<std::string>{"example.com"}));

  // The sign-in changes between the question and the answer.
  const auto before = list.forgotten();
  list.forget();
  EXPECT_EQ(list.settle(Site{"other.example"}, Answer::always_allow, before, PLATFORM), Settled::stop);
  EXPECT_EQ(list.list(PLATFORM), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(file));

  list.settle(Site{"kept.example"}, Answer::always_allow, list.forgotten(), PLATFORM);
  list.remove("kept.example");
  list.remove("never.example");
  EXPECT_EQ(read(), R"({"allowed":[]})");
}

TEST_F(SitesFile, AForgetBeforeLoadingRunsWhenTheListLoads) {
  write(R"({"allowed":["a.example"]})");
  SiteList list;
  list.forget();
  EXPECT_FALSE(list.loaded());
  list.load(file);
  EXPECT_EQ(list.list(PLATFORM), std::vector<std::string>{});
  EXPECT_EQ(list.forgotten(), 1u);
  EXPECT_FALSE(fs::exists(file));
}

TEST(AskFor, TakesTheHostInLowerCaseWithoutTrailingDots) {
  auto ask = ask_for(url("https://Docs.Example.COM../page?q=1"), 2);
  ASSERT_TRUE(ask);
  EXPECT_EQ(ask->host, "docs.example.com");
  EXPECT_EQ(ask->address, "https://docs.example.com../page?q=1");
  EXPECT_EQ(ask->verb, 2);
  EXPECT_FALSE(ask_for(url("about:blank"), 0));
}

}  // namespace
