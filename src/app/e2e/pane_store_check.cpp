// The browser pane's website data store jobs against WebKitGTK's real,
// persistent store (the pane's own web context under HOME), under Xvfb.
// Each run is one launch of the application's store side:
//
//   pane_store_check seed           writes three cookies (two of the platform domain) and ends
//   pane_store_check launch-keep    the launch wipe with Keep cookies on: only the platform's go
//   pane_store_check launch-off     the launch wipe with Keep cookies off: everything goes
//   pane_store_check cookie         the pane's sign-in cookie made from its Set-Cookie line, read
//                                   back, written and cleared with the store
//
// The launch wipe's figure is bench/pane_store_bench's.
//
// Prints one line per finding and exits 0 when every check held.

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pane/morvane.hpp"
#include "pane/policy.hpp"
#include "platform_linux/webkit_shell.hpp"

namespace {

using namespace tessaline_desktop;
using platform::StoreCookie;

int failures = 0;

void check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
  if (!ok) ++failures;
}

StoreCookie cookie(std::string name, std::string domain) {
  StoreCookie made;
  made.name = std::move(name);
  // One character each, assigned as such: g++ 12 at -O3 takes the
  // literals' copies for overlapping ones (a false -Wrestrict), and the build
  // keeps -Werror.
  made.value.assign(1, 'v');
  made.domain = std::move(domain);
  made.path.assign(1, '/');
  made.expires = 4102444800;  // 2100: kept across launches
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

std::vector<std::string> names(const std::vector<StoreCookie>& cookies) {
  std::vector<std::string> out;
  for (const auto& c : cookies) out.push_back(c.name + "@" + c.domain);
  std::sort(out.begin(), out.end());
  return out;
}

std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& each : list) out += each + " ";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const std::string d(pane::policy::platform_domain());
  platform::WebKitShell shell("dev.tessaline.store-check");
  auto data = shell.pane_data();
  pane::morvane::use_store(data.get());
  auto done = [&shell] { shell.request_exit(failures == 0 ? 0 : 1); };

  const int code = shell.run([&](platform::RunEvent& event) {
    if (event.kind != platform::RunEventKind::ready) return;
    if (mode == "seed") {
      auto cookies = std::make_shared<std::vector<StoreCookie>>(std::vector<StoreCookie>{
          cookie("app", "acme." + d), cookie("apex", "." + d), cookie("other", "example.org")});
      add_all(*data, cookies, 0, [&] {
        data->cookies([&](std::vector<StoreCookie> held) {
          check(held.size() == 3, "seeded three cookies, the store holds " + std::to_string(held.size()));
          done();
        });
      });
    } else if (mode == "launch-keep" || mode == "launch-off") {
      const bool keep = mode == "launch-keep";
      data->cookies([&, keep](std::vector<StoreCookie> before) {
        check(before.size() == 3, "the last launch's three cookies outlived the quit: " + joined(names(before)));
        pane::morvane::wipe_at_launch(shell, keep);
        pane::morvane::when_clean([&, keep] {
          data->cookies([&, keep](std::vector<StoreCookie> after) {
            const std::string left = joined(names(after));
            if (keep) {
              check(left == "other@example.org ", "Keep cookies on: only the platform's cookies went; left: " + left);
            } else {
              check(after.empty(), "Keep cookies off: nothing is left; left: " + left);
            }
            done();
          });
        });
      });
    } else if (mode == "cookie") {
      const std::string host = "acme." + d;
      auto made = data->parse_set_cookie("__Host-wq8_session_acme=tok-1; Path=/; Secure; HttpOnly; SameSite=Lax",
                                         "https://" + host + "/");
      check(made.size() == 1, "the Set-Cookie line made one cookie");
      if (made.size() != 1) {
        done();
        return;
      }
      const auto& c = made.front();
      check(c.name == "__Host-wq8_session_acme" && c.value == "tok-1", "name and value read back");
      check(c.domain == host, "host-only on " + host + " (read back: " + c.domain + ")");
      check(c.path == "/" && c.secure && c.http_only && !c.expires && c.same_site == platform::SameSite::lax,
            "path /, Secure, HttpOnly, SameSite=Lax, no expiry");
      data->add_cookie(c, [&, c] {
        data->cookies([&, c](std::vector<StoreCookie> held) {
          bool found = false;
          for (const auto& each : held) found = found || (each.name == c.name && each.domain == c.domain);
          check(found, "the written cookie is in the store");
          pane::morvane::clear_store(shell, [&] {
            data->cookies([&](std::vector<StoreCookie> left) {
              check(left.empty(), "the clear left no cookie: " + joined(names(left)));
              done();
            });
          });
        });
      });
    } else {
      std::fprintf(stderr, "usage: pane_store_check seed|launch-keep|launch-off|cookie\n");
      shell.request_exit(2);
    }
  });
  pane::morvane::use_store(nullptr);
  return code;
}
