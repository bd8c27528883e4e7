// Reading the rail's facts from a machine.

#include "tessaline_ui/pages/rail/rail_load.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

#include "tessaline_ui_contract/together.hpp"

namespace tessaline_ui::pages::rail {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace slice = contract::ops::slice;

namespace {

// A frame without a viewer, or a viewer without a capability list, counts as no admin, and `load`
// then never asks for the accounts.
bool is_admin(const request::Frame& frame) {
  if (!frame.viewer || !frame.viewer->capabilities) return false;
  const auto& capabilities = *frame.viewer->capabilities;
  return std::find(capabilities.begin(), capabilities.end(), "admin") != capabilities.end();
}

// The port is held by reference across the await, so it must outlive the read.
asio::awaitable<contract::Result<slice::SessionsSummary>> read_list(const contract::UiPort& port) {
  auto got = co_await port.session_list_summary();
  co_return got;
}

asio::awaitable<contract::Result<slice::AccountsRead>> read_accounts(const contract::UiPort& port) {
  slice::Read request;
  auto got = co_await port.accounts_read(std::move(request));
  co_return got;
}

}  // namespace

asio::awaitable<contract::Result<Facts>> load(const contract::UiPort& port, const request::Frame& frame) {
  if (!is_admin(frame)) {
    // Absent accounts are normal here, not an error: the facts are built from the list alone.
    auto list = co_await read_list(port);
    if (!list) co_return std::unexpected(std::move(list.error()));
    co_return facts_of(std::move(*list), std::nullopt);
  }
  // These calls only create the two coroutines; neither runs until the joined one is awaited,
  // which is why a plain sequence of calls does not read one after the other.
  auto list_read = read_list(port);
  auto accounts_read = read_accounts(port);
  auto joined = tessaline_ui_contract::together::each(std::move(list_read), std::move(accounts_read));
  auto all = co_await std::move(joined);
  auto& list = std::get<0>(all);
  auto& accounts = std::get<1>(all);
  // Both results are at hand by now, and the list is tested first, so its error is the one
  // reported when both reads fail.
  if (!list) co_return std::unexpected(std::move(list.error()));
  if (!accounts) co_return std::unexpected(std::move(accounts.error()));
  auto drawable = account_facts::Accounts::from_read(std::move(*accounts));
  if (!drawable) co_return std::unexpected(missing_facts());
  co_return facts_of(std::move(*list), std::move(*drawable));
}

}  // namespace tessaline_ui::pages::rail
