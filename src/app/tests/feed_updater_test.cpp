// The feed updater against the stand-in world's https feed on loopback with
// its test authority: each thing the feed can offer, the download's checks
// (size cap, cut body, signature, trusted comment) and the install into a
// temporary folder.

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <future>
#include <sstream>

#include <gtest/gtest.h>

#include "net/client.hpp"
#include "net/tls.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "tessaline_desktop/feed_updater.hpp"
#include "tessaline_desktop/minisign.hpp"
#include "test_support/spawned.hpp"
#include "test_support/update_feed.hpp"

namespace {

using namespace tessaline_desktop::update;
using test_support::FeedOffer;
namespace asio = boost::asio;

// Opens in binary mode and copies the whole stream buffer, so NUL and newline bytes survive. That
// matters here because release_bytes() produces both.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Builds the same 300,000 bytes on each call, so a test can compare the installed file with them.
// The pattern repeats after 251 bytes and runs through every value from 0 to 250: i = 0 gives 0, i
// = 1 gives 7919 % 251 = 138.
std::string release_bytes() {
  std::string bytes;
  // 64-bit: 300,000 * 7919 is past a 32-bit int.
  for (std::int64_t i = 0; i < 300'000; ++i) bytes += static_cast<char>((i * 7919) % 251);
  return bytes;
}

// One running feed, one client that trusts it and one temporary install folder holding a program.
// A test asks updater() for a FeedUpdater over these parts and drives its coroutines through
// run(). The rig has to outlive any updater it hands out, since the updater is built on the rig's
// client.
struct FeedRig {
  FeedRig() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char folder[] = "/tmp/tessaline-install-XXXXXX";
    dir = ::mkdtemp(folder);
    installed = dir / "tessaline_desktop";
    // The temporary stream closes at the end of the statement, so the text is on disk before an
    // updater looks at the file.
    std::ofstream(installed) << "the running version";
    // The feed comes up before the TLS setup, which needs the feed's own authority from ca_pem().
    // The version given here matches the running version in updater().
    feed = test_support::UpdateFeed::start(rt.executor(), "1.0.1").value();
    // System trust is off, so a connection succeeds through the feed's test authority and not
    // through a certificate store on the machine.
    auto tls = net::TlsContext::make(net::TlsOptions{.system_trust = false, .ca_file = {}, .ca_pem = feed->ca_pem()});
    net::ClientOptions options;
    options.tls = tls.value();
    client.emplace(rt.executor(), std::move(options));
  }
  ~FeedRig() {
    // Feed and client go first, while the runtime whose executor they were given still exists; the
    // folder is removed once neither is left.
    feed.reset();
    client.reset();
    std::filesystem::remove_all(dir);
  }

  // The cap is a parameter so that a test can set one below the release's size. The address and
  // the key are read from the feed, so the updater trusts exactly what this feed signs with.
  FeedUpdater updater(std::uint64_t cap = DOWNLOAD_CAP) {
    return FeedUpdater(*client,
                       FeedOptions{.manifest_url = feed->manifest_url(),
                                   .public_key = feed->key().configured_key(),
                                   .running_version = "1.0.1",
                                   .installed = installed,
                                   .cap = cap});
  }
  template <typename T>
  T run(asio::awaitable<T> work) {
    // Hands the coroutine to the runtime's executor and returns its result, which lets a test body
    // stay ordinary sequential code. The awaitable is moved because it cannot be copied.
    return test_support::run_to_end(rt.executor(), std::move(work));
  }
  // Files left in the install folder besides the program.
  std::size_t leftovers() const {
    std::size_t n = 0;
    // The iterator yields paths as dir / name, the same way installed was formed, so a plain
    // comparison recognises the program. Each other entry adds 1 through the bool.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) n += entry.path() != installed;
    return n;
  }

  // Declared first and so destroyed last: members go in reverse order, and the feed and the client
  // both run on this runtime's executor.
  runtime::Runtime rt{2};
  std::filesystem::path dir;
  std::filesystem::path installed;
  std::unique_ptr<test_support::UpdateFeed> feed;
  // Optional because the client can be built only in the constructor's body, after the feed has
  // supplied its authority.
  std::optional<net::Client> client;
};

// Takes each kind of offer through check, download and install, and leaves a row at the step where
// it is expected to end. Rows that end at the check never reach the download, so their last two
// columns are not compared.
TEST(FeedUpdater, WhatEachFeedGivesUntilTheInstall) {
  struct Case {
    FeedOffer offer;
    std::string check;     // "offer", "nothing" or the failure
    std::string download;  // "" when it installs, else the failure's start
    bool progress_total;
  };
  const std::vector<Case> cases = {
      {FeedOffer::newer, "offer", "", true},
      {FeedOffer::equal, "nothing", "", false},
      {FeedOffer::older, "nothing", "", false},
      {FeedOffer::missing, "the update manifest answered HTTP 404", "", false},
      {FeedOffer::bad_json, "the update manifest is not a JSON object", "", false},
      {FeedOffer::no_length, "offer", "", false},
      {FeedOffer::cut_body, "offer", "the download failed: ", true},
      {FeedOffer::bad_signature,
       "offer",
       "the download's signature does not check: the signature does not match the file",
       true},
  };
  const std::string bytes = release_bytes();
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.offer));
    // A new rig for each row: a successful install replaces the program, which would spoil the
    // "running version" comparison of a later row.
    FeedRig rig;
    rig.feed->offer(c.offer,
                    test_support::FeedRelease{.version = "1.0.2",
                                              .file_name = "tessaline-desktop-1.0.2-linux-x86_64",
                                              .notes = "Faster \"menus\".\n",
                                              .bytes = bytes,
                                              .file = {}});
    auto updater = rig.updater();
    auto found = rig.run(updater.check());
    if (c.check != "offer" && c.check != "nothing") {
      ASSERT_FALSE(found.has_value());
      EXPECT_EQ(found.error(), c.check);
      continue;
    }
    // The result has two layers. The outer one says whether the check worked, the inner one
    // whether there is something newer, so an equal or older version is a success with nothing
    // inside.
    ASSERT_TRUE(found.has_value()) << found.error();
    if (c.check == "nothing") {
      EXPECT_FALSE(found->has_value());
      continue;
    }
    ASSERT_TRUE(found->has_value());
    const Offer offer = **found;
    EXPECT_EQ(offer.version, "1.0.2");
    EXPECT_EQ(offer.current, "1.0.1");
    EXPECT_EQ(offer.notes, "Faster \"menus\".\n");
    std::uint64_t received = 0;
    bool with_total = false;
    // Adds up n, so each call must report the bytes since the last one and not a running sum.
    // with_total stays true once any call has carried a total. The captured locals outlive the
    // callback because run() waits for the download.
    Progress progress = [&](std::uint64_t n, std::optional<std::uint64_t> total) {
      received += n;
      with_total = with_total || total.has_value();
    };
    auto downloaded = rig.run(updater.download(offer, std::move(progress)));
    // Compared before the failure branch, so the cut body and the bad signature are covered too. A
    // feed that announces no length must never produce a total.
    EXPECT_EQ(with_total, c.progress_total);
    if (!c.download.empty()) {
      ASSERT_FALSE(downloaded.has_value());
      EXPECT_TRUE(downloaded.error().starts_with(c.download)) << downloaded.error();
      // Nothing of the download is kept, and the program is untouched.
      EXPECT_EQ(rig.leftovers(), 0u);
      EXPECT_EQ(read_file(rig.installed), "the running version");
      continue;
    }
    ASSERT_TRUE(downloaded.has_value()) << downloaded.error();
    EXPECT_EQ(received, bytes.size());
    // Not runnable before the install.
    struct stat before {};
    ASSERT_EQ(::stat(downloaded->file.c_str(), &before), 0);
    // The mask 0111 covers the execute bits of owner, group and others; none may be set while the
    // file is merely downloaded.
    EXPECT_EQ(before.st_mode & 0111, 0u);
    auto installed = rig.run(updater.install(*downloaded));
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(read_file(rig.installed), bytes);
    struct stat after {};
    ASSERT_EQ(::stat(rig.installed.c_str(), &after), 0);
    // Installing sets the whole mode: the owner may write, and everyone may read and run the
    // program.
    EXPECT_EQ(after.st_mode & 0777, 0755u);
    EXPECT_EQ(rig.leftovers(), 0u);
  }
}

// Starts from one genuine offer and changes a single thing at a time, the version, the file name,
// the key or the cap, so each refusal has one possible cause.
TEST(FeedUpdater, TheSignatureMustNameTheFileAndTheVersion) {
  FeedRig rig;
  const std::string bytes = release_bytes();
  rig.feed->offer(FeedOffer::newer,
                  test_support::FeedRelease{.version = "1.0.2",
                                            .file_name = "tessaline-desktop-1.0.2-linux-x86_64",
                                            .notes = {},
                                            .bytes = bytes,
                                            .file = {}});
  auto updater = rig.updater();
  const Offer offer = rig.run(updater.check()).value().value();
  // Named: an awaited call's argument is never a temporary (g++ 12).
  const Progress none;
  // The signed 1.0.2 offered again as a newer number: refused before a byte is fetched.
  Offer replay = offer;
  // The signature still belongs to 1.0.2, so the offer's number and the signed comment now
  // disagree.
  replay.version = "1.0.9";
  auto refused = rig.run(updater.download(replay, none));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "the signature's trusted comment does not name the version 1.0.9");
  Offer renamed = offer;
  // Keeps the address up to and including its last slash and swaps the name after it. The error
  // below shows that the expected file name is taken from the address.
  renamed.url = offer.url.substr(0, offer.url.rfind('/') + 1) + "other-file";
  EXPECT_EQ(rig.run(updater.download(renamed, none)).error(),
            "the signature's trusted comment does not name the file other-file");
  // Counted at this point, before the later attempts, so the zero speaks for the two refusals
  // above.
  EXPECT_EQ(rig.feed->downloads(), 0u);
  // Another key than the configured one.
  test_support::MinisignKey other;
  // Same feed and same offer, but the updater is configured with a key that did not sign the
  // release.
  auto stranger = FeedUpdater(*rig.client,
                              FeedOptions{.manifest_url = rig.feed->manifest_url(),
                                          .public_key = other.configured_key(),
                                          .running_version = "1.0.1",
                                          .installed = rig.installed});
  auto wrong_key = rig.run(stranger.download(offer, none));
  ASSERT_FALSE(wrong_key.has_value());
  EXPECT_TRUE(wrong_key.error().starts_with("the signature was made with key ")) << wrong_key.error();
  // Over the cap: refused from the announced length, nothing kept.
  auto small = rig.updater(1000);
  auto too_large = rig.run(small.download(offer, none));
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error(), "the download is larger than 1000 bytes");
  EXPECT_EQ(rig.leftovers(), 0u);
}

TEST(FeedUpdater, OverridesOnlyForAFeedOnThisComputer) {
  struct Case {
    std::string feed;
    bool overridden;
  };
  for (const auto& c : std::vector<Case>{{"", false},
                                         {"https://127.0.0.1:4433/downloads/tessaline-desktop-latest.json", true},
                                         {"https://[::1]:4433/x.json", true},
                                         {"http://127.0.0.1:4433/x.json", false},
                                         {"https://localhost:4433/x.json", false},
                                         {"https://updates.example/x.json", false},
                                         {"https://127.0.0.1.example/x.json", false}}) {
    // The lambda stands in for the environment. The key and the CA file are set in every row, so
    // the test shows that they are ignored unless the feed address itself qualifies: the three are
    // taken together or not at all.
    auto source = feed_source(
        "https://configured/downloads/tessaline-desktop-latest.json", "KEY", [&](const char* name) -> std::string {
          if (std::string_view(name) == "TESSALINE_UPDATE_FEED") return c.feed;
          if (std::string_view(name) == "TESSALINE_UPDATE_PUBKEY") return "OTHER";
          if (std::string_view(name) == "TESSALINE_UPDATE_CA") return "/tmp/ca.pem";
          return "";
        });
    EXPECT_EQ(source.overridden, c.overridden) << c.feed;
    EXPECT_EQ(source.public_key, c.overridden ? "OTHER" : "KEY") << c.feed;
    EXPECT_EQ(source.ca_file, c.overridden ? "/tmp/ca.pem" : "") << c.feed;
    if (!c.overridden) {
      EXPECT_EQ(source.manifest_url, "https://configured/downloads/tessaline-desktop-latest.json");
    }
  }
}

TEST(FeedUpdater, ManifestRows) {
  FeedOptions options{.manifest_url = {}, .public_key = {}, .running_version = "1.0.1", .installed = "/x"};
  // Set by hand so that the rows do not depend on the machine the test runs on.
  options.platform = "linux-x86_64";
  struct Case {
    std::string text;
    std::string result;  // "offer", "nothing" or the failure
  };
  const std::string entry = R"("platforms":{"linux-x86_64":{"url":"https://u.example/f","signature":"c2ln"}})";
  // The running version is 1.0.1, so 1.0.2 and v1.1.0 (a leading v is accepted) are offers, while
  // 1.0.1 and 1.0.0 are nothing. A version that cannot be compared, such as 1.0.2-beta, is a
  // failure and not silently "nothing".
  for (const auto& c : std::vector<Case>{
           {R"({"version":"1.0.2",)" + entry + "}", "offer"},
           {R"({"version":"v1.1.0",)" + entry + "}", "offer"},
           {R"({"version":"1.0.1",)" + entry + "}", "nothing"},
           {R"({"version":"1.0.0",)" + entry + "}", "nothing"},
           {R"({"version":"1.0.2-beta",)" + entry + "}", "the update manifest's version: "},
           {R"({"version":2,)" + entry + "}", "the update manifest names no version"},
           {R"({"version":"1.0.2","platforms":{}})", "the update manifest has no download for linux-x86_64"},
           {R"({"version":"1.0.2","platforms":{"linux-x86_64":{"url":"http://u.example/f","signature":"c2ln"}}})",
            "the download's address is not an https address"},
           {R"([1])", "the update manifest is not a JSON object"},
       }) {
    auto read = read_manifest(c.text, options);
    if (c.result == "offer") {
      ASSERT_TRUE(read.has_value() && read->has_value()) << c.text;
    } else if (c.result == "nothing") {
      ASSERT_TRUE(read.has_value() && !read->has_value()) << c.text;
    } else {
      ASSERT_FALSE(read.has_value()) << c.text;
      // Just the start is compared, because the row for 1.0.2-beta gives the message up to its
      // colon.
      EXPECT_TRUE(read.error().starts_with(c.result)) << read.error();
    }
  }
}

}  // namespace
