#pragma once

// The page host rig (page_host_rig.hpp: the signed-in router against the
// fakes, behind the desktop guard's stand-in) for the benches that serve it
// on loopback. The rig and its fakes are compiled once, in page_host.cpp (the
// bench support library); a program includes only this.

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "net/layer.hpp"

namespace page_host_rig {
struct Rig;
}

namespace test_support {
class RelayMachine;
}

namespace tessaline_ui_contract {
class UiPort;
}

namespace bench_support {

class PageHost {
 public:
  // The member's credential, the member's machine and its session's page.
  static const char* const TOKEN;
  static const char* const MACHINE;
  static const char* const SESSION_PAGE;

  // The rig on `executor`, one viewer given `budget` requests a minute in
  // place of the real budgets; throws std::runtime_error when a part cannot
  // be made.
  PageHost(boost::asio::any_io_executor executor, std::uint32_t budget);
  ~PageHost();
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  // The signed-in router behind the desktop guard's stand-in.
  const net::Handler& handler() const;

  // The same router built with the three phone layers replaced by ones that
  // pass requests and answers as they are, behind a stand-in of the guard
  // that names the organisation's door only.
  net::Handler handler_without_phone_layers() const;

  // Puts `machine` behind the organisation's door in place of the stand-in
  // machine of the sample data.
  void relay(std::shared_ptr<const tessaline_ui_contract::UiPort> machine);

  // The stand-in machine served directly, as a relay machine on loopback:
  // its "capabilities" address and the credential it takes.
  struct Direct {
    std::string capabilities_url;
    std::string bearer;
  };
  Direct serve_machine_directly();

  // Stops the hosted core's session hub as the desktop host's stop does:
  // every upstream ends, those lingering after their last view with them.
  boost::asio::awaitable<void> stop_hub();

 private:
  boost::asio::any_io_executor executor_;
  std::unique_ptr<page_host_rig::Rig> rig_;
  std::unique_ptr<test_support::RelayMachine> direct_;
};

}  // namespace bench_support
