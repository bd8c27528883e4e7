#pragma once

// The voice view of one session: dictate a prompt with the browser's
// speech recognition, send it to the running session, and hear the last
// assistant reply through the machine's speech synthesis; with the three
// JSON endpoints its script calls.
//
// Routes, below a machine's pages:
//   GET  /sessions/{channel}/voice        the page (`voice_view`)
//   POST /api/sessions/{channel}/prompt   a dictated prompt (`prompt`)
//   GET  /api/voices                      the machine's voices (`voices`)
//   POST /api/audio/synthesize            a text as speech (`synthesize`)

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "tessaline_ui/page_module.hpp"
#include "markup/markup.hpp"
#include "net/router.hpp"
#include "tessaline_ui/answer.hpp"
#include "tessaline_ui/pages/session_head/session_head.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/request_view.hpp"
#include "tessaline_ui_contract/error.hpp"

namespace tessaline_ui_contract {
class UiPort;
}

namespace tessaline_ui::pages::voice {

// The router state of the page and its endpoints.
struct PageState {
  request::Frame frame;                                       // the mount's page configuration
  std::shared_ptr<const tessaline_ui_contract::UiPort> port;  // the machine's contract port
};

// Where the page's stream resumes.
struct Cursor {
  std::uint64_t total = 0;  // events in the transcript
  bool replayable = false;  // the machine replays to a stream that resumes later
};

// A transcript answer without the cursor's facts (`refused`, 403).
tessaline_ui_contract::PortError missing_facts();

// The root of the endpoints' addresses: the current link base, or nothing
// under "/ui". Needs a rendering scope.
std::string api_root();

// The whole voice document. Needs a rendering scope.
markup::Markup render(std::string_view channel, const Cursor& cursor);
// The "Session not found" document. Needs a rendering scope.
markup::Markup render_missing(std::string_view channel);

boost::asio::awaitable<session_head::Finished> voice_view(const PageState& state, const RequestView& request,
                                                          std::string channel, RequestTarget uri);

// The endpoints.
Answer refusal(const tessaline_ui_contract::PortError& error);
Answer bad_body();
// `no-store` (any earlier value replaced) and the page's own verdict mark.
Answer speech_answer(Answer answer);
// The voice list's and the speech endpoint's answer to a failure: the
// failure as JSON with its status.
Answer speech_failure(const tessaline_ui_contract::PortError& error);
boost::asio::awaitable<Answer> prompt(const PageState& state, std::string channel, std::string body);
boost::asio::awaitable<Answer> voices(const PageState& state);
boost::asio::awaitable<Answer> synthesize(const PageState& state, std::string body);

// Every route of the family, each with its handler in the family's router:
// the view and its prompt, then the voices, then the speech.
std::span<const page_module::Route> route_table();

// Adds the family's routes to a router: the mount's, once at start.
void add_routes(net::Router& out);

}  // namespace tessaline_ui::pages::voice
