// The head's islands, the view switch and the old view addresses.

#include "tessaline_ui/events/stream_events.hpp"
#include "tessaline_ui/pages/session_views/session_views.hpp"

#include <array>
#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "markup/builder.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/events/live_fragments.hpp"
#include "tessaline_ui/form_record.hpp"
#include "tessaline_ui/net_request.hpp"
#include "web_text/percent.hpp"
#include "web_text/space.hpp"

namespace tessaline_ui::pages::session_views {

namespace asio = boost::asio;

using markup::Builder;
using markup::Markup;

// The status travels on as its `rail::word_of` word and the events module draws the pill; the
// wrappers below each set this pill inside their own `#status-pill` element.
Markup render_status_pill(rail::Status status) { return events::render_status_pill(rail::word_of(status)); }

// The `#cost-pill` span is written even when the pill inside it is empty because no turn has
// finished, so the id is in the page from the start.
Markup head_pills(rail::Status status, const CostFact& cost) {
  return markup::build([&](Builder& b) {
    b.el("span").attr("id", "status-pill").html(render_status_pill(status));
    b.el("span").attr("id", "cost-pill").html(render_cost_pill(cost));
  });
}

// This wrapper, `head_pills` and `focus_status` all use the id `status-pill`, so a page may draw
// just one of the three; a second would leave two elements with one id.
Markup status_pill(rail::Status status) {
  return markup::build([&](Builder& b) {
    b.el("span").attr("id", "status-pill").cls("embed-head__status").html(render_status_pill(status));
  });
}

Markup focus_status(rail::Status status) {
  return markup::build(
      [&](Builder& b) { b.el("span").attr("id", "status-pill").cls("focus-status").html(render_status_pill(status)); });
}

// The id is the target that the first hidden div of `head_status_dot_sse_target` names. That swap
// is `innerHTML`, so this span stays in place and its content alone is replaced.
Markup head_status_dot(rail::Status status) {
  return markup::build([&](Builder& b) {
    b.el("span")
        .attr("id", "head-status-dot")
        .cls("head-status-dot")
        .html(events::render_head_status_dot(rail::word_of(status)));
  });
}

Markup render_cost_pill(const CostFact& cost) {
  return events::render_cost_pill(events::Cost{cost.head_total_usd, cost.turn_count});
}

// Turns the head's fact into the events module's reading, whose `used` is unsigned while the
// fact's is signed. The window, the model and the measured mark are handed on as they came.
Markup render_ctx_meter(const std::optional<ContextFact>& fact) {
  // Without a fact the answer is empty markup rather than a meter at zero.
  if (!fact) return Markup();
  events::ContextReading reading;
  // The clamp has to come before the cast: -5 becomes 0 here, while casting it first would give
  // 18446744073709551611 tokens.
  reading.used = static_cast<std::uint64_t>(std::max<std::int64_t>(fact->used, 0));
  reading.window = fact->window;
  reading.model = fact->model;
  reading.measured = fact->measured;
  return events::render_ctx_meter(reading);
}

// The span is a polite live region, so a screen reader tells of the reply without interrupting. It
// needs both children: the cursor is for the eye alone, the hidden words for the reader alone.
Markup live_caret() {
  return markup::build([](Builder& b) {
    b.el("span")
        .attr("id", "chat-caret")
        .cls("xkr-streaming xkr-streaming--cursor chat-caret")
        .attr("role", "status")
        .attr("aria-live", "polite")
        .body([&] {
          b.el("span").cls("xkr-streaming__cursor").attr("aria-hidden", "true").end();
          b.el("span").cls("xkr-visually-hidden").text("reply in progress");
        });
  });
}

// An empty element whose id is what the "#latest" at the end of the chat links from `view_link`
// and `to_chat` jumps to; renaming it means changing both.
Markup latest_anchor() {
  return markup::build(
      [](Builder& b) { b.el("div").attr("id", "latest").cls("log-latest").attr("aria-hidden", "true").end(); });
}

// Each div listens for one stream event and, through `hx-target`, puts the payload into an element
// elsewhere in the page. The divs never show anything themselves, hence `display:none`.
Markup head_status_dot_sse_target() {
  return markup::build([](Builder& b) {
    b.el("div")
        .attr("sse-swap", events::stream_event::STATUS_DOT_UPDATE)
        .attr("hx-target", "#head-status-dot")
        .attr("hx-swap", "innerHTML")
        .attr("style", "display:none;")
        .end();
    // This swap is `outerHTML`: the payload replaces `#head-account` itself, so it must bring an
    // element with that id again, or the next event finds no target.
    b.el("div")
        .attr("sse-swap", events::stream_event::ACCOUNT_UPDATE)
        .attr("hx-target", "#head-account")
        .attr("hx-swap", "outerHTML")
        .attr("style", "display:none;")
        .end();
  });
}

namespace session_views_impl {

// `name` is both the last part of the view's address and the word compared with `current`; `label`
// is the text a person sees.
struct View {
  std::string_view name;
  std::string_view label;
};
// Drawn twice by the switch: as the segmented control and again as links in the folded menu.
constexpr View SEGMENTED[] = {{"chat", "Chat"}, {"changes", "Changes"}};
// `folded_current` in `view_switch_with_folded` repeats these four names by hand, so a view added
// here must be added there too, or the menu button is not marked while that view is open.
constexpr View FOLDED[] = {{"info", "Session info"}, {"settings", "Settings"}, {"tags", "Tags"}, {"voice", "Voice"}};

// Chat alone opens at the end of its log: "chat" gives the session's path with "/chat#latest",
// while "tags" gives the same path with "/tags".
std::string view_link(std::string_view channel, std::string_view view) {
  if (view == "chat") return base::session_path(channel) + "/chat#latest";
  return base::session_path(channel) + "/" + std::string(view);
}

// The form encoding of a query value: a space as "+".
std::string form_value(std::string_view text) { return web_text::form_encoded(text); }

// Reads the current request's preferences, which is why the view switch needs a rendering scope.
// The beep counts as on unless the stored word is exactly "off" after trimming: " off " is off,
// while an absent or unknown word leaves it on.
bool beep_off() {
  const auto& alert = request::current_ref().prefs.cache_alert;
  if (!alert) return false;
  std::string_view word = *alert;
  return web_text::trim_ascii_space(word) == "off";
}

}  // namespace session_views_impl

// Draws the segmented control and the folded menu from the same two tables, marking the entry
// whose name equals `current`. A `current` found in neither table marks nothing, but still goes
// into the beep form's return address.
Markup view_switch_with_folded(std::string_view channel, std::string_view current, const Markup& extra) {
  using namespace session_views_impl;
  const bool off = beep_off();
  const bool folded_current = current == "info" || current == "tags" || current == "voice" || current == "settings";
  return markup::build([&](Builder& b) {
    b.el("div").cls("view-switch").body([&] {
      b.el("nav").cls("xkr-segmented").attr("aria-label", "Session views").body([&] {
        for (const auto& view : SEGMENTED) {
          const bool here = view.name == current;
          b.el("a")
              .cls("xkr-segmented__stop")
              .cls_if(here, "xkr-segmented__stop--active")
              .attr("href", view_link(channel, view.name))
              .attr_if(here, "aria-current", "page")
              .text(view.label);
        }
      });
      b.el("details").cls("view-switch__more").body([&] {
        b.el("summary")
            .cls("view-switch__more-btn")
            .cls_if(folded_current, "view-switch__more-btn--active")
            .attr("aria-label", "More session views")
            .body([&] {
              // On Chat or Changes the button carries that view's label before the dots; on a
              // folded view no label matches, and the button's active class is the mark instead.
              for (const auto& view : SEGMENTED) {
                if (view.name == current) b.el("span").cls("view-switch__current").text(view.label);
              }
              b.text("\u22EF");
            });
        b.el("div").cls("view-switch__menu").body([&] {
          b.el("div").cls("view-switch__menu-views head-folded-xs").body([&] {
            for (const auto& view : SEGMENTED) {
              const bool here = view.name == current;
              b.el("a")
                  .cls("view-switch__link")
                  .cls_if(here, "view-switch__link--active")
                  .attr("href", view_link(channel, view.name))
                  .attr_if(here, "aria-current", "page")
                  .text(view.label);
            }
          });
          for (const auto& view : FOLDED) {
            b.el("a")
                .cls("view-switch__link")
                .cls_if(view.name == current, "view-switch__link--active")
                .attr("href", view_link(channel, view.name))
                .text(view.label);
          }
          // The channel is form-encoded because it stands inside a query: an "&" left as it is
          // would end `like` and start another parameter.
          b.el("a")
              .cls("view-switch__link")
              .attr("href", base::href("?new=1&like=" + form_value(channel)))
              .attr("title",
                    "Open New session with this session's program, model, effort, permission mode, account, folder "
                    "and tags filled in")
              .text("New session like this");
          b.html(extra);
          b.el("div").cls("view-switch__menu-cache").body([&] {
            b.el("form")
                .cls("head-pin")
                .attr("method", "post")
                .attr("action", base::href("preferences/cache-alert"))
                .body([&] {
                  // The way back is built from `current` directly and not by `view_link`, so a
                  // return to the chat carries no "#latest".
                  b.el("input")
                      .attr("type", "hidden")
                      .attr("name", "return_to")
                      .attr("value", base::session_path(channel) + "/" + std::string(current))
                      .end();
                  // The form posts the state to change to, not the present one: with the beep off
                  // it sends "on". The button's text and title follow the same `off`, so all three
                  // must change together.
                  b.el("input")
                      .attr("type", "hidden")
                      .attr("name", "cache_alert")
                      .attr("value", off ? "on" : "off")
                      .end();
                  b.el("button")
                      .attr("type", "submit")
                      .cls("view-switch__link view-switch__link--action")
                      .attr("title",
                            off ? "The cache beep is off. Saved for you."
                                : "The cache beep is on: one quiet tone shortly before a session's memory cache goes "
                                  "cold. Saved for you.")
                      .text(off ? "Turn cache beep on" : "Turn cache beep off");
                });
            b.el("button")
                .attr("type", "button")
                .cls("view-switch__link view-switch__link--action")
                .attr("data-cache-beep-test", "1")
                .text("Play a test beep");
          });
        });
      });
    });
  });
}

// Answers with headers alone. The base comes from the frame passed in, and the target is built
// from the channel only, so nothing else of the old address can reach it.
Answer to_chat(const request::Frame& frame, const RequestView& request, std::string_view channel) {
  const std::string target = frame.base.href("sessions/" + base::segment(channel) + "/chat#latest");
  Answer answer;
  // A browser follows a 307 inside htmx's own request, and htmx would then swap the chat page into
  // a fragment. `HX-Redirect` on a 200 makes the whole page move instead.
  if (request.header("hx-request")) {
    answer.status = 200;
    answer.set_header("HX-Redirect", target);
  } else {
    answer.status = 307;
    answer.set_header("Location", target);
  }
  return answer;
}

namespace session_views_bound_impl {

using page_module::Route;

// Each old view answers the same: on to the session's chat.
asio::awaitable<net::Response> to_chat_route(const request::Frame& frame, net::Request& request) {
  // The view refers to the request, so it is made here, where the request outlives it.
  NetRequestView view(request);
  Answer answer = to_chat(frame, view, request.param("channel"));
  net::Response response(answer.status);
  // Status and headers are all that is carried over, which is enough because `to_chat` sets no
  // body. A body added there would have to be copied here as well.
  for (auto& [name, value] : answer.headers) response.headers().add(name, std::move(value));
  co_return response;
}

// The old views' addresses.
constexpr auto BOUND = std::to_array<page_module::Bound<request::Frame>>({
    form_record::plain_route<to_chat_route>(Route{.method = "GET", .path = "/sessions/{channel}/views"}),
    form_record::plain_route<to_chat_route>(Route{.method = "GET", .path = "/sessions/{channel}/clean"}),
    form_record::plain_route<to_chat_route>(Route{.method = "GET", .path = "/sessions/{channel}/clean/history"}),
    form_record::plain_route<to_chat_route>(Route{.method = "GET", .path = "/sessions/{channel}/raw"}),
    form_record::plain_route<to_chat_route>(Route{.method = "GET", .path = "/sessions/{channel}/events"}),
    form_record::plain_route<to_chat_route>(Route{.method = "GET", .path = "/sessions/{channel}/events/history"}),
});

}  // namespace session_views_bound_impl

std::span<const page_module::Route> route_table() { return page_module::routes_in<session_views_bound_impl::BOUND>(); }

namespace {

// The routes' state of one request: the frame alone.
std::shared_ptr<const request::Frame> frame_of(const page_module::Parts& parts) {
  // Copies the frame into a shared constant object, so a handler can keep it for as long as it
  // runs.
  return std::make_shared<const request::Frame>(parts.frame);
}

}  // namespace

// Names `frame_of` as the maker of the state, since these handlers take the bare frame and not a
// page state with a port.
void add_routes(net::Router& out) { page_module::add_routes(out, session_views_bound_impl::BOUND, frame_of); }

}  // namespace tessaline_ui::pages::session_views
