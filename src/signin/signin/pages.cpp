/*
 * Serves the sign-in form, the waiting page and the confirmation pages, along with the posts
 * behind their buttons. The handlers keep no state of their own: each reads the desk's stored
 * session and sign-in state, then draws a page or changes the desk and sends the browser on,
 * mostly to the sign-in page, which shows whatever state is current by then. sign_in_routes binds
 * the handlers to copies of one SignInPages, whose shared pointers make them all work on the same
 * desk and the same sign-out counts.
 */
#include "signin/pages.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "host/dressed.hpp"
#include "host/host.hpp"
#include "markup/builder.hpp"
#include "runtime/broadcast.hpp"
#include "signin/device.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/machines_page.hpp"
#include "tessaline_ui/net_request.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "tessaline_web/remembered/store.hpp"
#include "web_text/percent.hpp"
#include "platform_words/words.hpp"

namespace tessaline_desktop::signin {

namespace {

using host::sign_in::Ended;
using host::sign_in::Failed;
using host::sign_in::Idle;
using host::sign_in::Waiting;

// Serves as route, form target and redirect target. The addresses below it, "/open" and "/cancel",
// are written out in both waiting_page and sign_in_routes, so a change here has to be made there
// too.
constexpr std::string_view SIGN_IN = "/_desktop/sign-in";
constexpr std::size_t FORM_LIMIT = 16 * 1024;
// How long the sign-in page waits for the opener to tell whether the
// approval page opened (the page refreshes every 3 s after).
constexpr std::chrono::seconds OPENING_WAIT{2};
constexpr std::string_view FRAME_STYLE =
    "max-width: 480px; margin: max(14vh, 48px) auto 48px; padding: 0 24px; box-sizing: border-box;";
constexpr std::string_view FORM_CONTENT_TYPE = "application/x-www-form-urlencoded";

// After a post, the redirect makes the browser load the next page with a GET, so reloading that
// page does not post again.
net::Response see(std::string_view location) { return net::Response::redirect(std::string(location)); }

// Refusals are marked "no-store" because the same address may answer differently a moment later.
net::Response refuse(std::uint16_t status, std::string_view text) {
  auto answer = net::Response::text(status, std::string(text) + "\n");
  answer.headers().set("cache-control", "no-store");
  return answer;
}

// The one value of `name` in URL-encoded pairs: none when absent, an error
// when given twice.
std::expected<std::optional<std::string>, std::string> single(std::string_view form, std::string_view name) {
  std::optional<std::string> found;
  // Goes through all pairs instead of stopping at the first match, since that is how a second one
  // is noticed. "org=a&org=a" is an error although the values agree, and "org=" gives an empty
  // string, which is not the same as an absent field.
  for (auto& [key, value] : web_text::form_pairs(form)) {
    if (key != name) continue;
    if (found) return std::unexpected(fmt::format("the field {} is given twice", name));
    found = std::move(value);
  }
  return found;
}

// The posted form's `org`, or the refusal of the form reader.
asio::awaitable<std::expected<std::string, net::Response>> read_org(net::Request& request) {
  const auto type = request.header("content-type").value_or("");
  // Cuts off parameters, so "application/x-www-form-urlencoded; charset=UTF-8" compares as the
  // bare type. Without a ';' find gives npos and the whole value is kept.
  const auto bare = type.substr(0, type.find(';'));
  if (bare != FORM_CONTENT_TYPE) {
    co_return std::unexpected(refuse(415, "Expected a form (application/x-www-form-urlencoded)."));
  }
  // The limit has to be set before the read, which then reports too_large instead of collecting a
  // body of any length.
  request.body().set_limit(FORM_LIMIT);
  auto body = co_await request.body().read_all();
  if (!body) {
    if (body.error() == net::BodyError::too_large) co_return std::unexpected(refuse(413, "The form is too large."));
    co_return std::unexpected(refuse(400, "The form could not be read."));
  }
  auto org = single(*body, "org");
  if (!org) co_return std::unexpected(refuse(422, "The form gives its organisation twice."));
  // An absent field and an empty one both become "" here, so start_sign_in gets an empty
  // organisation in either case.
  co_return org->value_or("");
}

// Shared by the form and the waiting page. The count is read at each drawing, so the notice is
// gone from the next page load after the count is back at 0.
void notices(markup::Builder& b, const PaneLogOuts& log_outs) {
  if (log_outs.unconfirmed.load() > 0) b.el("p").cls("st-next").attr("role", "alert").text(PANE_NOTICE);
}

// Draws the form with an optional alert above it. `org` fills the field in advance, and an empty
// `org` leaves the placeholder showing.
markup::Markup form_page(std::optional<std::string_view> message, std::string_view org, const PaneLogOuts& log_outs) {
  const std::string help =
      fmt::format("The first part of your Morvane address, like acme for acme.{}.", host::platform_domain());
  return markup::build([&](markup::Builder& b) {
    b.el("div").cls("st-frame").attr("style", FRAME_STYLE).body([&](markup::Builder& b) {
      b.el("section").cls("st-panel").attr("aria-labelledby", "st-line").body([&](markup::Builder& b) {
        b.el("h1").cls("st-line").attr("id", "st-line").text("Sign in to Tessaline");
        b.el("p").cls("st-next").text(
            "Use your Morvane account. Your browser opens Morvane\u2019s page, where you "
            "approve " TESSALINE_WORD_THIS_COMPUTER ".");
        if (message) b.el("p").cls("st-next").attr("role", "alert").text(*message);
        notices(b, log_outs);
        b.el("form")
            .attr("method", "post")
            .attr("action", SIGN_IN)
            .cls("xkr-field-group")
            .body([&](markup::Builder& b) {
              b.el("div").cls("xkr-field").body([&](markup::Builder& b) {
                b.el("label").cls("xkr-field__label").attr("for", "org").text("Organisation");
                b.el("input")
                    .cls("xkr-input")
                    .attr("id", "org")
                    .attr("name", "org")
                    .attr("type", "text")
                    .attr("value", org)
                    .attr("placeholder", "acme")
                    .attr("autocomplete", "organization")
                    .attr("autocapitalize", "none")
                    .attr("spellcheck", "false")
                    .attr("aria-describedby", "org-help")
                    .end();
                b.el("p").cls("xkr-field__description").attr("id", "org-help").text(help);
              });
              b.el("div").cls("st-actions").body([&](markup::Builder& b) {
                b.el("button")
                    .attr("type", "submit")
                    .cls("xkr-btn xkr-btn--primary xkr-btn--md")
                    .text("Sign in with Morvane");
              });
            });
      });
    });
  });
}

// Draws the page for an attempt that waits for approval. The opening state changes only the first
// paragraph; the address, the code and both buttons are there in every case, so the person can go
// on by hand whatever the opener did.
markup::Markup waiting_page(const Waiting& waiting, const PaneLogOuts& log_outs) {
  const std::string org_host = fmt::format("{}.{}", waiting.org, host::platform_domain());
  return markup::build([&](markup::Builder& b) {
    b.el("div").cls("st-frame").attr("style", FRAME_STYLE).body([&](markup::Builder& b) {
      b.el("section")
          .cls("st-panel")
          .attr("aria-labelledby", "st-line")
          .attr("role", "status")
          .body([&](markup::Builder& b) {
            b.el("h1").cls("st-line").attr("id", "st-line").text("Approve this sign-in in your browser");
            using host::sign_in::Opening;
            if (waiting.opening == Opening::opened) {
              b.el("p").cls("st-next").body([&](markup::Builder& b) {
                b.text("Morvane\u2019s page for ");
                b.el("strong").text(org_host);
                b.text(" is open in your browser. Check it shows this code, then approve it:");
              });
            } else if (waiting.opening == Opening::asked) {
              // The opener has not said yet whether anything opened; the
              // page (which refreshes) says so once it has.
              b.el("p").cls("st-next").body([&](markup::Builder& b) {
                b.text("Tessaline is opening Morvane\u2019s page for ");
                b.el("strong").text(org_host);
                b.text(" in your browser. Check it shows this code, then approve it:");
              });
            } else {
              // The page never reached the browser (refused, held back, no
              // program for it, or the opener failed).
              b.el("p").cls("st-next").attr("role", "alert").body([&](markup::Builder& b) {
                b.text("Tessaline could not open Morvane\u2019s page for ");
                b.el("strong").text(org_host);
                b.text(
                    " in your browser. Copy this address into your browser, check the page shows this code, then "
                    "approve it:");
              });
            }
            // The address is always there to copy: an opener may say it
            // opened a browser that shows nothing.
            b.el("p").cls("st-next st-address").body([&](markup::Builder& b) {
              b.el("a").cls("st-link").attr("href", waiting.verification).text(waiting.verification);
            });
            b.el("pre").cls("st-cmd st-code").body([&](markup::Builder& b) { b.el("code").text(waiting.user_code); });
            b.el("p").cls("st-next").text("This window moves on by itself once you approve.");
            notices(b, log_outs);
            b.el("div").cls("st-actions").body([&](markup::Builder& b) {
              // Each button has a form of its own because the two post to different addresses.
              // Plain links would send a GET, and these addresses have routes for POST alone.
              b.el("form")
                  .attr("method", "post")
                  .attr("action", "/_desktop/sign-in/open")
                  .body([&](markup::Builder& b) {
                    b.el("button")
                        .attr("type", "submit")
                        .cls("xkr-btn xkr-btn--outline xkr-btn--md")
                        .text("Open the page again");
                  });
              b.el("form")
                  .attr("method", "post")
                  .attr("action", "/_desktop/sign-in/cancel")
                  .body([&](markup::Builder& b) {
                    b.el("button").attr("type", "submit").cls("xkr-btn xkr-btn--ghost xkr-btn--md").text("Cancel");
                  });
            });
          });
    });
  });
}

// The page a GET of "/auth/login" or "/auth/logout" draws: a sentence and
// one button that posts the change to the same address, and, given `back`,
// a "Cancel" link there that leaves everything as it was.
markup::Markup confirm_page(std::string_view heading, std::string_view lead, std::string_view action,
                            std::string_view button, std::optional<std::string_view> back = std::nullopt) {
  return markup::build([&](markup::Builder& b) {
    b.el("div").cls("st-frame").attr("style", FRAME_STYLE).body([&](markup::Builder& b) {
      b.el("section").cls("st-panel").attr("aria-labelledby", "st-line").body([&](markup::Builder& b) {
        b.el("h1").cls("st-line").attr("id", "st-line").text(heading);
        b.el("p").cls("st-next").text(lead);
        b.el("form").attr("method", "post").attr("action", action).body([&](markup::Builder& b) {
          b.el("div").cls("st-actions").body([&](markup::Builder& b) {
            b.el("button").attr("type", "submit").cls("xkr-btn xkr-btn--primary xkr-btn--md").text(button);
            // Without `back` the page offers just the one button, as ended_page uses it.
            if (back) b.el("a").cls("xkr-btn xkr-btn--ghost xkr-btn--md").attr("href", *back).text("Cancel");
          });
        });
      });
    });
  });
}

// Removes what was kept under this token outside the desk's own session. Either store may be
// absent, hence the two checks. Callers need the token for this, so they read the session before
// desk.forget() drops it.
void forget_credential(host::Desk& desk, const std::string& token) {
  if (desk.remembered) desk.remembered->forget(token);
  if (desk.core) desk.core->forget_person(token);
}

// Draws the page for the current state. A stored session wins over everything else and leads to
// the machines, then a doubled `org` is refused, and after that the sign-in state chooses between
// the waiting page and the form.
asio::awaitable<net::Response> sign_in_page(SignInPages pages, net::Request request) {
  auto& desk = *pages.desk;
  if (desk.session()) co_return see("/tessalines/");
  auto org = single(request.query(), "org");
  if (!org) co_return refuse(400, "The address gives its organisation twice.");
  // A snapshot: the desk can move on while this coroutine is suspended below, so the state is read
  // again after the wait.
  host::SignIn state = desk.sign_in();
  // While the system's opener has not told whether the approval page
  // opened, the page waits for it a moment (it usually tells within one),
  // so that it says what came of it rather than that it is opening.
  if (const auto* waiting = std::get_if<Waiting>(&state);
      waiting && waiting->opening == host::sign_in::Opening::asked) {
    // There may be no opening to wait for, in which case the page is drawn at once. The result of
    // the wait is dropped because the new read of the state tells the outcome, or still says
    // "asked" when the time ran out.
    if (const auto told = desk.last_opening()) {
      (void)co_await told->wait_until(*desk.clock, desk.clock->now() + OPENING_WAIT);
      state = desk.sign_in();
    }
  }
  // Looked up afresh because `state` may have been assigned since the pointer above was taken, and
  // may now hold another alternative, for example Idle after a cancel.
  if (const auto* waiting = std::get_if<Waiting>(&state)) {
    auto answer = page(request, "Signing in", waiting_page(*waiting, *pages.log_outs));
    // This reload is what moves the window on. Every 3 seconds the page asks again, and once the
    // approval has led to a stored session, the check at the top of this handler redirects to the
    // machines. Without the header the page would stand still after the approval.
    answer.headers().set("refresh", "3");
    co_return answer;
  }
  std::optional<std::string_view> message;
  // `message` only views the text inside `state`, so `state` has to live until the form is drawn.
  // Idle sets no message and gives the plain form.
  if (const auto* failed = std::get_if<Failed>(&state)) message = failed->message;
  if (std::holds_alternative<Ended>(state)) message = ENDED_MESSAGE;
  // The organisation from the query fills the field: "/_desktop/sign-in?org=acme" shows "acme"
  // ready to send.
  co_return page(request, "Sign in", form_page(message, org->value_or(""), *pages.log_outs));
}

// Reads the form and hands the organisation to start_sign_in, whose answer goes to the browser
// unchanged. A form that cannot be read ends here, before the desk is touched.
asio::awaitable<net::Response> post_sign_in(SignInPages pages, net::Request request) {
  auto org = co_await read_org(request);
  if (!org) co_return std::move(org.error());
  co_return co_await start_sign_in(pages.desk, std::move(*org));
}

asio::awaitable<net::Response> open_again(SignInPages pages, net::Request) {
  const host::SignIn state = pages.desk->sign_in();
  // Opens the page only while an attempt still waits. If it was cancelled or has ended since the
  // button was drawn, nothing opens and the redirect shows the state as it is now. `waiting`
  // points into the local `state`, which keeps the address alive during the call.
  if (const auto* waiting = std::get_if<Waiting>(&state)) {
    open_approval(pages.desk, waiting->generation, waiting->verification);
  }
  co_return see(SIGN_IN);
}

asio::awaitable<net::Response> cancel_sign_in(SignInPages pages, net::Request) {
  // Replaces whatever state there was, so a failure message goes as well. A stored session is left
  // alone: if the sign-in was completed just before the click, the redirect still ends at the
  // machines.
  pages.desk->set_sign_in(Idle{});
  co_return see(SIGN_IN);
}

asio::awaitable<net::Response> ended_page(SignInPages pages, net::Request request) {
  // Nothing stored, nothing to end: straight to the sign-in page.
  if (!pages.desk->session()) co_return see(SIGN_IN);
  co_return page(request,
                 "Sign in",
                 confirm_page("Your Morvane sign-in has ended", ENDED_MESSAGE, "/auth/login", "Sign in again"));
}

// Drops a sign-in that has ended. Unlike sign_out it sends nothing to the platform.
asio::awaitable<net::Response> ended(SignInPages pages, net::Request) {
  auto& desk = *pages.desk;
  if (auto stored = desk.session()) forget_credential(desk, stored->token);
  // The Ended state is set only when a session was there to drop. A repeated post finds none and
  // leaves the state as it is, so it does not overwrite a new attempt that is already waiting.
  if (desk.session()) {
    desk.forget();
    desk.set_sign_in(Ended{});
  }
  co_return see(SIGN_IN);
}

asio::awaitable<net::Response> sign_out_page(SignInPages pages, net::Request request) {
  if (!pages.desk->session()) co_return see(SIGN_IN);
  // Cancel leads back to the app's page the person came from (only a page
  // of this host under the mount: never an address another page put in the
  // header), else to the machines.
  const std::string back(host::page_referring(request, pages.desk->origin).value_or("/tessalines/"));
  co_return page(request,
                 "Sign out",
                 confirm_page("Sign out of Tessaline",
                              "Tessaline forgets your Morvane sign-in on " TESSALINE_WORD_THIS_COMPUTER
                              " and asks Morvane to end it.",
                              "/auth/logout",
                              "Sign out",
                              back));
}

// Signs out on this computer first and asks the platform afterwards. The credential, the session
// and the state are gone before any request is sent, so a platform that is slow or cannot be
// reached does not keep the person signed in here.
asio::awaitable<net::Response> sign_out(SignInPages pages, net::Request) {
  auto desk = pages.desk;
  // A copy taken before forget(), since the platform request below still needs the token.
  const auto stored = desk->session();
  if (stored) forget_credential(*desk, stored->token);
  desk->forget();
  // Runs even with no session stored, so a sign-out also puts an end to a waiting state or an old
  // message.
  desk->set_sign_in(Idle{});
  if (!stored) co_return see(SIGN_IN);
  auto executor = co_await asio::this_coro::executor;
  // Owned by both this handler and the task, so the task can still report after the handler has
  // given up waiting and returned.
  auto done = std::make_shared<runtime::Broadcast<bool>>(executor);
  LogOutTask task{*desk->client, desk->auth, stored->token, desk->log_out_pause, pages.log_outs, desk->clock, done};
  // Detached, so the task is not tied to this request and can go on after the browser has its
  // answer.
  asio::co_spawn(executor, log_out(std::move(task)), asio::detached);
  // Waits for the task for at most `sign_out_wait`. The result is not looked at, since the person
  // goes to the sign-in page either way, and notices() there reads the same counts the task was
  // given.
  co_await done->wait_until(*desk->clock, desk->clock->now() + desk->sign_out_wait);
  co_return see(SIGN_IN);
}

// Turns a handler function into a router handler. The inner coroutine reads `pages` from the
// closure, so the closure has to live until the call has started. Handler then takes its own copy,
// and from there the shared pointers are held by its frame.
template <auto Handler>
net::Handler bound(SignInPages pages) {
  return [pages](net::Request request) -> asio::awaitable<net::Response> {
    co_return co_await Handler(pages, std::move(request));
  };
}

}  // namespace

// Wraps a body in a full document. The links are built on "/_desktop", and if that base is not
// accepted the answer is a plain 500.
net::Response page(const net::Request& request, std::string_view title, const markup::Markup& body) {
  auto base = tessaline_ui::base::LinkBase::make("/_desktop");
  if (!base) return refuse(500, "The page could not be drawn.");
  tessaline_ui::request::Frame frame;
  frame.base = *base;
  frame.link_base = *base;
  const auto ctx =
      tessaline_ui::request::Context::make(frame, tessaline_ui::NetRequestView(request), std::string(SIGN_IN), {});
  // The state panels' own document: their sheets, and no top bar whose
  // links would lead nowhere before the person has signed in.
  std::string document = ctx.sync_scope([&] { return tessaline_ui::states::document(title, body).str(); });
  auto answer = net::Response::html(200, std::move(document));
  // The pages show a code and a state that soon go out of date, so a stored copy could show an old
  // code, for instance after going back in the history.
  answer.headers().set("cache-control", "no-store");
  return answer;
}

// Starts with fresh sign-out counts. A caller that has to share the counts with other code uses
// the overload that takes SignInPages.
net::Router sign_in_routes(std::shared_ptr<host::Desk> desk) {
  SignInPages pages;
  pages.desk = std::move(desk);
  return sign_in_routes(std::move(pages));
}

// Each route gets a copy of `pages`, but the copies point to the same desk and counts. The GET
// handlers draw or redirect without changing the desk; changes belong in the POST handlers, and a
// new route should keep to that split.
net::Router sign_in_routes(SignInPages pages) {
  net::Router router;
  router.get(SIGN_IN, bound<sign_in_page>(pages));
  router.post(SIGN_IN, bound<post_sign_in>(pages));
  router.post("/_desktop/sign-in/open", bound<open_again>(pages));
  router.post("/_desktop/sign-in/cancel", bound<cancel_sign_in>(pages));
  router.get("/auth/login", bound<ended_page>(pages));
  router.post("/auth/login", bound<ended>(pages));
  router.get("/auth/logout", bound<sign_out_page>(pages));
  router.post("/auth/logout", bound<sign_out>(pages));
  return router;
}

}  // namespace tessaline_desktop::signin
