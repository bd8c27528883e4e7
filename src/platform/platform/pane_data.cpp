/*
 * Plays a website data store in memory, with its completions under the caller's control. Each
 * asynchronous operation wraps its work and its callback in one closure and passes it to `ask`,
 * which runs it inside the call or queues it for `complete`. Records and cookies are therefore
 * read or changed at completion, not when asked, and completing out of order changes what later
 * callbacks see. The closures hold `this`, so the store must outlive their completion.
 * `parse_set_cookie` stands apart: it answers directly and touches no held data.
 */
#include "platform/pane_data.hpp"

#include <algorithm>
#include <utility>

#include "web_text/space.hpp"

namespace tessaline_desktop::platform {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The host of an http or https address, or empty.
std::string host_of(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // An address with user information before its host yields no host, so no cookie is made for it.
  if (rest.find('@') != std::string_view::npos) return {};
  rest = rest.substr(0, rest.find(':'));
  return lower(rest);
}

}  // namespace

void ScriptedPaneData::ask(std::string what, std::function<void()> complete) {
  // Logged in both modes and before completion, so operations asked from within a callback come
  // later in the log. `what` is copied here because it is moved into the queue below.
  log.push_back(what);
  if (at_once) {
    complete();
    return;
  }
  asked_.push_back(Asked{.what = std::move(what), .complete = std::move(complete)});
}

bool ScriptedPaneData::complete(std::size_t index) {
  if (index >= asked_.size()) return false;
  // Taken out of the queue before it runs: the callback may ask for or complete other operations,
  // which would invalidate a reference into the deque. Later entries move down by one, so after
  // `complete(1)` of three the former index 2 is index 1.
  auto asked = std::move(asked_[index]);
  asked_.erase(asked_.begin() + static_cast<std::ptrdiff_t>(index));
  asked.complete();
  return true;
}

void ScriptedPaneData::clear_all(Done done) {
  ask("clear", [this, done = std::move(done)] {
    held_records.clear();
    held_cookies.clear();
    if (done) done();
  });
}

void ScriptedPaneData::records(std::function<void(std::vector<std::string>)> done) {
  ask("records", [this, done = std::move(done)] {
    if (done) done(held_records);
  });
}

void ScriptedPaneData::remove_records(std::vector<std::string> names, Done done) {
  ask("remove-records", [this, names = std::move(names), done = std::move(done)] {
    // Every record whose name matches goes, and names not held are ignored.
    std::erase_if(held_records, [&](const std::string& each) { return std::ranges::count(names, each) > 0; });
    if (done) done();
  });
}

void ScriptedPaneData::cookies(std::function<void(std::vector<StoreCookie>)> done) {
  ask("cookies", [this, done = std::move(done)] {
    if (done) done(held_cookies);
  });
}

void ScriptedPaneData::delete_cookie(StoreCookie cookie, Done done) {
  // Built before `cookie` is moved into the closure.
  std::string what = "delete-cookie " + cookie.name;
  ask(std::move(what), [this, cookie = std::move(cookie), done = std::move(done)] {
    std::erase_if(held_cookies, [&](const StoreCookie& each) {
      return each.name == cookie.name && each.domain == cookie.domain && each.path == cookie.path;
    });
    if (done) done();
  });
}

void ScriptedPaneData::add_cookie(StoreCookie cookie, Done done) {
  std::string what = "add-cookie " + cookie.name;
  ask(std::move(what), [this, cookie = std::move(cookie), done = std::move(done)] {
    // Name, domain and path together identify a cookie. One with the same three is replaced,
    // whatever its value or flags, and the new one goes to the end of the list.
    std::erase_if(held_cookies, [&](const StoreCookie& each) {
      return each.name == cookie.name && each.domain == cookie.domain && each.path == cookie.path;
    });
    held_cookies.push_back(cookie);
    if (done) done();
  });
}

std::vector<StoreCookie> ScriptedPaneData::parse_set_cookie(std::string_view line, std::string_view url) const {
  const std::string host = host_of(url);
  if (host.empty()) return {};
  std::vector<std::string_view> parts;
  // Splits at each ";", so "a=1; Secure" gives "a=1" and "Secure". Even an empty line gives one
  // part, which makes `parts.front()` below valid.
  for (std::size_t start = 0;;) {
    auto cut = line.find(';', start);
    parts.push_back(
        web_text::trim_ows(line.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start)));
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  auto eq = parts.front().find('=');
  // The first "=" splits the pair: "a=b=c" is name "a" with value "b=c". A pair without "=" or
  // starting with it makes no cookie.
  if (eq == std::string_view::npos || eq == 0) return {};
  StoreCookie cookie{.name = std::string(web_text::trim_ows(parts.front().substr(0, eq))),
                     .value = std::string(web_text::trim_ows(parts.front().substr(eq + 1))),
                     .domain = host,
                     .path = "/",
                     .secure = false,
                     .http_only = false,
                     .same_site = SameSite::none,
                     .expires = std::nullopt};
  for (std::size_t i = 1; i < parts.size(); ++i) {
    auto attr = parts[i];
    auto at = attr.find('=');
    // Without "=", `at` is npos and the whole attribute becomes the key, as for "Secure".
    std::string key = lower(web_text::trim_ows(attr.substr(0, at)));
    std::string_view value =
        at == std::string_view::npos ? std::string_view() : web_text::trim_ows(attr.substr(at + 1));
    if (key == "path") cookie.path = std::string(value);
    if (key == "secure") cookie.secure = true;
    if (key == "httponly") cookie.http_only = true;
    // "Example.com" and ".example.com" are both stored as ".example.com"; without this attribute
    // the domain stays the bare host.
    if (key == "domain") {
      // Prefixed in place: g++ 12 at -O3 takes `"." + text` for an
      // overlapping copy (a false -Wrestrict), and the build keeps -Werror.
      const std::string bare = lower(value.starts_with('.') ? value.substr(1) : value);
      cookie.domain.clear();
      cookie.domain.reserve(bare.size() + 1);
      cookie.domain += '.';
      cookie.domain += bare;
    }
    if (key == "expires" || key == "max-age") cookie.expires = 0;
    if (key == "samesite") {
      auto policy = lower(value);
      cookie.same_site = policy == "lax" ? SameSite::lax : policy == "strict" ? SameSite::strict : SameSite::none;
    }
  }
  return {cookie};
}

}  // namespace tessaline_desktop::platform
