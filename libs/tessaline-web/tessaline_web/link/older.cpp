/*
 * Answers a chat page's request for rows older than those it has drawn. A request passes its
 * checks in a fixed order: origin, machine and channel, window bounds, then the opening of the
 * machine, its operations, its time zone and who reads. After them the handler reads windows
 * backwards until one renders to a row, and sends the result as JSON. A failed check ends the
 * request at once with a refusal, which in many cases is a short code mapped to a status and an
 * agent line.
 */
#include "tessaline_ui_contract/ops/sessions_queries.hpp"
#include "tessaline_ui_contract/ops/sessions_transcript.hpp"
#include "tessaline_web/link/older.hpp"

#include <utility>
#include <vector>

#include "json/query.hpp"
#include "json/record.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/events/environment.hpp"
#include "tessaline_ui/events/log_context.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "tessaline_ui_contract/ops/hub.hpp"
#include "tessaline_ui_contract/ops/slice_capabilities.hpp"
#include "tessaline_web/clients/directory.hpp"
#include "tessaline_web/clients/failure.hpp"
#include "tessaline_web/clients/viewer.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "tessaline_web/core/open.hpp"
#include "tessaline_web/inert/address.hpp"
#include "tessaline_web/link/answers.hpp"
#include "tessaline_web/link/layers.hpp"
#include "tessaline_web/pages/pages.hpp"
#include "tessaline_web/stream/typed.hpp"
#include "web_text/ascii.hpp"
#include "web_text/space.hpp"
#include "web_text/integer.hpp"

namespace tessaline_web::link::older {

namespace {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
using contract::PortError;

constexpr std::size_t CHANNEL_LIMIT = 200;

constexpr std::string_view INVALID_SENTENCE =
    "This chat asked for older messages in a way the hub could not read. Reload the page.";
constexpr std::string_view BEFORE_DETAILS =
    "older_invalid; cause: before must be the transcript index of the oldest row drawn, a whole number; fix: send "
    "before=<transcript_index>";
constexpr std::string_view N_DETAILS =
    "older_invalid; cause: n must be a whole number from 1 to 200; fix: send a smaller n or none";
constexpr std::string_view WINDOW_SENTENCE =
    "Your machine sent older messages this chat could not read. Update Tessaline on the machine, then try again.";
constexpr std::string_view WINDOW_DETAILS =
    "machine_invalid; cause: sessions/raw_window answered without start, end, events or log_context, or a window "
    "that does not end at before; fix: update Tessaline on the machine";

// The part before the first comma, since a forwarded header may list a value for each proxy it
// passed: "a, b" gives "a". Text without a comma comes back whole, and the result is a view into
// value.
std::string_view first_piece(std::string_view value) {
  const auto comma = value.find(',');
  return web_text::trim_ows(comma == std::string_view::npos ? value : value.substr(0, comma));
}

// A whole number with an optional leading "+", in the range of 64 bits.
std::optional<std::uint64_t> whole_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  return web_text::unsigned_decimal<std::uint64_t>(text);
}

net::Response refused(const link::Refusal& refusal) { return answer(refusal.code, refusal.human); }

// Refusing both slashes keeps the channel to one path segment. Trimming serves the blank test
// alone: " a " passes and keeps its spaces.
bool valid_channel(std::string_view channel) {
  if (channel.size() > CHANNEL_LIMIT) return false;
  if (channel.find_first_of("/\\") != std::string_view::npos) return false;
  return !web_text::trim_ascii_space(channel).empty();
}

}  // namespace

// The browser's own word on the site comes first, then the Origin header, then the host headers.
// The text returned becomes the base of the chat page's address in route, so host and scheme are
// held to a narrow form before they are joined.
std::optional<std::string> page_origin(const net::Headers& headers) {
  if (const auto site = headers.get("sec-fetch-site")) {
    if (!web_text::all_tab_or_visible_ascii(*site) || (*site != "none" && *site != "same-origin")) return std::nullopt;
  }
  // An Origin header settles the matter alone: when same_origin refuses it, the host headers are
  // not tried instead.
  if (headers.get("origin")) return link::same_origin(headers);
  std::optional<std::string_view> host;
  if (const auto forwarded = headers.get("x-forwarded-host");
      forwarded && web_text::all_tab_or_visible_ascii(*forwarded)) {
    host = first_piece(*forwarded);
  } else if (const auto own = headers.get("host")) {
    host = first_piece(*own);
  }
  if (!host || host->empty()) return std::nullopt;
  const std::string lowered = web_text::ascii_lowered(*host);
  for (const char c : lowered) {
    // Leaves out "/", "@", "?" and "#", so the host cannot bring a path or a user part into the
    // origin. Brackets are out too, so an IPv6 literal is refused.
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':')) return std::nullopt;
  }
  // The desktop serves its pages over plain http on loopback: without a
  // forwarded scheme the page's origin is http.
  std::string scheme = "http";
  if (const auto proto = headers.get("x-forwarded-proto"); proto && web_text::all_tab_or_visible_ascii(*proto)) {
    scheme = web_text::ascii_lowered(first_piece(*proto));
  }
  if (scheme != "http" && scheme != "https") return std::nullopt;
  return scheme + "://" + lowered;
}

// A code without a branch of its own gets 503 and keeps its code and sentence, so a new code needs
// a branch here to get another status.
net::Response answer(std::string_view code, std::string_view sentence) {
  if (code == "machine_update") {
    return link::refusal(501,
                         code,
                         sentence,
                         "machine_update; cause: the machine's Tessaline lacks sessions/raw_window or "
                         "live/page_events; fix: update Tessaline on the machine");
  }
  if (code == "rate_limited") {
    return link::refusal(429,
                         code,
                         sentence,
                         "rate_limited; cause: too many requests to this machine from this person; fix: wait a "
                         "minute and retry");
  }
  if (code == "machine_slow") {
    return link::refusal(504, code, sentence, "machine_slow; cause: the machine did not answer in time; fix: retry");
  }
  if (code == "not_found") {
    return link::refusal(404,
                         code,
                         sentence,
                         "not_found; cause: no such machine or session, or this sign-in may not see it; fix: open a "
                         "chat this person started");
  }
  return link::refusal(
      503, code, sentence, "unavailable; cause: the machine or the service could not answer; fix: retry shortly");
}

// The request is held by value in the coroutine's frame, so the pointers into its extensions stay
// good across every wait. Moving the request away before the last use of mount would break that.
asio::awaitable<net::Response> route(std::shared_ptr<core::HostedCore> core, net::Request request) {
  const auto id = request.find_param("id");
  const auto channel_param = request.find_param("channel");
  const auto* viewer_found = request.extensions().get<clients::Viewer>();
  const auto* mount = request.extensions().get<pages::Mount>();
  if (!core || !id || !channel_param || !viewer_found || !mount) {
    co_return net::Response::text(500, "Older messages are missing a part of their request.\n");
  }
  const clients::Viewer viewer = *viewer_found;
  const std::string channel(*channel_param);

  // The query, read as two optional texts; a repeated key is refused.
  std::optional<std::string> before_text;
  std::optional<std::string> n_text;
  for (auto& [name, value] : json::parse_form(request.has_query() ? request.query() : std::string_view())) {
    auto* slot = name == "before" ? &before_text : name == "n" ? &n_text : nullptr;
    if (slot == nullptr) continue;
    if (*slot) co_return net::Response::text(400, "The query could not be read.\n");
    *slot = std::move(value);
  }

  // 1. Only this host's own pages.
  const auto origin = page_origin(request.headers());
  if (!origin) {
    co_return link::refusal(403,
                            "older_origin_refused",
                            "Older messages can only be read from this organization's own pages.",
                            "older_origin_refused; cause: the request names another origin or site; fix: read it "
                            "from a page on the same address");
  }
  // 2-3. The machine and the channel.
  const auto parsed = clients::parse_any_uuid(*id);
  if (!parsed || !valid_channel(channel)) co_return refused(link::not_found());
  const clients::Uuid machine = *parsed;
  // 4-5. The window bounds.
  const auto before = before_text ? whole_number(*before_text) : std::nullopt;
  if (!before) co_return link::refusal(400, "older_invalid", INVALID_SENTENCE, BEFORE_DETAILS);
  std::uint64_t n = DEFAULT_N;
  if (n_text) {
    const auto asked = whole_number(*n_text);
    // Emptiness is tested first because the comparisons read the value. 1 and 200 pass, while 0
    // and 201 are refused rather than clamped.
    if (!asked || *asked < 1 || *asked > MAX_N)
      co_return link::refusal(400, "older_invalid", INVALID_SENTENCE, N_DETAILS);
    n = *asked;
  }
  // 6-10. The budget (per viewer and machine), how the machine is reached,
  // the secrets, the port and the capabilities.
  auto opened = co_await core::open_machine(
      core,
      viewer,
      machine,
      {.budget = viewer.key.without_scopes().for_machine(machine), .capabilities = core::CapabilityRead::kept});
  if (!opened) {
    const core::OpenFailure& stopped = opened.error();
    // Which fields are read depends on the step: not_reached reads failure, and the default reads
    // error and opened. A new step that sets neither needs its own case, as over_budget has.
    switch (stopped.step) {
      case core::OpenFailure::Step::over_budget:
        co_return answer("rate_limited", "Too many requests to this machine. Wait a minute and try again.");
      case core::OpenFailure::Step::not_reached: co_return refused(link::failure_answer(*stopped.failure));
      default: co_return refused(link::port_answer(*stopped.error, stopped.opened->secrets));
    }
  }
  const access::MachineAccess& reached = opened->reached;
  const json::SecretMask secrets = opened->secrets;
  const contract::http::HttpPort& port = *opened->port;
  // 11-12. The operations, the time zone.
  const auto& caps = opened->capabilities;
  // Both operations are required. When one is missing the kept capabilities are dropped, so that a
  // machine updated since is not judged by the old list on the next request.
  if (!caps->offers(contract::Op::LivePageEvents) || !caps->offers(contract::Op::SessionsRawWindow)) {
    core->capabilities->remove(reached.key);
    co_return refused(link::port_answer(PortError::unknown_op(), secrets));
  }
  const auto* zone = caps->time_zone ? tessaline_ui::events::Environment::find_zone(*caps->time_zone) : nullptr;
  // The rows are rendered in the machine's zone, so a missing or unknown name is answered like a
  // missing operation instead of falling back to some default zone.
  if (zone == nullptr) co_return refused(link::port_answer(PortError::unknown_op(), secrets));
  // 13-14. Who reads, and the render settings.
  const auto* member = std::get_if<cache::Who::Member>(&reached.key.who.form);
  if (member == nullptr) co_return refused(link::not_found());
  tessaline_ui::events::Environment environment;
  environment.viewer = clients::id_text(member->id);
  environment.utc_offset_seconds = caps->utc_offset_seconds;
  environment.time_zone = zone;
  // 15-16. The link base and the chat page's address.
  const std::string link_base = mount->path + "/" + clients::id_text(machine);
  if (!tessaline_ui::base::LinkBase::make(link_base)) co_return refused(link::not_found());
  const auto address = inert::RowAddress::make(*origin + "/", mount->path, machine, channel);
  if (!address) co_return refused(link::not_found());

  // 17. Up to four windows back, until one holds a row.
  contract::ops::hub::HubOlder older;
  older.channel = channel;
  std::uint64_t current = *before;
  std::optional<std::uint64_t> first_end;
  // With before at 120 and n at 50, the first window may be 70 to 120 and render to no row, so the
  // next ask is at 70. If 20 to 70 then gives a row, the answer has start 20 and end 120.
  for (int ask = 0; ask < MAX_ASKS; ++ask) {
    contract::ops::sessions::RawWindowRequest read{channel, current, n, true};
    auto window = co_await port.sessions_raw_window(std::move(read));
    if (!window) co_return refused(link::port_answer(window.error(), secrets));
    const auto& w = *window;
    std::optional<tessaline_ui::events::LogContext> context;
    if (w.log_context) context = tessaline_ui::events::LogContext::from_wire(*w.log_context);
    // The presence tests stand first because the later ones read the values, and start is compared
    // with end before the subtraction so that it cannot wrap. A window from 70 to 120 must carry
    // exactly 50 events, and its end may not pass the index asked for.
    if (!w.start || !w.end || !w.events || !context || w.channel != channel || *w.start > *w.end || *w.end > current ||
        w.events->size() != *w.end - *w.start) {
      co_return link::refusal(502, "machine_invalid", WINDOW_SENTENCE, WINDOW_DETAILS);
    }
    // Kept from the first window alone, so the answer's range also covers the windows that
    // rendered to nothing.
    if (!first_end) first_end = *w.end;
    older.rows = stream::older_rows(*w.events, *w.start, *context, environment, link_base, secrets, *address);
    older.start = *w.start;
    current = *w.start;
    // At index 0 nothing older is left. When the last ask still gives no row, the empty answer is
    // sent all the same, with a start from which the page can ask on.
    if (!older.rows.empty() || current == 0) break;
  }
  older.end = first_end.value_or(*before);
  auto response = net::Response::json(200, json::to_text(older));
  response.headers().set("cache-control", "no-store");
  co_return response;
}

}  // namespace tessaline_web::link::older
