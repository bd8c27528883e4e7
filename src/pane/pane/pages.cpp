// The agent's reach into the front page: the page script, the page's facts,
// snapshot, loading state and picture, and the address an action is tied to.

#include <algorithm>
#include <utility>

#include "json/json.hpp"
#include "pane/driving.hpp"
#include "pane/main_job.hpp"
#include "pane/pane.hpp"
#include "web_text/base64.hpp"

namespace tessaline_desktop::pane::agent {

namespace {

namespace asio = boost::asio;

using ScriptResult = std::expected<std::string, std::string>;

// Empty text means no address, and the parser is not asked. Text the parser refuses also ends as
// no address.
std::optional<Url> address_of(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return web_text::web_url::parse(text);
}

}  // namespace

// Uses only FRONT and PAGES, so it needs no turn on the main thread. A front tab without a page
// gives nothing: with FRONT 3 and PAGES {1, 2} the answer is empty, with PAGES {1, 3} it is
// page_label(3). The page may end right after the answer, so callers must be ready for the view to
// be gone.
std::optional<std::string> front_page(Driver& driver) {
  (void)driver;
  const std::uint64_t front = FRONT.load();
  if (front == 0) return std::nullopt;
  const auto ids = PAGES.get();
  if (std::find(ids.begin(), ids.end(), front) == ids.end()) return std::nullopt;
  return page_label(front);
}

// Taken from the tab records, not from the live view, so no job is posted. Zero in FRONT stands
// for no tab and is never looked up.
std::optional<Url> committed_url(const Agent& agent) {
  const std::uint64_t front = FRONT.load();
  if (front == 0) return std::nullopt;
  return agent.tabs.committed(front);
}

// The same lookup for the finished address. The two are kept apart because fenced weighs both.
std::optional<Url> finished_url(const Agent& agent) {
  const std::uint64_t front = FRONT.load();
  if (front == 0) return std::nullopt;
  return agent.tabs.finished(front);
}

// An empty answer has several causes that the caller cannot tell apart: no front page, a
// main-thread job that gave no value within its limit, a view without a state, or an address that
// does not parse.
asio::awaitable<std::optional<Url>> shown_url(std::shared_ptr<Driver> d) {
  auto view = front_page(*d);
  if (!view) co_return std::nullopt;
  auto reading =
      on_main<std::optional<Url>>(*d->agent, *d->shell, FACTS_LIMIT, [d, view = *view](Send<std::optional<Url>> send) {
        auto state = d->platform->page_state(view);
        // Returning without a send leaves the waiting side without a value, which it turns into an
        // empty answer.
        if (!state) return;
        send(address_of(state->url));
      });
  auto shown = co_await std::move(reading);
  if (!shown) co_return std::nullopt;
  co_return std::move(*shown);
}

// The arguments become a JavaScript constant directly in front of the script, as in const args =
// {"op":"title"}. Nothing is put between the two, so the script's text has to begin with something
// that ends the statement.
std::string page_program(const json::Value& args) {
  return "const args = " + json::to_text(args) + std::string(page_script());
}

// Runs the page script in SCRIPT_WORLD of one view and parses what it returns. An error here means
// that no JSON came back. A script that answers with its own refusal still counts as a value, so
// callers have to look at its ok field themselves, as document_title does.
asio::awaitable<std::expected<json::Value, std::string>> in_page(std::shared_ptr<Driver> d, std::string view,
                                                                 json::Value args) {
  std::string program = page_program(args);
  auto running = on_main<ScriptResult>(
      *d->agent,
      *d->shell,
      SCRIPT_LIMIT,
      [d, view = std::move(view), program = std::move(program)](Send<ScriptResult> send) {
        // Without its view the job does nothing, and the answer is dropped.
        (void)d->platform->call_function(
            view, SCRIPT_WORLD, program, [send = std::move(send)](ScriptResult result) { send(std::move(result)); });
      });
  auto answered = co_await std::move(running);
  if (!answered) {
    // A late answer leaves the switch and takes the shared message below it.
    switch (answered.error()) {
      case Miss::not_posted: co_return std::unexpected(std::string("the pane's page could not be reached"));
      case Miss::dropped: co_return std::unexpected(std::string("the page script was dropped"));
      case Miss::late: break;
    }
    co_return std::unexpected(std::string("the page script did not answer"));
  }
  // There are two layers of result: the outer one tells whether the job answered at all, the inner
  // one whether the script ran. The inner error is passed on as the platform worded it.
  if (!*answered) co_return std::unexpected(std::move(answered->error()));
  auto value = json::from_text<json::Value>(**answered);
  if (!value) co_return std::unexpected(std::string("the page script's answer was not JSON"));
  co_return std::move(*value);
}

// Asks the document itself for its title. With an address given, the title counts only if the
// document reports the same address; without one, any title that is not empty is accepted.
asio::awaitable<std::optional<std::string>> document_title(std::shared_ptr<Driver> d, std::string view,
                                                           std::optional<Url> at) {
  json::Value request = json::Value::object({{"op", json::Value("title")}});
  auto asking = in_page(d, std::move(view), std::move(request));
  auto answer = co_await std::move(asking);
  if (!answer) co_return std::nullopt;
  const json::Value* ok = answer->find("ok");
  // A missing ok, an ok that is not a boolean and a false ok are all treated as a refusal.
  if (ok == nullptr || ok->as_bool() == nullptr || !*ok->as_bool()) co_return std::nullopt;
  const json::Value* title = answer->find("title");
  const json::Value* url = answer->find("url");
  const std::string* title_text = title != nullptr ? title->as_string() : nullptr;
  const std::string* url_text = url != nullptr ? url->as_string() : nullptr;
  if (title_text == nullptr || title_text->empty()) co_return std::nullopt;
  // The document answers for the page it holds now: a title of another
  // address than the one reported is not given.
  if (at) {
    // Both addresses are compared as parsed hrefs, so the raw text the document reports is never
    // compared directly. A document that reports no address gives no title here.
    auto answered_at = url_text != nullptr ? address_of(*url_text) : std::nullopt;
    if (!answered_at || answered_at->href() != at->href()) co_return std::nullopt;
  }
  co_return *title_text;
}

// Only a missing front page makes this fail. An address or title that cannot be learned is left
// unset and the result is still ok.
asio::awaitable<BrowserDone> page_facts(std::shared_ptr<Driver> d, std::string id) {
  auto view = front_page(*d);
  if (!view) {
    co_return failed(std::move(id),
                     "No page is open in the browser pane.",
                     "browser_no_page",
                     "open one with browser_open_url first");
  }
  // The address is read before the title because document_title needs it to refuse a title from
  // another page.
  auto showing = shown_url(d);
  auto shown = co_await std::move(showing);
  auto titling = on_main<std::string>(*d->agent, *d->shell, FACTS_LIMIT, [d, view = *view](Send<std::string> send) {
    auto state = d->platform->page_state(view);
    // An empty title sends nothing, so the wait ends without a value and the document is asked
    // instead.
    if (!state || state->title.empty()) return;
    send(state->title);
  });
  auto title = co_await std::move(titling);
  std::optional<std::string> titled;
  if (title) {
    titled = std::move(*title);
  } else {
    auto asking = document_title(d, *view, shown);
    titled = co_await std::move(asking);
  }
  BrowserDone done;
  done.id = std::move(id);
  done.ok = true;
  if (shown) done.url = shown->href();
  if (titled) done.title = std::move(*titled);
  co_return done;
}

// The address, title and loading state come from the given view, while the committed and finished
// addresses come from the tab in FRONT. They describe one page only if the caller passes the front
// page's view.
asio::awaitable<std::optional<PageSnapshot>> page_snapshot(std::shared_ptr<Driver> d, std::string view) {
  const std::uint64_t front = FRONT.load();
  auto seeing = on_main<PageSnapshot>(
      *d->agent, *d->shell, FACTS_LIMIT, [d, view = std::move(view), front](Send<PageSnapshot> send) {
        auto state = d->platform->page_state(view);
        if (!state) return;
        PageSnapshot snapshot;
        snapshot.url = address_of(state->url);
        if (!state->title.empty()) snapshot.title = state->title;
        snapshot.loading = state->loading;
        if (front != 0) {
          snapshot.committed = d->agent->tabs.committed(front);
          snapshot.finished = d->agent->tabs.finished(front);
        }
        send(std::move(snapshot));
      });
  auto seen = co_await std::move(seeing);
  if (!seen) co_return std::nullopt;
  co_return std::move(*seen);
}

// Empty means that the state is unknown, which is not the same as a page that has finished
// loading.
asio::awaitable<std::optional<bool>> page_is_loading(std::shared_ptr<Driver> d, std::string view) {
  auto asking = on_main<bool>(*d->agent, *d->shell, LOADING_LIMIT, [d, view = std::move(view)](Send<bool> send) {
    auto state = d->platform->page_state(view);
    if (!state) return;
    send(state->loading);
  });
  auto loading = co_await std::move(asking);
  if (!loading) co_return std::nullopt;
  co_return *loading;
}

asio::awaitable<BrowserDone> screenshot(std::shared_ptr<Driver> d, std::string view, std::string id) {
  constexpr std::string_view MESSAGE = "The browser pane could not take a picture.";
  constexpr std::string_view CODE = "browser_screenshot_failed";
  auto picturing =
      on_main<ScriptResult>(*d->agent, *d->shell, PICTURE_LIMIT, [d, view = std::move(view)](Send<ScriptResult> send) {
        (void)d->platform->snapshot(view, [send = std::move(send)](ScriptResult png) { send(std::move(png)); });
      });
  auto picture = co_await std::move(picturing);
  // The outer result is examined first: picture.error() exists only when no answer came, and the
  // platform's own error can be read only when one did.
  if (!picture && picture.error() == Miss::not_posted) {
    co_return failed(std::move(id), MESSAGE, CODE, "the pane's page could not be reached");
  }
  if (!picture) co_return failed(std::move(id), MESSAGE, CODE, "the web view did not answer");
  if (!*picture) co_return failed(std::move(id), MESSAGE, CODE, picture->error());
  const std::string& png = **picture;
  auto facts = page_facts(d, id);
  auto done = co_await std::move(facts);
  if (!done.ok) co_return done;
  // The size is that of the PNG before encoding, in whole kilobytes rounded down: 204,800 bytes
  // read as 200 KB and 1,023 bytes as 0 KB.
  done.text = "A picture of the browser pane's page (" + std::to_string(png.size() / 1024) + " KB).";
  done.png_base64 = web_text::base64_encoded(png);
  co_return done;
}

// The committed and finished addresses are read after the wait for the shown one, so they are as
// fresh as possible when fence_page weighs the three against the platform's domain.
asio::awaitable<std::optional<Url>> fenced(std::shared_ptr<Driver> d) {
  auto showing = shown_url(d);
  auto shown = co_await std::move(showing);
  co_return sites::fence_page(shown, committed_url(*d->agent), finished_url(*d->agent), d->agent->platform_domain());
}

}  // namespace tessaline_desktop::pane::agent
