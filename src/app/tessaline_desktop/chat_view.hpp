#pragma once

// The chat view's four handlers, which keep the rule that nothing but the
// web host's own pages ever loads in it:
//
// - capture: the microphone only, and only for a page of the host's own
//   origin; the camera, the screen and every other kind are denied;
// - navigation: the link script's `tessaline-desktop://open` address is
//   never loaded (its link opens in the browser pane, or in the person's
//   browser when asked so or when this build has no pane); only the host's
//   own origin navigates; another site's https address in the top frame
//   (or, beside a stand-in platform, that platform's own http address)
//   opens in the person's browser (a shell that cannot tell a frame's
//   navigation from the page's reports it as the page's);
// - new window: always refused; another origin's web address opens outside;
// - page load: at the end of each load, the title bar learns where the chat
//   is, Sign Out… is enabled exactly under the mount, and the browser pane
//   follows the chat's page.
//
// All run on the main thread.

#include <functional>
#include <string>
#include <string_view>

#include "platform/open_outside.hpp"
#include "platform/shell.hpp"
#include "tessaline_desktop/pane_steps.hpp"
#include "tessaline_desktop/title.hpp"

namespace tessaline_desktop {

// The custom address of the link script: its scheme and host.
inline constexpr std::string_view OPEN_SCHEME = "tessaline-desktop";
inline constexpr std::string_view OPEN_HOST = "open";
// The web host's mount of the pages.
inline constexpr std::string_view MOUNT = "/tessalines/";

// Where a drawn page sits, from its path.
Place place_of(std::string_view path);

struct ChatViewParts {
  // The title bar's state, or null while it does not exist.
  std::function<Title*()> title;
  // Starts the title bar's refresh task (reads the machine list, names the machine).
  std::function<void()> page_drawn;
  // Lets the browser pane follow the chat at this path (when the web host runs).
  std::function<void(std::string_view path)> follow_page;
  // Told the address of each finished load, last.
  std::function<void(std::string_view url)> loaded;
  // The stand-in platform's "http://127.0.0.1:{port}" when the application
  // runs beside one, else empty.
  std::string stand_in;
};

class ChatView {
 public:
  // `base`: http://127.0.0.1:{port}, the web host's origin.
  ChatView(platform::Shell& shell, std::string base, PaneSteps& pane, ChatViewParts parts);

  platform::Decision capture(const platform::CaptureRequest& request) const;
  platform::Decision navigation(const platform::NavigationRequest& request);
  platform::Decision new_window(const platform::NavigationRequest& request);
  void page_load(platform::PageLoad load, std::string_view url);

  // Registers the four handlers on the view, in this order: capture,
  // navigation, new window, page load.
  void install(std::string_view view);

 private:
  // What the view shows when the person's browser could not be given an
  // address it sent out: the host's page that gives the address to copy.
  platform::Opened or_show_address(const std::string& address);

  platform::Shell& shell_;
  std::string base_;
  PaneSteps& pane_;
  ChatViewParts parts_;
  std::string view_;
};

}  // namespace tessaline_desktop
