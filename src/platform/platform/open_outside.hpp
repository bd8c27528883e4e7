#pragma once

// Opening an address outside the application, in the person's own browser:
// the sign-in's approval page, links the window sends out. The real one
// (`xdg-open` on this system) comes with the window shell; the headless one
// records what it was asked to open, for tests and the stand-in world.

#include <mutex>
#include <string>
#include <vector>

namespace tessaline_desktop::platform {

class OpenOutside {
 public:
  virtual ~OpenOutside() = default;
  // Opens the address outside the application; never waits for it.
  virtual void open(const std::string& address) = 0;
};

class HeadlessOpenOutside final : public OpenOutside {
 public:
  void open(const std::string& address) override;
  // Every address asked for, in order.
  std::vector<std::string> opened() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

}  // namespace tessaline_desktop::platform
