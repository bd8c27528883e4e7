/*
 * Draws the HTML pages a person sees in place of a bare 404 or of a redirect to another host, with
 * the same panel markup and links based on the mount. The caller decides whether dressed applies:
 * the guard calls it only where page_navigation held, and with a copy of the request, because the
 * original was moved into the router. By contrast, elsewhere makes that check itself and answers
 * other requests with a redirect. No state is kept between calls.
 */
#include "host/dressed.hpp"

#include <string>
#include <string_view>

#include "host/paths.hpp"
#include "markup/builder.hpp"
#include "tessaline_ui/assets.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/layout.hpp"
#include "tessaline_ui/machines_page.hpp"
#include "tessaline_ui/net_request.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/states.hpp"

namespace tessaline_desktop::host {

namespace {

// Said when the 404 came with an empty body; a one-line body is quoted instead.
constexpr std::string_view NOT_HERE = "Tessaline has no page at this address.";

// The one line of a plain-text body, or empty.
std::string_view sentence_of(const net::Response& answer) {
  // Matched by prefix, so a type with a charset parameter counts too. The view returned points
  // into the answer's body and must not outlive it.
  const auto type = answer.header("content-type");
  if (!type || !type->starts_with("text/plain")) return {};
  std::string_view text = answer.body_bytes();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  // Tested after the trailing line ends are gone: "Not found\n" gives "Not found", while "a\nb" or
  // a line of 401 bytes gives nothing.
  if (text.size() > 400 || text.find('\n') != std::string_view::npos) return {};
  return text;
}

}  // namespace

bool page_navigation(const net::Request& request) {
  // HEAD is no navigation here, and an HX-Request header rules the request out whatever its value.
  if (request.method() != net::Method::get || request.headers().contains("hx-request")) return false;
  const auto accept = request.headers().get("accept");
  return accept && accept->find("text/html") != std::string_view::npos;
}

net::Response dressed(const net::Request& request, net::Response answer) {
  // A stream, an upgrade or an encoded body offers no plain text to quote, so these pass through
  // even with status 404.
  if (answer.status() != 404 || answer.is_stream() || answer.is_upgrade() || answer.header("content-encoding")) {
    return answer;
  }
  const std::string_view sentence = sentence_of(answer);
  // An empty sentence has two causes. With an empty body the page says NOT_HERE; with a body such
  // as JSON, several lines or a lone newline, the answer goes back unchanged.
  if (sentence.empty() && !answer.body_bytes().empty()) return answer;
  auto base = tessaline_ui::base::LinkBase::make(std::string(MOUNT));
  if (!base) return answer;
  tessaline_ui::request::Frame frame;
  frame.base = *base;
  frame.link_base = *base;
  const auto ctx = tessaline_ui::request::Context::make(
      frame, tessaline_ui::NetRequestView(request), std::string(request.path()), {});
  const std::string heading = "This page isn\u2019t here";
  // Drawn into the machine list's pane, the page needs no way back to it.
  const bool in_pane = request.headers().contains("x-tessaline-pane");
  const std::string said(sentence.empty() ? NOT_HERE : sentence);
  std::string document = ctx.sync_scope([&] {
    const markup::Markup body = markup::build([&](markup::Builder& b) {
      b.el("div").cls("st-frame").body([&](markup::Builder& b) {
        b.el("section").cls("st-panel").attr("aria-labelledby", "st-line").body([&](markup::Builder& b) {
          b.el("h1").cls("st-line").attr("id", "st-line").text(heading);
          b.el("p").cls("st-next").text(said);
          if (in_pane) return;
          b.el("div").cls("st-actions").body([&](markup::Builder& b) {
            b.el("a")
                .cls("xkr-btn xkr-btn--primary xkr-btn--md")
                .attr("href", std::string(MOUNT) + "/")
                .text("Back to your machines");
          });
        });
      });
    });
    // In the machine list's pane, the pane form of a page; else the state
    // panels' own document, with no top bar whose links would need a machine.
    if (in_pane) {
      // The pane form is given the states stylesheet together with the body; the whole document
      // below is given the body alone.
      const markup::Markup styled = markup::build([&](markup::Builder& b) {
        b.html(body);
        b.html(tessaline_ui::states::stylesheet());
      });
      return tessaline_ui::layout::base_inner("Not found", "", styled, markup::Markup()).str();
    }
    return tessaline_ui::states::document("Not found", body).str();
  });
  // This is a new response: the 404 status is kept, but the headers of the original answer are not
  // carried over.
  auto page = net::Response::html(answer.status(), std::move(document));
  page.headers().set("cache-control", "no-store");
  return page;
}

std::optional<std::string_view> page_referring(const net::Request& request, std::string_view origin) {
  const auto referer = request.headers().get("referer");
  // The prefix test alone is not enough: an origin ending in port 80 also begins a Referer from
  // port 8080. The rest is then "80/...", which the mount test below turns down.
  if (!referer || !referer->starts_with(origin)) return std::nullopt;
  const std::string_view path = referer->substr(origin.size());
  // The added slash keeps out a sibling path that merely begins with the mount's text. The path
  // returned still has any query and points into the request's header, so it lasts no longer than
  // that.
  if (path != MOUNT && !path.starts_with(std::string(MOUNT) + "/")) return std::nullopt;
  return path;
}

net::Response elsewhere(const net::Request& request, std::string_view address, bool opens_outside,
                        std::string_view origin, bool not_opened) {
  if (opens_outside || !page_navigation(request)) {
    auto answer = net::Response::redirect(std::string(address));
    answer.headers().set("cache-control", "no-store");
    answer.headers().set("referrer-policy", "no-referrer");
    return answer;
  }
  auto base = tessaline_ui::base::LinkBase::make(std::string(MOUNT));
  tessaline_ui::request::Frame frame;
  // Where dressed gives up without a base, this goes on with the default frame, so the person
  // still gets the address.
  if (base) {
    frame.base = *base;
    frame.link_base = *base;
  }
  const auto ctx = tessaline_ui::request::Context::make(
      frame, tessaline_ui::NetRequestView(request), std::string(request.path()), {});
  // Copied into a string within this one expression, because the fallback is a temporary that a
  // view would outlive.
  const std::string back(page_referring(request, origin).value_or(std::string(MOUNT) + "/"));
  std::string document = ctx.sync_scope([&] {
    const markup::Markup body = markup::build([&](markup::Builder& b) {
      b.el("div").cls("st-frame").body([&](markup::Builder& b) {
        b.el("section").cls("st-panel").attr("aria-labelledby", "st-line").body([&](markup::Builder& b) {
          b.el("h1").cls("st-line").attr("id", "st-line").text("This page opens on Morvane");
          if (not_opened) {
            b.el("p").cls("st-next").attr("role", "alert").text("Tessaline could not open it in your browser.");
          }
          b.el("p").cls("st-next").text(
              "It lives at your organisation\u2019s Morvane address, not in Tessaline. Open this address in a "
              "browser on this computer:");
          b.el("p").cls("st-next st-address").body([&](markup::Builder& b) {
            // The address is both the link and its text, so it can also be read and copied by
            // hand. The new tab gets no handle on this page and no referrer.
            b.el("a")
                .cls("st-link")
                .attr("href", address)
                .attr("target", "_blank")
                .attr("rel", "noopener noreferrer")
                .text(address);
          });
          // The page the person left, when the tab kept it (page-left.js):
          // the window's own navigation sends no Referer.
          b.el("div").cls("st-actions").body([&](markup::Builder& b) {
            b.el("a")
                .cls("xkr-btn xkr-btn--outline xkr-btn--md")
                .attr("href", back)
                .attr("data-back-left", "1")
                .text("Back");
          });
        });
      });
      // Deferred, so it runs once the document is parsed and the Back link above exists.
      b.el("script").attr("src", tessaline_ui::assets::ui_href("islands/page-left.js")).flag("defer").end();
    });
    return tessaline_ui::states::document("Opens on Morvane", body).str();
  });
  // The page is itself the answer, hence 200. It depends on this request's Referer and on
  // not_opened, so a stored copy could show the wrong way back or a stale alert.
  auto page = net::Response::html(200, std::move(document));
  page.headers().set("cache-control", "no-store");
  page.headers().set("referrer-policy", "no-referrer");
  return page;
}

}  // namespace tessaline_desktop::host
