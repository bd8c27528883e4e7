// The platform's apps in the pane: the Apps drawer's lookup and an app
// opened signed in. Every step runs on the main thread except the two
// requests, which the web host runs and whose answers come back as one
// posted step each. A pick is current while the sign-in generation it was
// made under holds (G), no newer pick or clear came (P), the request used
// that same sign-in (S) and no agent drives the pane (A); each step tests
// what it must and drops a stale pick with one information line.

#include <mutex>

#include <fmt/format.h>

#include "log_text/log.hpp"
#include "pane/agent.hpp"
#include "pane/morvane.hpp"
#include "pane/pane.hpp"
#include "pane/policy.hpp"
#include "platform_words/words.hpp"

namespace tessaline_desktop::pane::morvane {

namespace {

using web_text::web_url::Url;

// Guards TILES alone. listed_apps replaces the list and tiles() copies it out.
std::mutex TILES_MUTEX;
std::vector<Tile> TILES;
// Empty until use_apps is called, so each use tests it first.
std::shared_ptr<AppsSource> APPS;

// One pick, carried from step to step.
struct Pick {
  // The sign-in generation read in open_app, against which later steps compare the current one.
  std::uint64_t generation = 0;
  // The value PICK had when this pick was made. A later increment makes the pick stale.
  std::uint64_t number = 0;
  std::string slug;
  std::string label;
  // Stays 0 until opening() has chosen or added a tab. The later steps look the tab up again by
  // this id, because it may close in between.
  std::uint64_t tab = 0;
};

// False also when there is no source or the source has no generation to give, so a pick does not
// outlive the sign-in it began with.
bool holds_g(const Pick& pick) {
  auto now = APPS ? APPS->generation() : std::nullopt;
  return now && *now == pick.generation;
}
bool holds_p(const Pick& pick) { return PICK == pick.number; }
// Read beside the pane, not through a loan: a step that runs while the pane
// is lent out must still see an agent that drives.
bool holds_a() { return !agent_driving(); }

// The host followed by the path without its trailing "/"s; empty when the
// address does not parse.
std::string at_of(std::string_view address) {
  auto url = web_text::web_url::parse(address);
  if (!url || !url->host) return {};
  std::string path;
  if (const auto* segments = std::get_if<std::vector<std::string>>(&url->path)) {
    for (const auto& segment : *segments) path += "/" + segment;
  }
  while (!path.empty() && path.back() == '/') path.pop_back();
  return web_text::url_host::serialize(*url->host) + path;
}

// A refusal is shown for the newest pick under an unchanged sign-in; otherwise it would overwrite
// what the drawer says about a later pick. An agent driving the pane does not suppress it.
void show_refusal(const Pick& pick, const Refusal& refusal) {
  if (holds_g(pick) && holds_p(pick)) {
    refused(pick.label, refusal);
    return;
  }
  log_text::info(TARGET,
                 "a pane sign-in refused after the sign-in changed or a newer pick showed nothing",
                 {{"code", refusal.code}});
}

// The pane's sign-in cookie as the store makes it from the Set-Cookie
// line, read back: host-only, path /, Secure, HttpOnly, SameSite Lax, for
// the browsing session only. The error is why it is not.
std::expected<platform::StoreCookie, std::string> pane_cookie(const Grant& grant, const platform::PaneData* store) {
  // Browsers accept the __Host- prefix only on a Secure cookie with path / and no Domain
  // attribute, which is the form the line below is written in.
  if (!grant.cookie_name.starts_with("__Host-")) return std::unexpected(std::string("not a __Host- cookie"));
  const std::string line =
      fmt::format("{}={}; Path=/; Secure; HttpOnly; SameSite=Lax", grant.cookie_name, grant.cookie_value);
  const std::string url = fmt::format("https://{}/", grant.host);
  if (!web_text::web_url::parse(url)) return std::unexpected(std::string("the host is not an address"));
  // Without a store the list is empty, so the size test below turns that case into an error as
  // well.
  auto made = store != nullptr ? store->parse_set_cookie(line, url) : std::vector<platform::StoreCookie>{};
  if (made.size() != 1) return std::unexpected(std::string("the Set-Cookie line did not make exactly one cookie"));
  const auto& c = made.front();
  // The domain has to equal the host exactly, so a form with a leading dot is refused. An expiry
  // date fails the test too, since the cookie must end with the session.
  if (c.name != grant.cookie_name || c.value != grant.cookie_value || c.domain != grant.host || c.path != "/" ||
      !c.secure || !c.http_only || c.expires || c.same_site != platform::SameSite::lax) {
    return std::unexpected(
        std::string("name, host-only domain, path, Secure, HttpOnly, SameSite=Lax or session-only did not hold"));
  }
  return c;
}

// Runs on the main thread once the cookie is written. The pick is tested again because the
// sign-in, the newest pick or the driver may have changed during the write. If so, the cookie just
// stored is taken out again.
void stored_cookie(platform::Shell& shell, const Pick& pick, const platform::StoreCookie& cookie, const Url& open) {
  if (holds_g(pick) && holds_p(pick) && holds_a()) {
    finish();
    if (APPS_OPEN) apps_state(std::nullopt, 0);
    log_text::info(TARGET,
                   "the browser pane opened an org app, signed in",
                   {{"host", open.host ? web_text::url_host::serialize(*open.host) : std::string()}});
    // The tab may have closed during the write. If the pane cannot be reached, value_or counts
    // that as closed too.
    const bool there = with([&](Pane& p) {
                         if (p.tabs.find(pick.tab) == nullptr) return false;
                         p.tabs.current = pick.tab;
                         return true;
                       }).value_or(false);
    if (!there) {
      log_text::info(TARGET, "the tab made for an app closed before the app opened; nothing opened");
      return;
    }
    load_in(shell, pick.tab, open);
    reveal();
    return;
  }
  log_text::info(TARGET,
                 "the pick stopped being current while the pane's cookie was written; it is deleted before anything "
                 "else runs, and nothing opened");
  // The deletion is handed to finish() instead of being queued behind other work, so a following
  // turn does not run with the stale cookie in place. The inner finish() then ends the turn, after
  // the deletion has reported back to the main thread.
  finish([&shell, cookie] {
    if (store() == nullptr) {
      finish();
      return;
    }
    store()->delete_cookie(cookie, [&shell] { on_main(shell, [] { finish(); }); });
  });
}

// One queued turn of writing the cookie. Each way out has to reach finish(): the early returns
// call it here, and a write leaves it to stored_cookie. A path that skipped it would leave the
// turn open.
void write_turn(platform::Shell& shell, const Pick& pick, const platform::StoreCookie& cookie, const Grant& grant) {
  if (!(holds_g(pick) && holds_p(pick) && grant.generation == pick.generation && holds_a())) {
    log_text::info(TARGET, "a pane sign-in whose turn came after the sign-in changed or a newer pick was not written");
    finish();
    return;
  }
  // opening() made sure of a page, but the person may have closed the tab while the request ran or
  // the turn waited.
  const bool page = with([&](Pane& p) { return p.page_of(pick.tab) != nullptr; }).value_or(false);
  if (!page) {
    show_refusal(
        pick, Refusal{"pane_no_page", "the browser pane's tab for the app closed before the sign-in could be written"});
    finish();
    return;
  }
  // Copied out because grant is a reference, and the callback below can run after this function
  // has returned.
  auto open = grant.open;
  // Shared by all copies of the callback, so that a second call, from whichever copy, does nothing
  // and the turn is not finished twice.
  auto once = std::make_shared<bool>(true);
  auto written = [&shell, pick, cookie, open, once] {
    if (!std::exchange(*once, false)) return;
    on_main(shell, [&shell, pick, cookie, open] { stored_cookie(shell, pick, cookie, open); });
  };
  if (store() == nullptr) {
    written();
    return;
  }
  store()->add_cookie(cookie, written);
}

// Takes the web host's answer on the main thread. Refusals go through show_refusal, which drops
// stale ones. A grant must pass all four tests before its cookie is built and a write is queued.
void answered(platform::Shell& shell, const Pick& pick, std::expected<Grant, Refusal> answer) {
  if (!answer) {
    show_refusal(pick, answer.error());
    return;
  }
  // The grant carries the generation its request used. A pick made under generation 7 and answered
  // with a grant of generation 8 is dropped, since the cookie would belong to another sign-in.
  if (!(holds_g(pick) && holds_p(pick) && answer->generation == pick.generation && holds_a())) {
    log_text::info(TARGET,
                   "a pane sign-in answered after the app's sign-in changed, a newer pick, or an agent driving the "
                   "pane was dropped; nothing was written");
    return;
  }
  auto cookie = pane_cookie(*answer, store());
  if (!cookie) {
    log_text::error(TARGET, "WebKit did not make the pane's sign-in cookie as asked", {{"why", cookie.error()}});
    show_refusal(
        pick, Refusal{"pane_cookie_refused", "the cookie store's cookie did not come out as asked: " + cookie.error()});
    return;
  }
  // Everything is captured by value because the turn may come after this answer is gone.
  // write_turn repeats the tests for the same reason.
  enqueue([&shell, pick, cookie = *cookie, grant = *answer] { write_turn(shell, pick, cookie, grant); });
}

// Picks the tab, shows the pane and asks for the sign-in. The pick is taken by value so that the
// chosen tab can be written into it before the later steps copy it.
void opening(platform::Shell& shell, Pick pick) {
  if (!(holds_g(pick) && holds_p(pick) && holds_a())) {
    log_text::info(TARGET, "an Apps pick that is no longer current was not opened");
    return;
  }
  struct Chosen {
    std::optional<std::uint64_t> tab;  // none: eight tabs are open
    bool page = false;
  };
  // A front tab that has not been used is taken over; otherwise a new tab is added. Two failures
  // stay apart: an empty outer result means the pane could not be reached and ends quietly, while
  // a Chosen without a tab means the limit was met and is shown.
  auto chosen = with([](Pane& p) {
    std::optional<std::uint64_t> tab;
    if (p.tabs.current) {
      const auto* front = p.tabs.find(*p.tabs.current);
      if (front != nullptr && !front->used) tab = front->id;
    }
    if (!tab) {
      auto added = p.tabs.add(std::nullopt, std::nullopt, false);
      if (!added) return Chosen{};
      tab = *added;
    }
    p.tabs.current = *tab;
    return Chosen{.tab = tab, .page = p.page_of(*tab) != nullptr};
  });
  if (!chosen) return;
  if (!chosen->tab) {
    show_refusal(
        pick, Refusal{"pane_tab_limit", fmt::format("{} tabs are open, the most the browser pane holds", tabs::LIMIT)});
    return;
  }
  pick.tab = *chosen->tab;
  // The tab needs a page before the app's address is known, because write_turn refuses a tab
  // without one. The blank page fills that place until stored_cookie loads the app.
  if (!chosen->page) {
    if (auto blank = web_text::web_url::parse("about:blank")) make_page(shell, pick.tab, *blank);
  }
  (void)with([](Pane& p) {
    p.shown = true;
    p.sync();
    p.arrange();
    p.update_menu();
    p.tell_bar();
  });
  // Tested again although open_app got a generation, because the opening may have waited in
  // between.
  if (!APPS || !APPS->running()) {
    show_refusal(pick, not_ready());
    return;
  }
  // The answer is posted back to the main thread, where the pane's state may be touched. The pick
  // travels by value, with its tab now set.
  APPS->session(pick.slug, [&shell, pick](std::expected<Grant, Refusal> answer) {
    (void)shell.post([&shell, pick, answer = std::move(answer)] { answered(shell, pick, answer); });
  });
}

}  // namespace

void use_apps(std::shared_ptr<AppsSource> source) { APPS = std::move(source); }

std::vector<Tile> tiles() {
  // Hands out a copy, so the caller can walk the list without holding the lock.
  std::lock_guard lock(TILES_MUTEX);
  return TILES;
}

Refusal not_ready() { return Refusal{"pane_not_ready", "the app's own server is not running yet"}; }

// Chooses the drawer's sentence from the refusal code. A code not named here gets the advice to
// sign in again.
std::string list_sentence(std::string_view code) {
  if (code == "pane_signed_out") return "Sign in to Tessaline first. Your apps show here once you are signed in.";
  if (code == "pane_unreachable")
    return "Morvane did not list your apps. Check " TESSALINE_WORD_THIS_COMPUTER "’s connection, then open Apps again.";
  return "Morvane did not list your apps. Sign in to the app again, then open Apps.";
}

std::string open_sentence(std::string_view code, std::string_view label) {
  if (code == "pane_unreachable") {
    return fmt::format("Morvane did not open {}. Check " TESSALINE_WORD_THIS_COMPUTER
                       "’s connection, then pick it from Apps again.",
                       label);
  }
  if (code == "pane_signed_out") {
    return fmt::format("Morvane did not open {}. Sign in to Tessaline first, then pick it from Apps.", label);
  }
  // The prefix covers a whole family of codes, so one ending in 503 and one ending in 500 read the
  // same to the person.
  if (code.starts_with("pane_http_") || code == "pane_not_ready") {
    return fmt::format("Morvane did not open {}. Try again in a minute, or open it in your browser.", label);
  }
  if (code == "pane_tab_limit") {
    return fmt::format("{} did not open. {}", label, tabs::LIMIT_NOTE);
  }
  // Codes without their own sentence end here, among them pane_cookie_refused and pane_no_page.
  return fmt::format("Morvane did not open {}. Sign in to the app again, then pick it from Apps.", label);
}

// Shows the refusal without testing whether the pick is current; show_refusal does that first
// where a pick has been under way.
void refused(std::string_view label, const Refusal& refusal) {
  log_text::warn(
      TARGET, "the browser pane did not open an org app", {{"code", refusal.code}, {"detail", refusal.detail}});
  apps_line(open_sentence(refusal.code, label), refusal.code, refusal.detail);
}

void show_apps(platform::Shell& shell) {
  ensure_bar(shell);
  (void)with([](Pane& p) {
    p.shown = true;
    p.update_menu();
  });
  // The loading state comes before the test below, so the drawer is already up when the "still
  // starting" line replaces it.
  apps_state(json::Value::object({{"loading", json::Value(true)}}), 1);
  if (!APPS || !APPS->running()) {
    apps_line("Tessaline is still starting. Open Apps again in a moment.", not_ready().code, not_ready().detail);
    return;
  }
  APPS->list([&shell](std::expected<std::vector<Tile>, Refusal> result) {
    (void)shell.post([result = std::move(result)] { listed_apps(result); });
  });
}

void close_apps() {
  if (APPS_OPEN) apps_state(std::nullopt, 0);
}

void listed_apps(std::expected<std::vector<Tile>, Refusal> result) {
  // The drawer may have been closed while the request ran. A late answer must not open it again.
  if (!APPS_OPEN) return;
  if (!result) {
    log_text::warn(TARGET,
                   "the browser pane could not list the person's apps",
                   {{"code", result.error().code}, {"detail", result.error().detail}});
    apps_line(list_sentence(result.error().code), result.error().code, result.error().detail);
    return;
  }
  if (result->empty()) {
    // An empty list is a successful answer, so it gets its own line and code instead of a refusal.
    // The doubled braces in the detail print as a literal {org}.
    apps_line("Your organisation has no apps on its own address yet.",
              "pane_no_tiles",
              fmt::format("GET /v1/launchpad/apps listed no tile on https://{{org}}.{}/", policy::platform_domain()));
    return;
  }
  json::Value::Array list;
  for (const auto& tile : *result) {
    list.push_back(json::Value::object({{"slug", json::Value(tile.slug)},
                                        {"label", json::Value(tile.label)},
                                        {"at", json::Value(at_of(tile.address))}}));
  }
  // Taken before the list is moved into TILES, after which result no longer holds it. The lock
  // ends with its block, so the bar is told without the mutex held.
  const std::size_t count = result->size();
  {
    std::lock_guard lock(TILES_MUTEX);
    TILES = std::move(*result);
  }
  apps_state(json::Value::object({{"tiles", json::Value(std::move(list))}}), count);
}

void open_app(platform::Shell& shell, std::string slug) {
  // Used when the slug is not in the last list. The pick still goes ahead, as the label serves the
  // wording alone.
  std::string label = "that app";
  for (const auto& tile : tiles()) {
    if (tile.slug == slug) {
      label = tile.label;
      break;
    }
  }
  // Raised before the generation is tested, so even a pick that fails here makes the earlier ones
  // stale.
  const std::uint64_t number = ++PICK;
  auto generation = APPS ? APPS->generation() : std::nullopt;
  if (!generation) {
    refused(label, not_ready());
    return;
  }
  // Has to come before the Pick is built, which moves the label away.
  apps_state(json::Value::object({{"opening", json::Value(label)}}), 1);
  Pick pick{.generation = *generation, .number = number, .slug = std::move(slug), .label = std::move(label), .tab = 0};
  // The opening may run later than this call, which is why opening() starts by testing the pick
  // again.
  when_clean([&shell, pick] { opening(shell, pick); });
}

}  // namespace tessaline_desktop::pane::morvane
