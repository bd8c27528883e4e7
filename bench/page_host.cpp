/*
 * Wraps the rig behind a pointer and forwards to its parts. The handler without phone layers is a
 * second router over the rig's own core, sign-in state and configuration, so both routers work on
 * shared state.
 */
#include "page_host.hpp"

#include <utility>

#include "page_host_rig.hpp"
#include "test_support/relay_machine.hpp"

namespace bench_support {

namespace asio = boost::asio;

const char* const PageHost::TOKEN = page_host_rig::TOKEN;
const char* const PageHost::MACHINE = page_host_rig::MACHINE;
const char* const PageHost::SESSION_PAGE = page_host_rig::SESSION_PAGE;

// executor_ is declared before rig_, so it is copied before the parameter is moved from; swapping
// the members would copy an emptied executor.
PageHost::PageHost(asio::any_io_executor executor, std::uint32_t budget)
    : executor_(executor), rig_(page_host_rig::make(std::move(executor), budget)) {}

// Defined here because the unique_ptr members need the complete types to delete them.
PageHost::~PageHost() = default;

asio::awaitable<void> PageHost::stop_hub() {
  if (rig_->core && rig_->core->hub) co_await rig_->core->hub->shutdown();
}

const net::Handler& PageHost::handler() const { return rig_->handler; }

net::Handler PageHost::handler_without_phone_layers() const {
  const tessaline_web::host::LayerTap without_phone = [](std::string_view name, net::Layer layer) -> net::Layer {
    // Matches the prefix with its space; other layers are returned untouched.
    if (!name.starts_with("phone ")) return layer;
    return [](net::Request request, net::Next next) -> asio::awaitable<net::Response> {
      co_return co_await next(std::move(request));
    };
  };
  auto router = std::make_shared<net::Router>(tessaline_web::host::router_gate_pages(
      rig_->core, {tessaline_web::remembered::SignIn{rig_->config, rig_->state}, rig_->remembered}, without_phone));
  const net::Handler inner = router->handler();
  // Capturing router keeps it alive for as long as any copy of this handler exists.
  return [router, inner](net::Request request) {
    request.extensions().insert(tessaline_web::source::DoorOrg{"acme"});
    return inner(std::move(request));
  };
}

void PageHost::relay(std::shared_ptr<const tessaline_ui_contract::UiPort> machine) {
  rig_->fake->relay(page_host_rig::MACHINE, std::move(machine));
}

PageHost::Direct PageHost::serve_machine_directly() {
  // A second call starts the new relay before the assignment destroys the earlier one, whose
  // returned address then goes stale.
  direct_ = test_support::RelayMachine::start(executor_, rig_->machine);
  return {direct_->base() + "capabilities?k=" + direct_->key(), direct_->bearer()};
}

}  // namespace bench_support
