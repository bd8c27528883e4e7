/*
 * Answers the phone's requests about one machine and builds the table that leads to those answers.
 * A request enters a `route_*` adapter, which takes the viewer, the path's texts and perhaps the
 * body out of it and calls a handler. A handler that reaches a machine checks its texts first,
 * then opens the machine, which yields the pass, the port and the secrets. Next it checks the pass
 * and the offered operation where they matter, and only then calls the port. Failures leave
 * through `port_error` and results through `masked` or `accepted`, in both cases with the opened
 * machine's secrets. The handlers keep nothing between requests; what they share sits behind
 * `Core`.
 */
#include "tessaline_web/phone/routes.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "json/record.hpp"
#include "net/request.hpp"
#include "tessaline_ui/events/phone_view.hpp"
#include "tessaline_ui_contract/ops/live.hpp"
#include "tessaline_ui_contract/ops/phone_api.hpp"
#include "tessaline_ui_contract/ops/phone_session_ops.hpp"
#include "tessaline_ui_contract/ops/sessions_answers.hpp"
#include "tessaline_ui_contract/ops/sessions_queries.hpp"
#include "tessaline_ui_contract/ops/sessions_rows.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "tessaline_web/core/open.hpp"
#include "tessaline_web/phone/answers.hpp"
#include "tessaline_web/phone/machine.hpp"
#include "tessaline_web/phone/relay.hpp"
#include "tessaline_web/phone/sessions.hpp"
#include "web_text/rfc3339.hpp"

namespace tessaline_web::phone {

namespace contract = tessaline_ui_contract;
namespace live = tessaline_ui_contract::ops::live;
namespace session_ops = tessaline_ui_contract::ops::sessions;
namespace phone_ops = tessaline_ui_contract::ops::phone;
using contract::Op;

namespace {

// `message` gives this both for an event the machine did not return and for one that
// `person_message` turns into no line, so the answer does not tell the two cases apart.
constexpr std::string_view MESSAGE_NOT_FOUND_AGENT =
    "not_found; cause: the machine holds no message a person sees with this id; fix: reload the newest page";

// Shared by `prompt` and `stop`. Both can give it only after `open`, because the pass comes with
// the opened machine.
net::Response prompt_not_allowed() {
  return error(403,
               "prompt_not_allowed",
               "Your access to this machine lets you read your sessions but not send to them.",
               "prompt_not_allowed; cause: this sign-in's pass for the machine has no prompt capability (view only); "
               "fix: ask the machine's owner or an admin for prompt access");
}

// `answer` gives this before it asks the machine about the session. It has the same status and
// code as `approval_refused_by_machine`, so only the texts tell the two apart.
net::Response approval_view_only() {
  return error(403,
               "approval_not_allowed",
               "Your access to this machine lets you read your sessions but not answer their approvals.",
               "approval_not_allowed; cause: this sign-in's pass for the machine has no prompt capability (view "
               "only), and allowing an ask lets a tool run; fix: ask the machine's owner or an admin for prompt "
               "access");
}

// For a pass that may write but is not admin, when the machine's `can_answer` is present and
// false.
net::Response approval_refused_by_machine() {
  return error(403,
               "approval_not_allowed",
               "Only this session's owner or an organization admin can answer this approval.",
               "approval_not_allowed; cause: the machine says this pass may not answer this session's approvals (not "
               "an admin pass, and the session is not privately this member's in this org); fix: ask the session's "
               "owner or an admin to answer it");
}

// For a pass that is not admin when the machine's reply carries no `can_answer` at all. Silence is
// not consent, so it is refused, but with its own code because the remedy differs.
net::Response approval_needs_admin() {
  return error(403,
               "approval_needs_admin",
               "Only an organization admin can answer this approval on this machine.",
               "approval_needs_admin; cause: this machine runs a Tessaline older than TSN-431, where live/answer is "
               "admin only, and this sign-in's pass has no admin capability; fix: ask an admin to answer it, or "
               "update Tessaline on the machine");
}

// Takes the place of the port's own not_found in `answer`, so that a request id that is no longer
// pending reads as a finished approval and not as a machine failure.
net::Response approval_gone() {
  return error(404,
               "not_found",
               "That approval is no longer waiting.",
               "not_found; cause: the machine holds no pending ask with this request id (answered, expired or the "
               "turn ended); fix: read the approvals again");
}

// Whether the viewer may answer the approvals of a session: the first rule
// that applies.
bool can_answer(const clients::Pass& pass, std::optional<bool> machine_says,
                const contract::ops::slice::Capabilities& capabilities) {
  // For a pass with prompt but not admin, a machine that says true leads on to the last line,
  // while false or no word gives false. An admin pass gets by with no word, but an explicit false
  // stops it here too.
  if (!may_write(pass)) return false;
  // An empty optional does not compare equal to false, so this line catches only an explicit
  // refusal and leaves silence to the next one.
  if (machine_says == false) return false;
  if (!machine_says && !is_admin(pass)) return false;
  // Permission alone is not enough: a machine that does not offer the answer operation would leave
  // the phone with a button that cannot work.
  return offers(capabilities, Op::LiveAnswer);
}

// Copies field by field, so a field added to `PermissionFact` does not reach the phone until it is
// also copied here. The right to answer is not part of a row; `approvals` states it once for the
// whole list.
phone_ops::PhoneApproval approval_of(const live::PermissionFact& fact) {
  phone_ops::PhoneApproval out;
  out.request_id = fact.request_id;
  out.tool = fact.tool_name;
  out.display_name = fact.display_name;
  out.description = fact.description;
  out.input = fact.input;
  out.created_at = fact.created_at;
  return out;
}

// The request's viewer, which the sign-in layers put in; none is the
// server's fault (500, which the gate words).
const clients::Viewer* viewer_of(const net::Request& request) { return request.extensions().get<clients::Viewer>(); }

// Returns an owned copy, so the text can be moved into a handler's coroutine and does not depend
// on the request.
std::string param(const net::Request& request, std::string_view name) { return std::string(request.param(name)); }

}  // namespace

// Half a second past noon ends in "12:00:00.500+00:00", and noon exactly in "12:00:00+00:00".
std::string phone_time(const clients::UtcTime& time) {
  return web_text::rfc3339_utc(time.instant, web_text::Fraction::groups_of_three, "+00:00");
}

// Works from the directory alone: no machine is opened, so a machine that is down still gets its
// row.
asio::awaitable<net::Response> machines(Core core, clients::Viewer viewer) {
  auto listed = co_await core->directory.list(viewer);
  if (!listed) co_return failure(listed.error());
  // Read once, so that all rows are judged online or not against the same moment.
  const auto now = core->clock()->wall_now();
  phone_ops::PhoneMachines out;
  for (const clients::Machine& m : *listed) {
    phone_ops::PhoneMachine row;
    row.id = json::uuid_text(m.id);
    row.name = m.name;
    // Stays empty for a machine that has never been heard from. The rule in `heartbeat_online`
    // gets that empty value as it is, and the row then has no `last_seen_at`.
    std::optional<std::chrono::system_clock::time_point> heard;
    if (m.last_heartbeat)
      heard = std::chrono::time_point_cast<std::chrono::system_clock::duration>(m.last_heartbeat->instant);
    row.online = phone_ops::heartbeat_online(heard, now);
    if (m.last_heartbeat) row.last_seen_at = phone_time(*m.last_heartbeat);
    // Only an explicit false closes the row; a directory that says nothing leaves it openable.
    // This is a hint for the list, as the other handlers still go through `open`.
    row.can_open = m.viewer_can_open.value_or(true);
    out.machines.push_back(std::move(row));
  }
  // The request has opened no machine: the viewer's credential and the
  // host's link secret are the only secrets it holds.
  co_return masked(out, core::viewer_mask(*core, viewer));
}

// Asks with `capabilities_of` and not `require`, since a machine that cannot tell its capabilities
// is a valid answer here and not a refusal.
asio::awaitable<net::Response> capabilities(Core core, clients::Viewer viewer, std::string machine) {
  auto opened = co_await open(core, std::move(viewer), std::move(machine));
  if (!opened) co_return std::move(opened.error());
  auto asked = co_await capabilities_of(*core, *opened);
  // Stays at its defaults when the machine is too old to tell, so the phone gets a normal record
  // built from an empty set. Any other failure is returned as an error.
  contract::ops::slice::Capabilities caps;
  if (asked) {
    caps = std::move(*asked);
  } else if (!too_old_to_tell(asked.error())) {
    co_return port_error(asked.error(), opened->secrets);
  }
  co_return masked(phone_ops::PhoneCapabilities::of(json::uuid_text(opened->machine), caps), opened->secrets);
}

// Everything that can be judged from the request alone is judged before `open`, so a malformed
// prompt costs no machine access. The order also fixes which error wins: a bad channel is reported
// before a bad body, and a bad body before a missing right.
asio::awaitable<net::Response> prompt(Core core, clients::Viewer viewer, std::string machine, std::string channel,
                                      std::string body) {
  if (auto bad = channel_ok(channel)) co_return std::move(*bad);
  // The limit is checked here as well as by the route's body reading, so it also holds for a
  // direct call of this handler.
  if (body.size() > PHONE_BODY_LIMIT) co_return body_too_large(PHONE_BODY_LIMIT);
  auto read = json::from_text<phone_ops::PhonePrompt>(body);
  if (!read) co_return bad_request(fmt::format("the body is not {}", PROMPT_SHAPE));
  // Well-formed JSON with nothing to say is refused here and does not reach the machine as an
  // empty turn.
  if (blank(read->content)) co_return bad_request("content is empty");

  auto opened = co_await open(core, std::move(viewer), std::move(machine));
  if (!opened) co_return std::move(opened.error());
  if (!may_write(opened->pass)) co_return prompt_not_allowed();
  // Comes after the check of the pass, so a view-only viewer hears about the missing right and not
  // about what the machine offers.
  if (auto offered = co_await require(*core, *opened, Op::LivePrompt); !offered) co_return std::move(offered.error());

  live::LivePrompt sent;
  sent.channel = channel;
  sent.content = std::move(read->content);
  auto done = co_await opened->port.live_prompt(std::move(sent));
  if (!done) co_return port_error(done.error(), opened->secrets);
  co_return accepted(std::move(done->outcome), opened->secrets);
}

// Stopping a turn counts as a write, so it needs the same right as `prompt` and gives the same
// refusal. It has no body; the channel alone names what is interrupted.
asio::awaitable<net::Response> stop(Core core, clients::Viewer viewer, std::string machine, std::string channel) {
  if (auto bad = channel_ok(channel)) co_return std::move(*bad);
  auto opened = co_await open(core, std::move(viewer), std::move(machine));
  if (!opened) co_return std::move(opened.error());
  if (!may_write(opened->pass)) co_return prompt_not_allowed();
  if (auto offered = co_await require(*core, *opened, Op::LiveInterrupt); !offered) {
    co_return std::move(offered.error());
  }
  live::LiveTarget target{channel};
  auto done = co_await opened->port.live_interrupt(std::move(target));
  if (!done) co_return port_error(done.error(), opened->secrets);
  co_return accepted(std::move(done->outcome), opened->secrets);
}

// Reads one event by its id and turns it into the line a person would see. No right to write is
// asked for, since this only reads.
asio::awaitable<net::Response> message(Core core, clients::Viewer viewer, std::string machine, std::string channel,
                                       std::string id) {
  if (auto bad = channel_ok(channel)) co_return std::move(*bad);
  if (auto bad = id_ok(id, "message id")) co_return std::move(*bad);
  auto opened = co_await open(core, std::move(viewer), std::move(machine));
  if (!opened) co_return std::move(opened.error());
  if (auto offered = co_await require(*core, *opened, Op::SessionsEventFull); !offered) {
    co_return std::move(offered.error());
  }
  session_ops::SessionReadQuery query;
  query.channel = channel;
  query.event_id = id;
  // Asks for the event itself, because `person_message` below builds the line from `read->event`.
  query.part = "raw";
  auto read = co_await opened->port.sessions_event_full(std::move(query));
  if (!read) co_return port_error(read.error(), opened->secrets);
  // Remains empty in two cases: the machine sent no event, or the event has no form meant for
  // people. Both end in the 404 below.
  std::optional<phone_ops::PersonMessage> line;
  if (read->event) line = tessaline_ui::events::person_message(*read->event);
  if (!line)
    co_return error(404, "not_found", "That message was not found. Reload the session.", MESSAGE_NOT_FOUND_AGENT);
  phone_ops::PhoneMessageFull out{phone_ops::PHONE_VERSION, channel, std::move(*line)};
  co_return masked(out, opened->secrets);
}

// Lists the waiting asks and says whether this viewer may decide them. A view-only pass still gets
// the list, with `can_answer` false.
asio::awaitable<net::Response> approvals(Core core, clients::Viewer viewer, std::string machine, std::string channel) {
  if (auto bad = channel_ok(channel)) co_return std::move(*bad);
  auto opened = co_await open(core, std::move(viewer), std::move(machine));
  if (!opened) co_return std::move(opened.error());
  // The capabilities are kept, unlike in the other handlers here, because `can_answer` must also
  // know whether the machine offers the answer operation.
  auto caps = co_await require(*core, *opened, Op::LivePermissions);
  if (!caps) co_return std::move(caps.error());
  live::LiveTarget target{channel};
  auto read = co_await opened->port.live_permissions(std::move(target));
  if (!read) co_return port_error(read.error(), opened->secrets);

  phone_ops::PhoneApprovals out;
  out.channel = channel;
  out.can_answer = can_answer(opened->pass, read->can_answer, *caps);
  // A reply without a list is answered as an empty list, not as an error.
  if (read->requests) {
    for (const live::PermissionFact& fact : *read->requests) out.approvals.push_back(approval_of(fact));
  }
  co_return masked(out, opened->secrets);
}

// Applies the rules of `can_answer` again and does not rely on what `approvals` told the phone
// earlier, since the phone may send an answer without having read them. Each rule has its own
// refusal here, where `can_answer` gives one bool.
asio::awaitable<net::Response> answer(Core core, clients::Viewer viewer, std::string machine, std::string channel,
                                      std::string request_id, std::string body) {
  if (auto bad = channel_ok(channel)) co_return std::move(*bad);
  if (auto bad = id_ok(request_id, "request id")) co_return std::move(*bad);
  auto decided = body_of(body);
  if (!decided) co_return std::move(decided.error());

  auto opened = co_await open(core, std::move(viewer), std::move(machine));
  if (!opened) co_return std::move(opened.error());
  if (!may_write(opened->pass)) co_return approval_view_only();
  // An admin pass skips this read, so it costs one port call less and works on a machine that does
  // not offer the permissions operation. Other passes need the machine's word on this very
  // session.
  if (!is_admin(opened->pass)) {
    if (auto offered = co_await require(*core, *opened, Op::LivePermissions); !offered) {
      co_return std::move(offered.error());
    }
    live::LiveTarget target{channel};
    auto read = co_await opened->port.live_permissions(std::move(target));
    if (!read) co_return port_error(read.error(), opened->secrets);
    // The explicit refusal is tested before the missing word, and only an explicit true goes on to
    // the answer.
    if (read->can_answer == false) co_return approval_refused_by_machine();
    if (!read->can_answer) co_return approval_needs_admin();
  }
  if (auto offered = co_await require(*core, *opened, Op::LiveAnswer); !offered) co_return std::move(offered.error());

  live::LiveAnswer sent;
  sent.channel = channel;
  sent.request_id = request_id;
  // Only `allow` turns into "allow". Any other value becomes "deny", so an unexpected one cannot
  // let a tool run.
  sent.behavior = decided->behavior == phone_ops::PhoneBehavior::allow ? "allow" : "deny";
  sent.message = std::move(decided->message);
  auto done = co_await opened->port.live_answer(std::move(sent));
  if (!done) {
    // The ask can be answered elsewhere or expire between the phone's reading and this call, so
    // this code is an ordinary outcome and gets its own text.
    if (done.error().code == contract::ErrorCode::not_found) co_return approval_gone();
    co_return port_error(done.error(), opened->secrets);
  }
  co_return accepted(std::move(done->outcome), opened->secrets);
}

// Does not test `may_write`: a seen mark is the viewer's own, so a view-only pass may set it. The
// time returned is the machine's, not this host's.
asio::awaitable<net::Response> seen(Core core, clients::Viewer viewer, std::string machine, std::string channel) {
  if (auto bad = channel_ok(channel)) co_return std::move(*bad);
  auto opened = co_await open(core, std::move(viewer), std::move(machine));
  if (!opened) co_return std::move(opened.error());
  if (auto offered = co_await require(*core, *opened, Op::SessionsSeen); !offered) co_return std::move(offered.error());
  session_ops::SessionTarget target{channel};
  auto done = co_await opened->port.sessions_seen(std::move(target));
  if (!done) co_return port_error(done.error(), opened->secrets);
  phone_ops::PhoneSeen out{phone_ops::PHONE_VERSION, channel, std::move(done->seen_at)};
  co_return masked(out, opened->secrets);
}

// Answers from the pass that `open` obtained and makes no port call of its own. The expiry tells
// the phone how long these capabilities hold.
asio::awaitable<net::Response> access(Core core, clients::Viewer viewer, std::string machine) {
  auto opened = co_await open(core, std::move(viewer), std::move(machine));
  if (!opened) co_return std::move(opened.error());
  phone_ops::PhoneAccess out{phone_ops::PHONE_VERSION,
                             json::uuid_text(opened->machine),
                             opened->pass.cap,
                             phone_time(opened->pass.expires_at)};
  co_return masked(out, opened->secrets);
}

namespace {

// The route adapters: each reads the viewer, the path's texts and (for the
// writes with a body) the bytes the gate already read within the phone
// limit, then calls its handler. A request without a viewer is the
// server's fault (500, which the gate words).

asio::awaitable<net::Response> route_machines(Core core, net::Request request) {
  const clients::Viewer* viewer = viewer_of(request);
  if (!viewer) co_return net::Response(500);
  co_return co_await machines(core, *viewer);
}

asio::awaitable<net::Response> route_capabilities(Core core, net::Request request) {
  const clients::Viewer* viewer = viewer_of(request);
  if (!viewer) co_return net::Response(500);
  co_return co_await capabilities(core, *viewer, param(request, "machine"));
}

asio::awaitable<net::Response> route_access(Core core, net::Request request) {
  const clients::Viewer* viewer = viewer_of(request);
  if (!viewer) co_return net::Response(500);
  co_return co_await access(core, *viewer, param(request, "machine"));
}

asio::awaitable<net::Response> route_message(Core core, net::Request request) {
  const clients::Viewer* viewer = viewer_of(request);
  if (!viewer) co_return net::Response(500);
  co_return co_await message(core, *viewer, param(request, "machine"), param(request, "channel"), param(request, "id"));
}

using SessionHandler = asio::awaitable<net::Response> (*)(Core, clients::Viewer, std::string, std::string);

// Serves the handlers that need just a machine and a channel, so `stop`, `approvals` and `seen`
// share one adapter.
asio::awaitable<net::Response> route_session(Core core, net::Request request, SessionHandler handler) {
  const clients::Viewer* viewer = viewer_of(request);
  if (!viewer) co_return net::Response(500);
  co_return co_await handler(core, *viewer, param(request, "machine"), param(request, "channel"));
}

asio::awaitable<net::Response> route_prompt(Core core, net::Request request) {
  const clients::Viewer* viewer = viewer_of(request);
  if (!viewer) co_return net::Response(500);
  // The pointer leads into the request's extensions, so a copy is taken before the body is read
  // out of that request.
  const clients::Viewer who = *viewer;
  std::string machine = param(request, "machine");
  std::string channel = param(request, "channel");
  // The channel is checked before the body is looked at.
  if (auto bad = channel_ok(channel)) co_return std::move(*bad);
  auto body = co_await request.body().read_all();
  // Whatever made the reading fail, the phone is told that the body is over the limit.
  if (!body) co_return body_too_large(PHONE_BODY_LIMIT);
  co_return co_await prompt(core, who, std::move(machine), std::move(channel), std::move(*body));
}

// Checks the path's texts just as `answer` does again later. The check here saves reading a body
// for a bad path; the one there covers direct calls.
asio::awaitable<net::Response> route_answer(Core core, net::Request request) {
  const clients::Viewer* viewer = viewer_of(request);
  if (!viewer) co_return net::Response(500);
  const clients::Viewer who = *viewer;
  std::string machine = param(request, "machine");
  std::string channel = param(request, "channel");
  std::string request_id = param(request, "request_id");
  // The path's texts are checked before the body is looked at.
  if (auto bad = channel_ok(channel)) co_return std::move(*bad);
  if (auto bad = id_ok(request_id, "request id")) co_return std::move(*bad);
  auto body = co_await request.body().read_all();
  if (!body) co_return body_too_large(PHONE_BODY_LIMIT);
  co_return co_await answer(core, who, std::move(machine), std::move(channel), std::move(request_id), std::move(*body));
}

// Hands the query on unparsed, because `sessions` itself decides which keys count and words the
// error.
asio::awaitable<net::Response> route_sessions(Core core, net::Request request) {
  const clients::Viewer* viewer = viewer_of(request);
  if (!viewer) co_return net::Response(500);
  co_return co_await sessions(core, *viewer, param(request, "machine"), std::string(request.query()));
}

asio::awaitable<net::Response> route_watch(Core core, net::Request request) {
  const clients::Viewer* viewer = viewer_of(request);
  if (!viewer) co_return net::Response(500);
  co_return co_await watch(core, *viewer, param(request, "machine"));
}

asio::awaitable<net::Response> route_transcript(Core core, net::Request request) {
  const clients::Viewer* viewer = viewer_of(request);
  if (!viewer) co_return net::Response(500);
  co_return co_await transcript(
      core, *viewer, param(request, "machine"), param(request, "channel"), std::string(request.query()));
}

// The mount is passed along because `events` builds the base of the machine's links from it. The
// headers go too, as they may carry the position to resume from.
asio::awaitable<net::Response> route_events(Core core, std::string mount, net::Request request) {
  const clients::Viewer* viewer = viewer_of(request);
  if (!viewer) co_return net::Response(500);
  co_return co_await events(core,
                            *viewer,
                            std::move(mount),
                            param(request, "machine"),
                            param(request, "channel"),
                            std::string(request.query()),
                            request.headers());
}

asio::awaitable<net::Response> route_relay(Core core, net::Request request) {
  const clients::Viewer* viewer = viewer_of(request);
  if (!viewer) co_return net::Response(500);
  // The viewer and both texts must be taken out before the call. The request is moved in that same
  // call and the order in which arguments are evaluated is not fixed, so reading them there could
  // meet an emptied request.
  const clients::Viewer who = *viewer;
  std::string machine = param(request, "machine");
  std::string op = param(request, "op");
  co_return co_await relay(core, who, std::move(machine), std::move(op), std::move(request));
}

asio::awaitable<net::Response> route_unknown(net::Request) { co_return unknown(); }

}  // namespace

// The closures hold their own copy of `core`, so the routes stay valid after the caller's
// reference has gone.
void add_routes(net::Router& router, const Core& core, std::string_view mount) {
  const auto on_session = [core](SessionHandler handler) {
    return [core, handler](net::Request request) { return route_session(core, std::move(request), handler); };
  };
  // Takes a plain function pointer, so it fits only adapters of the form (Core, Request).
  // `route_events` also needs the mount and so has its own closure below.
  const auto with_core = [core](asio::awaitable<net::Response> (*route)(Core, net::Request)) {
    return [core, route](net::Request request) { return route(core, std::move(request)); };
  };

  net::Router session;
  session.get("/transcript", with_core(&route_transcript));
  session.get("/messages/{id}", with_core(&route_message));
  // The mount is copied into a string, since the view given to `add_routes` need not outlive this
  // call while the route does.
  session.get("/events", [core, at = std::string(mount)](net::Request request) {
    return route_events(core, at, std::move(request));
  });
  session.post("/prompt", with_core(&route_prompt));
  session.post("/stop", on_session(&stop));
  session.get("/approvals", on_session(&approvals));
  session.post("/approvals/{request_id}", with_core(&route_answer));
  session.post("/seen", on_session(&seen));

  net::Router base;
  base.get("/machines", with_core(&route_machines));
  base.get("/{machine}/capabilities", with_core(&route_capabilities));
  base.get("/{machine}/sessions", with_core(&route_sessions));
  base.get("/{machine}/sessions/_watch", with_core(&route_watch));
  // The session routes get their machine and channel from this prefix. Renaming either placeholder
  // means changing the `param` calls in the adapters too.
  base.mount("/{machine}/sessions/{channel}", session);
  base.get("/{machine}/access", with_core(&route_access));
  // Accepts any method, and the rest of the path arrives as one `op` that may contain slashes,
  // such as "browser/link".
  base.any("/{machine}/ui-data/v1/{*op}", with_core(&route_relay));

  const std::string at(mount);
  router.mount(at + "/_api/v1", base);
  // Without these two, a mistyped API path would fall through to whatever else the router serves
  // and not get the phone's own error. The bare path needs its own entry beside the one with the
  // rest.
  router.any(at + "/_api", route_unknown);
  router.any(at + "/_api/{*rest}", route_unknown);
}

}  // namespace tessaline_web::phone
