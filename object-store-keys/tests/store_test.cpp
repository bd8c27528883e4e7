// Object-store keys and the store error's texts and debug form.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane_objects/store.hpp"

namespace {

using namespace morvane_objects;

constexpr const char* BAD_KEY_AGENT =
    "bad_key; cause: namespace must be 1-64 characters of a-z 0-9 . _ - and id 1-512 UTF-8 bytes without "
    "controls; fix: choose a key within these limits";

TEST(Key, KeepsTheRules) {
  struct Case {
    std::string name_space;
    std::string id;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"tessaline.session", "machine-1/channel-a", true},
      {"tessaline.machine", "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b", true},
      {std::string(64, 'a'), "x", true},
      {std::string(65, 'a'), "x", false},
      {"", "x", false},
      {"a.b_c-9", "x", true},
      {"Tessaline.session", "x", false},
      {"tessaline session", "x", false},
      {"tessaline/session", "x", false},
      {"tess\xc3\xa9", "x", false},
      {"tessaline.session", "", false},
      {"tessaline.session", std::string(512, 'i'), true},
      {"tessaline.session", std::string(513, 'i'), false},
      {"tessaline.session",
       [] {
         std::string s;
         for (int i = 0; i < 200; ++i) s += "\xe2\x82\xac";  // 600 bytes, 200 characters
         return s;
       }(),
       false},
      {"tessaline.session", "a\tb", false},
      {"tessaline.session", "a\nb", false},
      {"tessaline.session",
       "a\x7f"
       "b",
       false},
      {"tessaline.session",
       "a\xc2\x85"
       "b",
       false},                                    // U+0085
      {"tessaline.session", "a\xc2\x9f", false},  // U+009F
      {"tessaline.session",
       "a\xc2\xa0"
       "b",
       true},                                 // U+00A0 is no control
      {"tessaline.session", "a\xff", false},  // not UTF-8
      {"tessaline.session", "spaces / and \xf0\x9f\x98\x80", true},
  };
  for (const Case& c : cases) {
    auto key = Key::create(c.name_space, c.id);
    EXPECT_EQ(key.has_value(), c.ok) << c.name_space << " / " << c.id.substr(0, 40);
    if (key) {
      EXPECT_EQ(key->name_space(), c.name_space);
      EXPECT_EQ(key->id(), c.id);
    } else {
      EXPECT_EQ(key.error(), StoreError::bad_key());
    }
  }
}

TEST(StoreError, BadKeyTextsAndDebugForms) {
  const StoreError bad = StoreError::bad_key();
  EXPECT_EQ(bad.human(), "This object key is not valid.");
  EXPECT_EQ(bad.agent(), BAD_KEY_AGENT);
  EXPECT_EQ(bad.debug(),
            std::string("BadKey { human: \"This object key is not valid.\", agent: \"") + BAD_KEY_AGENT + "\" }");

  const StoreError large{StoreError::TooLarge{9, 4, "Too \"big\".", "too_large; cause: 9 > 4; fix: less"}};
  EXPECT_EQ(
      large.debug(),
      "TooLarge { bytes: 9, limit: 4, human: \"Too \\\"big\\\".\", agent: \"too_large; cause: 9 > 4; fix: less\" }");

  using namespace std::chrono;
  const UtcTime at = sys_days{year{2026} / 3 / 4} + hours(5) + minutes(6) + seconds(7);
  EXPECT_EQ((StoreError{StoreError::Busy{at, "h", "a"}}.debug()),
            "Busy { expires_at: 2026-03-04T05:06:07Z, human: \"h\", agent: \"a\" }");
  EXPECT_EQ((StoreError{StoreError::Busy{at + milliseconds(250), "h", "a"}}.debug()),
            "Busy { expires_at: 2026-03-04T05:06:07.25Z, human: \"h\", agent: \"a\" }");
  EXPECT_EQ((StoreError{StoreError::Unavailable{"h\n", "a"}}.debug()), "Unavailable { human: \"h\\n\", agent: \"a\" }");
}

// A store that keeps objects in memory, enough to show the interface can be
// implemented and called as the kept-object code calls it.
class MemoryStore final : public ObjectStore {
 public:
  boost::asio::awaitable<StoreResult<Lease>> claim(Key key, Uuid scope) override {
    co_return Lease{std::move(key), scope, "here", "1"};
  }
  boost::asio::awaitable<StoreResult<void>> release(Lease) override { co_return StoreResult<void>{}; }
  boost::asio::awaitable<StoreResult<std::optional<Snapshot>>> get(Key key, Uuid) override {
    for (const auto& r : records_) {
      if (r.key == key) co_return std::optional<Snapshot>(r);
    }
    co_return std::optional<Snapshot>{};
  }
  boost::asio::awaitable<StoreResult<ListResult>> list(std::string, Uuid, std::string, std::uint32_t) override {
    co_return ListResult{records_, false};
  }
  boost::asio::awaitable<StoreResult<Snapshot>> write(Lease, WriteValue) override {
    co_return std::unexpected(StoreError{StoreError::Unavailable{"h", "a"}});
  }

 private:
  std::vector<Snapshot> records_;
};

TEST(ObjectStore, HeldAsASharedInterface) {
  SharedStore store = std::make_shared<MemoryStore>();
  SharedStore none;
  EXPECT_FALSE(none);
  EXPECT_TRUE(store);
}

}  // namespace
