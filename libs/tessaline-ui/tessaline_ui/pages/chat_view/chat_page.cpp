// The chat page's document and conversation.

#include "tessaline_ui/events/stream_events.hpp"
#include "tessaline_ui/pages/chat_view/chat_page.hpp"

#include <algorithm>
#include <map>
#include <utility>
#include <variant>
#include <vector>

#include "markup/builder.hpp"
#include "tessaline_ui/assets.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/events/classify.hpp"
#include "tessaline_ui/events/environment.hpp"
#include "tessaline_ui/events/held_prompts.hpp"
#include "tessaline_ui/events/receipts.hpp"
#include "tessaline_ui/pages/chat_view/chat_turns.hpp"
#include "tessaline_ui/pages/rail/rail_frame.hpp"
#include "tessaline_ui/pages/session_views/session_views.hpp"
#include "tessaline_ui/pages/recap/recap.hpp"
#include "tessaline_ui/pages/session_head/session_head.hpp"
#include "tessaline_ui/request.hpp"
#include "web_text/ascii.hpp"

namespace tessaline_ui::pages::chat_view {

using markup::Builder;
using markup::Markup;

namespace {

// The address in the page's form: focus form ends its path in "/focus",
// embed form carries "embed=1".
std::string page_form(std::string address) {
  // Focus is tested first, so a page in both focus and embed form gets the focus address.
  const request::Context& ctx = request::current_ref();
  if (ctx.focus) return request::with_focus(request::chat_to_focus(address));
  if (ctx.embed) return request::with_embed(address);
  return address;
}

std::string decimal(std::uint64_t n) { return std::to_string(n); }

// A held message's card; in embed form its Cancel form keeps the page's form.
Markup held_card(std::string_view channel, const Held& held) {
  // The card is drawn as usual and its finished text edited afterwards, which is why the code
  // below works on a string rather than on a builder.
  std::string html = events::render_held_prompt(channel, held.id, held.content, held.at.instant).str();
  const request::Context& ctx = request::current_ref();
  if (ctx.embed) {
    // The closing quote is part of the mark, so only a path that ends in "/_cancel" matches, not
    // one that already carries a query.
    const std::string_view mark = "/_cancel\"";
    // The text lands inside an attribute of finished markup, so its ampersand has to be written
    // escaped here.
    const std::string insert = ctx.focus ? "?embed=1&amp;focus=1" : "?embed=1";
    for (std::size_t at = html.find(mark); at != std::string::npos; at = html.find(mark, at)) {
      // The query goes in just before the closing quote, turning `/_cancel"` into
      // `/_cancel?embed=1"`. The position then moves past that quote, so the search goes on after
      // the inserted text.
      html.insert(at + mark.size() - 1, insert);
      at += mark.size() + insert.size();
    }
  }
  // The held card is the event renderer's own escaped markup; only the fixed
  // query above was added to it.
  return Markup::assume_safe(std::move(html));
}

Markup notice_markup(const Notice& notice) {
  if (const auto* account = std::get_if<AccountNotice>(&notice)) {
    return events::notice_row(account->kind, account->text, account->details);
  }
  // Whatever is not an account notice is taken to be an undelivered one; `std::get` would throw
  // for a further kind, which therefore needs its own branch above.
  const auto& undelivered = std::get<UndeliveredNotice>(notice);
  return events::undelivered_receipt_row(undelivered.content, undelivered.reason, undelivered.remedy);
}

// The generic lambda reads the same member from each kind of notice, so a new kind must have an
// `after_turn` too.
std::optional<std::uint64_t> after_turn(const Notice& notice) {
  return std::visit([](const auto& n) { return n.after_turn; }, notice);
}

// The turn list's children in reading order (oldest first).
std::vector<Markup> list_pieces(std::string_view channel, const Window& window, bool embed) {
  // Sorts pointers, so no notice is copied. A notice without a turn sorts before those with one,
  // and the stable sort keeps the window's order among notices of the same turn.
  std::vector<const Notice*> notices;
  for (const Notice& notice : window.notices) notices.push_back(&notice);
  std::stable_sort(
      notices.begin(), notices.end(), [](const Notice* a, const Notice* b) { return after_turn(*a) < after_turn(*b); });
  std::vector<Markup> loose;
  std::map<std::uint64_t, std::vector<Markup>> after;
  for (const Notice* notice : notices) {
    if (auto turn = after_turn(*notice)) {
      after[*turn].push_back(notice_markup(*notice));
    } else {
      loose.push_back(notice_markup(*notice));
    }
  }
  auto notice_list = [](const std::vector<Markup>& rows) {
    return markup::build([&](Builder& b) {
      b.el("ol").cls("chat-notices").body([&] {
        for (const Markup& row : rows) b.html(row);
      });
    });
  };
  std::vector<Markup> pieces;
  // Notices that belong to no turn stand before the first turn, so they are drawn only when the
  // window reaches back to the start of the conversation. A later window leaves them out, and they
  // appear once, with the oldest turns.
  if (window.window_start == 0 && !loose.empty()) pieces.push_back(notice_list(loose));
  for (const Turn& turn : window.turns) {
    pieces.push_back(render_turn(channel, turn, window, embed));
    // Only turns in the window are looked up, so notices that follow a turn outside it are not
    // drawn here; they come with the window that holds their turn.
    if (auto found = after.find(turn.number); found != after.end()) pieces.push_back(notice_list(found->second));
  }
  const bool at_newest = window.window_end == window.turn_count;
  // The mark needs a known live turn, a window that ends at the newest turn and a session at work.
  // Only the last pending card below gets it, so at most one card carries it.
  const bool stream_mark = window.live_turn.has_value() && at_newest && window.working;
  for (std::size_t i = 0; i < window.pending.size(); ++i) {
    const bool last = i + 1 == window.pending.size();
    // Pending prompts are numbered on from the counted turns: with 12 turns and two pending, the
    // cards are 13 and 14.
    pieces.push_back(pending_card(window.turn_count + 1 + i, window.pending[i], stream_mark && last, window.live_turn));
  }
  return pieces;
}

std::string asset(std::string_view name) { return assets::ui_href(name); }

// Whether drawn markup holds a reply widget's block: the code class the reply
// sanitizer keeps on a widget fence, in any ASCII case. Text never forges
// it into an attribute (it is escaped); a mention of it in a reply's words
// only has the conversation wait for the widgets' host, which marks it at
// once when it finds no block.
bool holds_widget_block(std::string_view html) {
  // Each "l" or "L" is a candidate start, and only there is the full comparison made. Near the end
  // `substr` gives a shorter piece, which can't be equal, so no bounds check is needed.
  constexpr std::string_view CLASS = "language-widget:";
  for (std::size_t at = html.find_first_of("lL"); at != std::string_view::npos; at = html.find_first_of("lL", at + 1)) {
    if (web_text::ascii_iequals(html.substr(at, CLASS.size()), CLASS)) return true;
  }
  return false;
}

constexpr std::string_view SCROLL_CLASS = "session-pane__scroll chat-scroll chat-scroll--from-end";

}  // namespace

// Draws the pane in every state: empty, at the newest turn or at an older window. Addresses and
// pieces are worked out first, since several attributes and the widget mark depend on them;
// `at_newest` then decides on everything that concerns live events.
Markup body(std::string_view channel, const Window& window, const Parts& parts) {
  const std::string session_address = base::session_path(channel);
  // The caller may ask for a different number of older turns than this window's own page size.
  const std::uint64_t older_count = parts.older_page.value_or(window.page);
  const std::string older_address =
      page_form(session_address + "/chat?before=" + decimal(window.window_start) + "&n=" + decimal(older_count));
  const std::string latest_address = page_form(session_address + "/chat#latest");
  // The stream numbers the prompts it draws as this page numbers its cards:
  // it is told the page's turn count and the transcript index it holds at.
  const std::string stream_base = session_address + "/events/stream?goal=1&turns=" + decimal(window.turn_count) +
                                  "&turns_from=" + decimal(window.transcript_total);
  const std::string stream_address = stream_base + "&since=" + decimal(window.transcript_total);
  // The label promises no more than there is: with 12 turns before the window and a page of 20 it
  // says "Load older (12)", while the address still asks for 20.
  const std::uint64_t older_label = std::min(older_count, window.window_start);
  const bool at_newest = window.window_end == window.turn_count;
  // Pending and held messages count as content, so a first message that is still waiting keeps the
  // "No messages yet" line away.
  const bool empty = window.pending.empty() && window.turn_count == 0 && window.held.empty();

  auto back_link = [&](Builder& b) {
    b.el("a").cls("btn btn--ghost").attr("href", latest_address).text("Back to latest");
  };
  auto older_link = [&](Builder& b) {
    // The link carries the same address for htmx and as a plain `href`, so it still works without
    // scripts. The answer is a whole page, from which `hx-select` takes just the children of the
    // turn list.
    b.el("a")
        .attr("id", "load-older-btn")
        .cls("btn btn--ghost")
        .attr("href", older_address)
        .attr("hx-get", older_address)
        .attr("hx-select", "#chat-turns > *")
        .attr("hx-target", "#chat-turns")
        // Older turns only: the page's title stays the page's shown.
        .attr("hx-swap", "afterbegin ignoreTitle:true")
        .body([&] {
          b.text("Load older (");
          b.number(older_label);
          b.text(")");
        });
  };

  // Drawn ahead of the builder because the mark for widget blocks is an attribute of an element
  // that opens before the turns inside it are written.
  const std::vector<Markup> pieces = list_pieces(channel, window, parts.embed);
  // A conversation whose replies hold widget blocks waits for the widgets'
  // host to draw them before it is shown (the page's sheet reads this
  // mark): the page draws the mark, so that no rule of the sheet has to look
  // through the conversation at every row a live event adds.
  const bool widgets_wait =
      std::ranges::any_of(pieces, [](const Markup& piece) { return holds_widget_block(piece.view()); });

  return markup::build([&](Builder& b) {
    b.el("div").cls("session-pane").body([&] {
      b.el("div").cls(SCROLL_CLASS).attr_if(widgets_wait, "data-replies-wait", "1").body([&] {
        b.el("div").cls("chat-strips").body([&] {
          b.html(parts.goal_slot);
          b.html(parts.subagents);
          if (at_newest) {
            b.el("div").cls("chat-recap-lane").body([&] {
              // The lane is there at the newest turn even without a recap, but the slot inside it
              // only when the page asks for one.
              if (parts.recap) b.html(recap::slot(channel));
            });
          }
        });
        b.el("section").cls("card").body([&] {
          if (empty) {
            b.el("p").cls("session-empty").text("No messages yet. Write the first one below.");
          } else if (parts.embed) {
            // Embed form shows no counts and no time zone note, so its toolbar is drawn only when
            // it has at least one link to hold.
            if (!at_newest || window.window_start != 0) {
              b.el("div").cls("event-toolbar embed-toolbar").body([&] {
                if (!at_newest) back_link(b);
                if (window.window_start != 0) older_link(b);
              });
            }
          } else {
            b.el("div").cls("event-toolbar").body([&] {
              b.el("p").attr("id", "chat-window-note").cls("event-toolbar__counts").body([&] {
                b.text("Showing turns ");
                // `window_start` counts the turns before the window, hence the added one: a start
                // of 40 and an end of 60 read "41–60". An empty window reads "0–0" instead of
                // starting at 1.
                b.number(window.window_end == 0 ? std::uint64_t{0} : window.window_start + 1);
                b.text("\u2013");
                b.number(window.window_end);
                b.text(" of ");
                b.number(window.turn_count);
              });
              if (!at_newest) back_link(b);
              if (window.window_start != 0) older_link(b);
              b.el("div").attr("style", "flex:1;").end();
            });
            b.html(events::timezone_note());
          }
          b.el("div")
              .attr("id", "chat-turns")
              .cls("chat-turns xkr-thread")
              .attr("data-xkr", "thread")
              .attr("data-total-turns", window.turn_count)
              .attr("data-order", "newest-first")
              .attr("data-voice-marker", VOICE_MARKER)
              .attr("data-voice-marker-replacing", VOICE_MARKER_REPLACING)
              .attr_if(parts.embed, "data-embed", "1")
              .body([&] {
                // The pieces are oldest first and are written in reverse, to agree with
                // `data-order` above. Notices that follow turn 5 therefore come before turn 5 in
                // the markup and after turn 6.
                for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) b.html(*it);
              });
          if (!window.held.empty()) {
            b.el("div").attr("id", "chat-queued").cls("chat-turns xkr-thread").attr("data-xkr", "thread").body([&] {
              // Held messages have a list of their own and keep the window's order; they are not
              // reversed like the turns.
              for (const Held& held : window.held) b.html(held_card(channel, held));
            });
          }
          b.el("div").cls("chat-talk-lane").body([&] { b.html(frame::talk_lane()); });
          // Only a window that ends at the newest turn connects to the stream. On an older window
          // live rows would follow turns they don't belong after, so the listeners inside are
          // drawn but stay silent. The base address is given apart from `since`, so a script can
          // form the stream's address again with a later index.
          b.el("div")
              .attr("id", "sse-root")
              .attr("data-viewer-principal", parts.viewer_principal)
              .attr("data-channel", channel)
              .attr_if(at_newest, "sse-connect", stream_address)
              .attr_if(at_newest, "data-sse-base", stream_base)
              .attr_if(at_newest, "data-sse-since", window.transcript_total)
              .attr_if(!window.replayable, "data-sse-hold", "1")
              .body([&] {
                // A row is settled a moment after its swap rather than
                // htmx's 20 ms later: nothing here eases in on the settle,
                // and a late settle (its class change and the page's
                // listeners) drew one more frame a row and held the next
                // event behind it.
                b.el("div")
                    .attr("id", "sse-landing")
                    .attr("sse-swap", events::stream_event::STREAM)
                    .attr("hx-swap", "beforeend settle:1ms")
                    .attr("style", "display:none;")
                    .end();
                // Unlike its neighbours this listener isn't hidden, because it shows what it
                // receives in its own place.
                b.el("div")
                    .cls("event-diag")
                    .attr("sse-swap", events::stream_event::EVENTS_DROPPED)
                    .attr("hx-swap", "innerHTML")
                    .end();
                b.el("div")
                    .attr("sse-swap", events::stream_event::CATCHUP_COMPLETE)
                    .attr("hx-swap", "innerHTML")
                    .attr("style", "display:none;")
                    .end();
                // These listeners stay hidden and empty: what they receive goes to the element
                // named in `hx-target`, elsewhere on the page. Embed form leaves out both the cost
                // and the context listener.
                if (!parts.embed) {
                  b.el("div")
                      .attr("sse-swap", events::stream_event::COST_UPDATE)
                      .attr("hx-target", "#cost-pill")
                      .attr("hx-swap", "innerHTML")
                      .attr("style", "display:none;")
                      .end();
                  b.el("div")
                      .attr("sse-swap", events::stream_event::CTX_UPDATE)
                      .attr("hx-target", "#ctx-meter")
                      .attr("hx-swap", "innerHTML")
                      .attr("style", "display:none;")
                      .end();
                }
                b.el("div")
                    .attr("sse-swap", events::stream_event::STATUS_UPDATE)
                    .attr("hx-target", "#status-pill")
                    .attr("hx-swap", "innerHTML")
                    .attr("style", "display:none;")
                    .end();
                if (!parts.embed) b.html(session_views::head_status_dot_sse_target());
                // Has to stay inside the stream's element, since htmx hands events to listeners
                // within the element that holds the connection.
                b.html(parts.goal_listener);
              });
          // Not deferred, so it runs as soon as the parser gets here, with the turn list and the
          // stream's element already in place. It must stay below them; the deferred scripts wait
          // for the whole document.
          b.el("script").attr("src", asset("chat-view.js")).end();
          b.el("script").attr("src", asset("islands/bubble-copy.js")).flag("defer").end();
          b.el("link").attr("rel", "stylesheet").attr("href", asset("islands/reply-notes.css")).end();
          b.el("script").attr("src", asset("islands/reply-notes.js")).flag("defer").end();
        });
        if (at_newest) b.html(session_views::latest_anchor());
      });
      // The panel and the composer stand outside the scrolling element, so they stay put while the
      // conversation scrolls.
      if (parts.permission_panel) b.html(*parts.permission_panel);
      b.html(parts.composer);
      b.el("div").cls("session-pane__end").flag("hidden").end();
    });
  });
}

Markup page(const rail::Facts& rail_facts, std::string_view given_channel, const session_head::Head* head,
            const Window& window, const Parts& parts) {
  // The channel in the head that was read takes precedence over the one given, so title, addresses
  // and body all use the same name.
  const std::string channel = head ? head->channel : std::string(given_channel);
  const request::Context& ctx = request::current_ref();
  const std::string title = channel + " \u00b7 " + (ctx.focus ? "focus" : "chat");
  const bool at_newest = window.window_end == window.turn_count;
  Markup head_markup;
  // The order of the tests matters: focus form comes first, so it neither draws a head nor asks
  // for a late one, and the missing head is dealt with before the branches that dereference it.
  if (ctx.focus) {
    // Focus form draws no head.
  } else if (!head) {
    // Stands in for a head that wasn't read in time: it shows the name, asks for the head on load
    // and is replaced whole by the answer. On an older window the request says `snapshot=1`,
    // matching the `!at_newest` passed to `detail_head` below.
    const std::string address =
        base::href("sessions/" + base::segment(channel) + "/chat?part=head" + (at_newest ? "" : "&snapshot=1"));
    head_markup = markup::build([&](Builder& b) {
      b.el("div")
          .cls("detail__head")
          .attr("data-head-late", "1")
          .attr("hx-get", address)
          .attr("hx-trigger", "load")
          .attr("hx-swap", "outerHTML")
          .body([&] {
            b.el("div").cls("detail__head-scroll").body([&] {
              b.html(session_head::session_name(channel, "chat"));
              b.el("span")
                  .cls("detail__meta")
                  .flag("data-head-late-line")
                  .attr("role", "status")
                  .text("Loading details\u2026");
            });
          });
    });
  } else if (ctx.embed) {
    head_markup = session_head::embed_head(*head);
  } else {
    head_markup = session_head::detail_head(*head, rail_facts.accounts, "chat", !at_newest);
  }
  Markup document = markup::build([&](Builder& b) {
    b.html(head_markup);
    b.el("div").cls("detail__body detail__body--session").body([&] { b.html(body(channel, window, parts)); });
  });
  return rail::shell(rail_facts, channel, title, Markup(), std::move(document));
}

}  // namespace tessaline_ui::pages::chat_view
