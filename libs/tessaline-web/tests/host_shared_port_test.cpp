// The shared port passes every operation through to the port it shares:
// the same answer, the same error, one call on the inner port per call.

#include <gtest/gtest.h>

#include <memory>

#include <boost/asio/io_context.hpp>

#include "host_run.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui_contract/ops/store.hpp"
#include "tessaline_web/pages/shared_port.hpp"
#include "test_support/scripted_port.hpp"

namespace {

namespace contract = tessaline_ui_contract;
using contract::Op;

TEST(SharedPort, AnswersAndErrorsPassThroughUnchanged) {
  boost::asio::io_context io;
  auto inner =
      std::make_shared<test_support::ScriptedPort>(io.get_executor(), std::make_shared<runtime::ManualClock>());
  contract::ops::store::StoreTags tags;
  tags.sessions.emplace();
  inner->on<Op::TagsRead>().answer(tags);
  inner->on<Op::TagsRead>().answer(tags);
  const contract::PortError missing{contract::ErrorCode::unknown_op,
                                    {"This machine needs an update.", "unknown_op; x"}};
  inner->on<Op::AccountsRead>().fail(missing);

  const auto shared = std::make_shared<const tessaline_web::pages::SharedPort>(inner);
  const contract::UiPort& port = *shared;
  auto first = host_test::run(port.tags_read({}));
  auto second = host_test::run(port.tags_read({}));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, tags);
  EXPECT_EQ(*second, tags);
  auto failed = host_test::run(port.accounts_read({}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), missing);

  // Two calls on the shared port were two calls on the inner one.
  EXPECT_EQ(inner->requests<Op::TagsRead>().size(), 2u);
  EXPECT_EQ(inner->calls().size(), 3u);
}

}  // namespace
