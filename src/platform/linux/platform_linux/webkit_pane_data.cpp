/*
 * Lists and clears the website data of the browser pane, and reads, adds and deletes its cookies,
 * through WebKit's asynchronous calls. Each store operation starts with `use`, which takes the
 * data manager and wraps the caller's completion so that the manager is let go afterwards. The
 * wrapped completion travels as GLib user data, and the WebKit callback takes it back and runs it.
 * Engine errors are logged, not passed on, so a completion tells that the job ended, not that it
 * succeeded. Parsing a cookie line touches no store and answers at once.
 */
#include "platform_linux/webkit_pane_data.hpp"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>

#include "log_text/log.hpp"

namespace tessaline_desktop::platform {

namespace {

constexpr std::string_view TARGET = "tessaline_desktop::pane::morvane";

// A one-shot completion carried through GLib's user data.
template <typename F>
struct Carry {
  F done;
};

// The user data pointer carries no type, so the callback must call `take` with the very type
// carried here: `carry(Ask{...})` needs `take<Ask>`.
template <typename F>
gpointer carry(F done) {
  return new Carry<F>{std::move(done)};  // NOLINT: owned by the callback below
}

// Must run once for each carried pointer, since it frees the box. The content is moved out first,
// so nothing of the box is needed while the completion runs.
template <typename F>
F take(gpointer data) {
  std::unique_ptr<Carry<F>> held(static_cast<Carry<F>*>(data));
  return std::move(held->done);
}

// Takes over the error and frees it; null means success. The log call comes before the free
// because it views the error's message.
void failed(std::string_view what, GError* error) {
  if (error == nullptr) return;
  log_text::warn(TARGET,
                 "the browser pane's website data store reported an error; the job goes on",
                 {{"operation", what}, {"error", std::string_view(error->message != nullptr ? error->message : "")}});
  g_error_free(error);
}

// Copies everything, so the result stays valid once the soup cookie is freed. Null texts become
// empty ones, as a `std::string` cannot be made from a null pointer.
StoreCookie from_soup(SoupCookie* cookie) {
  StoreCookie out;
  out.name = soup_cookie_get_name(cookie) != nullptr ? soup_cookie_get_name(cookie) : "";
  out.value = soup_cookie_get_value(cookie) != nullptr ? soup_cookie_get_value(cookie) : "";
  out.domain = soup_cookie_get_domain(cookie) != nullptr ? soup_cookie_get_domain(cookie) : "";
  out.path = soup_cookie_get_path(cookie) != nullptr ? soup_cookie_get_path(cookie) : "";
  out.secure = soup_cookie_get_secure(cookie) != FALSE;
  out.http_only = soup_cookie_get_http_only(cookie) != FALSE;
  switch (soup_cookie_get_same_site_policy(cookie)) {
    case SOUP_SAME_SITE_POLICY_LAX: out.same_site = SameSite::lax; break;
    case SOUP_SAME_SITE_POLICY_STRICT: out.same_site = SameSite::strict; break;
    default: out.same_site = SameSite::none; break;
  }
  // No expiry means a session cookie, and `expires` then stays unset. The date still belongs to
  // the cookie and is not released here.
  if (GDateTime* expires = soup_cookie_get_expires(cookie)) {
    out.expires = g_date_time_to_unix(expires);
  }
  return out;
}

// The caller owns the result and frees it with `soup_cookie_free`.
SoupCookie* to_soup(const StoreCookie& cookie) {
  // A maximum age of -1 makes a session cookie; only an expiry set below gives it an end.
  SoupCookie* made =
      soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(), cookie.path.c_str(), -1);
  soup_cookie_set_secure(made, cookie.secure ? TRUE : FALSE);
  soup_cookie_set_http_only(made, cookie.http_only ? TRUE : FALSE);
  SoupSameSitePolicy policy = SOUP_SAME_SITE_POLICY_NONE;
  if (cookie.same_site == SameSite::lax) policy = SOUP_SAME_SITE_POLICY_LAX;
  if (cookie.same_site == SameSite::strict) policy = SOUP_SAME_SITE_POLICY_STRICT;
  soup_cookie_set_same_site_policy(made, policy);
  if (cookie.expires) {
    // Counted in seconds since 1970 in UTC, as `from_soup` reads it: 86400 is the start of 2
    // January 1970. The cookie keeps its own reference to the date.
    GDateTime* when = g_date_time_new_from_unix_utc(*cookie.expires);
    soup_cookie_set_expires(made, when);
    g_date_time_unref(when);
  }
  return made;
}

using Done = PaneData::Done;
using Names = std::function<void(std::vector<std::string>)>;
using Cookies = std::function<void(std::vector<StoreCookie>)>;

// The WebKit callbacks capture nothing and the wrapped completion holds its own copy of `let_go`,
// so an operation under way does not touch this object again.
class WebKitPaneData final : public PaneData {
 public:
  explicit WebKitPaneData(PaneStoreUse use) : use_(std::move(use)) {}
  ~WebKitPaneData() override = default;
  WebKitPaneData(const WebKitPaneData&) = delete;
  WebKitPaneData& operator=(const WebKitPaneData&) = delete;

  void clear_all(Done done) override {
    auto [manager, finish] = use(std::move(done));
    // A time span of 0 removes data modified at any time.
    webkit_website_data_manager_clear(
        manager,
        WEBKIT_WEBSITE_DATA_ALL,
        0,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          GError* error = nullptr;
          webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
          failed("clear", error);
          // Runs after an error too: without it the caller would wait for ever and the manager
          // would never be let go.
          if (auto done = take<Done>(data)) done();
        },
        carry(std::move(finish)));
  }

  void records(Names done) override {
    auto [manager, finish] = use(std::move(done));
    webkit_website_data_manager_fetch(
        manager,
        WEBKIT_WEBSITE_DATA_ALL,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          GError* error = nullptr;
          // A failed fetch gives a null list, so the completion gets no names, just as it does for
          // an empty store.
          GList* list = webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
          failed("fetch", error);
          std::vector<std::string> names;
          for (GList* each = list; each != nullptr; each = each->next) {
            const char* name = webkit_website_data_get_name(static_cast<WebKitWebsiteData*>(each->data));
            names.emplace_back(name != nullptr ? name : "");
          }
          g_list_free_full(list, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
          if (auto done = take<Names>(data)) done(std::move(names));
        },
        carry(std::move(finish)));
  }

  // Works in two asynchronous steps, a fetch and then a removal, and the completion moves from the
  // first to the second. Names without a record are passed over.
  void remove_records(std::vector<std::string> names, Done done) override {
    auto [manager, finish] = use(std::move(done));
    // The engine removes records it listed itself: list them again and
    // hand over those with the names asked for.
    struct Ask {
      WebKitWebsiteDataManager* manager;
      std::vector<std::string> names;
      Done done;
    };
    webkit_website_data_manager_fetch(
        manager,
        WEBKIT_WEBSITE_DATA_ALL,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto ask = take<Ask>(data);
          GError* error = nullptr;
          auto* manager = WEBKIT_WEBSITE_DATA_MANAGER(source);
          GList* list = webkit_website_data_manager_fetch_finish(manager, result, &error);
          failed("fetch", error);
          GList* chosen = nullptr;
          for (GList* each = list; each != nullptr; each = each->next) {
            auto* record = static_cast<WebKitWebsiteData*>(each->data);
            const char* name = webkit_website_data_get_name(record);
            if (name != nullptr && std::ranges::count(ask.names, std::string_view(name)) > 0) {
              // The extra reference keeps the record alive when the fetched list is freed below.
              // With records a, b, c and the names c, a, x, the chosen list is c, a; the order
              // does not matter.
              chosen = g_list_prepend(chosen, webkit_website_data_ref(record));
            }
          }
          g_list_free_full(list, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
          // Nothing matched, or the fetch failed. No removal starts, so no later callback would
          // run the completion; it has to run here.
          if (chosen == nullptr) {
            if (ask.done) ask.done();
            return;
          }
          webkit_website_data_manager_remove(
              manager,
              WEBKIT_WEBSITE_DATA_ALL,
              chosen,
              nullptr,
              [](GObject* source, GAsyncResult* result, gpointer data) {
                GError* error = nullptr;
                webkit_website_data_manager_remove_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
                failed("remove", error);
                if (auto done = take<Done>(data)) done();
              },
              carry(std::move(ask.done)));
          // The removal does not take over the list, so the list and its references are dropped
          // here, without waiting for the job to end.
          g_list_free_full(chosen, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
        },
        carry(Ask{manager, std::move(names), std::move(finish)}));
  }

  void cookies(Cookies done) override {
    auto [manager, finish] = use(std::move(done));
    webkit_cookie_manager_get_all_cookies(
        webkit_website_data_manager_get_cookie_manager(manager),
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          GError* error = nullptr;
          GList* list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
          failed("get cookies", error);
          std::vector<StoreCookie> cookies;
          for (GList* each = list; each != nullptr; each = each->next) {
            cookies.push_back(from_soup(static_cast<SoupCookie*>(each->data)));
          }
          // Frees the soup cookies as well as the list; the vector holds copies.
          g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
          if (auto done = take<Cookies>(data)) done(std::move(cookies));
        },
        carry(std::move(finish)));
  }

  void delete_cookie(StoreCookie cookie, Done done) override {
    auto [manager, finish] = use(std::move(done));
    // The engine is given a cookie rebuilt from the copy that `from_soup` once made or the caller
    // filled in, not one of its own objects.
    SoupCookie* soup = to_soup(cookie);
    webkit_cookie_manager_delete_cookie(
        webkit_website_data_manager_get_cookie_manager(manager),
        soup,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          GError* error = nullptr;
          webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
          failed("delete cookie", error);
          if (auto done = take<Done>(data)) done();
        },
        carry(std::move(finish)));
    // The call does not take over the cookie, so it is freed here and not in the callback.
    soup_cookie_free(soup);
  }

  void add_cookie(StoreCookie cookie, Done done) override {
    auto [manager, finish] = use(std::move(done));
    // A cookie without `expires` is added as a session cookie.
    SoupCookie* soup = to_soup(cookie);
    webkit_cookie_manager_add_cookie(
        webkit_website_data_manager_get_cookie_manager(manager),
        soup,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          GError* error = nullptr;
          webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
          failed("add cookie", error);
          if (auto done = take<Done>(data)) done();
        },
        carry(std::move(finish)));
    soup_cookie_free(soup);
  }

  // Gives one cookie, or none when the address or the line does not parse. The address is needed
  // because a line may leave out domain and path, which are then derived from it.
  std::vector<StoreCookie> parse_set_cookie(std::string_view line, std::string_view url) const override {
    GUri* origin = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
    if (origin == nullptr) return {};
    SoupCookie* cookie = soup_cookie_parse(std::string(line).c_str(), origin);
    g_uri_unref(origin);
    if (cookie == nullptr) return {};
    std::vector<StoreCookie> out{from_soup(cookie)};
    soup_cookie_free(cookie);
    return out;
  }

 private:
  // One operation's use of the pane's data manager: the manager, made with
  // the pane's web context if need be, and the operation's completion,
  // which ends the use once it has run.
  template <typename F>
  std::pair<WebKitWebsiteDataManager*, F> use(F done) {
    // Each `take` is matched by one `let_go`, called from the completion. An operation that never
    // ran its completion would keep the manager in use.
    WebKitWebsiteDataManager* manager = use_.take();
    // The manager is let go only after the caller's completion has returned, and also when the
    // caller gave an empty one. The wrapper itself is never empty, so the checks in the callbacks
    // always pass and `let_go` is reached.
    return {manager, F([let_go = use_.let_go, done = std::move(done)](auto&&... args) mutable {
              if (done) done(std::forward<decltype(args)>(args)...);
              let_go();
            })};
  }

  PaneStoreUse use_;
};

}  // namespace

// `use` must come with both `take` and `let_go` set, since the store operations call them without
// checking.
std::unique_ptr<PaneData> webkit_pane_data(PaneStoreUse use) {
  return std::make_unique<WebKitPaneData>(std::move(use));
}

}  // namespace tessaline_desktop::platform
