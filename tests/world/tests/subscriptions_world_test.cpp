// The studio's sealed subscriptions: the machine sends the public half of
// a real P-256 key whose fingerprint the page's strict check accepts, opens
// a credential sealed for it over the wire, keeps only the token's length
// and print, and refuses one sealed for another instance or pin.

#include <string>

#include "tessaline_ui/pages/subscriptions/subscriptions.hpp"
#include "tessaline_ui_contract/ui_port.hpp"
#include "test_support/sealed_credential.hpp"
#include "world_support.hpp"

namespace {

using namespace world_checks;
namespace contract = tessaline_ui_contract;
namespace slice = contract::ops::slice;
namespace subs = tessaline_ui::pages::subscriptions;
using tessaline_ui_contract::http::HttpPort;

class SubscriptionsWorldTest : public WorldTest {};

TEST(SealKeyTest, OpensOnlyWhatWasSealedForItsKeyInstanceAndPin) {
  auto key =
      test_support::SealKey::from_private_hex("f0cbaba4379b4d022eed7f16a2d8fb2e5cd288582525869c909e67a8cc421e4b");
  ASSERT_TRUE(key);
  auto other =
      test_support::SealKey::from_private_hex("0000000000000000000000000000000000000000000000000000000000000001");
  ASSERT_TRUE(other);
  EXPECT_EQ(key->public_raw().size(), 65u);
  EXPECT_EQ(key->public_raw()[0], '\x04');
  const std::string token = std::string(subs::TOKEN_PREFIX) + "made-up-token-of-the-test_0123456789";
  const std::string sealed = test_support::seal_for(key->public_raw(), "inst", key->pin(), token);
  ASSERT_FALSE(sealed.empty());
  EXPECT_EQ(key->open(sealed, "inst", key->pin()), token);
  EXPECT_FALSE(key->open(sealed, "inst-2", key->pin()));
  EXPECT_FALSE(key->open(sealed, "inst", other->pin()));
  EXPECT_FALSE(other->open(sealed, "inst", key->pin()));
  EXPECT_FALSE(key->open("not base64", "inst", key->pin()));
  // Not a scalar of the curve: zero, or not 64 hex digits.
  EXPECT_FALSE(test_support::SealKey::from_private_hex(std::string(64, '0')));
  EXPECT_FALSE(test_support::SealKey::from_private_hex("abc"));
}

TEST_F(SubscriptionsWorldTest, TheStudioOpensASealedTokenAndKeepsOnlyItsPrint) {
  auto m = machine(STUDIO);
  auto daemon = serve(m);
  const HttpPort port = port_to(*daemon);
  const auto read = run(port.subscriptions_read(slice::Read{}));
  ASSERT_TRUE(read);
  ASSERT_TRUE(read->public_key && read->fingerprint && read->instance_id);
  // The page's own check accepts the key against the platform's pin.
  const auto check = subs::check_key(*read, *read->fingerprint);
  ASSERT_TRUE(std::holds_alternative<subs::Sealable>(check));
  const auto raw = subs::url_safe_base64_decoded(*read->public_key);
  ASSERT_TRUE(raw);

  const std::string token = std::string(subs::TOKEN_PREFIX) + "ZZZZ-a-made-up-token-for-the-world-0123";
  const std::string sealed = test_support::seal_for(*raw, *read->instance_id, *read->fingerprint, token);
  auto added = run(port.subscriptions_add(slice::SubscriptionAdd{"Night", sealed, *read->fingerprint, "Ada"}));
  ASSERT_TRUE(added) << added.error().lines.agent;
  ASSERT_TRUE(added->subscription);
  EXPECT_EQ(added->subscription->fingerprint, test_support::token_fingerprint(token));
  const auto opened = m->opened_tokens();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].id, added->id);
  EXPECT_EQ(opened[0].length, token.size());

  // Sealed for another instance: refused, nothing kept.
  const std::string elsewhere = test_support::seal_for(*raw, "another", *read->fingerprint, token);
  auto refused = run(port.subscriptions_add(slice::SubscriptionAdd{"X", elsewhere, *read->fingerprint, std::nullopt}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, contract::ErrorCode::refused);
  EXPECT_TRUE(refused.error().lines.agent.starts_with("subscription_unsealable; cause: "));
  EXPECT_EQ(m->opened_tokens().size(), 1u);
}

}  // namespace
