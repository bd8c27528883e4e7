/*
 * Checks how a desktop session is turned into JSON, kept as one item in a secret store and read
 * back. The store is an in-memory one shared by the test and the Keychain object, so a test can
 * plant raw text, look at what was written or make a chosen operation fail. Loading has three
 * outcomes that must stay apart: a session, nothing stored, and a failure with a message. Saving
 * tries to add first and falls back to updating.
 */
#include <gtest/gtest.h>

#include "tessaline_desktop/keychain.hpp"

namespace {

using namespace tessaline_desktop;
using namespace tessaline_desktop::keychain;
using platform::MemorySecretItems;

const std::string UNREADABLE_TEXT(UNREADABLE);

// The test and the keychain hold the same store. items is declared before keychain because members
// are initialised in that order and keychain is built from it. The key has to match the name the
// keychain itself uses, or planted items would not be found.
struct Fixture {
  std::shared_ptr<MemorySecretItems> items = std::make_shared<MemorySecretItems>();
  Keychain keychain{items};
  platform::ItemKey key{"io.tessaline.desktop.session", "session"};
};

// A session with every field filled in; tests reset name and email on a copy to get the bare form.
host::DesktopSession ada() {
  return host::DesktopSession{
      .token = "tok", .member_id = "m1", .org_id = "o1", .org_slug = "acme", .name = "Ada", .email = "ada@acme.test"};
}

TEST(Keychain, TheItemIsNamedAfterTheApplication) { EXPECT_EQ(service_name(), "io.tessaline.desktop.session"); }

// A missing name or email is written as null and not dropped, and the members keep a fixed order,
// so the text can be compared whole.
TEST(Keychain, WritesCompactJsonWithNullsInPlace) {
  host::DesktopSession nameless = ada();
  nameless.name.reset();
  nameless.email.reset();
  EXPECT_EQ(to_json(ada()).value(),
            R"({"token":"tok","member_id":"m1","org_id":"o1","org_slug":"acme","name":"Ada","email":"ada@acme.test"})");
  EXPECT_EQ(to_json(nameless).value(),
            R"({"token":"tok","member_id":"m1","org_id":"o1","org_slug":"acme","name":null,"email":null})");
}

TEST(Keychain, ReadsTheStoredItem) {
  host::DesktopSession bare = ada();
  bare.name.reset();
  bare.email.reset();
  struct Case {
    const char* data;
    std::optional<host::DesktopSession> session;  // none: unreadable
  };
  // A name or email may be absent or null, and unknown members and outer spaces are skipped. A
  // missing or repeated required member, a wrong type or text after the object makes the item
  // unreadable. An optional member of the wrong type does too, as in "name":5.
  const std::vector<Case> cases = {
      {R"({"token":"tok","member_id":"m1","org_id":"o1","org_slug":"acme"})", bare},
      {R"({"token":"tok","member_id":"m1","org_id":"o1","org_slug":"acme","name":null,"email":null})", bare},
      {R"( {"extra":[1,{"x":2}],"token":"tok","member_id":"m1","org_id":"o1","org_slug":"acme","name":"Ada","email":"ada@acme.test"} )",
       ada()},
      {R"({"token":"tok","member_id":"m1","org_id":"o1"})", std::nullopt},
      {"", std::nullopt},
      {"not json", std::nullopt},
      {R"(["tok","m1","o1","acme"])", std::nullopt},
      {R"({"token":1,"member_id":"m1","org_id":"o1","org_slug":"acme"})", std::nullopt},
      {R"({"token":"a","token":"b","member_id":"m1","org_id":"o1","org_slug":"acme"})", std::nullopt},
      {R"({"token":"tok","member_id":"m1","org_id":"o1","org_slug":"acme"} x)", std::nullopt},
      {R"({"token":"tok","member_id":"m1","org_id":"o1","org_slug":"acme","name":5})", std::nullopt},
  };
  for (const auto& [data, session] : cases) {
    Fixture f;
    // Planted straight into the store, past save(), which would never write most of these texts.
    ASSERT_EQ(f.items->add(f.key, data), platform::ITEM_OK);
    auto loaded = f.keychain.load();
    if (session) {
      ASSERT_TRUE(loaded.has_value()) << data << ": " << loaded.error();
      EXPECT_EQ(loaded->value(), *session) << data;
    } else {
      ASSERT_FALSE(loaded.has_value()) << data;
      EXPECT_EQ(loaded.error(), UNREADABLE_TEXT);
      // The unreadable item stays until the next save or clear.
      EXPECT_EQ(f.items->items().at(f.key), data);
    }
  }
}

TEST(Keychain, NothingStoredIsNoFailure) {
  Fixture f;
  // An empty optional inside a success, unlike the error that an unreadable item gives.
  EXPECT_EQ(f.keychain.load().value(), std::nullopt);
  EXPECT_TRUE(f.keychain.clear().has_value());
  EXPECT_EQ(f.keychain.load().value(), std::nullopt);
}

TEST(Keychain, SavingAddsThenUpdatesAndLeavesOneItem) {
  Fixture f;
  ASSERT_TRUE(f.keychain.save(ada()).has_value());
  host::DesktopSession other = ada();
  other.token = "tok2";
  ASSERT_TRUE(f.keychain.save(other).has_value());
  // The first save is one add. The second tries add again, finds the item there and goes on to
  // update. The log is read before load and clear run, so it covers the two saves alone.
  EXPECT_EQ(f.items->operations(), "add add update");
  ASSERT_EQ(f.items->items().size(), 1u);
  EXPECT_EQ(f.keychain.load().value(), other);
  ASSERT_TRUE(f.keychain.clear().has_value());
  EXPECT_TRUE(f.items->items().empty());
}

// Each refusal names the store and its status in the system's own terms:
// the Keychain's OSStatus on macOS, the keyring's Secret Service outcome in
// words elsewhere (its number when it has no words).
TEST(Keychain, EachRefusalCarriesItsStatus) {
#if defined(__APPLE__)
  const std::string read_refused = "Keychain read refused (OSStatus -128)";
  const std::string no_store = "Keychain write refused (OSStatus -25291)";
  const std::string store_failed = "Keychain write refused (OSStatus -25293)";
  const std::string other = "Keychain delete refused (OSStatus -61)";
#else
  const std::string read_refused = "Keyring read refused (Secret Service error: the keyring was not unlocked)";
  const std::string no_store = "Keyring write refused (Secret Service error: no keyring answers on the session bus)";
  const std::string store_failed = "Keyring write refused (Secret Service error: the keyring failed)";
  // This status has no wording of its own, so the number is shown.
  const std::string other = "Keyring delete refused (Secret Service error -61)";
#endif
  {
    Fixture f;
    f.items->fail_copy = -128;
    EXPECT_EQ(f.keychain.load().error(), read_refused);
  }
  {
    Fixture f;
    f.items->fail_add = -25291;
    EXPECT_EQ(f.keychain.save(ada()).error(), no_store);
  }
  {
    Fixture f;
    // This save has to succeed, so that an item exists and the next save reaches the update, where
    // the failure waits. That item is also what the refused clear is aimed at.
    ASSERT_TRUE(f.keychain.save(ada()).has_value());
    f.items->fail_update = -25293;
    EXPECT_EQ(f.keychain.save(ada()).error(), store_failed);
    f.items->fail_remove = -61;
    EXPECT_EQ(f.keychain.clear().error(), other);
  }
}

}  // namespace
