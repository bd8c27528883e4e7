// Reads and changes the browser pane's cookie store of the application
// (the pane's own persistent store under HOME) through WebKitGTK's cookie
// manager, while the application is not running. For the end-to-end
// scripts, under Xvfb:
//
//   pane_cookies list               prints the store's cookies as "name@domain",
//                                   sorted, one a line
//   pane_cookies delete NAME DOMAIN deletes that cookie with the store's
//                                   delete_cookie, then checks that it is
//                                   gone and that every other cookie is kept
//
// Exits 0 when the command did what it says, 1 when it did not, 2 on a
// wrong command line.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform_linux/webkit_shell.hpp"
#include "tessaline_desktop/app_context.hpp"

namespace {

using namespace tessaline_desktop;
using platform::StoreCookie;

std::vector<std::string> names(const std::vector<StoreCookie>& cookies) {
  std::vector<std::string> out;
  for (const auto& c : cookies) out.push_back(c.name + "@" + c.domain);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (!(mode == "list" && argc == 2) && !(mode == "delete" && argc == 4)) {
    std::fprintf(stderr, "usage: pane_cookies list | pane_cookies delete NAME DOMAIN\n");
    return 2;
  }
  platform::WebKitShell shell{std::string(APP_ID)};
  auto data = shell.pane_data();
  int status = 0;
  const int code = shell.run([&](platform::RunEvent& event) {
    if (event.kind != platform::RunEventKind::ready) return;
    data->cookies([&](std::vector<StoreCookie> held) {
      if (mode == "list") {
        for (const auto& each : names(held)) std::printf("%s\n", each.c_str());
        shell.request_exit(0);
        return;
      }
      const std::string name = argv[2];
      const std::string domain = argv[3];
      auto found =
          std::ranges::find_if(held, [&](const StoreCookie& c) { return c.name == name && c.domain == domain; });
      if (found == held.end()) {
        std::fprintf(stderr, "pane_cookies: the store holds no cookie %s@%s\n", name.c_str(), domain.c_str());
        status = 1;
        shell.request_exit(1);
        return;
      }
      auto others = names(held);
      std::erase(others, name + "@" + domain);
      data->delete_cookie(*found, [&, others] {
        data->cookies([&, others](std::vector<StoreCookie> left) {
          const auto now = names(left);
          if (now != others) {
            std::fprintf(stderr, "pane_cookies: after the delete the store holds:");
            for (const auto& each : now) std::fprintf(stderr, " %s", each.c_str());
            std::fprintf(stderr, "\n");
            status = 1;
          }
          for (const auto& each : now) std::printf("%s\n", each.c_str());
          shell.request_exit(status);
        });
      });
    });
  });
  return status != 0 ? status : code;
}
