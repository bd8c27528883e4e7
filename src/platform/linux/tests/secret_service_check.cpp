// Secret items against a real gnome-keyring-daemon (run by with_keyring.sh
// on a private session bus): the add-then-update order, the statuses, and
// that the item holds exactly the bytes given.

#include "platform_linux/secret_service.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tessaline_desktop::platform;

const ItemKey KEY{"io.tessaline.desktop.session", "session"};

TEST(SecretServiceItems, AddsReadsUpdatesAndDeletesOneItem) {
  SecretServiceItems items("io.tessaline.desktop.Session", "Tessaline sign-in (test)");
  (void)items.remove(KEY);

  auto none = items.copy(KEY);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), ITEM_NOT_FOUND);
  EXPECT_EQ(items.update(KEY, "x"), ITEM_NOT_FOUND);

  const std::string first = R"({"token":"t1","name":null})";
  ASSERT_EQ(items.add(KEY, first), ITEM_OK);
  EXPECT_EQ(items.copy(KEY).value_or("?"), first);

  // A second add finds the item and leaves it; the update replaces its data.
  EXPECT_EQ(items.add(KEY, "other"), ITEM_DUPLICATE);
  EXPECT_EQ(items.copy(KEY).value_or("?"), first);
  const std::string second = std::string("{\"token\":\"t2\",\"name\":\"\xc3\xa9\"}");
  ASSERT_EQ(items.update(KEY, second), ITEM_OK);
  EXPECT_EQ(items.copy(KEY).value_or("?"), second);

  // Another account is another item.
  ItemKey other{KEY.service, "other"};
  EXPECT_FALSE(items.copy(other).has_value());

  EXPECT_EQ(items.remove(KEY), ITEM_OK);
  EXPECT_EQ(items.remove(KEY), ITEM_NOT_FOUND);
  EXPECT_EQ(items.copy(KEY).error(), ITEM_NOT_FOUND);
}

}  // namespace
