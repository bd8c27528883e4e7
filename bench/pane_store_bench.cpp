// The browser pane's launch wipe with Keep cookies on (list the store's
// records and remove the platform domain's, then list the cookies and
// delete the platform's one by one) beside WebKitGTK's bare clear of every
// kind of data, over the same store of N cookies (P of them on the platform
// domain) refilled between the two, in one run. The store is the pane's
// own, persistent one (under HOME), as the application keeps it.
//
//   pane_store_bench.sh BENCH [N P]   (starts Xvfb and a D-Bus session)
//   pane_store_bench N P

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pane/morvane.hpp"
#include "pane/policy.hpp"
#include "platform_linux/webkit_shell.hpp"

namespace {

using namespace tessaline_desktop;
using platform::StoreCookie;
using Clock = std::chrono::steady_clock;

StoreCookie cookie(std::string name, std::string domain) {
  StoreCookie made;
  made.name = std::move(name);
  // One character each, assigned as such: g++ 12 at -O3 takes the
  // literals' copies for overlapping ones (a false -Wrestrict), and the build
  // keeps -Werror.
  made.value.assign(1, 'v');
  made.domain = std::move(domain);
  made.path.assign(1, '/');
  made.expires = 4102444800;  // 2100: kept on disk like a site's sign-in
  made.same_site = platform::SameSite::lax;
  return made;
}

// Adds the cookies one after another, then `next`.
void add_all(platform::PaneData& data, std::shared_ptr<std::vector<StoreCookie>> cookies, std::size_t at,
             std::function<void()> next) {
  if (at == cookies->size()) {
    next();
    return;
  }
  data.add_cookie((*cookies)[at], [&data, cookies, at, next = std::move(next)]() mutable {
    add_all(data, cookies, at + 1, std::move(next));
  });
}

double millis_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: pane_store_bench N P\n");
    return 2;
  }
  const std::size_t total = std::strtoul(argv[1], nullptr, 10);
  const std::size_t ours = std::strtoul(argv[2], nullptr, 10);
  if (ours > total) {
    std::fprintf(stderr, "pane_store_bench: P must not exceed N\n");
    return 2;
  }
  const std::string d(pane::policy::platform_domain());
  // Names joined in place, for the same false -Wrestrict of `"p" + text`.
  const auto joined = [](std::string_view a, std::size_t i, std::string_view b) {
    std::string out(a);
    out += std::to_string(i);
    out += b;
    return out;
  };
  std::string dot_d(1, '.');
  dot_d += d;
  auto fill = [total, ours, dot_d, joined] {
    auto cookies = std::make_shared<std::vector<StoreCookie>>();
    for (std::size_t i = 0; i < total; ++i) {
      cookies->push_back(i < ours ? cookie(joined("p", i, ""), joined("app", i, dot_d))
                                  : cookie(joined("c", i, ""), joined("site", i, ".example")));
    }
    return cookies;
  };

  platform::WebKitShell shell("dev.tessaline.store-bench");
  auto data = shell.pane_data();
  pane::morvane::use_store(data.get());
  int status = 0;
  const int code = shell.run([&](platform::RunEvent& event) {
    if (event.kind != platform::RunEventKind::ready) return;
    add_all(*data, fill(), 0, [&] {
      const auto wipe_start = Clock::now();
      pane::morvane::wipe_at_launch(shell, true);
      pane::morvane::when_clean([&, wipe_start] {
        const double wipe = millis_since(wipe_start);
        data->cookies([&, wipe](std::vector<StoreCookie> left) {
          // A wipe that kept the wrong cookies measured something else.
          if (left.size() != total - ours) {
            std::fprintf(
                stderr, "pane_store_bench: the wipe left %zu cookies, not the %zu others\n", left.size(), total - ours);
            status = 1;
            shell.request_exit(1);
            return;
          }
          data->clear_all([&, wipe] {
            add_all(*data, fill(), 0, [&, wipe] {
              const auto clear_start = Clock::now();
              data->clear_all([&, wipe, clear_start] {
                const double clear = millis_since(clear_start);
                std::printf(
                    "%zu cookies (%zu on %s): launch wipe (Keep cookies on) %.1f ms, bare clear %.1f ms, "
                    "wipe / clear %.2f\n",
                    total,
                    ours,
                    d.c_str(),
                    wipe,
                    clear,
                    clear > 0 ? wipe / clear : 0.0);
                shell.request_exit(0);
              });
            });
          });
        });
      });
    });
  });
  pane::morvane::use_store(nullptr);
  return status != 0 ? status : code;
}
