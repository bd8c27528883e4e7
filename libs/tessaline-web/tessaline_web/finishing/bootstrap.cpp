/*
 * Turns a finished answer into a page that can recover in the browser, by collecting its whole
 * body and putting one inline script into it. The body is gathered first, then a nonce is drawn,
 * and only when both succeed is the text rewritten. The same nonce goes on the script tag and into
 * the policy header, so the two must change together. Nothing is kept between calls apart from the
 * constant scripts.
 */
#include "tessaline_web/finishing/bootstrap.hpp"

#include <optional>
#include <string>

#include "tessaline_web/clients/failure.hpp"
#include "tessaline_web/finishing/secure.hpp"
#include "tessaline_web/security/security.hpp"
#include "web_text/utf8.hpp"

namespace tessaline_web::finishing {

// Marking a 403 or 404 as no error also keeps htmx from raising its response-error event, so the
// answer's own text is swapped in.
#define TESSALINE_BEFORE_SWAP                                  \
  "document.addEventListener(\"htmx:beforeSwap\",function(e){" \
  "var s=e.detail.xhr&&e.detail.xhr.status;"                   \
  "if(s===403||s===404){e.detail.shouldSwap=true;e.detail.isError=false;}});"

const std::string_view SHORT_SCRIPT = "(function(){" TESSALINE_BEFORE_SWAP "})();";

// The first ask comes after 2 s; each 502, 503, 504, 429 or failed fetch doubles the wait: 4, 8,
// 16, then 30 s. Any other status reloads the page.
const std::string_view FULL_SCRIPT =
    "(function(){" TESSALINE_BEFORE_SWAP
    "document.addEventListener(\"htmx:responseError\",function(e){"
    "var s=e.detail.xhr&&e.detail.xhr.status;if(s!==403&&s!==404)location.reload();});"
    "if(!document.querySelector(\"[data-hosted-retry]\"))return;"
    "var d=2000,t=null;"
    "function wait(){clearTimeout(t);t=setTimeout(ask,d);}"
    "function again(){d=Math.min(d*2,30000);wait();}"
    "function ask(){fetch(location.pathname+location.search,{cache:\"no-store\",headers:{\"X-Hosted-Retry\":\"1\"}})"
    ".then(function(r){var s=r.status;if(s===502||s===503||s===504||s===429)again();else location.reload();},again);}"
    "wait();})();";

#undef TESSALINE_BEFORE_SWAP

namespace {

// The whole body, or nothing when it passes the limit or cannot be read.
boost::asio::awaitable<std::optional<std::string>> whole_body(net::Response& answer) {
  if (!answer.is_stream()) {
    if (answer.body().size() > BOOTSTRAP_BODY_LIMIT) co_return std::nullopt;
    co_return std::move(answer.body());
  }
  auto source = answer.take_stream();
  std::string body;
  while (auto piece = co_await source->next_piece()) {
    // Checked before appending, so the collected body never grows past the limit, however large a
    // piece is.
    if (body.size() + piece->size() > BOOTSTRAP_BODY_LIMIT) co_return std::nullopt;
    body += *piece;
  }
  co_return body;
}

void replace_every(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Stepping over the inserted text is required: the replacement itself ends in "</body>", and
    // searching from its start would find that again without end.
    at += to.size();
  }
}

}  // namespace

boost::asio::awaitable<net::Response> bootstrap(net::Response answer, bool retry_marker, bool short_script,
                                                security::RandomSource source) {
  auto body = co_await whole_body(answer);
  if (!body) co_return clients::Failure(clients::Failure::TooLarge).response();
  const auto nonce = page_nonce(source);
  if (!nonce) {
    auto refusal = net::Response::text(503, std::string(security::NO_NONCE_BODY));
    refusal.headers().set("content-security-policy", page_policy(std::nullopt));
    refusal.headers().set("cache-control", "no-store");
    co_return refusal;
  }
  std::string script = "<script nonce=\"" + *nonce + "\">";
  script += short_script ? SHORT_SCRIPT : FULL_SCRIPT;
  script += "</script>";

  std::string text = web_text::utf8_with_replacement(*body);
  if (retry_marker) replace_every(text, "</body>", std::string(RETRY_MARKER) + "</body>");
  // The last closing tag is used, as earlier ones may be page content. Markers went in before
  // this, so the script lands after them and its query finds one already parsed.
  const auto last = text.rfind("</body>");
  if (last == std::string::npos) {
    text += script;
  } else {
    text.insert(last, script);
  }
  // The body has grown, so a length set earlier would no longer match.
  answer.headers().remove("content-length");
  answer.headers().set("content-security-policy", page_policy(*nonce));
  answer.set_body(std::move(text));
  co_return answer;
}

}  // namespace tessaline_web::finishing
