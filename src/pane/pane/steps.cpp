// An agent's steps: the page check, the person's question, the action in
// the page, and the check that the page did not move under it.

#include <utility>
#include <variant>

#include "log_text/log.hpp"
#include "pane/driving.hpp"
#include "pane/pane.hpp"
#include "platform_words/words.hpp"
#include "web_text/url_host.hpp"

namespace tessaline_desktop::pane::agent {

namespace {

namespace asio = boost::asio;

constexpr std::string_view SOURCE = "tessaline_desktop::pane::agent";
// Only wording for the refusals' details. Nothing here waits by it, and ask_person cannot see it,
// so changing it changes what the agent is told, not how long a question stays open.
constexpr std::string_view QUESTION_SECONDS = "120";

BrowserDone no_page(std::string id) {
  return failed(
      std::move(id), "No page is open in the browser pane.", "browser_no_page", "open one with browser_open_url first");
}

// Stands in for a finished read or picture. It is built from the id and the domain alone, so
// returning it in place of the result drops the address, title, text and image together.
BrowserDone page_changed(std::string id, std::string_view domain) {
  return failed(std::move(id),
                "The page moved to another address while the agent looked at it, so nothing from it is returned.",
                "browser_page_changed",
                "the page shown changed during the read or picture; " + std::string(domain) +
                    " pages need the person's answer for each action; try again?");
}

std::string origin_of(const Url& address) {
  std::string origin = address.scheme + "://";
  if (address.host) origin += web_text::url_host::serialize(*address.host);
  // Appended piece by piece: g++ 12 at -O3 takes `":" + text` for an
  // overlapping copy (a false -Wrestrict), and the build keeps -Werror.
  if (address.port) {
    origin += ':';
    origin += std::to_string(*address.port);
  }
  return origin;
}

// Compares the site that site_of gives, not the host as written. No address, or an address without
// a site, counts as off the platform.
bool on_platform(const std::optional<Url>& address, std::string_view domain) {
  if (!address) return false;
  auto site = sites::site_of(*address);
  return site && *site == domain;
}

// The pointer leads into the given value, so it must not outlive it. A missing key and a value of
// another type both give null, and callers treat the two alike.
const std::string* text_at(const json::Value& value, std::string_view key) {
  const json::Value* found = value.find(key);
  return found != nullptr ? found->as_string() : nullptr;
}

// Strict on purpose of its callers: a missing key, a value that is no boolean and a plain false
// all read as false, so an answer without "ok" counts as a failure.
bool true_at(const json::Value& value, std::string_view key) {
  const json::Value* found = value.find(key);
  return found != nullptr && found->as_bool() != nullptr && *found->as_bool();
}

// The questions and verbs of the platform and outside asks.
std::string morvane_question(std::uint8_t action, std::string_view domain) {
  // The numbers are those decide puts into sites::Morvane: 0 open, 1 read, 2 picture, 3 click, 4
  // type. A larger number gets the typing words here and in morvane_verb, so the question and the
  // refusal still match.
  const std::string d(domain);
  switch (action) {
    case 0: return "Let the agent open this " + d + " page?";
    case 1: return "Let the agent read this " + d + " page?";
    case 2: return "Let the agent take a picture of this " + d + " page?";
    case 3: return "Let the agent click on " + d + "?";
    default: return "Let the agent type on " + d + "?";
  }
}

std::string_view morvane_verb(std::uint8_t action) {
  static constexpr std::string_view VERBS[] = {"open", "read", "take a picture of", "click on", "type on"};
  return VERBS[action < 5 ? action : 4];
}

std::string_view outside_verb(std::uint8_t verb) {
  // A shorter numbering than the Morvane one: here 1 is a click, while there 1 is a read. The two
  // tables cannot share an index.
  static constexpr std::string_view VERBS[] = {"open", "click on", "type on"};
  return VERBS[verb < 3 ? verb : 2];
}

// The refusal for a question the person did not let go on.
BrowserDone refused(std::string id, const sites::Ask& ask, sites::Settled outcome, std::string_view domain) {
  // Called by permit only when the outcome is not go_on, so each default branch below speaks for
  // Deny. The kind of ask picks the wording, and the question is quoted again so the agent can
  // tell which one was turned down.
  constexpr std::string_view STOPPED = "The person took the browser back (Stop) before allowing this.";
  const std::string d(domain);
  if (const auto* site = std::get_if<sites::Site>(&ask)) {
    const std::string question = "\"Let the agent act on " + site->site + "?\"";
    switch (outcome) {
      case sites::Settled::stop:
        return failed(std::move(id), STOPPED, "browser_stopped", "nothing was pressed or typed");
      case sites::Settled::no_answer:
        return failed(std::move(id),
                      "The person did not answer whether the agent may act on " + site->site + ".",
                      "browser_not_allowed",
                      "no answer within " + std::string(QUESTION_SECONDS) + " s to " + question +
                          "; fix: ask the person in chat to allow it in the browser pane");
      default:
        return failed(std::move(id),
                      "The person said Deny: the agent may not press or type on " + site->site + ".",
                      "browser_not_allowed",
                      "the person answered Deny to " + question +
                          "; fix: ask the person in chat, or read the page without acting on it");
    }
  }
  if (const auto* morvane = std::get_if<sites::Morvane>(&ask)) {
    const std::string question = "\"" + morvane_question(morvane->action, domain) + "\"";
    switch (outcome) {
      case sites::Settled::stop:
        return failed(std::move(id), STOPPED, "browser_stopped", "nothing was done on the " + d + " page");
      case sites::Settled::no_answer:
        return failed(std::move(id),
                      "The person did not answer whether the agent may do this on " + d + ".",
                      "browser_not_allowed",
                      "no answer within " + std::string(QUESTION_SECONDS) + " s to " + question +
                          "; every agent action on " + d +
                          " asks the person each time; fix: ask the person in chat to watch the browser pane");
      default:
        return failed(std::move(id),
                      "The person said Deny: the agent may not " + std::string(morvane_verb(morvane->action)) +
                          " this " + d + " page.",
                      "browser_not_allowed",
                      "the person answered Deny to " + question + "; every agent action on " + d +
                          " asks the person each time; fix: ask the person in chat");
    }
  }
  // Throws if the ask is Free. That cannot come from step_inner, which calls permit only for asks
  // that are not Free.
  const auto& outside = std::get<sites::Outside>(ask);
  const std::string verb(outside_verb(outside.verb));
  const std::string question = "\"Let the agent " + verb + " " + outside.host + "?\"";
  switch (outcome) {
    case sites::Settled::stop:
      return failed(
          std::move(id), STOPPED, "browser_stopped", "nothing was done; " + outside.host + " was not reached");
    case sites::Settled::no_answer:
      return failed(std::move(id),
                    "The person did not answer whether the agent may " + verb + " " + outside.host + ".",
                    "browser_not_allowed",
                    "no answer within " + std::string(QUESTION_SECONDS) + " s to " + question +
                        "; after an agent has seen a Morvane page in this browser, each step outside " + d +
                        " asks the person; fix: ask the person in chat to watch the browser pane");
    default:
      return failed(std::move(id),
                    "The person said Deny: the agent may not " + verb + " " + outside.host + ".",
                    "browser_not_allowed",
                    "the person answered Deny to " + question +
                        "; after an agent has seen a Morvane page in this browser, each step outside " + d +
                        " asks the person; nothing was sent to " + outside.host + "; fix: ask the person in chat");
  }
}

// The question a step needs, or that the page has no site.
std::optional<sites::Ask> decide(const Driver& d, const BrowserCommand& command, const std::optional<Url>& shown,
                                 const std::optional<Url>& fenced_page, const std::optional<Url>& target) {
  // Three kinds of result: nullopt means the page's site cannot be told and ends the step, Free
  // lets it run without a question, and any other ask goes to permit first.
  const std::string& domain = d.agent->platform_domain();
  const bool seen = d.agent->seen_morvane.load();
  const std::string action = command.action.value_or("");
  // Opening is judged by where it leads, not by the page now shown.
  if (action == "open_url") {
    if (on_platform(target, domain)) return sites::Morvane{0};
    // Before any Morvane step was let through, outside addresses open without a question. An empty
    // target, which may_open refused or which did not parse, asks nothing either; step_inner still
    // hands the raw address to open_url.
    if (!seen || !target) return sites::Free{};
    auto outside = sites::ask_for(*target, 0);
    if (!outside) return std::nullopt;
    return std::move(*outside);
  }
  // Reading, like taking a picture, asks only on the platform domain. Elsewhere it stays free,
  // even after a Morvane page was seen.
  if (action == "read_page") return on_platform(fenced_page, domain) ? sites::Ask(sites::Morvane{1}) : sites::Free{};
  if (action == "screenshot") return on_platform(fenced_page, domain) ? sites::Ask(sites::Morvane{2}) : sites::Free{};
  // An unknown action counts as Free so that it reaches the last refusal in step_inner without
  // troubling the person.
  if (action != "click" && action != "type") return sites::Free{};
  const bool typing = action == "type";
  std::optional<Url> page = fenced_page;
  // Once a Morvane page was seen, an outside page that is really shown wins over the fenced one.
  // With other.example shown and the fence still on the platform, a click asks about leaving for
  // other.example; had nothing been seen yet, the same click would ask the Morvane question.
  if (seen && shown) page = on_platform(shown, domain) ? fenced_page : shown;
  if (!page) return std::nullopt;
  if (on_platform(page, domain)) return sites::Morvane{static_cast<std::uint8_t>(typing ? 4 : 3)};
  // Comes before the allowed-sites test below, so an "always allow" for a site does not spare the
  // question once a Morvane page was seen.
  if (seen) {
    auto outside = sites::ask_for(*page, typing ? 2 : 1);
    if (!outside) return std::nullopt;
    return std::move(*outside);
  }
  auto site = sites::site_of(*page);
  if (!site) return std::nullopt;
  // A platform page has already returned above. The comparison with the domain keeps an allowance
  // from ever covering it, should the order of these tests change.
  if (*site != domain && d.agent->sites.allowed(*site)) return sites::Free{};
  return sites::Site{*site};
}

// Puts the question to the person and applies the answer.
asio::awaitable<std::optional<BrowserDone>> permit(std::shared_ptr<Driver> d, const std::string& channel,
                                                   const BrowserCommand& command, const sites::Ask& ask) {
  // An empty result means go on; a filled one is the refusal to return. Channel, command and ask
  // are references held across the wait, so the caller must keep them alive until this ends, as
  // step_inner does by awaiting it in its own frame.
  const std::string& domain = d->agent->platform_domain();
  // Taken before the question and given to settle after it. Read after the wait, it would no
  // longer show settle how things stood when the question was put.
  const auto forgotten = d->agent->sites_forgotten();
  QuestionParts parts;
  parts.channel = channel;
  if (const auto* site = std::get_if<sites::Site>(&ask)) {
    parts.site = site->site;
  } else if (const auto* morvane = std::get_if<sites::Morvane>(&ask)) {
    parts.site = domain;
    parts.action = morvane->action;
  } else if (const auto* outside = std::get_if<sites::Outside>(&ask)) {
    // The question names the full host here, while a Site ask names the site.
    parts.site = outside->host;
    parts.ask = *outside;
  }
  auto asking = ask_person(d->agent, d->shell, std::move(parts));
  const auto answer = co_await std::move(asking);
  // The answer alone does not decide: settle weighs it with the ask and the earlier value, and
  // only go_on lets the step run.
  const auto settled = d->agent->settle(ask, answer, forgotten);
  if (settled != sites::Settled::go_on) co_return refused(command.id, ask, settled, domain);
  const std::string action = command.action.value_or("");
  if (const auto* site = std::get_if<sites::Site>(&ask)) {
    const bool always = answer == sites::Answer::always_allow;
    log_text::info(SOURCE, "the person let the agent act on a site", {{"site", site->site}, {"always", always}});
    // refresh_settings may be unset, hence the test. It is called only for "always allow", not for
    // an answer that lets a single step through.
    if (always && d->refresh_settings) d->refresh_settings();
  } else if (std::holds_alternative<sites::Morvane>(ask)) {
    log_text::info(SOURCE, "the person let the agent do one action on " + domain, {{"action", action}});
  } else {
    log_text::info(SOURCE,
                   "the person let an agent that saw a Morvane page take one step outside " + domain,
                   {{"action", action}});
  }
  co_return std::nullopt;
}

asio::awaitable<BrowserDone> read_page(std::shared_ptr<Driver> d, std::string id, sites::Ask ask,
                                       std::optional<Url> before) {
  // Looked up again because the person may have taken a while to answer, and the tab in front can
  // be gone by now.
  auto view = front_page(*d);
  if (!view) co_return no_page(std::move(id));
  constexpr std::string_view MESSAGE = "The browser pane could not read the page.";
  // The request is made apart from the wait: no temporary of it lives across
  // the suspension.
  json::Value request = json::Value::object({{"op", json::Value("read")}});
  auto reading = in_page(d, *view, std::move(request));
  auto answer = co_await std::move(reading);
  // Two failures are told apart: no answer came from the page at all, or the script answered
  // without "ok" and perhaps gave a reason.
  if (!answer) co_return failed(std::move(id), MESSAGE, "browser_read_failed", answer.error());
  if (!true_at(*answer, "ok")) {
    const std::string* error = text_at(*answer, "error");
    co_return failed(std::move(id), MESSAGE, "browser_read_failed", error ? *error : std::string("no reason given"));
  }
  BrowserDone done;
  // Copied, not moved: page_changed may still need the id at the end.
  done.id = id;
  done.ok = true;
  if (const auto* url = text_at(*answer, "url")) done.url = *url;
  if (const auto* title = text_at(*answer, "title")) done.title = *title;
  const std::string* text = text_at(*answer, "text");
  std::string body = text ? *text : std::string();
  std::string items;
  if (const json::Value* list = answer->find("items"); list != nullptr && list->as_array() != nullptr) {
    for (const auto& item : *list->as_array()) {
      // Items that are not strings are skipped, and the line break goes only between lines, so an
      // empty list adds no heading to the text.
      if (const auto* line = item.as_string()) {
        if (!items.empty()) items += "\n";
        items += *line;
      }
    }
  }
  if (!items.empty()) {
    body += "\n\nThings you can press or fill in (use the number with browser_click or browser_type):\n\n" + items;
  }
  done.text = std::move(body);
  std::optional<Url> read_at;
  // The address the script reported with the text, so the check below is about the page that was
  // read, not the one shown when the step began.
  if (done.url) read_at = web_text::web_url::parse(*done.url);
  const auto after =
      sites::fence_page(read_at, committed_url(*d->agent), finished_url(*d->agent), d->agent->platform_domain());
  // The comparison reaches back to the address taken before the question was put, so a move while
  // the person was thinking counts as well as one during the read. It has to follow the read, and
  // the finished result is given up if it fails.
  if (sites::moved(ask, before, after, d->agent->platform_domain())) {
    co_return page_changed(std::move(id), d->agent->platform_domain());
  }
  co_return done;
}

// The code and message of a failure the page script reported.
BrowserDone script_failure(std::string id, const std::string& error) {
  // Splits at the first ": " only. "no_target: a: b" gives the word "no_target", the detail "a: b"
  // and the code "browser_no_target"; an error without that mark becomes "browser_step_failed" as
  // a whole.
  const auto colon = error.find(": ");
  if (colon == std::string::npos) {
    return failed(std::move(id), "The browser pane could not do that on the page.", "browser_step_failed", error);
  }
  const std::string word = error.substr(0, colon);
  const std::string detail = error.substr(colon + 2);
  // Kept for a word not listed below. Such a word still gets its own code, so a new one in the
  // page script needs a branch here only for a better message.
  std::string message = "The browser pane could not do that on the page.";
  if (word == "no_target") {
    message = "Nothing on the page matches that.";
  } else if (word == "not_a_field") {
    message = "That is not something you can type into.";
  } else if (word == "bad_selector") {
    message = "That target is not a number from browser_read_page or a CSS selector.";
  } else if (word == "page_changed") {
    message = "The page moved to another address before the agent could act, so nothing was pressed or typed.";
  } else if (word == "password_field") {
    message = "The agent never types into a password field. The person types passwords themselves.";
  }
  return failed(std::move(id), message, "browser_" + word, detail);
}

asio::awaitable<BrowserDone> press_or_type(std::shared_ptr<Driver> d, BrowserCommand command,
                                           std::optional<std::string> origin, sites::Ask ask,
                                           std::optional<Url> before) {
  auto view = front_page(*d);
  if (!view) co_return no_page(std::move(command.id));
  // Must be taken before the action. A quick load set off by the press could otherwise start and
  // end before the count, and the wait below would miss it.
  const LoadsBefore loads_before = loads_now(*d->agent);
  const bool typing = command.action == std::optional<std::string>("type");
  auto target = command.target ? json::Value(*command.target) : json::Value(nullptr);
  // The origin as it was before the question. It goes along with the action so the script can
  // refuse with "page_changed" when the page is elsewhere by then.
  auto origin_value = origin ? json::Value(*origin) : json::Value(nullptr);
  json::Value args =
      typing ? json::Value::object({{"op", json::Value("type")},
                                    {"target", std::move(target)},
                                    {"text", command.text ? json::Value(*command.text) : json::Value(nullptr)},
                                    {"submit", json::Value(command.submit.value_or(false))},
                                    {"origin", std::move(origin_value)}})
             : json::Value::object(
                   {{"op", json::Value("click")}, {"target", std::move(target)}, {"origin", std::move(origin_value)}});
  auto acting = in_page(d, *view, std::move(args));
  auto answer = co_await std::move(acting);
  if (!answer) {
    co_return failed(std::move(command.id),
                     "The browser pane could not do that on the page.",
                     "browser_step_failed",
                     answer.error());
  }
  BrowserDone done;
  if (true_at(*answer, "ok")) {
    const std::string* said = text_at(*answer, "said");
    std::optional<std::string> line = said ? std::optional(*said) : std::nullopt;
    const std::string no_host;
    // A load that failed has ended as well: the page shows the engine's
    // error page.
    auto waiting = wait_for_load(d, ACTED_LOAD_LIMIT, no_host, loads_before);
    const Waited waited = co_await std::move(waiting);
    if (waited == Waited::not_loaded) {
      auto asking = page_is_loading(d, *view);
      auto loading = co_await std::move(asking);
      // A page that cannot be asked counts as still loading. A press that starts no load ends here
      // after the first wait; only a load under way gets the longer one.
      if (!loading || *loading) {
        // Uses the same starting counts as the first wait, so a load that ended between the two is
        // still noticed. The outcome is dropped: the facts below are gathered from the page as it
        // then stands.
        auto waiting_more = wait_for_load(d, ACTED_LOAD_MORE, no_host, loads_before);
        (void)co_await std::move(waiting_more);
      }
    }
    auto facts = page_facts(d, command.id);
    done = co_await std::move(facts);
    // Set after page_facts, whose result replaces the whole of done, or the script's line would be
    // lost.
    done.text = std::move(line);
  } else {
    const std::string* error = text_at(*answer, "error");
    done = script_failure(command.id, error ? *error : std::string("no reason given"));
  }
  auto fencing = fenced(d);
  auto after = co_await std::move(fencing);
  const std::string& domain = d->agent->platform_domain();
  // Unlike a read, the action has already happened, so the step stays a success. When it led onto
  // the platform domain, as a link on an outside page can, title, picture and the script's line
  // are taken out, because the person has not yet let the agent see that page.
  if (done.ok && on_platform(after, domain) && sites::moved(ask, before, after, domain)) {
    done.title.reset();
    done.png_base64.reset();
    done.text = "Done. The page is now on " + domain + ": ask the person before using it (every agent action on " +
                domain + " asks them).";
  }
  co_return done;
}

}  // namespace

asio::awaitable<BrowserDone> step_inner(std::shared_ptr<Driver> d, std::string channel, BrowserCommand command) {
  d->ready();
  // Copies, since the click and type branch moves command away.
  const std::string id = command.id;
  const std::string action = command.action.value_or("");
  const std::string& domain = d->agent->platform_domain();
  // Opening an address does not use the page shown, so it skips this check. For the other actions
  // a refusal ends the step before an address is read or a question is put.
  if (action != "open_url") {
    auto checking = showing_private(d, id);
    auto refused_page = co_await std::move(checking);
    if (refused_page) co_return std::move(*refused_page);
  }
  auto showing = shown_url(d);
  const auto shown = co_await std::move(showing);
  std::optional<std::string> origin;
  if (shown) origin = origin_of(*shown);
  // The page as it stood before any question. It serves twice: decide picks the question from it,
  // and the later steps compare against it to see whether the page moved.
  const auto page = sites::fence_page(shown, committed_url(*d->agent), finished_url(*d->agent), domain);

  if (action == "type" || action == "click") {
    // Settled before the password check and the question, so the person is not asked about a page
    // that is not there.
    if (!shown) co_return no_page(id);
  }
  if (action == "type") {
    // Runs before the question, so the person is not asked to allow typing that would be refused
    // anyway. If the check gets no answer the step goes on, and the script's own "password_field"
    // error is still turned into a refusal by script_failure.
    if (auto view = front_page(*d)) {
      json::Value request =
          json::Value::object({{"op", json::Value("check")},
                               {"target", command.target ? json::Value(*command.target) : json::Value(nullptr)}});
      auto checking = in_page(d, *view, std::move(request));
      auto check = co_await std::move(checking);
      if (check && true_at(*check, "password")) {
        co_return failed(id,
                         "The agent never types into a password field. The person types passwords themselves.",
                         "browser_password_field",
                         "the target is a password field (type=password, or autocomplete current-password or "
                         "new-password)");
      }
    }
  }
  std::optional<Url> target;
  if (action == "open_url") {
    // Parsed from the address may_open gives back, not from the text the agent sent.
    if (auto allowed = d->may_open(command.url.value_or(""))) target = web_text::web_url::parse(allowed->href());
  }
  auto ask = decide(*d, command, shown, page, target);
  if (!ask) {
    co_return failed(id,
                     "The browser pane could not tell which site this page is on.",
                     "browser_no_site",
                     "open a public web page with browser_open_url");
  }
  if (!std::holds_alternative<sites::Free>(*ask)) {
    auto asking = permit(d, channel, command, *ask);
    auto refusal = co_await std::move(asking);
    if (refusal) co_return std::move(*refusal);
  }
  if (const auto* morvane = std::get_if<sites::Morvane>(&*ask)) {
    // Set once the person has agreed and before the action runs, so it holds even if the action
    // fails. Nothing here clears it, and from then on decide asks about each outside open, click
    // and type.
    d->agent->seen_morvane.store(true);
    const std::uint64_t front = FRONT.load();
    // Opening is left out because the tab in front may still show another page. A front of 0 means
    // there is no tab to hold.
    if (morvane->action != 0 && front != 0) {
      d->agent->hold_tab(front);
      // Pages are handled on the main thread, so this part is posted. The copied pointer keeps the
      // driver alive until it runs.
      d->shell->post_to_main([d, front] { hold_page(*d->platform, front); });
    }
  }

  if (action == "open_url") {
    std::string address = command.url.value_or(std::string());
    const bool morvane = std::holds_alternative<sites::Morvane>(*ask);
    auto opening = open_url(d, channel, id, std::move(address), morvane);
    co_return co_await std::move(opening);
  }
  if (action == "read_page") {
    auto reading = read_page(d, id, *ask, page);
    co_return co_await std::move(reading);
  }
  if (action == "click" || action == "type") {
    auto acting = press_or_type(d, std::move(command), origin, *ask, page);
    co_return co_await std::move(acting);
  }
  if (action == "screenshot") {
    auto view = front_page(*d);
    if (!view) co_return no_page(id);
    auto picturing = screenshot(d, *view, id);
    auto done = co_await std::move(picturing);
    if (done.ok) {
      auto fencing = fenced(d);
      auto after = co_await std::move(fencing);
      // The picture exists by now but is given up if the page moved since before the question. A
      // failed picture skips the comparison and keeps its own error.
      if (sites::moved(*ask, page, after, domain)) co_return page_changed(id, domain);
    }
    co_return done;
  }
  // Also reached when the command names no action; the detail then shows empty quotes.
  co_return failed(id,
                   "This Tessaline app does not know that browser action. Update " TESSALINE_WORD_PRODUCT_HERE ".",
                   "browser_unknown_action",
                   "'" + action + "'");
}

}  // namespace tessaline_desktop::pane::agent
