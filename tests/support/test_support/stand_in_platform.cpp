/*
 * Answers the platform's HTTP calls from one organisation's seed data. The constructor registers
 * the organisation and its members with the fake server, moves the seed into a model behind a
 * mutex, then installs responders that look callers up in that model and write JSON by hand. The
 * responders for sign-in, context and the launchpad hold the model weakly and work on copies, so
 * no lock is held while an answer is built. Machines and their grants come later through a
 * separate call, and passes are checked against the fake's registry and the shared clock.
 */
#include "test_support/stand_in_platform.hpp"

#include <array>
#include <chrono>
#include <utility>

#include <openssl/rand.h>

#include "json/writer.hpp"
#include "runtime/clock.hpp"
#include "test_support/sealed_credential.hpp"
#include "test_support/stand_in_machine.hpp"

namespace test_support {

namespace {

// The platform's refusal of a credential it does not know.
PlatformAnswer unauthorized() {
  return PlatformAnswer::json(401, R"({"error":"UNAUTHORIZED","message":"invalid or expired token"})");
}

// Serves both validate calls. The token type is fixed because the one credential looked up here is
// a member's sign-in token.
std::string validate_body(const OrganisationSeed& org, const MemberSeed& member) {
  std::string out;
  // The writer appends to `out` as it is called, so a key must be followed at once by its value,
  // and `out` is complete after the last end_object.
  json::Writer w(out);
  w.begin_object();
  w.key("valid");
  w.boolean(true);
  w.key("org_id");
  w.string(org.org_id);
  w.key("org_slug");
  w.string(org.slug);
  w.key("member_id");
  w.string(member.member_id);
  w.key("role");
  w.string(member.role);
  w.key("scopes");
  w.begin_array();
  for (const std::string& scope : member.scopes) w.string(scope);
  w.end_array();
  w.key("token_type");
  w.string("session");
  w.key("email");
  w.string(member.email);
  w.key("name");
  w.string(member.name);
  w.end_object();
  return out;
}

std::string context_body(const OrganisationSeed& org, const MemberSeed& member) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("valid");
  w.boolean(true);
  w.key("org_id");
  w.string(org.org_id);
  w.key("member_id");
  w.string(member.member_id);
  w.key("role");
  w.string(member.role);
  w.key("permissions");
  w.begin_array();
  // The list is present but empty for every member: what a member may do shows in the role here,
  // and machine grants live in the registry.
  w.end_array();
  w.end_object();
  return out;
}

std::string apps_body(const OrganisationSeed& org) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("apps");
  w.begin_array();
  for (const AppSeed& app : org.apps) {
    w.begin_object();
    w.key("slug");
    w.string(app.slug);
    w.key("display_name");
    w.string(app.display_name);
    w.key("url");
    w.string(app.url);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return out;
}

// The host of an https address ("https://host/path" gives "host").
std::string host_of(std::string_view url) {
  // Another scheme, plain http included, gives an empty host.
  constexpr std::string_view scheme = "https://";
  if (!url.starts_with(scheme)) return {};
  url.remove_prefix(scheme.size());
  return std::string(url.substr(0, url.find_first_of("/?#")));
}

// A pane sign-in's cookie value: 32 random bytes, base64url.
std::string pane_cookie_value() {
  std::array<unsigned char, 32> raw{};
  // An empty string signals that the random source failed; the pane sign-in turns it into a 500
  // instead of handing out an empty cookie.
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) return {};
  static constexpr char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // Each byte gives one character from its low six bits, so the value is 32 characters long. Byte
  // 200 gives 200 & 63 = 8, the letter I. As 256 is a multiple of 64, all characters are equally
  // likely.
  for (unsigned char c : raw) out.push_back(B64[c & 63]);
  return out;
}

// How long a pane sign-in the platform hands out lasts.
constexpr std::chrono::hours PANE_SESSION_LIFETIME{1};

}  // namespace

// The organisation as the responders read it. Each method takes the lock itself and returns a
// copy, so nothing refers into `organisation` once the lock is released. The mutex is not
// recursive: these methods must not call one another.
struct StandInPlatform::Model {
  mutable std::mutex mutex;
  OrganisationSeed organisation;

  std::optional<MemberSeed> by_token(std::string_view token) const {
    std::lock_guard lock(mutex);
    for (const MemberSeed& m : organisation.members) {
      // The check for an empty token keeps a request without a bearer, which the responders pass
      // on as "", from matching a member whose seed has no token.
      if (!token.empty() && m.token == token) return m;
    }
    return std::nullopt;
  }

  std::optional<MemberSeed> by_id(std::string_view id) const {
    std::lock_guard lock(mutex);
    for (const MemberSeed& m : organisation.members) {
      if (m.member_id == id) return m;
    }
    return std::nullopt;
  }

  OrganisationSeed copy() const {
    std::lock_guard lock(mutex);
    return organisation;
  }
};

// Members are initialised in the order the class declares them, so `clock_` takes its copy before
// `clock` is moved into the fake. Declaring `fake_` ahead of `clock_` would leave `clock_` null.
StandInPlatform::StandInPlatform(std::shared_ptr<runtime::Clock> clock, OrganisationSeed organisation,
                                 std::uint16_t port)
    : model_(std::make_shared<Model>()), clock_(clock), fake_(std::make_unique<FakePlatform>(std::move(clock), port)) {
  fake_->add_org(RegistryOrg{organisation.org_id, organisation.slug, std::nullopt});
  for (const MemberSeed& m : organisation.members) {
    fake_->add_member(
        RegistryMember{m.member_id, organisation.org_id, m.name, m.email, true, m.role == "owner", m.role});
    fake_->add_credential(m.token, m.member_id);
  }
  // Must come after the loop above, which still reads the seed. No lock is needed, since no
  // responder that reads the model is installed yet.
  model_->organisation = std::move(organisation);
  // The responders are stored in the fake, so a weak pointer keeps them from prolonging the
  // model's life. When it no longer locks, they answer with a refusal.
  std::weak_ptr<Model> weak = model_;
  // A body without a string token is a 400, and a token no member has is a 401.
  auto validate = [weak](const PlatformRequest& request) -> PlatformAnswer {
    auto model = weak.lock();
    auto body = request.json_object();
    if (!model || !body) return PlatformAnswer::json(400, R"({"error":"BAD_REQUEST","message":"expected a token"})");
    const json::Value* token = body->find("token");
    if (token == nullptr || token->as_string() == nullptr) {
      return PlatformAnswer::json(400, R"({"error":"BAD_REQUEST","message":"expected a token"})");
    }
    auto member = model->by_token(*token->as_string());
    if (!member) return unauthorized();
    return PlatformAnswer::json(200, validate_body(model->copy(), *member));
  };
  fake_->respond(PlatformCall::auth_validate, validate);
  fake_->respond(PlatformCall::identity_validate, validate);
  fake_->respond(PlatformCall::platform_context, [weak](const PlatformRequest& request) -> PlatformAnswer {
    auto model = weak.lock();
    auto body = request.json_object();
    if (!model || !body)
      return PlatformAnswer::json(400, R"({"error":"BAD_REQUEST","message":"expected a JSON body"})");
    const json::Value* member_id = body->find("member_id");
    const json::Value* org_id = body->find("org_id");
    const OrganisationSeed org = model->copy();
    // The organisation is checked before the member, so a wrong or missing org_id is a 403
    // whatever member_id says.
    if (org_id == nullptr || org_id->as_string() == nullptr || *org_id->as_string() != org.org_id) {
      return PlatformAnswer::json(403, R"({"error":"FORBIDDEN","message":"not a member of this organisation"})");
    }
    // Without a member_id the question is just about the organisation: the answer is a 200 with no
    // member, role or permissions.
    if (member_id == nullptr || member_id->as_string() == nullptr) {
      return PlatformAnswer::json(200, R"({"valid":true,"org_id":")" + org.org_id + R"("})");
    }
    auto member = model->by_id(*member_id->as_string());
    if (!member) {
      return PlatformAnswer::json(403, R"({"error":"FORBIDDEN","message":"not a member of this organisation"})");
    }
    return PlatformAnswer::json(200, context_body(org, *member));
  });
  // The launchpad's apps, to a member's sign-in.
  fake_->respond(PlatformCall::launchpad_apps, [weak](const PlatformRequest& request) -> PlatformAnswer {
    auto model = weak.lock();
    if (!model || !model->by_token(request.bearer().value_or(""))) return unauthorized();
    return PlatformAnswer::json(200, apps_body(model->copy()));
  });
  // A browser pane's sign-in for one app of the launchpad: the
  // organisation's own session cookie for the app's host and the address to
  // open, to a member's sign-in.
  fake_->respond(PlatformCall::pane_session, [weak, clock = clock_](const PlatformRequest& request) -> PlatformAnswer {
    auto model = weak.lock();
    // The sign-in is checked before the body, so an unknown caller gets 401 even when the tile is
    // missing too.
    if (!model || !model->by_token(request.bearer().value_or(""))) return unauthorized();
    auto body = request.json_object();
    // `tile` points into `body`, which therefore has to stay alive through the loop below.
    const json::Value* tile = body ? body->find("tile") : nullptr;
    if (tile == nullptr || tile->as_string() == nullptr) {
      return PlatformAnswer::json(400, R"({"error":{"code":"bad_request","message":"expected a tile"}})");
    }
    const OrganisationSeed org = model->copy();
    for (const AppSeed& app : org.apps) {
      // Slugs are compared exactly and the first match answers; when the loop runs out, the 404
      // below does.
      if (app.slug != *tile->as_string()) continue;
      const std::string value = pane_cookie_value();
      if (value.empty())
        return PlatformAnswer::json(500, R"({"error":{"code":"internal","message":"no random bytes"}})");
      std::string out;
      json::Writer w(out);
      w.begin_object();
      w.key("cookie");
      w.begin_object();
      w.key("name");
      // Browsers accept a `__Host-` cookie only when it is Secure, has Path=/ and names no Domain,
      // which ties it to one host. An organisation with slug "acme" gets
      // "__Host-wq8_session_acme".
      w.string("__Host-wq8_session_" + org.slug);
      w.key("value");
      w.string(value);
      w.end_object();
      w.key("open");
      w.string(app.url);
      w.key("host");
      w.string(host_of(app.url));
      w.key("label");
      w.string(app.display_name);
      w.key("expires_at");
      // Counted from the injected clock, so a test that moves the clock moves the expiry as well.
      w.string(rfc3339(clock->wall_now() + PANE_SESSION_LIFETIME));
      w.end_object();
      return PlatformAnswer::json(200, std::move(out));
    }
    return PlatformAnswer::json(404, R"({"error":{"code":"not_found","message":"no such app"}})");
  });
  fake_->always(PlatformCall::health, PlatformAnswer::json(200, R"({"status":"ok"})"));
  // The pages a person's browser opens on the organisation's host: the
  // approval of a device code (approved from the control endpoint, or by
  // itself when the world was started so) and the previous interface the
  // desktop's "Connect a machine" and All machines lead to.
  fake_->respond(PlatformCall::org_page, [](const PlatformRequest& request) -> PlatformAnswer {
    // Searches the whole target. The choice affects the wording alone: both pages are a 200, and
    // showing the approval page approves nothing.
    const bool approval = request.target.find("/auth/device") != std::string::npos;
    std::string page =
        "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Morvane (stand-in)</title></head>"
        "<body><main><h1>";
    page += approval ? "Approve the sign-in (stand-in)" : "Morvane’s own Tessaline pages (stand-in)";
    page += "</h1><p>";
    page += approval ? "The stand-in world approves this code for the organisation’s first member, or when its "
                       "control endpoint is asked to. This page is where the real platform would ask you."
                     : "The real platform shows its own machine pages here. The stand-in world has none.";
    page += "</p></main></body></html>";
    PlatformAnswer answer = PlatformAnswer::text(200, std::move(page));
    // Replaces the type set by `text`, so that a browser renders the markup and reads the curly
    // apostrophes as UTF-8.
    answer.content_type = "text/html; charset=utf-8";
    return answer;
  });
}

// Members go in reverse order, the fake first, so the model and clock are still there while it
// shuts down.
StandInPlatform::~StandInPlatform() = default;

// The machine is registered before its grants, which refer to it by id.
void StandInPlatform::add_machine(const MachineSeed& machine, const MachineEntrySeed& entry) {
  RegistryMachine m;
  m.id = machine.machine_id;
  m.org = model_->copy().org_id;
  m.owner = entry.owner;
  m.name = machine.name;
  m.version = machine.version.empty() ? std::nullopt : std::optional<std::string>(machine.version);
  // The heartbeat is the time in the machine's own seed, not the platform clock's reading.
  m.last_heartbeat = machine.now;
  m.visibility = entry.visibility;
  m.tunnel_slug = machine.name;
  // The platform recorded the fingerprint of the machine's subscription key
  // when the machine was connected.
  if (machine.subscription_key) {
    // A key that cannot be parsed is passed over, and the machine is registered with no
    // fingerprint set here.
    if (auto key = SealKey::from_private_hex(*machine.subscription_key)) m.device_key_fingerprint = key->pin();
  }
  fake_->add_machine(std::move(m));
  // A principal named in both lists is given both grants, "view" and then "prompt".
  for (const std::string& principal : entry.granted_to) fake_->add_grant(machine.machine_id, principal, "view");
  for (const std::string& principal : entry.prompt_granted_to) {
    fake_->add_grant(machine.machine_id, principal, "prompt");
  }
}

bool StandInPlatform::pass_is_live(std::string_view machine_id, std::string_view pass) const {
  const auto now = clock_->wall_now();
  // The pass must belong to this very machine, and expiry is strict: one that expires at 12:00:00
  // is already refused at 12:00:00.
  for (const RegistryPass& p : fake_->registry_passes()) {
    if (p.machine == machine_id && !pass.empty() && p.token == pass && p.expires_at > now) return true;
  }
  return false;
}

OrganisationSeed StandInPlatform::organisation() const { return model_->copy(); }

std::optional<MemberSeed> StandInPlatform::member_by_token(std::string_view token) const {
  return model_->by_token(token);
}

}  // namespace test_support
