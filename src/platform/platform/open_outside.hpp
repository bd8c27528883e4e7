#pragma once

// Opening an address outside the application, in the person's own browser:
// the sign-in's approval page, links the window sends out. The real opener
// (`xdg-open` on this system) is the window shell's (`ShellOutside`, over its `Opener`); the
// headless one records what it was asked to open, for tests and the
// stand-in world. `open_in_browser` is the one way the sign-in's addresses
// (and the chat view's other-origin https navigations) leave: through
// either opener, under one rule (`sign_in_page_may_open`).

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline_desktop::platform {

class Opener;

// Told once whether an address opened outside: false when it was refused,
// the opener could not be started, or it ended without opening it.
using Opened = std::function<void(bool opened)>;

class OpenOutside {
 public:
  virtual ~OpenOutside() = default;
  // Opens the address outside the application; never waits for it.
  // `opened` (which may be empty) is told once, from any thread, whether
  // the system's opener opened it: at once when it could not be started,
  // else when the opener has ended.
  virtual void open(const std::string& address, Opened opened) = 0;
};

// Opens everything at once (tests and the stand-in world).
class HeadlessOpenOutside final : public OpenOutside {
 public:
  void open(const std::string& address, Opened opened) override;
  // Every address asked for, in order.
  std::vector<std::string> opened() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

// What an opener's failure names in the log: the sign-in's approval page,
// or a page of another site the chat view's navigation sent out.
inline constexpr std::string_view SIGN_IN_NOT_OPENED = "could not open the browser for the sign-in page";
inline constexpr std::string_view OTHER_SITE_NOT_OPENED = "could not open the browser for a page of another site";

// The window shell's opener (`Shell::open_outside`), from any thread. A
// failure to start it, and an opener that ends without opening the
// address, are logged (`failed`, with the error) and answer false.
class ShellOutside final : public OpenOutside {
 public:
  explicit ShellOutside(Opener& shell, std::string_view failed = SIGN_IN_NOT_OPENED) : shell_(shell), failed_(failed) {}
  void open(const std::string& address, Opened opened) override;

 private:
  Opener& shell_;
  std::string_view failed_;
};

// Whether the sign-in's opener lets `address` out to the person's browser:
// an address that begins with "https://" (exactly, in lower case); or, when
// the platform is a stand-in on this computer, an address below that
// stand-in's own address. `stand_in` is "http://127.0.0.1:{port}" (no
// trailing "/"), or empty when there is none; any other value lets nothing
// more out, so plain http never reaches another host.
bool sign_in_page_may_open(std::string_view address, std::string_view stand_in);

// Hands `address` to `outside` when `sign_in_page_may_open` lets it out.
// A refused address is logged ("refused to open a sign-in page that is not
// https") and `opened` is told false at once; otherwise it gets the
// opener's answer. Any thread.
void open_in_browser(OpenOutside& outside, std::string_view address, std::string_view stand_in, Opened opened);

}  // namespace tessaline_desktop::platform
