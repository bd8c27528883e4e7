// The voice view: the page, its reads, and the three JSON endpoints its
// script calls.

#include "tessaline_ui/events/stream_events.hpp"
#include "tessaline_ui/net_answer.hpp"
#include "tessaline_ui/pages/voice/voice.hpp"

#include <array>
#include <optional>
#include <utility>

#include "json/record.hpp"
#include "markup/builder.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "tessaline_ui/answers.hpp"
#include "tessaline_ui/assets.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/layout.hpp"
#include "tessaline_ui/form_record.hpp"
#include "tessaline_ui/net_request.hpp"
#include "tessaline_ui/pages/composer_bar/composer_bar.hpp"
#include "tessaline_ui/pages/rail/rail_frame.hpp"
#include "tessaline_ui/pages/rail/rail_load.hpp"
#include "tessaline_ui/pages/session_head/session_shell.hpp"
#include "tessaline_ui/pages/session_views/session_views.hpp"
#include "tessaline_ui_contract/ops/live.hpp"
#include "tessaline_ui_contract/ops/sessions_queries.hpp"
#include "tessaline_ui_contract/ops/sessions_transcript.hpp"
#include "tessaline_ui_contract/ops/voice.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"
#include "web_text/ascii.hpp"

namespace tessaline_ui::pages::voice {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace sessions = contract::ops::sessions;
namespace live = contract::ops::live;
namespace voice_ops = contract::ops::voice;
using contract::ErrorCode;
using contract::PortError;
using markup::Builder;
using markup::Markup;
using session_head::Finished;

namespace voice_detail {

// The base of the JSON answers here. It sets no cache header; callers that want one add it
// themselves.
Answer json_answer(std::uint16_t status, std::string body) {
  Answer answer;
  answer.status = status;
  answer.set_header("Content-Type", "application/json");
  answer.body = std::move(body);
  return answer;
}

// {"error":{"code":…,"details":…,"message":…}}
Answer page_error(std::uint16_t status, std::string_view code, std::string_view message, std::string_view details) {
  // Builds the error envelope by hand from separate words, so it also serves codes that are not an
  // `ErrorCode`, such as `voice_prompt_invalid`. `refusal` and `bad_body` both answer through it.
  json::Value error = json::Value::object({{"code", json::Value(std::string(code))},
                                           {"details", json::Value(std::string(details))},
                                           {"message", json::Value(std::string(message))}});
  Answer answer = json_answer(status, json::to_text(json::Value::object({{"error", std::move(error)}})));
  answer.set_header("Cache-Control", "no-store");
  return answer;
}

// Writes the port error in its own JSON form, not in the envelope of `page_error`. The speech
// endpoints use this form and the prompt endpoint uses the other.
Answer error_json(const PortError& error) { return json_answer(error.http_status(), json::to_text(error)); }

// The first byte that is not JSON white space opens an object.
bool opens_object(std::string_view body) {
  // An empty or all-blank body finds no byte and gives false, and so does an array such as `[1]`.
  // This looks at one byte only; whether the rest is valid JSON is left to the parser.
  const auto first = body.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && body[first] == '{';
}

// The `disabled` flag sets only the starting state in the markup; the id is what lets a script
// find the button later.
Markup button(std::string_view id, std::string_view look, std::string_view text, bool disabled) {
  return markup::build([&](Builder& b) {
    b.el("button").attr("type", "button").attr("id", id).cls("btn").cls(look).flag_if(disabled, "disabled").text(text);
  });
}

}  // namespace voice_detail

PortError missing_facts() {
  // Answered when the transcript read succeeds but lacks a fact the page needs. The first text is
  // for the person at the page, the second carries the cause and the fix in detail.
  return PortError{ErrorCode::refused,
                   {"This machine sent incomplete session facts, so the Voice view can't be shown. Update the "
                    "Tessaline on that machine, then reload this page.",
                    "missing_facts; cause: sessions/transcript returned no total or replayable fact; fix: update the "
                    "machine's Tessaline so sessions/transcript sends both"}};
}

// Only a base of exactly "/ui" is dropped, which gives addresses such as "/api/mic". Any other
// base stays in front: "/x" gives "/x/api/mic". It reads the current base, so call it inside a
// rendering scope, as `render` does.
std::string api_root() {
  std::string root = base::current().str();
  return root == "/ui" ? std::string() : root;
}

// Draws the page from two facts of the transcript read: `total` becomes the number the event
// stream starts from, and `replayable` decides whether the stream is marked as held. Call it
// inside a rendering scope, because its links depend on the current base.
Markup render(std::string_view channel, const Cursor& cursor) {
  // The channel is one encoded path segment in both addresses: "?", "#" or
  // "%" in a channel's name must not turn into a query or a fragment.
  const std::string events = base::href("sessions/" + base::segment(channel) + "/events/stream");
  const std::string prompt = api_root() + "/api/sessions/" + base::segment(channel) + "/prompt";
  const std::string since = std::to_string(cursor.total);
  const Markup body = markup::build([&](Builder& b) {
    b.html(session_views::view_switch_with_folded(channel, "voice", Markup()));
    b.el("section").cls("card").body([&] {
      // The element the voice controls live in. It hands the script the raw channel name and the
      // ready prompt address, so the script need not encode the channel or work out the base.
      b.el("div")
          .cls("voice-island")
          .attr("data-voice-island", "")
          .attr("data-channel", channel)
          .attr("data-prompt-url", prompt)
          .body([&] {
            // Starts hidden, so the notice is not seen unless something on the page reveals it.
            b.el("div")
                .attr("id", "voice-unsupported")
                .cls("voice-unsupported")
                .attr("style", "display:none;")
                .body([&] {
                  b.el("p").text("Speech recognition is not available in this browser. Use Chrome for voice input.");
                });
            b.el("div").cls("voice-controls").body([&] {
              b.el("button")
                  .attr("type", "button")
                  .attr("id", "voice-record-btn")
                  .cls("voice-btn")
                  .cls("voice-btn--record")
                  .attr("title", "Start recording")
                  .body([&] {
                    // The pages' own microphone, not a character an emoji
                    // font must draw (a stock system has none).
                    b.el("span").cls("voice-btn__icon").body([&] { b.html(composer_bar::microphone_ico()); });
                    b.el("span").cls("voice-btn__label").text("Record");
                  });
              b.el("span").attr("id", "voice-status").cls("voice-status").text("Ready");
            });
            b.el("div").cls("voice-transcript-wrap").body([&] {
              b.el("label").cls("voice-label").attr("for", "voice-transcript").text("Transcript");
              b.el("textarea")
                  .attr("id", "voice-transcript")
                  .cls("voice-transcript")
                  .attr("rows", "4")
                  .attr("placeholder", "Your speech will appear here…")
                  .end();
              b.el("div").cls("voice-transcript-actions").body([&] {
                // Send starts disabled because the transcript is empty when the page loads; Clear
                // does no harm on an empty one and starts enabled.
                b.html(voice_detail::button("voice-send-btn", "btn--accent", "Send as prompt", true));
                b.html(voice_detail::button("voice-clear-btn", "btn--ghost", "Clear", false));
              });
            });
            b.el("div").cls("voice-tts").body([&] {
              b.el("div").cls("voice-tts-header").body([&] {
                b.el("label").cls("voice-label").attr("for", "voice-selector").text("Text-to-Speech");
                // Holds a placeholder with an empty value until the voices are filled in, so no
                // real voice is selected before then.
                b.el("select").attr("id", "voice-selector").cls("voice-selector").body([&] {
                  b.el("option").attr("value", "").text("Loading voices…");
                });
              });
              b.el("div").attr("id", "voice-tts-status").cls("voice-tts-status").end();
              b.el("audio").attr("id", "voice-audio").end();
            });
            b.el("div").cls("voice-response").body([&] {
              b.el("label").cls("voice-label").text("Last assistant response");
              b.el("div").attr("id", "voice-last-response").cls("voice-last-response").body([&] {
                b.el("span").cls("muted").text("Waiting for assistant response…");
              });
              // Starts disabled, as there is no response to speak when the page is first drawn.
              b.el("button")
                  .attr("type", "button")
                  .attr("id", "voice-speak-btn")
                  .cls("btn")
                  .cls("btn--ghost")
                  .flag("disabled")
                  .body([&] {
                    b.html(composer_bar::speaker_ico());
                    b.text("Speak response");
                  });
            });
          });
      // The stream address appears twice: with `?since=` for the connection, and bare beside the
      // number, so that a script can build it again with a later one. A total of 12 connects with
      // `?since=12`. The hold mark is present only when the cursor is not replayable.
      b.el("div")
          .attr("id", "sse-root")
          .attr("data-channel", channel)
          .attr("sse-connect", events + "?since=" + since)
          .attr("data-sse-base", events)
          .attr("data-sse-since", since)
          .attr_if(!cursor.replayable, "data-sse-hold", "1")
          .body([&] {
            // Stream events are appended to this hidden element, so they enter the document
            // without showing as they arrive. Its id gives scripts a fixed place to look for them.
            b.el("div")
                .attr("id", "sse-voice-landing")
                .attr("sse-swap", events::stream_event::STREAM)
                .attr("hx-swap", "beforeend")
                .attr("style", "display:none;")
                .end();
          });
    });
  });
  // Order matters in this head. The meta element comes before both scripts, and `mic-lease.js` has
  // no `defer`, so it runs while the head is being parsed. `voice.js` is deferred and runs after
  // the document is parsed, with the lease script already run and the controls in place.
  const Markup head = markup::build([&](Builder& b) {
    b.el("link").attr("rel", "stylesheet").attr("href", assets::asset_href(base::href("static"), "voice.css")).end();
    b.el("meta").attr("name", "morvane-mic-server").attr("content", api_root() + "/api/mic").end();
    b.el("script").attr("src", assets::asset_href(base::href("static"), "islands/mic-lease.js")).end();
    b.el("script").attr("src", base::href("static/islands/voice.js")).flag("defer").end();
  });
  return layout::base_inner(std::string(channel) + " · voice", "home", body, head);
}

// Drawn with the 404 answer of `voice_view`, for a session that is unknown at either of its two
// session reads.
Markup render_missing(std::string_view channel) {
  const Markup body = markup::build([&](Builder& b) {
    b.el("section").cls("card").body([&] {
      b.el("h1").text("Session not found");
      b.el("p").body([&] {
        b.text("The channel ");
        b.el("code").text(channel);
        b.text(" is not a known session.");
      });
      b.el("a").cls("btn").cls("btn--ghost").attr("href", base::href("")).text("← Back to sessions");
    });
  });
  return layout::base_inner("Session not found", "home", body, Markup());
}

// Reads preferences, then the session's head, then the transcript cursor, and stops at the first
// that fails or redirects. The channel and target are taken by value so that they live in the
// coroutine across each wait; `state` and `request` are references and must outlive it.
asio::awaitable<Finished> voice_view(const PageState& state, const RequestView& request, std::string channel,
                                     RequestTarget uri) {
  // Uses the frame's own base, because no rendering scope is open yet at this point.
  const std::string here = state.frame.base.href("sessions/" + base::segment(channel) + "/voice");
  contract::ops::slice::Read prefs_ask{};
  auto prefs = co_await state.port->prefs_read(std::move(prefs_ask));
  // Without preferences there is no full context, yet the refusal still needs one to be drawn, so
  // it gets default preferences.
  if (!prefs) {
    const auto bare = request::Context::make(state.frame, request, here, request::Prefs{});
    co_return session_head::refused_page(bare, std::move(prefs.error()));
  }
  const request::Context ctx = request::Context::make(state.frame, request, here, std::move(*prefs));
  // Rendering happens in a synchronous callback, and no wait may take place inside it. This is why
  // every read in this function finishes before a scope is opened. The lambda is shared by the two
  // reads that can report an unknown session.
  const auto missing = [&] {
    return Finished{ctx.sync_scope([&] { return Answer::html(404, render_missing(channel)); }), std::nullopt};
  };
  sessions::SessionTarget head_target{channel};
  auto head = co_await state.port->sessions_head(std::move(head_target));
  if (!head) {
    // Only `not_found` becomes the 404 page; any other error is shown as a refusal, so a failing
    // machine is not mistaken for a missing session.
    if (head.error().code == ErrorCode::not_found) co_return missing();
    co_return session_head::refused_page(ctx, std::move(head.error()));
  }
  // A renamed session answers 303 to its new name. The body is a drawn page as well, and its rail
  // facts are loaded first since that needs a wait. If they cannot be loaded, the refusal page is
  // answered and no redirect is sent.
  if (session_head::renamed_elsewhere(*head, channel)) {
    auto rail_facts = co_await rail::load(*state.port, state.frame);
    if (!rail_facts) co_return session_head::refused_page(ctx, std::move(rail_facts.error()));
    const std::string renamed_to = *head->renamed_to;
    co_return ctx.sync_scope([&] {
      Answer moved = Answer::html(303, rail::shell_missing(*rail_facts, channel, renamed_to));
      // The request's own target goes in along with both names, so the new address is derived from
      // the one that was asked for.
      moved.set_header("Location", answers::renamed_location(channel, renamed_to, uri));
      return Finished{std::move(moved), std::nullopt};
    });
  }
  // Only `total` and `replayable` are used from this answer; the page is drawn without any
  // transcript text.
  sessions::SessionTranscriptRequest cursor_ask{};
  cursor_ask.channel = channel;
  cursor_ask.n = 0;
  auto read = co_await state.port->sessions_transcript(std::move(cursor_ask));
  if (!read) {
    // The session can disappear between the head read and this one, so `not_found` is handled a
    // second time.
    if (read.error().code == ErrorCode::not_found) co_return missing();
    co_return session_head::refused_page(ctx, std::move(read.error()));
  }
  // Tests that the facts are present, not their values: a total of 0 with `replayable` false is
  // complete and draws a page with `since` 0 and the hold mark.
  if (!read->total || !read->replayable) co_return session_head::refused_page(ctx, missing_facts());
  const Cursor cursor{*read->total, *read->replayable};
  co_return Finished{ctx.sync_scope([&] { return Answer::html(200, render(channel, cursor)); }), std::nullopt};
}

// ---- the endpoints -------------------------------------------------------------

Answer refusal(const PortError& error) {
  // The argument of `json_words` only selects the word table of the enum; the error's code is then
  // the index into it. The table therefore has to follow the order of the enumerators.
  return voice_detail::page_error(error.http_status(),
                                  contract::json_words(ErrorCode{})[static_cast<std::size_t>(error.code)],
                                  error.lines.human,
                                  error.lines.agent);
}

Answer bad_body() {
  return voice_detail::page_error(400,
                                  "voice_prompt_invalid",
                                  "That message could not be read. Reload the page and try again.",
                                  "voice_prompt_invalid; cause: the body is not JSON with a string `content`; fix: "
                                  "send {\"content\": \"…\"}");
}

// Both speech endpoints send each of their own answers through here, success or failure, so all of
// them carry `no-store` and the domain mark. The prompt endpoint does not use it.
Answer speech_answer(Answer answer) {
  answer.set_header("Cache-Control", "no-store");
  answer.domain_answer = true;
  return answer;
}

Answer speech_failure(const PortError& error) { return speech_answer(voice_detail::error_json(error)); }

// Checks the body, passes its text to the port and answers 202. The channel is copied into the
// request, not moved, because the answer repeats it.
asio::awaitable<Answer> prompt(const PageState& state, std::string channel, std::string body) {
  auto value = json::value_of_text(body);
  // Text that does not parse, a value that is not an object and an object without `content` all
  // end as a null pointer. The pointer leads into `value`, which must stay alive until the text is
  // copied into `ask`.
  const json::Value* content = value && value->as_object() != nullptr ? value->find("content") : nullptr;
  // A `content` of another type, such as a number, is refused here as well. An empty string passes
  // and is left to the port.
  if (content == nullptr || content->as_string() == nullptr) co_return bad_body();
  live::LivePrompt ask{channel, *content->as_string(), std::nullopt, std::nullopt};
  auto sent = co_await state.port->live_prompt(std::move(ask));
  if (!sent) co_return refusal(sent.error());
  // 202 says the prompt was accepted and carries no response text; the page has its event stream
  // for what follows.
  co_return voice_detail::json_answer(
      202,
      json::to_text(json::Value::object({{"channel", json::Value(channel)}, {"status", json::Value("accepted")}})));
}

asio::awaitable<Answer> voices(const PageState& state) {
  contract::ops::slice::Read ask{};
  auto read = co_await state.port->voice_voices_read(std::move(ask));
  if (!read) co_return speech_failure(read.error());
  co_return speech_answer(voice_detail::json_answer(200, json::to_text(*read)));
}

// Turns the body into a typed request and hands it to the port. Every failure before the port call
// gives the same 400 answer, so the caller sees one message for bad JSON and for a wrong shape.
asio::awaitable<Answer> synthesize(const PageState& state, std::string body) {
  std::optional<voice_ops::VoiceSynthesizeRequest> ask;
  // The parser is tried only on a body that opens an object. In all other cases `ask` stays empty
  // and the refusal below answers.
  if (voice_detail::opens_object(body)) {
    if (auto read = json::from_text<voice_ops::VoiceSynthesizeRequest>(body)) ask = std::move(*read);
  }
  if (!ask) {
    const PortError unreadable{ErrorCode::refused,
                               {"That speech request could not be read. Try again.",
                                "invalid_voice_request; cause: invalid speech JSON; fix: send text and an optional "
                                "voice_id"}};
    Answer refused = voice_detail::error_json(unreadable);
    // `refused` would otherwise answer 403. Only the status is replaced, so the body still names
    // the code `refused` while the status tells of a malformed request.
    refused.status = 400;
    co_return speech_answer(std::move(refused));
  }
  auto spoken = co_await state.port->voice_synthesize(std::move(*ask));
  if (!spoken) co_return speech_failure(spoken.error());
  co_return speech_answer(voice_detail::json_answer(200, json::to_text(*spoken)));
}

namespace voice_bound_impl {

using page_module::Own;
using page_module::Route;

// GET /sessions/{channel}/voice.
asio::awaitable<net::Response> get_sessions_channel_voice_route(const PageState& state, net::Request& request) {
  // The view is built on `request`, so the request must stay alive until `voice_view` is done. The
  // channel and target are made into values of their own and moved in.
  NetRequestView view(request);
  std::string channel(request.param("channel"));
  RequestTarget uri = RequestTarget::parse(request.target());
  // Uses the converter of `session_head`, since `voice_view` gives a `Finished` and not a plain
  // `Answer` as the JSON handlers do.
  co_return session_head::to_response(co_await voice_view(state, view, std::move(channel), std::move(uri)));
}

// POST /api/sessions/{channel}/prompt.
asio::awaitable<net::Response> post_api_sessions_channel_prompt_route(const PageState& state, net::Request& request) {
  std::string channel(request.param("channel"));
  auto body = co_await request.body().read_all();
  // A body that cannot be read is answered here, before `prompt` runs, so nothing is sent to the
  // session.
  if (!body) co_return net::body_error_answer(body.error());
  co_return to_response(co_await prompt(state, std::move(channel), std::move(*body)));
}

// GET /api/voices.
asio::awaitable<net::Response> get_api_voices_route(const PageState& state, net::Request&) {
  co_return to_response(co_await voices(state));
}

// POST /api/audio/synthesize.
asio::awaitable<net::Response> post_api_audio_synthesize_route(const PageState& state, net::Request& request) {
  auto body = co_await request.body().read_all();
  // As with the prompt, a failed read ends the request before any speech is asked for.
  if (!body) co_return net::body_error_answer(body.error());
  co_return to_response(co_await synthesize(state, std::move(*body)));
}

// The routes with their handlers, each made over the state of one request.
constexpr auto BOUND = std::to_array<page_module::Bound<PageState>>({
    form_record::plain_route<get_sessions_channel_voice_route>(
        Route{.method = "GET", .path = "/sessions/{channel}/voice", .page = true}),
    form_record::plain_route<post_api_sessions_channel_prompt_route>(
        Route{.method = "POST", .path = "/api/sessions/{channel}/prompt", .own = Own::json}),
    form_record::plain_route<get_api_voices_route>(Route{.method = "GET", .path = "/api/voices", .own = Own::json}),
    form_record::plain_route<post_api_audio_synthesize_route>(
        Route{.method = "POST", .path = "/api/audio/synthesize", .own = Own::json}),
});

}  // namespace voice_bound_impl

// Lists the routes out of `BOUND`, the same table `add_routes` registers from, so a route added
// there appears in both.
std::span<const page_module::Route> route_table() { return page_module::routes_in<voice_bound_impl::BOUND>(); }

void add_routes(net::Router& out) { page_module::add_routes(out, voice_bound_impl::BOUND); }

}  // namespace tessaline_ui::pages::voice
