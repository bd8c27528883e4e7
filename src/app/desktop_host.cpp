#include "desktop_host.hpp"

namespace tessaline_desktop {

namespace {

// Until the desktop web host is part of the build, set-up fails cleanly.
class MissingHost final : public DesktopHost {
 public:
  std::expected<HostStarted, std::string> serve() override {
    return std::unexpected(std::string("the desktop web host is not part of this build"));
  }
  void follow_page(std::string_view) override {}
  void stop() override {}
};

}  // namespace

void set_host_process_env() {}

std::unique_ptr<DesktopHost> make_desktop_host(platform::Shell&) { return std::make_unique<MissingHost>(); }

}  // namespace tessaline_desktop
