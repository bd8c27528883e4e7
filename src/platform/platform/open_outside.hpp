#pragma once

// Opening an address outside the application, in the person's own browser:
// the sign-in's approval page, links the window sends out. The real one
// (`xdg-open` on this system) comes with the window shell; the headless one
// records what it was asked to open, for tests and the stand-in world.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline_desktop::platform {

class OpenOutside {
 public:
  virtual ~OpenOutside() = default;
  // Opens the address outside the application; never waits for it. True
  // when it was handed to the system's opener.
  virtual bool open(const std::string& address) = 0;
};

class HeadlessOpenOutside final : public OpenOutside {
 public:
  bool open(const std::string& address) override;
  // Every address asked for, in order.
  std::vector<std::string> opened() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

// Whether the sign-in's opener lets `address` out to the person's browser:
// an address that begins with "https://" (exactly, in lower case); or, when
// the platform is a stand-in on this computer, an address below that
// stand-in's own address. `stand_in` is "http://127.0.0.1:{port}" (no
// trailing "/"), or empty when there is none; any other value lets nothing
// more out, so plain http never reaches another host.
bool sign_in_page_may_open(std::string_view address, std::string_view stand_in);

}  // namespace tessaline_desktop::platform
