// The page link's routes (`/_hub`, `/_hub/join`), the platform check of the
// sign-in watch and the opening of a chat through the hosted core: the
// machine's reach and capabilities, then the chat's typed watch over the
// session hub.

#include <algorithm>
#include <chrono>
#include <variant>

#include "json/record.hpp"
#include "net/websocket.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "tessaline_web/clients/directory.hpp"
#include "tessaline_web/clients/failure.hpp"
#include "tessaline_web/clients/records.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "tessaline_web/core/open.hpp"
#include "tessaline_web/inert/address.hpp"
#include "tessaline_web/stream/typed_watch.hpp"
#include "tessaline_web/link/layers.hpp"
#include "tessaline_web/pages/pages.hpp"
#include "tessaline_web/link/link.hpp"
#include "wq8_auth/check.hpp"
#include "wq8_auth/headers.hpp"

namespace tessaline_web::link {
namespace {

namespace ops = tessaline_ui_contract::ops::link;
namespace contract = tessaline_ui_contract;

constexpr std::string_view LIVE_EVENTS_OP = "live/page_events";
constexpr std::string_view ANSWER_OP = "live/answer";

// The chat's frames: its typed watch over the session hub.
class TypedFrames final : public FrameStream {
 public:
  explicit TypedFrames(stream::TypedWatch watch) : watch_(std::move(watch)) {}
  asio::awaitable<std::optional<HubFrame>> next() override { return watch_.next(); }

 private:
  stream::TypedWatch watch_;
};

bool names(const clients::Pass& pass, std::string_view capability) {
  return std::ranges::find(pass.cap, capability) != pass.cap.end();
}

std::uint64_t wall_now_seconds(const runtime::Clock& clock) {
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch());
  // A clock set before 1970 gives a negative count, which would turn into a huge unsigned number,
  // so it is read as 0.
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
}

net::Response missing_part() { return net::Response::text(500, "The page link is missing a part of its request.\n"); }

}  // namespace

// The origin is judged before anything is read about the viewer, and the slot is taken last, so a
// request refused by an earlier check never holds one. From then on the session owns the slot.
asio::awaitable<net::Response> route(std::shared_ptr<core::HostedCore> core, Services services, net::Request request) {
  auto origin = same_origin(request.headers());
  if (!origin) {
    co_return refusal(403,
                      "link_origin_refused",
                      "Live chats can only connect from this organization's own pages.",
                      "link_origin_refused; cause: the WebSocket Origin is missing or does not match the host; fix: "
                      "open the connection from a page on the same address");
  }
  const auto* viewer = request.extensions().get<clients::Viewer>();
  const auto* mount = request.extensions().get<pages::Mount>();
  if (!core || !viewer || !mount) co_return missing_part();
  auto subject = subject_of(*viewer);
  if (!subject) co_return clients::Failure(clients::Failure::Refused).response();
  auto slot = cache::LiveSlots::acquire(core->link_slots, viewer->key);
  if (!slot) {
    co_return refusal(429,
                      "link_limit",
                      "You have live chats open in too many browsers. Close one and try again.",
                      "link_limit; cause: 8 open hub connections for this person; fix: close a browser's Morvane tabs");
  }
  // The session outlives this request, so it holds copies of the viewer and the mount path instead
  // of the pointers into the request's extensions. Its slot is moved out when it runs, so one
  // session serves one socket.
  net::WebSocketSession session = [core,
                                   services = std::move(services),
                                   viewer = *viewer,
                                   subject = *subject,
                                   mount = mount->path,
                                   origin = *origin,
                                   slot = std::move(*slot)](net::WebSocket socket) mutable {
    return serve(std::move(socket), core, services, viewer, subject, mount, origin, std::move(slot));
  };
  // A request that is not an upgrade gets the server's rejection; the
  // session, and the slot with it, is dropped.
  co_return net::websocket_upgrade(
      request,
      std::move(session),
      net::WebSocketOptions{.message_limit = MESSAGE_LIMIT, .idle_limit = {}, .subprotocol = {}});
}

// Makes the proof and the identity from one subject, so that both stand for the same sign-in. The
// lifetime goes along, which lets the page work out when it needs a new proof.
asio::awaitable<net::Response> join(std::shared_ptr<core::HostedCore> core, net::Request request) {
  const auto* viewer = request.extensions().get<clients::Viewer>();
  if (!core || !viewer) co_return missing_part();
  const auto subject = subject_of(*viewer);
  if (!subject) co_return clients::Failure(clients::Failure::Refused).response();
  const std::uint64_t now = wall_now_seconds(*core->clock());
  ops::HubJoin answer{
      mint_proof(core->link_secret, *subject, now), identity(core->link_secret, *subject), PROOF_LIFETIME};
  auto response = net::Response::json(200, json::to_text(answer));
  // A proof ends after 300 s and belongs to one sign-in, so a stored answer must not be served
  // again.
  response.headers().set("cache-control", "no-store");
  co_return response;
}

// The check it returns asks the platform whether the viewer's credential still stands for the
// subject's organisation and member. signed_out is a verdict, while unconfirmed means that none
// could be had, as without an auth state or when the service fails.
SignInCheck platform_check(std::shared_ptr<wq8_auth::AuthState> state) {
  return [state](clients::Viewer viewer, ProofSubject subject) -> asio::awaitable<SignIn> {
    if (!state) co_return SignIn::unconfirmed;
    // The credential goes into a header line, where control characters other than tab are not
    // allowed. Reading it as unsigned keeps bytes from 0x80 up from counting as negative and so as
    // control characters.
    for (unsigned char c : viewer.credential) {
      if ((c < 0x20 && c != '\t') || c == 0x7f) co_return SignIn::unconfirmed;
    }
    wq8_auth::HeaderList headers;
    headers.add("authorization", "Bearer " + viewer.credential);
    // A chosen organisation that cannot stand in a header is left out and the check goes on
    // without it; the comparison below still requires the subject's organisation.
    if (viewer.chosen_org && wq8_auth::is_visible_ascii(*viewer.chosen_org))
      headers.add("x-org-id", *viewer.chosen_org);
    const auto checked = co_await wq8_auth::require_auth_detailed(*state, headers);
    if (checked) {
      const auto& context = checked->context;
      // An accepted credential is not enough: one that now answers for another organisation or
      // member, or names no member, counts as signed out.
      const bool same =
          context.org_id == subject.organisation && context.member_id && *context.member_id == subject.member;
      co_return same ? SignIn::confirmed : SignIn::signed_out;
    }
    // A refusal by the platform ends the sign-in, while trouble in the service leaves the question
    // open, so an outage does not sign people out.
    switch (checked.error().kind()) {
      case wq8_auth::AuthError::Kind::unauthorized:
      case wq8_auth::AuthError::Kind::unauthorized_code:
      case wq8_auth::AuthError::Kind::forbidden: co_return SignIn::signed_out;
      case wq8_auth::AuthError::Kind::service_unavailable:
      case wq8_auth::AuthError::Kind::internal: co_return SignIn::unconfirmed;
    }
    co_return SignIn::unconfirmed;
  };
}

asio::awaitable<OpenResult> open_through_core(std::shared_ptr<core::HostedCore> core, ChatRequest request) {
  // The budget of the link is its own wait budget, spent by the link.
  auto opened =
      co_await core::open_machine(core, request.viewer, request.machine, {.capabilities = core::CapabilityRead::kept});
  if (!opened) {
    const core::OpenFailure& stopped = opened.error();
    // No case for over_budget stands here, as no budget is passed above. Passing one would need a
    // branch like that of the older-messages route, which answers this step without reading error
    // or opened.
    if (stopped.step == core::OpenFailure::Step::not_reached)
      co_return std::unexpected(failure_answer(*stopped.failure));
    co_return std::unexpected(port_answer(*stopped.error, stopped.opened->secrets));
  }
  const access::MachineAccess* access = &opened->reached;
  const json::SecretMask secrets = opened->secrets;
  const auto& capabilities = opened->capabilities;
  // Dropping the kept capabilities lets a later opening read a new list once the machine has been
  // updated.
  if (!capabilities->offers(LIVE_EVENTS_OP)) {
    core->capabilities->remove(access->key);
    co_return std::unexpected(port_answer(contract::PortError::unknown_op(), secrets));
  }
  if (!capabilities->time_zone || !contract::ops::slice::names_time_zone(*capabilities->time_zone)) {
    co_return std::unexpected(port_answer(contract::PortError::unknown_op(), secrets));
  }
  // The chat page the session's rows are shown on: every address of a row
  // is judged against it.
  auto address = inert::RowAddress::make(request.origin + "/", request.mount, request.machine, request.channel);
  if (!address) co_return std::unexpected(not_found());

  stream::WatchFacts facts;
  facts.link_base = request.mount + "/" + clients::id_text(request.machine);
  facts.secrets = secrets;
  // A reader of another form goes on with no member set in the facts, whereas the older-messages
  // route refuses such a reader.
  if (const auto* member = std::get_if<cache::Who::Member>(&access->key.who.form)) {
    facts.member = clients::id_text(member->id);
  }
  facts.time_zone = capabilities->time_zone;
  facts.utc_offset = capabilities->utc_offset_seconds;
  facts.admin = names(access->pass, "admin");
  facts.typed = true;
  facts.clock = core->clock();
  facts.executor = core->executor();

  stream::TypedSettings settings;
  settings.secrets = secrets;
  // prompt and admin come from the pass and so differ from person to person, whereas answerable
  // depends on what the machine offers.
  settings.prompt = names(access->pass, "prompt");
  settings.admin = names(access->pass, "admin");
  settings.answerable = capabilities->offers(ANSWER_OP);

  stream::Watch watch{request.after, request.since, request.channel, request.goal};
  hub::HubKey key{request.channel, access->key, request.machine};
  std::shared_ptr<const contract::UiPort> machine = opened->port;
  // Key, port, watch, facts and address are moved into the call, so none of them may be read after
  // it. secrets was copied into facts and settings because it is still needed to mask an error.
  auto typed = co_await stream::watch_typed(*core->hub,
                                            std::move(key),
                                            std::move(machine),
                                            std::move(watch),
                                            std::move(facts),
                                            std::move(*address),
                                            settings);
  if (!typed) co_return std::unexpected(port_answer(typed.error(), secrets));
  co_return std::make_unique<TypedFrames>(std::move(*typed));
}

}  // namespace tessaline_web::link
